/*
 * Decodes one image of an ICO file into a square RGBA picture. decode_icon reads the directory,
 * picks an entry, decodes it as PNG or BMP into Planes, scales that, settles transparency and
 * swaps the colour order last. read_directory checks each entry's range, which lets decode_icon
 * slice the file directly. Errors travel up as text, and load_default_window_icon turns them into
 * a log warning and no icon.
 */
#include "manifest/icon.hpp"

#include <algorithm>
#include <cstring>

#include <png.h>

#include "log/log.hpp"

namespace varnex::manifest {
namespace {

using Bytes = std::span<const std::uint8_t>;

std::uint16_t u16(Bytes b, std::size_t at) {
    return std::uint16_t(b[at] | b[at + 1] << 8);
}
// The casts keep the shift by 24 unsigned; a byte of 0x80 or more would otherwise land in an int's
// sign bit.
std::uint32_t u32(Bytes b, std::size_t at) {
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}

struct DirEntry {
    std::uint32_t width, height, bits, size, offset;
};

// One decoded image in the system's order: colour as BGRA and the AND mask as one byte per
// pixel (0 opaque, 0xFF transparent), both rows top-down.
struct Planes {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> bgra;
    std::vector<std::uint8_t> mask;
};

using Result = std::expected<Planes, std::string>;

std::expected<std::vector<DirEntry>, std::string> read_directory(Bytes ico) {
    if (ico.empty()) return std::unexpected(std::string("the program carries no icon"));
    if (ico.size() < 6 || u16(ico, 0) != 0 || u16(ico, 2) != 1)
        return std::unexpected(std::string("not an icon file"));
    const std::size_t count = u16(ico, 4);
    if (count == 0) return std::unexpected(std::string("the icon file holds no image"));
    // The header takes 6 bytes and each entry 16, so two images need at least 38 bytes.
    if (ico.size() < 6 + 16 * count) return std::unexpected(std::string("the icon directory is truncated"));
    std::vector<DirEntry> entries;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = 6 + 16 * i;
        // Width and height are one byte each, with 0 standing for 256.
        DirEntry e{ico[at] ? ico[at] : 256u, ico[at + 1] ? ico[at + 1] : 256u, u16(ico, at + 6),
                   u32(ico, at + 8), u32(ico, at + 12)};
        // The sum is made in 64 bits, as two 32-bit values could wrap round and pass.
        if (std::uint64_t(e.offset) + e.size > ico.size())
            return std::unexpected("icon image " + std::to_string(i) + " lies outside the file");
        entries.push_back(e);
    }
    return entries;
}

// The image of exactly the wanted size with the most colours, else the smallest larger one, else
// the largest.
const DirEntry& pick(const std::vector<DirEntry>& entries, std::uint32_t size) {
    const DirEntry* best = nullptr;
    // Entries that reach the wanted width beat those that do not. From widths 16, 32 and 48, a
    // size of 32 picks 32, while 40 and 64 both pick 48. Height is not compared, and on a full tie
    // the earlier entry stays.
    auto better = [&](const DirEntry& e) {
        if (!best) return true;
        const bool e_fits = e.width >= size, b_fits = best->width >= size;
        if (e_fits != b_fits) return e_fits;
        if (e.width != best->width) return e_fits ? e.width < best->width : e.width > best->width;
        return e.bits > best->bits;
    };
    for (const auto& e : entries)
        if (better(e)) best = &e;
    // entries must not be empty, which read_directory ensures, and must outlive the returned
    // reference.
    return *best;
}

Result decode_png(Bytes data) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data.data(), data.size()))
        return std::unexpected(std::string("PNG image: ") + image.message);
    // Must be set before PNG_IMAGE_SIZE, which works out the buffer size from the format; libpng
    // converts the input to these four 8-bit channels.
    image.format = PNG_FORMAT_BGRA;
    Planes p;
    p.width = image.width;
    p.height = image.height;
    p.bgra.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, p.bgra.data(), 0, nullptr)) {
        const std::string message = image.message;
        png_image_free(&image);
        return std::unexpected("PNG image: " + message);
    }
    // The system derives a PNG image's mask from its alpha.
    p.mask.resize(std::size_t(p.width) * p.height);
    // Alpha 0 alone counts as transparent. A PNG with no visible pixel therefore gets a full mask
    // and stays invisible through the alpha fallback in decode_icon.
    for (std::size_t i = 0; i < p.mask.size(); ++i) p.mask[i] = p.bgra[4 * i + 3] ? 0 : 0xFF;
    return p;
}

Result decode_bmp(Bytes data) {
    if (data.size() < 40 || u32(data, 0) < 40)
        return std::unexpected(std::string("icon image header is truncated"));
    const std::uint32_t header = u32(data, 0);
    const auto width = std::int32_t(u32(data, 4));
    // The stored height covers the colour rows and the mask rows together, so a 32x32 image
    // records 64.
    const auto double_height = std::int32_t(u32(data, 8));
    const std::uint32_t bits = u16(data, 14);
    const std::uint32_t compression = u32(data, 16);
    const std::uint32_t colours_used = u32(data, 32);
    if (width <= 0 || double_height <= 0 || double_height % 2 || width > 1024 || double_height > 2048)
        return std::unexpected("icon image has an invalid size " + std::to_string(width) + "x" +
                               std::to_string(double_height / 2));
    if (bits == 1) return std::unexpected(std::string("monochrome icons are not supported"));
    if (bits != 4 && bits != 8 && bits != 24 && bits != 32)
        return std::unexpected("icon images with " + std::to_string(bits) +
                               " bits per pixel are not supported");
    if (compression != 0 && !(bits == 32 && compression == 3))
        return std::unexpected("compressed icon images are not supported");
    const std::uint32_t w = width, h = double_height / 2;

    // A colour count of 0 means the full palette: 16 entries for 4 bits, 256 for 8.
    const std::size_t palette_size = bits <= 8 ? (colours_used ? colours_used : 1u << bits) : 0;
    // Compression 3 with a 40-byte header puts three 4-byte channel masks before the pixels; these
    // are stepped over.
    const std::size_t palette_at = header + (compression == 3 && header == 40 ? 12 : 0);
    const std::size_t xor_at = palette_at + 4 * palette_size;
    // Rows are padded to 4 bytes. For 32x32 at 4 bits with a 40-byte header and 16 colours, a
    // colour row takes 16 bytes and the first starts at 104, a mask row takes 4 and the first
    // starts at 616, and the image ends at 744.
    const std::size_t xor_stride = (std::size_t(w) * bits + 31) / 32 * 4;
    const std::size_t and_at = xor_at + xor_stride * h;
    const std::size_t and_stride = (std::size_t(w) + 31) / 32 * 4;
    // The mask rows must be present at every accepted depth, 32 bits included. Once this passes,
    // the palette, colour and mask reads in the loops stay inside data.
    if (palette_size > 256 || and_at + and_stride * h > data.size())
        return std::unexpected(std::string("icon image data is truncated"));

    Planes p{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4),
             std::vector<std::uint8_t>(std::size_t(w) * h)};
    for (std::uint32_t y = 0; y < h; ++y) {
        const std::size_t row = xor_at + xor_stride * (h - 1 - y);  // stored bottom-up
        const std::size_t mask_row = and_at + and_stride * (h - 1 - y);
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* out = &p.bgra[(std::size_t(y) * w + x) * 4];
            if (bits == 32) {
                std::memcpy(out, &data[row + 4 * x], 4);
            } else if (bits == 24) {
                std::memcpy(out, &data[row + 3 * x], 3);
                // Alpha stays 0 at 24 bits and for palette images, which makes decode_icon take
                // their transparency from the mask.
                out[3] = 0;
            } else {
                const std::size_t bit = std::size_t(x) * bits;
                const std::uint8_t byte = data[row + bit / 8];
                // Two pixels share a byte at 4 bits, the left one in the high half: x = 3 gives
                // bit 12, so byte 1 and its low half.
                const std::size_t index = bits == 8 ? byte : (bit % 8 ? byte & 0x0F : byte >> 4);
                if (index >= palette_size)
                    return std::unexpected(std::string("icon image colour index out of range"));
                std::memcpy(out, &data[palette_at + 4 * index], 3);
                out[3] = 0;
            }
            // The leftmost pixel is the top bit: x = 10 tests byte 1 with 0x20.
            const bool transparent = data[mask_row + x / 8] & (0x80 >> (x % 8));
            p.mask[std::size_t(y) * w + x] = transparent ? 0xFF : 0;
        }
    }
    return p;
}

Planes scale_to(const Planes& src, std::uint32_t size) {
    if (src.width == size && src.height == size) return src;
    Planes out{size, size, std::vector<std::uint8_t>(std::size_t(size) * size * 4),
               std::vector<std::uint8_t>(std::size_t(size) * size)};
    for (std::uint32_t y = 0; y < size; ++y) {
        // Nearest neighbour, rounding down. From 48 to 32 rows, row 1 reads 1 and row 31 reads 46,
        // so the index stays below the source height. A source that is not square is stretched.
        const std::size_t sy = std::size_t(y) * src.height / size;
        for (std::uint32_t x = 0; x < size; ++x) {
            const std::size_t sx = std::size_t(x) * src.width / size;
            const std::size_t from = sy * src.width + sx, to = std::size_t(y) * size + x;
            std::memcpy(&out.bgra[to * 4], &src.bgra[from * 4], 4);
            out.mask[to] = src.mask[from];
        }
    }
    return out;
}

}  // namespace

int system_icon_size() {
    return 32;
}

std::expected<RgbaImage, std::string> decode_icon(std::span<const std::uint8_t> ico, int requested) {
    const std::uint32_t size = requested < 1 ? 32 : std::uint32_t(requested);
    auto entries = read_directory(ico);
    if (!entries) return std::unexpected(entries.error());
    const DirEntry& entry = pick(*entries, size);
    const Bytes data = ico.subspan(entry.offset, entry.size);
    static constexpr std::uint8_t png_signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // The directory entry does not say how its image is encoded, so the signature decides.
    const bool is_png = data.size() >= 8 && std::equal(data.begin(), data.begin() + 8, png_signature);
    auto decoded = is_png ? decode_png(data) : decode_bmp(data);
    if (!decoded) return std::unexpected(decoded.error());
    Planes planes = scale_to(*decoded, size);

    const std::size_t pixels = planes.bgra.size() / 4;
    bool any_alpha = false;
    // A single pixel with alpha is enough to ignore the mask for the whole image.
    for (std::size_t i = 0; i < pixels && !any_alpha; ++i) any_alpha = planes.bgra[4 * i + 3] != 0;
    if (!any_alpha) {
        for (std::size_t i = 0; i < std::min(pixels, planes.mask.size()); ++i)
            planes.bgra[4 * i + 3] = planes.mask[i] == 0 ? 255 : 0;
    }
    for (std::size_t i = 0; i < pixels; ++i) std::swap(planes.bgra[4 * i], planes.bgra[4 * i + 2]);
    return RgbaImage{size, size, std::move(planes.bgra)};
}

std::optional<RgbaImage> load_default_window_icon(std::span<const std::uint8_t> ico, int size) {
    auto icon = decode_icon(ico, size);
    if (icon) return std::move(*icon);
    varnex::log::warn("shell::image",
                      "failed to load the default window icon from the application icon resource: {}",
                      icon.error());
    return std::nullopt;
}

}  // namespace varnex::manifest
