/*
 * Decides which API base address the program uses: a loopback override if one was stored, else the
 * built-in constant. The parser splits an address into scheme, host and port, refuses it with a
 * reason at the first problem, and returns it without trailing slashes. The setter runs the same
 * parser before storing, and a mutex guards the stored value between setter and getter.
 */
#include "src/ai/base_address.hpp"

#include <charconv>
#include <mutex>

namespace varnex_lib::ai {

namespace {

std::mutex g_mutex;
// Empty means that no override is stored. Read and written only under g_mutex.
std::string g_test_base;

// Wants exactly four dotted parts with 127 first, so the short form 127.1 is refused.
bool is_loopback_ipv4(std::string_view host) {
    int parts = 0;
    std::size_t pos = 0;
    int first = -1;
    // The bound includes host.size() so that a trailing dot yields an empty last part, which is
    // refused.
    while (pos <= host.size()) {
        std::size_t dot = host.find('.', pos);
        std::string_view part =
            host.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos);
        if (part.empty() || part.size() > 3) return false;
        int value = 0;
        auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
        // The number must use up the whole part, otherwise "1x" would pass as 1.
        if (ec != std::errc() || end != part.data() + part.size() || value > 255) return false;
        if (parts == 0) first = value;
        ++parts;
        if (dot == std::string_view::npos) break;
        pos = dot + 1;
    }
    return parts == 4 && first == 127;
}

}  // namespace

std::expected<std::string, std::string> loopback_base_address(std::string_view text) {
    std::string_view rest;
    if (text.starts_with("http://")) {
        rest = text.substr(7);
    } else if (text.starts_with("https://")) {
        rest = text.substr(8);
    } else {
        return std::unexpected(std::string("the address must begin with http:// or https://"));
    }
    std::size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    std::string_view host = authority, port;
    // An IPv6 host has colons of its own, so the port is looked for only after the closing
    // bracket. The brackets stay in host for the comparison with [::1] below.
    if (authority.starts_with('[')) {
        std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return std::unexpected(std::string("unclosed IPv6 address"));
        host = authority.substr(0, close + 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (!after.starts_with(':')) return std::unexpected(std::string("malformed port"));
            port = after.substr(1);
        }
    } else if (std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    // In "localhost:80@other" the split above finds localhost, but a client would connect to
    // other.
    if (authority.find('@') != std::string_view::npos)
        return std::unexpected(std::string("user information is not allowed"));
    // The second test catches "localhost:", where the port is empty although a colon announces
    // one.
    if (!port.empty() || authority.ends_with(':')) {
        unsigned value = 0;
        auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
        if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value == 0 ||
            value > 65535) {
            return std::unexpected(std::string("malformed port"));
        }
    }
    if (host != "localhost" && host != "[::1]" && !is_loopback_ipv4(host)) {
        return std::unexpected(std::string("not a loopback address"));
    }
    std::string address(text);
    while (address.ends_with('/')) address.pop_back();
    // Covers the path too, which nothing above has looked at; bytes outside ASCII are refused as
    // well.
    for (unsigned char c : address) {
        if (c <= 0x20 || c >= 0x7F)
            return std::unexpected(std::string("the address holds blanks or control characters"));
    }
    return address;
}

void set_test_api_base(std::string address) {
    auto checked = loopback_base_address(address);
    // A refused address is dropped silently and the earlier value stays; a caller that needs the
    // reason must call loopback_base_address itself.
    if (!checked) return;
    std::lock_guard lock(g_mutex);
    g_test_base = std::move(*checked);
}

std::string api_base_address() {
    std::lock_guard lock(g_mutex);
    // Returns a copy made under the lock, so a later set cannot change what the caller holds.
    if (!g_test_base.empty()) return g_test_base;
    return std::string(kApiBaseAddress);
}

}  // namespace varnex_lib::ai
