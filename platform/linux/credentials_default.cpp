// The platform's own credential store on Linux. Kept apart from the store's code and from the
// injection in platform/credentials.cpp, so that a test program can link its own choice instead.
#include "platform/linux/credentials_secret.hpp"

namespace platform {

std::shared_ptr<CredentialStore> make_platform_credential_store() {
    return make_secret_service_store();
}

}  // namespace platform
