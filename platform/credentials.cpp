// Which credential store the process uses: the injected one, else the platform's own.
#include "platform/credentials.hpp"

#include <mutex>

namespace platform {

namespace {

std::mutex g_store_mutex;
std::shared_ptr<CredentialStore> g_injected;
std::shared_ptr<CredentialStore> g_platform;

}  // namespace

std::shared_ptr<CredentialStore> credential_store() {
    std::lock_guard lock(g_store_mutex);
    if (g_injected) return g_injected;
    if (!g_platform) g_platform = make_platform_credential_store();
    return g_platform;
}

void set_credential_store(std::shared_ptr<CredentialStore> store) {
    std::lock_guard lock(g_store_mutex);
    g_injected = std::move(store);
}

}  // namespace platform
