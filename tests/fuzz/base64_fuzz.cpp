// Strict Base64 (the image argument of the AI commands): a text decodes only when it is the
// canonical encoding of its bytes, and every byte string encodes to a text that decodes back.
#include <cstdint>
#include <vector>

#include "src/ai/request.hpp"
#include "tests/fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_log();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace varnex_lib::ai;
    const std::string_view text = fuzz::text(data, size);
    if (const auto decoded = base64_decode(text)) FUZZ_CHECK(base64_encode(*decoded) == text);
    const auto encoded = base64_encode(data, size);
    const auto back = base64_decode(encoded);
    FUZZ_CHECK(back && *back == std::vector<std::uint8_t>(data, data + size));
    return 0;
}
