/*
 * Decides which API key a request uses and carries out the commands that report, store and delete
 * it. A value of the environment variable settles the matter alone; the credential store is asked
 * only when the variable is unset. Storing, deleting and looking up all reach the store through
 * one entry built from the current application identifier, and turn its failures into German
 * messages. The identifier has its own mutex, whereas the kept copy of the variable has none and
 * relies on being taken before a second thread exists.
 */
#include "src/ai/keys.hpp"

#include <fmt/format.h>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "src/common/log.hpp"
#include "src/common/text.hpp"

namespace varnex_lib::ai {

namespace {

// Guards the identifier below; readers get a copy, so no reference outlives the lock.
std::mutex g_identifier_mutex;
std::string g_identifier{kDefaultAppIdentifier};

// Written once before any other thread exists, read-only afterwards.
bool g_variable_taken = false;
// Empty optional means the variable was not set, which differs from a variable set to an empty
// string: the latter still blocks the credential store.
std::optional<std::string> g_variable;

// The variable's value as the process was started with it.
std::optional<std::string> api_key_variable() {
    // Once taken, the kept copy answers even when it is nullopt, so a later change to the
    // environment has no effect.
    if (g_variable_taken) return g_variable;
    if (const char* value = std::getenv(std::string(kApiKeyVariable).c_str())) return std::string(value);
    return std::nullopt;
}

AiError missing(std::string message) {
    return AiError(AiErrorKind::MissingKey, std::move(message));
}

std::string keychain_unreachable(std::string_view detail) {
    return fmt::format("Der Schlüsselbund des Systems ist nicht erreichbar: {}", detail);
}

// What a keychain message says about the store's failure: the store's own text, or for a store
// that never answered the reason in the user's words.
std::string_view store_reason(const platform::CredentialError& error) {
    // The returned view may point into the error object, so use it while that error is alive; the
    // callers format it at once.
    if (error.kind == platform::CredentialError::Kind::NoAnswer) return "keine Antwort vom Schlüsselbund";
    return error.text;
}

}  // namespace

void set_app_identifier(std::string identifier) {
    std::lock_guard lock(g_identifier_mutex);
    g_identifier = std::move(identifier);
}

std::string app_identifier() {
    std::lock_guard lock(g_identifier_mutex);
    return g_identifier;
}

std::expected<ApiKeyEntry, std::string> api_key_entry() {
    std::string service = app_identifier();
    // Refused before a store is requested, so no entry can be read or written under an empty
    // service name.
    if (service.empty()) return std::unexpected(std::string("Value of 'service' is invalid: empty"));
    auto store = platform::credential_store();
    if (!store)
        return std::unexpected(
            std::string("No default store has been set, so cannot search or create entries"));
    return ApiKeyEntry{std::move(store), std::move(service), std::string(kCredentialUser)};
}

void take_api_key_variable() {
    // The order matters: the copy is read from the environment while the flag is still false.
    // Setting the flag or unsetting the variable first would lose the key. A second call merely
    // copies the kept value onto itself.
    g_variable = api_key_variable();
    g_variable_taken = true;
    unsetenv(std::string(kApiKeyVariable).c_str());
}

std::vector<std::string> api_key_variable_for_restart() {
    // Unchanged, untrimmed: a set variable decides alone, in the new program too, also when unusable.
    const auto value = api_key_variable();
    // Unset gives no entry, while a variable set to nothing gives "OPENAI_API_KEY=", so the new
    // process sees the same distinction.
    if (!value) return {};
    return {fmt::format("{}={}", kApiKeyVariable, *value)};
}

std::expected<ApiKey, AiError> resolve_api_key() {
    // A set variable decides alone, even when it is unusable.
    if (const auto value = api_key_variable()) {
        std::string_view raw(*value);
        if (utf8_error(raw)) {
            return std::unexpected(missing(fmt::format(
                "Die Umgebungsvariable {} ist gesetzt, aber kein gültiger Text.", kApiKeyVariable)));
        }
        // This view points into the local value, which is why the key is copied into its own
        // string on return.
        std::string_view trimmed = trim_unicode(raw);
        if (trimmed.empty()) {
            return std::unexpected(
                missing(fmt::format("Die Umgebungsvariable {} ist gesetzt, aber leer.", kApiKeyVariable)));
        }
        return ApiKey{std::string(trimmed), KeySource::Environment};
    }

    auto entry = api_key_entry();
    if (!entry) return std::unexpected(AiError(AiErrorKind::Keychain, keychain_unreachable(entry.error())));
    auto secret = entry->store->get_password(entry->service, entry->user);
    if (!secret) {
        // Only a store that answered "no such entry" counts as a missing key; other failures are
        // reported as keychain trouble, because a key may well exist.
        if (secret.error().kind == platform::CredentialError::Kind::NoEntry) {
            return std::unexpected(
                missing("Kein OpenAI-API-Schlüssel hinterlegt. Bitte in den Einstellungen eingeben."));
        }
        return std::unexpected(
            AiError(AiErrorKind::Keychain, keychain_unreachable(store_reason(secret.error()))));
    }
    std::string_view trimmed = trim_unicode(*secret);
    if (trimmed.empty()) {
        return std::unexpected(
            missing("Der API-Schlüssel im Schlüsselbund ist leer. Bitte in den Einstellungen neu eingeben."));
    }
    return ApiKey{std::string(trimmed), KeySource::Keychain};
}

std::expected<KeySource, AiError> ai_key_source() {
    // Runs the full lookup, so a source is reported only when its key is usable.
    auto key = resolve_api_key();
    if (!key) return std::unexpected(std::move(key.error()));
    return key->source;
}

std::expected<KeySource, AiError> ai_set_key(std::string_view secret) {
    // Text that reaches here came through a JSON reader; anything else is no key.
    if (utf8_error(secret)) {
        return std::unexpected(
            AiError(AiErrorKind::InvalidInput,
                    "Der API-Schlüssel enthält Leer- oder Steuerzeichen. Bitte nur den Schlüssel einfügen."));
    }
    std::string_view trimmed = trim_unicode(secret);
    if (trimmed.empty())
        return std::unexpected(AiError(AiErrorKind::InvalidInput, "Der API-Schlüssel ist leer."));
    // Checked after trimming: " ab " is accepted and stored as "ab", whereas "a b" is refused.
    if (contains_white_space_or_control(trimmed)) {
        return std::unexpected(
            AiError(AiErrorKind::InvalidInput,
                    "Der API-Schlüssel enthält Leer- oder Steuerzeichen. Bitte nur den Schlüssel einfügen."));
    }
    auto not_stored = [](std::string_view detail) {
        return AiError(
            AiErrorKind::Keychain,
            fmt::format("Der Schlüssel konnte nicht im Schlüsselbund gespeichert werden: {}", detail));
    };
    auto entry = api_key_entry();
    if (!entry) return std::unexpected(not_stored(entry.error()));
    if (auto stored = entry->store->set_password(entry->service, entry->user, trimmed); !stored) {
        return std::unexpected(not_stored(store_reason(stored.error())));
    }
    VLOG_INFO("ai", "api key stored in keychain");
    // The reply comes from a fresh lookup, not from what was just stored. With the variable set it
    // is therefore Environment, or an error if the variable is unusable, although the key is now
    // in the store.
    return ai_key_source();
}

std::expected<void, AiError> ai_delete_key() {
    auto not_removed = [](std::string_view detail) {
        return AiError(
            AiErrorKind::Keychain,
            fmt::format("Der Schlüssel konnte nicht aus dem Schlüsselbund entfernt werden: {}", detail));
    };
    auto entry = api_key_entry();
    if (!entry) return std::unexpected(not_removed(entry.error()));
    auto removed = entry->store->delete_credential(entry->service, entry->user);
    // An absent entry counts as removed, so deleting twice succeeds.
    if (!removed && removed.error().kind != platform::CredentialError::Kind::NoEntry) {
        return std::unexpected(not_removed(store_reason(removed.error())));
    }
    VLOG_INFO("ai", "api key removed from keychain");
    return {};
}

std::string key_source_to_json(KeySource source) {
    return fmt::format("\"{}\"", key_source_json_name(source));
}

}  // namespace varnex_lib::ai
