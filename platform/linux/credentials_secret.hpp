#pragma once
// The Secret Service back end of the credential store (libsecret).
#include <memory>

#include "platform/credentials.hpp"

namespace platform {

std::shared_ptr<CredentialStore> make_secret_service_store();

}  // namespace platform
