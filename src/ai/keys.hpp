#pragma once
// Where the OpenAI API key comes from (the environment first, then the credential store) and the
// three key commands of the main page. The key is looked up afresh each time and never logged.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/credentials.hpp"
#include "src/ai/error.hpp"
#include "src/ai/events.hpp"

namespace varnex_lib::ai {

inline constexpr std::string_view kApiKeyVariable = "OPENAI_API_KEY";
inline constexpr std::string_view kCredentialUser = "openai-api-key";
// The application identifier until start-up hands over the manifest's.
inline constexpr std::string_view kDefaultAppIdentifier = "dev.varnex.desktop.screen.answers";

// The credential service name: the application identifier.
void set_app_identifier(std::string identifier);
std::string app_identifier();

struct ApiKey {
    std::string key;  // trimmed, never empty
    KeySource source;
};

struct ApiKeyEntry {
    std::shared_ptr<platform::CredentialStore> store;
    std::string service;
    std::string user;
};
[[nodiscard]] std::expected<ApiKeyEntry, std::string> api_key_entry();

// Moves OPENAI_API_KEY out of the environment into the process's own keeping, so that the
// processes started later (the web engine's among them) never see it; lookups then read the kept
// value as they read the variable before. Call once at the start, before any other thread runs.
void take_api_key_variable();

// The variable as this process was started with it, as the one entry "OPENAI_API_KEY=value", for
// the program's own restart (none when it was not set): the new program takes it again at its start
// as this one did, so its requests use the same key.
[[nodiscard]] std::vector<std::string> api_key_variable_for_restart();

[[nodiscard]] std::expected<ApiKey, AiError> resolve_api_key();

[[nodiscard]] std::expected<KeySource, AiError> ai_key_source();
[[nodiscard]] std::expected<KeySource, AiError> ai_set_key(std::string_view secret);
[[nodiscard]] std::expected<void, AiError> ai_delete_key();

// The JSON reply of a key command: "\"environment\"" or "\"keychain\"".
std::string key_source_to_json(KeySource source);

}  // namespace varnex_lib::ai
