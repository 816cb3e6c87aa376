/*
 * Turns a stored screenshot, or a rectangle of it, into PNG bytes at the size that
 * image::target_size gives. crop_region_png finds the screenshot by capture id, and
 * prepare_region_png checks the region, crops or resamples, and encodes. It follows one pointer,
 * which refers to the screenshot itself until new pixels are needed.
 */
#include "src/capture/region_image.hpp"

#include <fmt/format.h>

namespace varnex_lib::capture {

std::expected<std::vector<std::uint8_t>, std::string> crop_region_png(Host& app, CaptureId capture_id,
                                                                      const std::optional<Rect>& region) {
    // This local value holds the image until the encoding is done, because prepare_region_png
    // works on a reference into it.
    auto stored = app.capture_state().clone_stored_capture(capture_id);
    if (!stored) return std::unexpected(std::move(stored.error()));
    return prepare_region_png(*stored->image, region);
}

std::expected<std::vector<std::uint8_t>, std::string> prepare_region_png(const image::RgbaImage& screenshot,
                                                                         const std::optional<Rect>& region) {
    // Declared outside the branches because working may point to it up to the encoding.
    image::RgbaImage prepared;
    const image::RgbaImage* working = &screenshot;  // the screenshot is never written, so it is read in place
    if (region) {
        const Rect& r = *region;
        if (r.width == 0 || r.height == 0)
            return std::unexpected(fmt::format("Leerer Bereich {}", debug_rect(r)));
        std::uint32_t right = 0, bottom = 0;
        // The right and bottom edges are exclusive: x 1820 with width 100 fits an image 1920 wide.
        // The overflow check matters because x 4294967290 plus width 10 would wrap to 4 and pass
        // the comparison.
        const bool outside = __builtin_add_overflow(r.x, r.width, &right) || right > screenshot.width ||
                             __builtin_add_overflow(r.y, r.height, &bottom) || bottom > screenshot.height;
        if (outside) {
            return std::unexpected(fmt::format("Bereich {} liegt außerhalb des Bildes {}x{}", debug_rect(r),
                                               screenshot.width, screenshot.height));
        }
        const image::Size size = image::target_size(r.width, r.height);
        if (size != image::Size{r.width, r.height}) {
            // The resampling reads the region where it lies; a copy would only cost time.
            const std::size_t stride = std::size_t{screenshot.width} * 4;
            // The stride stays that of the full screenshot. At 1920 pixels wide it is 7680 bytes,
            // so x 10, y 2 starts at byte 2 * 7680 + 40 = 15400.
            const image::RgbaView view{
                screenshot.pixels.data() + std::size_t{r.y} * stride + std::size_t{r.x} * 4, r.width,
                r.height, stride};
            prepared = image::resample_triangle(view, size);
        } else {
            // The region already has its target size, so its pixels are copied without resampling.
            prepared = image::crop(screenshot, r.x, r.y, r.width, r.height);
        }
        working = &prepared;
    } else if (const image::Size size = image::target_size(working->width, working->height);
               size != image::Size{working->width, working->height}) {
        prepared = image::resample_triangle(*working, size);
        working = &prepared;
    }
    auto png = image::encode_png_rgba(*working);
    if (!png) return std::unexpected(fmt::format("PNG-Kodierung fehlgeschlagen: {}", png.error()));
    return png;
}

}  // namespace varnex_lib::capture
