/*
 * Looks up brotli-compressed assets by path and hands back owned, decompressed copies. resolve
 * turns a request into candidate keys and tries them in order through get, which finds the entry
 * and passes its bytes to brotli_decompress. The table holds only views, so the lists given to it
 * must outlive it.
 */
#include "manifest/asset_table.hpp"

#include <algorithm>

#include <brotli/decode.h>

#include "log/log.hpp"

namespace varnex::manifest {

std::expected<std::vector<std::uint8_t>, std::string> brotli_decompress(std::span<const std::uint8_t> stored,
                                                                        std::size_t size) {
    // One spare byte shows whether the stream holds more than the table claims.
    std::vector<std::uint8_t> out(size + 1);
    // Goes in as the buffer's capacity and comes back as the number of bytes written. With size 10
    // the capacity is 11, so an 11-byte stream decodes but fails the size check below, while a
    // longer one does not fit and fails the result check.
    std::size_t out_size = out.size();
    const auto result = BrotliDecoderDecompress(stored.size(), stored.data(), &out_size, out.data());
    if (result != BROTLI_DECODER_RESULT_SUCCESS)
        return std::unexpected(std::string("brotli stream is corrupt"));
    if (out_size != size)
        return std::unexpected("brotli stream holds " + std::to_string(out_size) + " bytes, expected " +
                               std::to_string(size));
    out.resize(size);
    return out;
}

EmbeddedAssetTable::EmbeddedAssetTable(std::span<const EmbeddedAsset> assets,
                                       std::span<const std::string_view> hashes)
    : assets_(assets), hashes_(hashes) {}

std::expected<AssetTable::Found, AssetError> EmbeddedAssetTable::get(std::string_view path) const {
    const auto it =
        std::find_if(assets_.begin(), assets_.end(), [&](const EmbeddedAsset& a) { return a.path == path; });
    if (it == assets_.end())
        return std::unexpected(
            AssetError{AssetError::Kind::NotFound, "asset not found: " + std::string(path)});
    auto bytes = brotli_decompress({it->data, it->stored_size}, it->size);
    if (!bytes)
        return std::unexpected(
            AssetError{AssetError::Kind::Corrupt,
                       "failed to decompress asset " + std::string(path) + ": " + bytes.error()});
    return Found{std::string(it->path), std::string(it->mime), std::move(*bytes)};
}

std::expected<AssetTable::Found, AssetError> EmbeddedAssetTable::resolve(std::string_view request) const {
    std::string path(request);
    if (!path.starts_with('/')) path.insert(path.begin(), '/');
    std::string dir = path;
    while (dir.size() > 1 && dir.ends_with('/')) dir.pop_back();
    // For the request settings these are /settings, /settings.html and /settings/index.html. dir
    // has lost its trailing slashes and the root becomes empty, so neither / nor /settings/ yields
    // a double slash before index.html.
    const std::string candidates[] = {path, path + ".html", (dir == "/" ? "" : dir) + "/index.html"};
    for (const auto& candidate : candidates) {
        auto found = get(candidate);
        // Only NotFound moves on to the next candidate; a corrupt page is returned as an error at
        // once.
        if (found || found.error().kind != AssetError::Kind::NotFound) return found;
    }
    varnex::log::debug("shell::protocol", "Asset `{}` not found; fallback to index.html", request);
    return get("/index.html");
}

std::vector<std::string> EmbeddedAssetTable::script_hashes() const {
    std::vector<std::string> hashes(hashes_.begin(), hashes_.end());
    // Sorted here too, since the constructor accepts any list.
    std::sort(hashes.begin(), hashes.end());
    return hashes;
}

}  // namespace varnex::manifest
