// The system credential store as a test program sees it. This file takes the place of the
// platform's own choice at link time. Unit tests never reach it (they inject a
// varnex_test::FakeCredentialStore); integration tests only on the desktop harness's private
// keyring. Any other use is a test failure, never a quiet change to the user's real keyring.
#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "platform/credentials.hpp"
#include "platform/linux/credentials_secret.hpp"
#include "tests/support/desktop_harness.hpp"

#ifndef VARNEX_TEST_SYSTEM_STORE_ON_HARNESS
#error "say whether this test program may use the harness's keyring"
#endif

namespace {

using platform::CredentialError;

class GuardedStore final : public platform::CredentialStore {
  public:
    std::expected<std::string, CredentialError> get_password(std::string_view service,
                                                             std::string_view user) override {
        auto store = admitted("get_password");
        if (!store) return std::unexpected(store.error());
        return (*store)->get_password(service, user);
    }
    std::expected<void, CredentialError> set_password(std::string_view service, std::string_view user,
                                                      std::string_view secret) override {
        auto store = admitted("set_password");
        if (!store) return std::unexpected(store.error());
        return (*store)->set_password(service, user, secret);
    }
    std::expected<void, CredentialError> delete_credential(std::string_view service,
                                                           std::string_view user) override {
        auto store = admitted("delete_credential");
        if (!store) return std::unexpected(store.error());
        return (*store)->delete_credential(service, user);
    }

  private:
    std::expected<std::shared_ptr<platform::CredentialStore>, CredentialError> admitted(const char* what) {
        std::string refusal;
        if (!VARNEX_TEST_SYSTEM_STORE_ON_HARNESS) {
            refusal =
                "a unit test reached the system credential store; inject a varnex_test::FakeCredentialStore";
        } else if (std::string outside = varnex_test::outside_harness(); !outside.empty()) {
            refusal = "a test reached the system credential store off the harness's keyring: " + outside;
        }
        if (!refusal.empty()) {
            ADD_FAILURE() << what << ": " << refusal;
            return std::unexpected(
                CredentialError{CredentialError::Kind::Other, "refused by the test guard"});
        }
        std::lock_guard lock(mutex_);
        if (!real_) real_ = platform::make_secret_service_store();
        return real_;
    }

    std::mutex mutex_;
    std::shared_ptr<platform::CredentialStore> real_;
};

}  // namespace

std::shared_ptr<platform::CredentialStore> platform::make_platform_credential_store() {
    return std::make_shared<GuardedStore>();
}
