/*
 * Keeps secrets in a map keyed by service and user, with one mutex around each access to it. The
 * store operations look at the injected failure first, so while one is set they neither read nor
 * change the map. Tests look at the result through a separate accessor that ignores the failure.
 */
#pragma once
// An in-memory credential store for tests, with injectable failures.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/credentials.hpp"

namespace varnex_test {

class FakeCredentialStore final : public platform::CredentialStore {
  public:
    std::expected<std::string, platform::CredentialError> get_password(std::string_view service,
                                                                       std::string_view user) override {
        std::lock_guard lock(mutex_);
        if (failure) return std::unexpected(*failure);
        auto it = secrets_.find({std::string(service), std::string(user)});
        if (it == secrets_.end()) return std::unexpected(platform::CredentialError::no_entry());
        return it->second;
    }
    std::expected<void, platform::CredentialError> set_password(std::string_view service,
                                                                std::string_view user,
                                                                std::string_view secret) override {
        std::lock_guard lock(mutex_);
        if (failure) return std::unexpected(*failure);
        // Overwrites an earlier secret of the same pair, so setting twice succeeds and leaves one
        // entry.
        secrets_[{std::string(service), std::string(user)}] = std::string(secret);
        return {};
    }
    std::expected<void, platform::CredentialError> delete_credential(std::string_view service,
                                                                     std::string_view user) override {
        std::lock_guard lock(mutex_);
        if (failure) return std::unexpected(*failure);
        // erase returns the number of entries removed, here 0 or 1, so deleting the same pair
        // twice reports no_entry the second time.
        if (secrets_.erase({std::string(service), std::string(user)}) == 0) {
            return std::unexpected(platform::CredentialError::no_entry());
        }
        return {};
    }

    // Still works while failure is set, so a test can check that a failed set left the old secret
    // in place. nullopt means no entry, which differs from a stored empty secret.
    std::optional<std::string> stored(const std::string& service, const std::string& user) {
        std::lock_guard lock(mutex_);
        auto it = secrets_.find({service, user});
        if (it == secrets_.end()) return std::nullopt;
        return it->second;
    }

    // Every operation fails with this while it is set.
    std::optional<platform::CredentialError> failure;

  private:
    std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, std::string> secrets_;
};

}  // namespace varnex_test
