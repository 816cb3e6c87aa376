#pragma once
// The API base address that start-up hands to AiState. The product's is fixed; only the test build
// of the program (compiled with VARNEX_TEST_BUILD=1) takes one from VARNEX_TEST_API_BASE, and only a
// loopback one, so a test build can never be pointed at another host.
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <string>
#include <string_view>

namespace varnex_lib::ai {

inline constexpr std::string_view kApiBaseAddress = "https://api.openai.com/v1";

// Accepts http(s)://127.x.x.x, http(s)://[::1] and http(s)://localhost, each with an optional port
// and path; gives the address without a trailing slash, or why it was refused.
[[nodiscard]] std::expected<std::string, std::string> loopback_base_address(std::string_view text);

// Set once by the test build's entry before start-up; empty in the product.
void set_test_api_base(std::string address);
// The base address for AiState: the test build's loopback address when one was set, else the product's.
std::string api_base_address();

// Called first thing by the program's entry. In the product it does nothing. In the test build it
// reads VARNEX_TEST_API_BASE; a value that is not a loopback address ends the process (exit 101).
inline void apply_test_build_settings() {
#if defined(VARNEX_TEST_BUILD) && VARNEX_TEST_BUILD
    if (const char* value = std::getenv("VARNEX_TEST_API_BASE")) {
        auto address = loopback_base_address(value);
        if (!address) {
            std::fprintf(stderr, "VARNEX_TEST_API_BASE refused: %s\n", address.error().c_str());
            std::exit(101);
        }
        set_test_api_base(std::move(*address));
    }
#endif
}

}  // namespace varnex_lib::ai
