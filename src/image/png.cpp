// The PNG writer of the region pipeline. The image is cut into pieces of whole rows, fixed by the
// image's size alone; each piece is filtered and deflated on its own core, and the pieces are
// joined into one zlib stream: every piece but the last ends on a sync flush, which leaves the
// deflate stream byte-aligned and open, so the next piece's blocks simply follow. The result is
// the same bytes on every run and machine, and decodes like any other PNG.
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "src/image/image.hpp"
#include "src/image/parallel.hpp"

namespace varnex_lib::image {
namespace {

// About this many filtered bytes per piece: big enough that a piece's own deflate window loses
// next to nothing at its edges, small enough that a screenshot keeps every core busy.
constexpr std::size_t piece_bytes = std::size_t{256} << 10;
constexpr std::size_t idat_bytes = std::size_t{256} << 10;

// Bytes that are always written before they are read, so they are left unset: the pages of a
// fresh buffer are then first touched by the core that fills its piece, in parallel, rather than
// zeroed one after another by the thread that set the work up.
class Buffer {
  public:
    void allocate(std::size_t size) {
        bytes_ = std::make_unique_for_overwrite<std::uint8_t[]>(size);
        size_ = size;
    }
    std::uint8_t* data() const { return bytes_.get(); }
    std::size_t size() const { return size_; }

  private:
    std::unique_ptr<std::uint8_t[]> bytes_;
    std::size_t size_ = 0;
};

struct Piece {
    std::uint32_t first_row = 0;
    std::uint32_t last_row = 0;
    Buffer filtered;    // (1 + row bytes) per row
    Buffer compressed;  // raw deflate, sized to the bound before the work starts
    std::size_t compressed_size = 0;
    uLong adler = 1;
    int status = Z_OK;
};

// One row of the source as RGB bytes.
void row_rgb(const std::uint8_t* pixels, std::size_t channels, std::uint32_t width, std::uint32_t row,
             std::uint8_t* out) {
    const std::uint8_t* in = pixels + std::size_t{row} * width * channels;
    if (channels == 3) {
        std::memcpy(out, in, std::size_t{width} * 3);
        return;
    }
    for (std::uint32_t x = 0; x < width; ++x) {
        out[3 * x] = in[channels * x];
        out[3 * x + 1] = in[channels * x + 1];
        out[3 * x + 2] = in[channels * x + 2];
    }
}

inline std::uint32_t cost(std::uint8_t value) {
    return value < 128 ? value : 256u - value;
}

inline std::uint8_t paeth(int a, int b, int c) {
    const int pa = std::abs(b - c);
    const int pb = std::abs(a - c);
    const int pc = std::abs(a + b - 2 * c);
    return static_cast<std::uint8_t>((pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c));
}

// Adaptive filtering: of the five filters, the one whose output has the smallest sum of absolute
// (signed) values, the first of them on a tie. cur and prev are RGB rows; prev is zeros above the
// first row. out receives the filter type and the filtered bytes.
void filter_row(const std::uint8_t* cur, const std::uint8_t* prev, std::size_t n, std::uint8_t* scratch,
                std::uint8_t* out) {
    constexpr std::size_t bpp = 3;
    std::uint8_t* candidates[5] = {nullptr, scratch, scratch + n, scratch + 2 * n, scratch + 3 * n};
    std::uint32_t sums[5] = {0, 0, 0, 0, 0};
    for (std::size_t i = 0; i < n; ++i) sums[0] += cost(cur[i]);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t left = i >= bpp ? cur[i - bpp] : 0;
        candidates[1][i] = static_cast<std::uint8_t>(cur[i] - left);
    }
    for (std::size_t i = 0; i < n; ++i) candidates[2][i] = static_cast<std::uint8_t>(cur[i] - prev[i]);
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned left = i >= bpp ? cur[i - bpp] : 0;
        candidates[3][i] = static_cast<std::uint8_t>(cur[i] - ((left + prev[i]) >> 1));
    }
    for (std::size_t i = 0; i < bpp && i < n; ++i)
        candidates[4][i] = static_cast<std::uint8_t>(cur[i] - prev[i]);
    for (std::size_t i = bpp; i < n; ++i) {
        candidates[4][i] = static_cast<std::uint8_t>(cur[i] - paeth(cur[i - bpp], prev[i], prev[i - bpp]));
    }
    for (int f = 1; f < 5; ++f) {
        std::uint32_t sum = 0;
        for (std::size_t i = 0; i < n; ++i) sum += cost(candidates[f][i]);
        sums[f] = sum;
    }
    int best = 0;
    for (int f = 1; f < 5; ++f) {
        if (sums[f] < sums[best]) best = f;
    }
    out[0] = static_cast<std::uint8_t>(best);
    std::memcpy(out + 1, best == 0 ? cur : candidates[best], n);
}

void run_piece(Piece& piece, const std::uint8_t* pixels, std::size_t channels, std::uint32_t width, bool last,
               std::uint8_t* rows, std::uint8_t* scratch) {
    const std::size_t n = std::size_t{width} * 3;
    std::uint8_t* cur = rows;
    std::uint8_t* prev = rows + n;
    if (piece.first_row == 0) {
        std::memset(prev, 0, n);
    } else {
        row_rgb(pixels, channels, width, piece.first_row - 1, prev);
    }
    std::uint8_t* out = piece.filtered.data();
    for (std::uint32_t row = piece.first_row; row < piece.last_row; ++row, out += n + 1) {
        row_rgb(pixels, channels, width, row, cur);
        filter_row(cur, prev, n, scratch, out);
        std::swap(cur, prev);
    }
    piece.adler = adler32(1, piece.filtered.data(), static_cast<uInt>(piece.filtered.size()));

    z_stream stream{};
    piece.status = deflateInit2(&stream, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    if (piece.status != Z_OK) return;
    stream.next_in = piece.filtered.data();
    stream.avail_in = static_cast<uInt>(piece.filtered.size());
    stream.next_out = piece.compressed.data();
    stream.avail_out = static_cast<uInt>(piece.compressed.size());
    const int result = deflate(&stream, last ? Z_FINISH : Z_SYNC_FLUSH);
    const bool complete =
        last ? result == Z_STREAM_END : (result == Z_OK && stream.avail_in == 0 && stream.avail_out > 0);
    piece.status = complete ? Z_OK : (result == Z_OK ? Z_BUF_ERROR : result);
    piece.compressed_size = piece.compressed.size() - stream.avail_out;
    deflateEnd(&stream);
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value >> 24),
                                   static_cast<std::uint8_t>(value >> 16),
                                   static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
    out.insert(out.end(), bytes, bytes + 4);
}

void put_chunk(std::vector<std::uint8_t>& out, const char type[4], const std::uint8_t* data,
               std::size_t length) {
    put32(out, static_cast<std::uint32_t>(length));
    const std::size_t at = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data, data + length);
    put32(out, static_cast<std::uint32_t>(crc32(0, out.data() + at, static_cast<uInt>(length + 4))));
}

std::expected<std::vector<std::uint8_t>, std::string> encode(const std::uint8_t* pixels, std::size_t channels,
                                                             std::uint32_t width, std::uint32_t height) {
    if (!pixels || width == 0 || height == 0) return std::unexpected(std::string("image has no pixels"));
    if (width > 0x7fffffffu / 4 || height > 0x7fffffffu)
        return std::unexpected(std::string("image too large for PNG"));
    const std::size_t n = std::size_t{width} * 3;
    const std::size_t rows_per_piece = std::max<std::size_t>(1, piece_bytes / (n + 1));
    const std::size_t piece_count = (height + rows_per_piece - 1) / rows_per_piece;

    std::vector<Piece> pieces(piece_count);
    Buffer work;
    work.allocate(piece_count * 6 * n);  // two rows and four candidates per piece
    for (std::size_t i = 0; i < piece_count; ++i) {
        Piece& piece = pieces[i];
        piece.first_row = static_cast<std::uint32_t>(i * rows_per_piece);
        piece.last_row = static_cast<std::uint32_t>(std::min<std::size_t>(height, (i + 1) * rows_per_piece));
        piece.filtered.allocate((piece.last_row - piece.first_row) * (n + 1));
        // deflateBound is for a finished stream; a sync flush adds at most one empty stored block.
        piece.compressed.allocate(deflateBound(nullptr, static_cast<uLong>(piece.filtered.size())) + 64);
    }
    run_pieces(piece_count, [&](std::size_t i) {
        std::uint8_t* own = work.data() + i * 6 * n;
        run_piece(pieces[i], pixels, channels, width, i + 1 == piece_count, own, own + 2 * n);
    });

    std::vector<std::uint8_t> stream = {0x78, 0x01};  // deflate, 32 KiB window, fastest level
    uLong adler = 1;
    for (const Piece& piece : pieces) {
        if (piece.status != Z_OK)
            return std::unexpected("deflate failed: " + std::string(zError(piece.status)));
        stream.insert(stream.end(), piece.compressed.data(), piece.compressed.data() + piece.compressed_size);
        adler = adler32_combine(adler, piece.adler, static_cast<z_off_t>(piece.filtered.size()));
    }
    put32(stream, static_cast<std::uint32_t>(adler));

    std::vector<std::uint8_t> png;
    png.reserve(stream.size() + stream.size() / idat_bytes * 12 + 64);
    static constexpr std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    png.insert(png.end(), signature, signature + 8);
    std::vector<std::uint8_t> header;
    put32(header, width);
    put32(header, height);
    header.insert(header.end(),
                  {8, 2, 0, 0, 0});  // 8 bits, truecolour, deflate, adaptive filtering, no interlace
    put_chunk(png, "IHDR", header.data(), header.size());
    for (std::size_t at = 0; at < stream.size(); at += idat_bytes) {
        put_chunk(png, "IDAT", stream.data() + at, std::min(idat_bytes, stream.size() - at));
    }
    put_chunk(png, "IEND", nullptr, 0);
    return png;
}

std::expected<std::vector<std::uint8_t>, std::string> encode_guarded(const std::uint8_t* pixels,
                                                                     std::size_t channels,
                                                                     std::uint32_t width,
                                                                     std::uint32_t height) {
    try {
        return encode(pixels, channels, width, height);
    } catch (const std::bad_alloc&) {
        return std::unexpected(std::string("out of memory"));
    } catch (const std::length_error&) {
        return std::unexpected(std::string("out of memory"));
    }
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> encode_png_rgb(const std::uint8_t* rgb,
                                                                     std::uint32_t width,
                                                                     std::uint32_t height) {
    return encode_guarded(rgb, 3, width, height);
}

std::expected<std::vector<std::uint8_t>, std::string> encode_png_rgba(const RgbaImage& image) {
    if (image.pixels.size() != std::size_t{image.width} * image.height * 4) {
        return std::unexpected(std::string("pixel buffer does not match the image size"));
    }
    return encode_guarded(image.pixels.data(), 4, image.width, image.height);
}

}  // namespace varnex_lib::image
