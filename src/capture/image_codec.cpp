// libjpeg reports errors by longjmp. The jumps stay inside the C-style functions below,
// whose frames hold only plain data, and the message comes out through the context struct; no
// C++ object lives between setjmp and longjmp, and no C++ exception crosses the libraries.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jerror.h>
#include <jpeglib.h>

#include "src/capture/image.hpp"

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

// pixels holds rows of `components` bytes per pixel in the colour space `space` (RGB, or RGBX
// whose fourth byte is ignored).
int write_jpeg(JpegContext* context, jpeg_compress_struct* info, const unsigned char* pixels, int components,
               J_COLOR_SPACE space, JDIMENSION width, JDIMENSION height) {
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
    info->dest = &context->destination;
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
    return encode_jpeg(image.pixels.data(), 4, JCS_EXT_RGBX, image.width, image.height);
}

}  // namespace varnex_lib::image
