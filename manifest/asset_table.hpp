#pragma once
// The pages, scripts, styles and fonts as the shell serves them.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/assets.hpp"

namespace varnex::manifest {

struct [[nodiscard]] AssetError {
    enum class Kind { NotFound, Corrupt };
    Kind kind;
    std::string message;
};

// The embedded pages: lookup decompresses the stored bytes on every call.
class AssetTable {
  public:
    struct Found {
        std::string path;  // the key that matched (after the fallbacks)
        std::string mime;
        std::vector<std::uint8_t> bytes;
    };
    virtual ~AssetTable() = default;
    // Exact key only, leading "/" included ("/index.html"). A stored asset that does not
    // decompress is Corrupt, never NotFound, so that it cannot turn into a fallback.
    [[nodiscard]] virtual std::expected<Found, AssetError> get(std::string_view path) const = 0;
    // The page-serving order for a request path (no query or fragment): the path, path + ".html",
    // path + "/index.html", then "/index.html" (logged at debug level).
    [[nodiscard]] virtual std::expected<Found, AssetError> resolve(std::string_view path) const = 0;
    // Hashes of every script ("'sha256-…'", sorted) and the inline-script hashes of one page (the
    // pages have none).
    virtual std::vector<std::string> script_hashes() const = 0;
};

// The table over the generated asset list, or over any other list of the same form.
class EmbeddedAssetTable final : public AssetTable {
  public:
    EmbeddedAssetTable(std::span<const EmbeddedAsset> assets = embedded_assets(),
                       std::span<const std::string_view> hashes = embedded_script_hashes());
    [[nodiscard]] std::expected<Found, AssetError> get(std::string_view path) const override;
    [[nodiscard]] std::expected<Found, AssetError> resolve(std::string_view path) const override;
    std::vector<std::string> script_hashes() const override;

  private:
    std::span<const EmbeddedAsset> assets_;
    std::span<const std::string_view> hashes_;
};

// Decompresses one brotli stream whose decompressed size is known.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> brotli_decompress(
    std::span<const std::uint8_t> stored, std::size_t size);

}  // namespace varnex::manifest
