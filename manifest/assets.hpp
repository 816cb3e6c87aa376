#pragma once
// The pages, scripts, styles and fonts compiled into the program.
#include <cstddef>
#include <span>
#include <string_view>

namespace varnex::manifest {

struct EmbeddedAsset {
    std::string_view path;      // starts with "/"
    std::string_view mime;      // MIME type served with it
    const unsigned char* data;  // brotli-compressed content
    std::size_t stored_size;
    std::size_t size;  // uncompressed size
};

// Every built file, sorted by path.
std::span<const EmbeddedAsset> embedded_assets();
// "'sha256-…'" of each script's uncompressed content, sorted ascending.
std::span<const std::string_view> embedded_script_hashes();

}  // namespace varnex::manifest
