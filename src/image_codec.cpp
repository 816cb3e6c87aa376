// libpng and libjpeg report errors by longjmp. The jumps stay inside the C-style functions below,
// whose frames hold only plain data, and the message comes out through the context struct; no
// C++ object lives between setjmp and longjmp, and no C++ exception crosses the libraries.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>

#include "src/image.hpp"

namespace varnex_lib::image {
namespace {

// Plain struct with no destructor, since longjmp passes over frames that use it. data comes from
// realloc and is freed by the encode functions at the end; size never exceeds capacity.
struct OutBuffer {
    unsigned char* data;
    std::size_t size;
    std::size_t capacity;
};

// Serves as both the error pointer and the I/O pointer of the PNG writer, so the error and write
// callbacks reach the same state.
struct PngContext {
    std::jmp_buf jump;
    char message[256];
    OutBuffer out;
};

extern "C" void png_on_error(png_structp png, png_const_charp text) {
    auto* context = static_cast<PngContext*>(png_get_error_ptr(png));
    // The text is copied before the jump, because the writer is destroyed right after it; anything
    // past 255 characters is cut.
    std::snprintf(context->message, sizeof context->message, "%s", text ? text : "unknown error");
    std::longjmp(context->jump, 1);
}

// Replaces libpng's default handler, which would print to stderr.
extern "C" void png_on_warning(png_structp, png_const_charp) {}

extern "C" void png_on_write(png_structp png, png_bytep data, png_size_t length) {
    auto* context = static_cast<PngContext*>(png_get_io_ptr(png));
    OutBuffer& out = context->out;
    if (out.size + length > out.capacity) {
        // Doubles until the write fits: with 60000 bytes held of 65536, a write of 10000 needs
        // 70000 and moves the capacity to 131072.
        std::size_t capacity = out.capacity ? out.capacity : 65536;
        while (capacity < out.size + length) capacity *= 2;
        auto* grown = static_cast<unsigned char*>(std::realloc(out.data, capacity));
        // png_error does not return. out.data still names the old block, which the caller frees.
        if (!grown) png_error(png, "out of memory");
        out.data = grown;
        out.capacity = capacity;
    }
    std::memcpy(out.data + out.size, data, length);
    out.size += length;
}

// Nothing to flush in memory, but with a null flush function libpng would fall back to its stdio
// one and treat the context as a FILE.
extern "C" void png_on_flush(png_structp) {}

// Returns 0 on success; the bytes are in context->out, the failure text in context->message.
int write_png(PngContext* context, const unsigned char* rgb, png_uint_32 width, png_uint_32 height) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, context, png_on_error, png_on_warning);
    if (!png) {
        std::snprintf(context->message, sizeof context->message, "%s", "could not create the PNG writer");
        return 1;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        std::snprintf(context->message, sizeof context->message, "%s", "could not create the PNG header");
        return 1;
    }
    // Armed only once png and info are set; neither changes afterwards, so both still hold their
    // values when a jump lands here.
    if (setjmp(context->jump)) {
        png_destroy_write_struct(&png, &info);
        return 1;
    }
    png_set_write_fn(png, context, png_on_write, png_on_flush);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 1);
    // With all filters allowed, libpng picks one for each row.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
    png_write_info(png, info);
    for (png_uint_32 row = 0; row < height; ++row) {
        // Rows are tightly packed: at width 100, row 2 starts at byte 600. The cast keeps the
        // product out of 32-bit arithmetic.
        png_write_row(png, rgb + static_cast<std::size_t>(row) * width * 3);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return 0;
}

struct JpegContext {
    jpeg_error_mgr errors;  // first member: libjpeg hands back a pointer to it
    jpeg_destination_mgr destination;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    OutBuffer out;
};

JpegContext* jpeg_context(j_compress_ptr info) { return reinterpret_cast<JpegContext*>(info->err); }

// Grows the output by doubling; the context owns the buffer whatever happens.
bool grow(OutBuffer& out) {
    const std::size_t capacity = out.capacity ? out.capacity * 2 : 65536;
    auto* grown = static_cast<unsigned char*>(std::realloc(out.data, capacity));
    if (!grown) return false;
    out.data = grown;
    out.capacity = capacity;
    return true;
}

// Called from jpeg_start_compress, before any output byte is written.
extern "C" void jpeg_on_init(j_compress_ptr info) {
    JpegContext* context = jpeg_context(info);
    if (!context->out.data && !grow(context->out)) ERREXIT1(info, JERR_OUT_OF_MEMORY, 0);
    context->out.size = 0;
    context->destination.next_output_byte = context->out.data;
    context->destination.free_in_buffer = context->out.capacity;
}

extern "C" boolean jpeg_on_full(j_compress_ptr info) {
    JpegContext* context = jpeg_context(info);
    // libjpeg calls this when the buffer is full, so the whole capacity counts as written. At
    // 65536 the buffer grows to 131072, and writing resumes at offset 65536 with 65536 free.
    context->out.size = context->out.capacity;
    if (!grow(context->out)) ERREXIT1(info, JERR_OUT_OF_MEMORY, 0);
    context->destination.next_output_byte = context->out.data + context->out.size;
    context->destination.free_in_buffer = context->out.capacity - context->out.size;
    // FALSE would suspend the compressor instead of letting it go on.
    return TRUE;
}

extern "C" void jpeg_on_term(j_compress_ptr info) {
    JpegContext* context = jpeg_context(info);
    // Until now size was exact only at the last growth. With a capacity of 131072 and 31072 bytes
    // free, it becomes 100000.
    context->out.size = context->out.capacity - context->destination.free_in_buffer;
}

extern "C" void jpeg_on_error(j_common_ptr info) {
    // Formatting needs info intact, so it comes before the jump that leads to its destruction.
    auto* context = reinterpret_cast<JpegContext*>(info->err);
    (*info->err->format_message)(info, context->message);
    std::longjmp(context->jump, 1);
}

extern "C" void jpeg_on_message(j_common_ptr, int) {}

// info belongs to the caller, so its contents stay defined after a longjmp back into this frame.
int write_jpeg(JpegContext* context, jpeg_compress_struct* info, const unsigned char* rgb,
               JDIMENSION width, JDIMENSION height) {
    // jpeg_std_error fills in the whole table, so the two overrides must follow it. All of this
    // precedes jpeg_create_compress, which can itself report an error.
    info->err = jpeg_std_error(&context->errors);
    context->errors.error_exit = jpeg_on_error;
    context->errors.emit_message = jpeg_on_message;
    if (setjmp(context->jump)) {
        jpeg_destroy_compress(info);
        return 1;
    }
    jpeg_create_compress(info);
    context->destination.init_destination = jpeg_on_init;
    context->destination.empty_output_buffer = jpeg_on_full;
    context->destination.term_destination = jpeg_on_term;
    // Set after jpeg_create_compress, which clears the struct except for a few fields such as err.
    info->dest = &context->destination;
    info->image_width = width;
    info->image_height = height;
    info->input_components = 3;
    info->in_color_space = JCS_RGB;
    // Derives its settings from in_color_space, so that comes first; the overrides below must come
    // after or they would be lost.
    jpeg_set_defaults(info);
    jpeg_set_quality(info, 90, TRUE);
    // Uses the standard Huffman tables, which avoids an extra pass to gather statistics.
    info->optimize_coding = FALSE;
    info->restart_interval = 0;
    info->restart_in_rows = 0;
    info->write_JFIF_header = TRUE;
    info->JFIF_major_version = 1;
    info->JFIF_minor_version = 2;
    // Unit 0 means the densities give only a pixel aspect ratio, here 1:1.
    info->density_unit = 0;
    info->X_density = 1;
    info->Y_density = 1;
    // The defaults halve the chroma resolution in both directions; factors of 1 keep it full.
    for (int c = 0; c < info->num_components; ++c) {
        info->comp_info[c].h_samp_factor = 1;
        info->comp_info[c].v_samp_factor = 1;
    }
    jpeg_start_compress(info, TRUE);
    while (info->next_scanline < info->image_height) {
        // libjpeg's row type is not const, but the compressor only reads the samples.
        // next_scanline is advanced by the write call itself.
        JSAMPROW row = const_cast<JSAMPROW>(rgb + static_cast<std::size_t>(info->next_scanline) * width * 3);
        jpeg_write_scanlines(info, &row, 1);
    }
    // Flushes the remaining data and calls jpeg_on_term, so out.size is final only after this
    // returns.
    jpeg_finish_compress(info);
    jpeg_destroy_compress(info);
    return 0;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> encode_png_rgb(const std::uint8_t* rgb,
                                                                     std::uint32_t width,
                                                                     std::uint32_t height) {
    // Zeroing makes out.data null, so the free below is valid even if nothing was written.
    PngContext context{};
    const int failed = write_png(&context, rgb, width, height);
    std::vector<std::uint8_t> bytes;
    // The vector is filled only after write_png has returned, when no jump can occur any more.
    if (!failed) bytes.assign(context.out.data, context.out.data + context.out.size);
    std::free(context.out.data);
    if (failed) return std::unexpected(std::string(context.message));
    return bytes;
}

std::expected<std::vector<std::uint8_t>, std::string> encode_jpeg_rgb(const std::uint8_t* rgb,
                                                                      std::uint32_t width,
                                                                      std::uint32_t height) {
    JpegContext context{};
    // Lives here rather than in write_jpeg, which destroys it on both its success and its failure
    // path.
    jpeg_compress_struct info{};
    const int failed = write_jpeg(&context, &info, rgb, width, height);
    std::vector<std::uint8_t> bytes;
    if (!failed) bytes.assign(context.out.data, context.out.data + context.out.size);
    std::free(context.out.data);
    // The message is an array inside context, so freeing the output does not affect it.
    if (failed) return std::unexpected(std::string(context.message));
    return bytes;
}

}  // namespace varnex_lib::image
