/*
 * Pins the fixed API address and checks which addresses the loopback parser takes, giving back the
 * address to use, and which it refuses with a false result.
 */
#include <gtest/gtest.h>

#include "src/ai/base_address.hpp"

namespace varnex_lib::ai {
namespace {

TEST(BaseAddress, ProductAddressIsFixed) {
    // 8 characters of scheme, 14 of host and 3 of path make 25.
    EXPECT_EQ(kApiBaseAddress.size(), 25u);
    EXPECT_EQ(api_base_address(), "https://api.openai.com/v1");
}

TEST(BaseAddress, OnlyLoopbackAddressesAreAccepted) {
    // The row ending in /v1/ loses its last slash; the other rows come back unchanged.
    const std::pair<const char*, const char*> accepted[] = {
        {"http://127.0.0.1:8080/v1", "http://127.0.0.1:8080/v1"},
        {"https://127.1.2.3/v1/", "https://127.1.2.3/v1"},
        {"http://[::1]:99", "http://[::1]:99"},
        {"http://localhost:5/v1", "http://localhost:5/v1"},
    };
    for (const auto& [text, address] : accepted) EXPECT_EQ(loopback_base_address(text), address) << text;
    // Near misses: hosts that merely begin with a loopback name, user info before the host, ports
    // 0 and 99999, an empty port, a three-part address and trailing text.
    const char* refused[] = {
        "https://api.openai.com/v1",
        "http://128.0.0.1/v1",
        "http://127.0.0.1.example.com/v1",
        "http://localhost.evil/v1",
        "ftp://127.0.0.1/v1",
        "http://user@127.0.0.1/v1",
        "127.0.0.1:80",
        "http://10.0.0.1/v1",
        "http://[::2]/v1",
        "http://127.0.0.1:0/v1",
        "http://127.0.0.1:99999/v1",
        "http://127.0.0.1/v1 x",
        "http://127.0.0.1:/v1",
        "http://127.0.0/v1",
    };
    for (const char* text : refused) EXPECT_FALSE(loopback_base_address(text)) << text;
}

}  // namespace
}  // namespace varnex_lib::ai
