// The grab of one monitor of the X11 screen: through XShm where the server offers it, with a
// segment kept between grabs, else with a plain XGetImage; the conversion of the server's pixels to
// RGBA, and the image's pixels mapped in on a thread of their own while the server copies.
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <unistd.h>

#include <bit>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <fmt/format.h>

#include "platform/linux/pixel_channel.hpp"
#include "platform/linux/screen_x11_parts.hpp"
#include "platform/linux/x11_display.hpp"
#include "platform/screen.hpp"

namespace platform::x11 {
namespace {

// One row of 32-bit little-endian pixels with red in bits 16-23, green in 8-15 and blue in 0-7 (the
// usual 24-bit screen) into RGBA, four pixels at a time where the machine's order allows it.
void bgrx_to_rgba(const std::uint8_t* src, std::uint8_t* dst, std::size_t count) {
    std::size_t x = 0;
    if constexpr (std::endian::native == std::endian::little) {
        using Pixels = std::uint32_t __attribute__((vector_size(16)));
        for (; x + 4 <= count; x += 4) {
            Pixels pixels;
            std::memcpy(&pixels, src + 4 * x, sizeof pixels);
            const Pixels rgba =
                ((pixels >> 16) & 0xffu) | (pixels & 0xff00u) | ((pixels & 0xffu) << 16) | 0xff000000u;
            std::memcpy(dst + 4 * x, &rgba, sizeof rgba);
        }
    }
    for (; x < count; ++x) {
        dst[4 * x] = src[4 * x + 2];
        dst[4 * x + 1] = src[4 * x + 1];
        dst[4 * x + 2] = src[4 * x];
        dst[4 * x + 3] = 255;
    }
}

// Maps in the whole pages of a fresh buffer in one call instead of one fault per page, where the
// kernel offers it; the contents stay as they are.
void map_in(std::uint8_t* data, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    const long page_size = sysconf(_SC_PAGESIZE);
    if (page_size <= 0) return;
    const auto page = static_cast<std::uintptr_t>(page_size);
    const std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(data) + page - 1) / page * page;
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + bytes) / page * page;
    // Advice only: a kernel without it leaves the pages to be faulted in one by one.
    if (first < end) madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
#else
    (void)data;
    (void)bytes;
#endif
}

RgbaImage to_rgba(XImage* image, PixelsAhead& pixels) {
    RgbaImage out;
    out.width = static_cast<std::uint32_t>(image->width);
    out.height = static_cast<std::uint32_t>(image->height);
    out.pixels = pixels.take(std::size_t{out.width} * out.height * 4);
    const bool fast = image->bits_per_pixel == 32 && image->byte_order == LSBFirst &&
                      image->red_mask == 0xff0000 && image->green_mask == 0xff00 && image->blue_mask == 0xff;
    const x11::PixelChannel red(image->red_mask), green(image->green_mask), blue(image->blue_mask);
    for (int y = 0; y < image->height; ++y) {
        std::uint8_t* dst = out.pixels.data() + std::size_t(y) * out.width * 4;
        if (fast) {
            const auto* src =
                reinterpret_cast<const std::uint8_t*>(image->data + std::size_t(y) * image->bytes_per_line);
            bgrx_to_rgba(src, dst, out.width);
        } else {
            for (int x = 0; x < image->width; ++x) {
                const unsigned long pixel = XGetPixel(image, x, y);
                dst[4 * x] = red(pixel);
                dst[4 * x + 1] = green(pixel);
                dst[4 * x + 2] = blue(pixel);
                dst[4 * x + 3] = 255;
            }
        }
    }
    return out;
}

}  // namespace

PixelsAhead::PixelsAhead(const Size& size) : bytes_(std::size_t{size.width} * size.height * 4) {
    try {
        thread_ = std::thread([this] {
            try {
                pixels_.reserve(bytes_);
                map_in(pixels_.data(), bytes_);
                pixels_.resize(bytes_);
            } catch (...) {
                // take() tries again on the grabbing thread, where a failure is reported.
            }
        });
    } catch (...) {
        // No thread: take() makes them itself.
    }
}

ShmGrab::~ShmGrab() {
    std::lock_guard lock(mutex_);
    release();
}

std::expected<RgbaImage, std::string> ShmGrab::grab(const Monitor& m, PixelsAhead& pixels,
                                                    bool& unavailable) {
    std::lock_guard lock(mutex_);
    unavailable = true;
    if (!connection_) connection_.emplace();
    Display* display = connection_->get();
    if (!display) return std::unexpected(x11::no_display_text());
    if (!XShmQueryExtension(display)) return std::unexpected("no XShm");
    if (!image_ || image_->width != static_cast<int>(m.size.width) ||
        image_->height != static_cast<int>(m.size.height)) {
        release();
        if (auto failed = attach(display, m)) return std::unexpected(std::move(*failed));
    }
    unavailable = false;
    ErrorTrap trap(display);
    const bool read =
        XShmGetImage(display, DefaultRootWindow(display), image_, m.position.x, m.position.y, AllPlanes);
    const auto error = trap.finish();
    if (!read || error)
        return std::unexpected(
            fmt::format("the screen could not be read: {}", error.value_or("XShmGetImage failed")));
    return to_rgba(image_, pixels);
}

std::optional<std::string> ShmGrab::attach(Display* display, const Monitor& m) {
    const int screen = DefaultScreen(display);
    info_ = XShmSegmentInfo{};
    // The image keeps a pointer to `info_`, which therefore lives as long as it.
    XImage* image = XShmCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen),
                                    ZPixmap, nullptr, &info_, m.size.width, m.size.height);
    if (!image) return "no XShm image";
    info_.shmid = shmget(IPC_PRIVATE, std::size_t(image->bytes_per_line) * image->height, IPC_CREAT | 0600);
    if (info_.shmid < 0) {
        XDestroyImage(image);
        return "no shared memory";
    }
    info_.shmaddr = image->data = static_cast<char*>(shmat(info_.shmid, nullptr, 0));
    info_.readOnly = False;
    bool attached = false;
    if (info_.shmaddr != reinterpret_cast<char*>(-1)) {
        ErrorTrap trap(display);
        attached = XShmAttach(display, &info_);
        attached = !trap.finish() && attached;
    }
    // Marked for removal at once, so that the segment cannot outlive the process.
    shmctl(info_.shmid, IPC_RMID, nullptr);
    if (!attached) {
        image->data = nullptr;
        XDestroyImage(image);
        if (info_.shmaddr != reinterpret_cast<char*>(-1)) shmdt(info_.shmaddr);
        info_ = XShmSegmentInfo{};
        return "XShm not usable";
    }
    image_ = image;
    return std::nullopt;
}

void ShmGrab::release() {
    if (!image_) return;
    Display* display = connection_->get();
    ErrorTrap detach(display);
    XShmDetach(display, &info_);
    detach.finish();
    image_->data = nullptr;
    XDestroyImage(image_);
    image_ = nullptr;
    shmdt(info_.shmaddr);
    info_ = XShmSegmentInfo{};
}

std::expected<RgbaImage, std::string> grab_plain(Display* display, const Monitor& m, PixelsAhead& pixels) {
    ErrorTrap trap(display);
    XImage* image = XGetImage(display, DefaultRootWindow(display), m.position.x, m.position.y, m.size.width,
                              m.size.height, AllPlanes, ZPixmap);
    const auto error = trap.finish();
    if (!image || error) {
        if (image) XDestroyImage(image);
        return std::unexpected(
            fmt::format("the screen could not be read: {}", error.value_or("XGetImage failed")));
    }
    RgbaImage out = to_rgba(image, pixels);
    XDestroyImage(image);
    return out;
}

}  // namespace platform::x11
