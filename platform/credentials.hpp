#pragma once
// The operating system's credential store: one secret per (service, user) pair. The Linux back end
// talks to the Secret Service through libsecret; tests inject a fake with set_credential_store.
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

struct [[nodiscard]] CredentialError {
    // NoAnswer: the store did not answer in time; the call was given up.
    enum class Kind { NoEntry, NoAnswer, Other };
    Kind kind = Kind::Other;
    std::string text;  // the store's description, e.g. "No matching credential found"

    static CredentialError no_entry() { return {Kind::NoEntry, "No matching credential found"}; }
};

class CredentialStore {
  public:
    virtual ~CredentialStore() = default;
    // The secret as text; NoEntry when none is stored.
    [[nodiscard]] virtual std::expected<std::string, CredentialError> get_password(std::string_view service,
                                                                                   std::string_view user) = 0;
    // Replaces an earlier secret of the pair.
    [[nodiscard]] virtual std::expected<void, CredentialError> set_password(std::string_view service,
                                                                            std::string_view user,
                                                                            std::string_view secret) = 0;
    // NoEntry when nothing was stored.
    [[nodiscard]] virtual std::expected<void, CredentialError> delete_credential(std::string_view service,
                                                                                 std::string_view user) = 0;
};

// The process's store: the injected one, else the platform's own (created on first use, shared).
std::shared_ptr<CredentialStore> credential_store();
// For tests: nullptr restores the platform's store.
void set_credential_store(std::shared_ptr<CredentialStore> store);

// A new instance of the platform's own store, whatever is injected. Defined in a file of its own,
// which the test programs replace with a guarded store.
std::shared_ptr<CredentialStore> make_platform_credential_store();

}  // namespace platform
