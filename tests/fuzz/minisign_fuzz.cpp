// Minisign public keys and signatures in every form they arrive in (file text, that text in
// Base64, a bare key line), and the check of a signature that parsed against a key that parsed.
#include <cstdint>
#include <vector>

#include "shell/facilities/minisign.hpp"
#include "tests/fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_log();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace shell::minisign;
    const std::string_view text = fuzz::text(data, size);
    const auto key = parse_public_key(text);
    const auto signature = parse_signature(text);
    if (key) (void)key_id_text(key->key_id);
    if (signature) {
        (void)key_id_text(signature->key_id);
        // The same file signed by the key that its own bytes name, and by another one.
        PublicKey own{.key_id = signature->key_id, .key = {}};
        std::copy_n(signature->signature.begin(), own.key.size(), own.key.begin());
        (void)verify(own, *signature, std::span(data, size));
        if (key) (void)verify(*key, *signature, std::span(data, size));
    }
    return 0;
}
