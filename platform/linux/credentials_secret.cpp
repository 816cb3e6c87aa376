// Credentials in the Secret Service (gnome-keyring, KWallet's bridge, …) through libsecret. A missing
// or locked service is reported as the store's failure; there is deliberately no fallback to a file.
#include <libsecret/secret.h>

#include <cstring>
#include <string>

#include "platform/linux/credentials_secret.hpp"

namespace platform {

namespace {

// The generic schema, so that other Secret Service tools can find the entry by its attributes.
const SecretSchema* credential_schema() {
    static const SecretSchema schema = {
        "org.freedesktop.Secret.Generic",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
    };
    return &schema;
}

CredentialError from_gerror(GError* error) {
    std::string text = error && error->message ? error->message : "unknown error";
    bool unreachable = error && (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR);
    g_clear_error(&error);
    return {CredentialError::Kind::Other,
            unreachable ? "Couldn't access platform storage: " + text : "Platform failure: " + text};
}

bool valid_utf8(const char* data, std::size_t size) {
    return g_utf8_validate(data, static_cast<gssize>(size), nullptr);
}

class SecretServiceStore final : public CredentialStore {
  public:
    std::expected<std::string, CredentialError> get_password(std::string_view service,
                                                             std::string_view user) override {
        std::string s(service), u(user);
        GError* error = nullptr;
        SecretValue* value = secret_password_lookup_binary_sync(
            credential_schema(), nullptr, &error, "service", s.c_str(), "username", u.c_str(), nullptr);
        if (error) return std::unexpected(from_gerror(error));
        if (!value) return std::unexpected(CredentialError::no_entry());
        gsize length = 0;
        const gchar* data = secret_value_get(value, &length);
        std::expected<std::string, CredentialError> result;
        if (!valid_utf8(data, length)) {
            result = std::unexpected(
                CredentialError{CredentialError::Kind::Other, "Password data is not valid UTF-8"});
        } else {
            result = std::string(data, length);
        }
        secret_value_unref(value);
        return result;
    }

    std::expected<void, CredentialError> set_password(std::string_view service, std::string_view user,
                                                      std::string_view secret) override {
        std::string s(service), u(user), label = u + "@" + s;
        SecretValue* value =
            secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
        GError* error = nullptr;
        gboolean stored = secret_password_store_binary_sync(credential_schema(), SECRET_COLLECTION_DEFAULT,
                                                            label.c_str(), value, nullptr, &error, "service",
                                                            s.c_str(), "username", u.c_str(), nullptr);
        secret_value_unref(value);
        if (error) return std::unexpected(from_gerror(error));
        if (!stored)
            return std::unexpected(
                CredentialError{CredentialError::Kind::Other, "Platform failure: not stored"});
        return {};
    }

    std::expected<void, CredentialError> delete_credential(std::string_view service,
                                                           std::string_view user) override {
        std::string s(service), u(user);
        GError* error = nullptr;
        gboolean removed = secret_password_clear_sync(credential_schema(), nullptr, &error, "service",
                                                      s.c_str(), "username", u.c_str(), nullptr);
        if (error) return std::unexpected(from_gerror(error));
        if (!removed) return std::unexpected(CredentialError::no_entry());
        return {};
    }
};

}  // namespace

std::shared_ptr<CredentialStore> make_secret_service_store() {
    return std::make_shared<SecretServiceStore>();
}

}  // namespace platform
