// libjpeg reports errors by longjmp. The jumps stay inside the C-style functions below,
// whose frames hold only plain data, and the message comes out through the context struct; no
// C++ object lives between setjmp and longjmp, and no C++ exception crosses the libraries.
//
// The screenshot's JPEG is encoded in stripes of whole MCU rows, one core each, and joined into
// the single scan that one encoder would have written, byte for byte. libjpeg-turbo does each
// stripe's colour conversion, DCT and quantization; its entropy coder is replaced (through the
// library's module interface) by the one below, which codes the blocks with the same standard
// Huffman tables into the stripe's own bit string. A stripe's first MCU is held back, because its
// DC differences need the previous stripe's last DC values; the join codes it and then appends the
// rest of the stripe at whatever bit position the stream has reached, then stuffs and pads as
// libjpeg does. Without restart markers this is the only way to spread the scan over the cores.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <algorithm>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#define JPEG_INTERNALS  // the entropy encoder's module interface (jpegint.h)
#include <jerror.h>
#include <jpeglib.h>

#include "src/image/image.hpp"
#include "src/image/parallel.hpp"

namespace varnex_lib::image {
namespace {

struct OutBuffer {
    unsigned char* data;
    std::size_t size;
    std::size_t capacity;
};

struct JpegContext {
    jpeg_error_mgr errors;  // first member: libjpeg hands back a pointer to it
    jpeg_destination_mgr destination;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    OutBuffer out;
};

JpegContext* jpeg_context(j_compress_ptr info) {
    return reinterpret_cast<JpegContext*>(info->err);
}

// Grows the output by doubling; the context owns the buffer whatever happens.
bool grow(OutBuffer& out) {
    const std::size_t capacity = out.capacity ? out.capacity * 2 : 65536;
    auto* grown = static_cast<unsigned char*>(std::realloc(out.data, capacity));
    if (!grown) return false;
    out.data = grown;
    out.capacity = capacity;
    return true;
}

extern "C" void jpeg_on_init(j_compress_ptr info) {
    JpegContext* context = jpeg_context(info);
    if (!context->out.data && !grow(context->out)) ERREXIT1(info, JERR_OUT_OF_MEMORY, 0);
    context->out.size = 0;
    context->destination.next_output_byte = context->out.data;
    context->destination.free_in_buffer = context->out.capacity;
}

extern "C" boolean jpeg_on_full(j_compress_ptr info) {
    JpegContext* context = jpeg_context(info);
    context->out.size = context->out.capacity;
    if (!grow(context->out)) ERREXIT1(info, JERR_OUT_OF_MEMORY, 0);
    context->destination.next_output_byte = context->out.data + context->out.size;
    context->destination.free_in_buffer = context->out.capacity - context->out.size;
    return TRUE;
}

extern "C" void jpeg_on_term(j_compress_ptr info) {
    JpegContext* context = jpeg_context(info);
    context->out.size = context->out.capacity - context->destination.free_in_buffer;
}

extern "C" void jpeg_on_error(j_common_ptr info) {
    auto* context = reinterpret_cast<JpegContext*>(info->err);
    (*info->err->format_message)(info, context->message);
    std::longjmp(context->jump, 1);
}

extern "C" void jpeg_on_message(j_common_ptr, int) {}

// Baseline, quality 90, JFIF 1.02 without density, 4:4:4, the standard Huffman tables, no restart
// markers. pixels hold `components` bytes per pixel in the colour space `space` (RGB, or RGBX
// whose fourth byte is ignored).
void configure(jpeg_compress_struct* info, int components, J_COLOR_SPACE space, JDIMENSION width,
               JDIMENSION height) {
    info->image_width = width;
    info->image_height = height;
    info->input_components = components;
    info->in_color_space = space;
    jpeg_set_defaults(info);
    jpeg_set_quality(info, 90, TRUE);
    info->optimize_coding = FALSE;
    info->restart_interval = 0;
    info->restart_in_rows = 0;
    info->write_JFIF_header = TRUE;
    info->JFIF_major_version = 1;
    info->JFIF_minor_version = 2;
    info->density_unit = 0;
    info->X_density = 1;
    info->Y_density = 1;
    for (int c = 0; c < info->num_components; ++c) {
        info->comp_info[c].h_samp_factor = 1;
        info->comp_info[c].v_samp_factor = 1;
    }
}

// Errors leave through the context's jump buffer, which the caller sets right after this.
void route_errors(JpegContext* context, jpeg_compress_struct* info) {
    info->err = jpeg_std_error(&context->errors);
    context->errors.error_exit = jpeg_on_error;
    context->errors.emit_message = jpeg_on_message;
}

// A compressor that writes into the context's growing buffer.
void create_compressor(JpegContext* context, jpeg_compress_struct* info) {
    jpeg_create_compress(info);
    context->destination.init_destination = jpeg_on_init;
    context->destination.empty_output_buffer = jpeg_on_full;
    context->destination.term_destination = jpeg_on_term;
    info->dest = &context->destination;
}

int write_jpeg(JpegContext* context, jpeg_compress_struct* info, const unsigned char* pixels, int components,
               J_COLOR_SPACE space, JDIMENSION width, JDIMENSION height) {
    route_errors(context, info);
    if (setjmp(context->jump)) {
        jpeg_destroy_compress(info);
        return 1;
    }
    create_compressor(context, info);
    configure(info, components, space, width, height);
    jpeg_start_compress(info, TRUE);
    while (info->next_scanline < info->image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(pixels + static_cast<std::size_t>(info->next_scanline) * width *
                                                         static_cast<std::size_t>(components));
        jpeg_write_scanlines(info, &row, 1);
    }
    jpeg_finish_compress(info);
    jpeg_destroy_compress(info);
    return 0;
}

}  // namespace

namespace {

std::expected<std::vector<std::uint8_t>, std::string> encode_jpeg(const std::uint8_t* pixels, int components,
                                                                  J_COLOR_SPACE space, std::uint32_t width,
                                                                  std::uint32_t height) {
    JpegContext context{};
    jpeg_compress_struct info{};
    const int failed = write_jpeg(&context, &info, pixels, components, space, width, height);
    std::vector<std::uint8_t> bytes;
    if (!failed) bytes.assign(context.out.data, context.out.data + context.out.size);
    std::free(context.out.data);
    if (failed) return std::unexpected(std::string(context.message));
    return bytes;
}

// ---- the striped encoder ----

// Zigzag position -> natural (row-major) index of a coefficient.
constexpr int zigzag_order[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                  12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                  35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                  58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

struct HuffmanCodes {
    std::uint32_t code[256];
    std::uint8_t size[256];
};

// The canonical codes of a table's counts and symbols, as the DHT segment defines them.
void derive_codes(const JHUFF_TBL& table, HuffmanCodes& out) {
    std::memset(&out, 0, sizeof out);
    std::uint8_t sizes[256];
    int count = 0;
    for (int length = 1; length <= 16; ++length) {
        for (int i = 0; i < table.bits[length] && count < 256; ++i)
            sizes[count++] = static_cast<std::uint8_t>(length);
    }
    std::uint32_t code = 0;
    int length = count ? sizes[0] : 0;
    for (int p = 0; p < count; ++length, code <<= 1) {
        for (; p < count && sizes[p] == length; ++p, ++code) {
            out.code[table.huffval[p]] = code;
            out.size[table.huffval[p]] = sizes[p];
        }
    }
}

// Entropy-coded bits, most significant first, not yet byte-stuffed. The buffer is malloc'd so
// that it can grow inside libjpeg's callbacks, which must not throw.
struct BitString {
    std::uint8_t* data;
    std::size_t capacity;
    std::size_t bytes;      // whole bytes in data
    std::uint64_t pending;  // the newest `count` bits, in the low end
    int count;              // below 32 between calls
};

bool reserve(BitString& s, std::size_t more) {
    if (s.capacity - s.bytes >= more) return true;
    const std::size_t capacity = std::max(s.capacity * 2, s.bytes + more);
    auto* grown = static_cast<std::uint8_t*>(std::realloc(s.data, capacity));
    if (!grown) return false;
    s.data = grown;
    s.capacity = capacity;
    return true;
}

// bits holds exactly `size` bits (at most 32); the caller has reserved room.
inline void put(BitString& s, std::uint32_t bits, int size) {
    s.pending = (s.pending << size) | bits;
    s.count += size;
    if (s.count >= 32) {
        s.count -= 32;
        const auto word = static_cast<std::uint32_t>(s.pending >> s.count);
        s.data[s.bytes] = static_cast<std::uint8_t>(word >> 24);
        s.data[s.bytes + 1] = static_cast<std::uint8_t>(word >> 16);
        s.data[s.bytes + 2] = static_cast<std::uint8_t>(word >> 8);
        s.data[s.bytes + 3] = static_cast<std::uint8_t>(word);
        s.bytes += 4;
    }
}

// Moves the pending bits into the buffer but the last partial byte.
inline void settle(BitString& s) {
    while (s.count >= 8) {
        s.count -= 8;
        s.data[s.bytes++] = static_cast<std::uint8_t>(s.pending >> s.count);
    }
}

// Room that one MCU of three blocks can take, with margin: a block codes to at most 27 DC bits
// and 63 AC symbols of at most 26 bits.
constexpr std::size_t mcu_room = 1024;

// Bits of the nonzero coefficients of a block in zigzag order, bit k for position k (k >= 1).
inline std::uint64_t nonzero_mask(const JCOEF* zz) {
#if defined(__SSE2__)
    std::uint64_t mask = 0;
    const __m128i zero = _mm_setzero_si128();
    for (int i = 0; i < 64; i += 16) {
        const __m128i a = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(zz + i)), zero);
        const __m128i b =
            _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(zz + i + 8)), zero);
        const auto zeros = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(a, b)));
        mask |= static_cast<std::uint64_t>(~zeros & 0xFFFFu) << i;
    }
    return mask & ~std::uint64_t{1};
#else
    std::uint64_t mask = 0;
    for (int k = 1; k < 64; ++k) mask |= static_cast<std::uint64_t>(zz[k] != 0) << k;
    return mask;
#endif
}

// One quantized block in natural order, coded as libjpeg's Huffman encoder codes it. The bit state
// lives in locals while the block is coded: stores through the byte pointer could alias the
// struct's fields and would make the compiler reload them after every byte.
inline void encode_block(BitString& s, const JCOEF* block, int& last_dc, const HuffmanCodes& dc,
                         const HuffmanCodes& ac) {
    std::uint64_t pending = s.pending;
    int count = s.count;
    std::uint8_t* out = s.data + s.bytes;
    auto emit = [&](std::uint32_t bits, int size) {
        pending = (pending << size) | bits;
        count += size;
        if (count >= 32) {
            count -= 32;
            const std::uint32_t word = __builtin_bswap32(static_cast<std::uint32_t>(pending >> count));
            std::memcpy(out, &word, 4);
            out += 4;
        }
    };

    int value = block[0] - last_dc;
    last_dc = block[0];
    int bits = value;
    if (value < 0) value = -value, --bits;
    int nbits = value ? 32 - __builtin_clz(static_cast<unsigned>(value)) : 0;
    emit((dc.code[nbits] << nbits) | (static_cast<unsigned>(bits) & ((1u << nbits) - 1)),
         dc.size[nbits] + nbits);

    alignas(16) JCOEF zz[64];
    for (int k = 0; k < 64; ++k) zz[k] = block[zigzag_order[k]];
    std::uint64_t nonzero = nonzero_mask(zz);
    int last = 0;
    while (nonzero) {
        const int k = __builtin_ctzll(nonzero);
        nonzero &= nonzero - 1;
        int run = k - last - 1;
        for (; run > 15; run -= 16) emit(ac.code[0xF0], ac.size[0xF0]);
        value = zz[k];
        bits = value;
        if (value < 0) value = -value, --bits;
        nbits = 32 - __builtin_clz(static_cast<unsigned>(value));
        const int symbol = (run << 4) | nbits;
        emit((ac.code[symbol] << nbits) | (static_cast<unsigned>(bits) & ((1u << nbits) - 1)),
             ac.size[symbol] + nbits);
        last = k;
    }
    if (last != 63) emit(ac.code[0], ac.size[0]);

    s.pending = pending;
    s.count = count;
    s.bytes = static_cast<std::size_t>(out - s.data);
}

inline std::uint64_t load_be64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}

inline void store_be64(std::uint8_t* p, std::uint64_t v) {
    v = __builtin_bswap64(v);
    std::memcpy(p, &v, 8);
}

// Appends `bits` bits of src, which is followed by at least 8 readable bytes.
bool append(BitString& dst, const std::uint8_t* src, std::size_t bits) {
    if (!reserve(dst, bits / 8 + 16)) return false;
    settle(dst);
    const int offset = dst.count;
    std::size_t at = 0;
    if (offset == 0) {
        std::memcpy(dst.data + dst.bytes, src, bits / 8);
        dst.bytes += bits / 8;
        at = bits / 8;
    } else {
        std::uint64_t carry = dst.pending & ((1u << offset) - 1);
        for (; (at + 8) * 8 <= bits; at += 8) {
            const std::uint64_t word = load_be64(src + at);
            store_be64(dst.data + dst.bytes, (carry << (64 - offset)) | (word >> offset));
            dst.bytes += 8;
            carry = word & ((1u << offset) - 1);
        }
        dst.pending = carry;
        for (; (at + 1) * 8 <= bits; ++at) put(dst, src[at], 8);
    }
    if (const int rest = static_cast<int>(bits % 8)) put(dst, src[at] >> (8 - rest), rest);
    return true;
}

// One stripe of whole MCU rows. Everything the callbacks touch is plain data.
struct StripeJob {
    JpegContext context;  // first member: its error manager leads back to the job
    const std::uint8_t* const* rows;
    JDIMENSION width;
    JDIMENSION frame_height;  // the stripe's own height, or the image's for the header stripe
    JDIMENSION row_count;
    HuffmanCodes dc[3];
    HuffmanCodes ac[3];
    bool has_first;
    JBLOCK first[3];  // held back: its DC differences depend on the previous stripe
    int last_dc[3];
    BitString rest;
    std::size_t rest_bits;
};

StripeJob* stripe_job(j_compress_ptr info) {
    return static_cast<StripeJob*>(info->client_data);
}

extern "C" boolean stripe_encode_mcu(j_compress_ptr info, JBLOCKROW* mcu) {
    StripeJob* job = stripe_job(info);
    if (!job->has_first) {
        for (int c = 0; c < 3; ++c) {
            std::memcpy(job->first[c], mcu[c][0], sizeof(JBLOCK));
            job->last_dc[c] = mcu[c][0][0];
        }
        job->has_first = true;
        return TRUE;
    }
    if (!reserve(job->rest, mcu_room)) ERREXIT1(info, JERR_OUT_OF_MEMORY, 0);
    for (int c = 0; c < 3; ++c) encode_block(job->rest, mcu[c][0], job->last_dc[c], job->dc[c], job->ac[c]);
    return TRUE;
}

// libjpeg converts, transforms and quantizes the stripe; stripe_encode_mcu gets every MCU.
int encode_stripe(StripeJob* job, jpeg_compress_struct* info) {
    JpegContext* context = &job->context;
    route_errors(context, info);
    if (setjmp(context->jump)) {
        jpeg_destroy_compress(info);
        return 1;
    }
    create_compressor(context, info);
    configure(info, 4, JCS_EXT_RGBX, job->width, job->frame_height);
    jpeg_start_compress(info, TRUE);
    if (info->comps_in_scan != 3 || info->blocks_in_MCU != 3) {
        std::snprintf(context->message, sizeof context->message, "unexpected MCU layout");
        jpeg_destroy_compress(info);
        return 1;
    }
    for (int c = 0; c < 3; ++c) {
        const JHUFF_TBL* dc = info->dc_huff_tbl_ptrs[info->cur_comp_info[c]->dc_tbl_no];
        const JHUFF_TBL* ac = info->ac_huff_tbl_ptrs[info->cur_comp_info[c]->ac_tbl_no];
        if (!dc || !ac) ERREXIT1(info, JERR_NO_HUFF_TABLE, c);
        derive_codes(*dc, job->dc[c]);
        derive_codes(*ac, job->ac[c]);
    }
    info->client_data = job;
    info->entropy->encode_mcu = stripe_encode_mcu;
    while (info->next_scanline < job->row_count) {
        JSAMPARRAY rows = const_cast<JSAMPARRAY>(job->rows + info->next_scanline);
        if (jpeg_write_scanlines(info, rows, job->row_count - info->next_scanline) == 0)
            ERREXIT(info, JERR_TOO_LITTLE_DATA);
    }
    // The header stripe has written the file's markers up to the scan; its rows end here.
    context->out.size = static_cast<std::size_t>(context->destination.next_output_byte - context->out.data);
    if (!reserve(job->rest, 16)) ERREXIT1(info, JERR_OUT_OF_MEMORY, 0);
    job->rest_bits = job->rest.bytes * 8 + static_cast<std::size_t>(job->rest.count);
    put(job->rest, 0, (8 - job->rest.count % 8) % 8);
    settle(job->rest);
    std::memset(job->rest.data + job->rest.bytes, 0, 8);
    jpeg_destroy_compress(info);
    return 0;
}

// About this many stripes, so that every core gets a few; whole MCU rows of at least 16 lines.
constexpr std::uint32_t stripe_target = 24;

std::expected<std::vector<std::uint8_t>, std::string> encode_striped(const RgbaImage& image) {
    const std::uint32_t width = image.width, height = image.height;
    const std::uint32_t per_stripe =
        std::max<std::uint32_t>(16, ((height + stripe_target - 1) / stripe_target + 7) / 8 * 8);
    const std::size_t stripe_count = (height + per_stripe - 1) / per_stripe;
    std::vector<const std::uint8_t*> rows(height);
    for (std::uint32_t y = 0; y < height; ++y) rows[y] = image.pixels.data() + std::size_t{y} * width * 4;

    std::vector<StripeJob> jobs(stripe_count);
    struct Release {
        std::vector<StripeJob>& jobs;
        BitString joined{};
        ~Release() {
            for (StripeJob& job : jobs) {
                std::free(job.context.out.data);
                std::free(job.rest.data);
            }
            std::free(joined.data);
        }
    } release{jobs};
    for (std::size_t i = 0; i < stripe_count; ++i) {
        StripeJob& job = jobs[i];
        std::memset(static_cast<void*>(&job), 0, sizeof job);
        const std::uint32_t first = static_cast<std::uint32_t>(i) * per_stripe;
        job.rows = rows.data() + first;
        job.width = width;
        job.row_count = std::min(per_stripe, height - first);
        job.frame_height = i == 0 ? height : job.row_count;
    }
    std::vector<int> failed(stripe_count, 0);
    run_pieces(stripe_count, [&](std::size_t i) {
        jpeg_compress_struct info{};
        failed[i] = encode_stripe(&jobs[i], &info);
    });
    for (std::size_t i = 0; i < stripe_count; ++i) {
        if (failed[i]) return std::unexpected(std::string(jobs[i].context.message));
    }

    BitString& joined = release.joined;
    std::size_t total = 0;
    for (const StripeJob& job : jobs) total += job.rest_bits / 8 + mcu_room;
    if (!reserve(joined, total)) return std::unexpected(std::string("out of memory"));
    int last_dc[3] = {0, 0, 0};
    for (const StripeJob& job : jobs) {
        if (!reserve(joined, mcu_room)) return std::unexpected(std::string("out of memory"));
        for (int c = 0; c < 3; ++c)
            encode_block(joined, job.first[c], last_dc[c], jobs[0].dc[c], jobs[0].ac[c]);
        if (!append(joined, job.rest.data, job.rest_bits))
            return std::unexpected(std::string("out of memory"));
        std::copy(job.last_dc, job.last_dc + 3, last_dc);
    }
    // The last byte is filled with one bits, as libjpeg does.
    if (!reserve(joined, 16)) return std::unexpected(std::string("out of memory"));
    settle(joined);
    if (joined.count) put(joined, (1u << (8 - joined.count)) - 1, 8 - joined.count);
    settle(joined);

    const OutBuffer& header = jobs[0].context.out;
    std::vector<std::uint8_t> file;
    file.reserve(header.size + joined.bytes + joined.bytes / 64 + 2);
    file.assign(header.data, header.data + header.size);
    const std::uint8_t* at = joined.data;
    const std::uint8_t* const end = joined.data + joined.bytes;
    while (at < end) {
        const auto* marker =
            static_cast<const std::uint8_t*>(std::memchr(at, 0xFF, static_cast<std::size_t>(end - at)));
        const std::uint8_t* stop = marker ? marker + 1 : end;
        file.insert(file.end(), at, stop);
        if (marker) file.push_back(0x00);
        at = stop;
    }
    file.push_back(0xFF);
    file.push_back(0xD9);
    return file;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> encode_jpeg_rgb(const std::uint8_t* rgb,
                                                                      std::uint32_t width,
                                                                      std::uint32_t height) {
    return encode_jpeg(rgb, 3, JCS_RGB, width, height);
}

// libjpeg-turbo reads the grabbed pixels as they are, so the screenshot needs no RGB copy first.
std::expected<std::vector<std::uint8_t>, std::string> encode_jpeg_rgba(const RgbaImage& image) {
    if (image.pixels.size() != std::size_t{image.width} * image.height * 4) {
        return std::unexpected(std::string("pixel buffer does not match the image size"));
    }
    // libjpeg's own refusals (an empty image, a side over its limit) come from the plain path.
    if (image.width == 0 || image.height == 0 || image.width > JPEG_MAX_DIMENSION ||
        image.height > JPEG_MAX_DIMENSION) {
        return encode_jpeg(image.pixels.data(), 4, JCS_EXT_RGBX, image.width, image.height);
    }
    try {
        return encode_striped(image);
    } catch (const std::bad_alloc&) {
        return std::unexpected(std::string("out of memory"));
    } catch (const std::length_error&) {
        return std::unexpected(std::string("out of memory"));
    }
}

}  // namespace varnex_lib::image
