/*
 * Gives each thread its own X connection and turns X protocol errors, which would end the process
 * under Xlib's default handler, into text a caller can test. The one handler sorts errors by
 * connection: those of the calling thread's connection, or of another it is trapping, go to
 * thread-local state, the rest to the handler installed before. A trap opens that record; finish()
 * syncs, reads it and closes it.
 */
#include "platform/linux/x11_display.hpp"

#include <cstdlib>
#include <mutex>

#include <X11/Xatom.h>
#include <fmt/format.h>

namespace platform::x11 {
namespace {

struct ThreadConnection {
    Display* display = nullptr;
    bool opened = false;
    ~ThreadConnection() {
        if (display) XCloseDisplay(display);
    }
};

thread_local ThreadConnection t_connection;
thread_local int t_trap_depth = 0;
// A connection other than the thread's own whose errors this thread's open trap collects.
thread_local Display* t_trapped_other = nullptr;
thread_local std::optional<std::string> t_first_error;

std::mutex g_handler_mutex;
XErrorHandler g_previous = nullptr;

int on_x_error(Display* display, XErrorEvent* event) {
    if (display != nullptr && (display == t_connection.display || display == t_trapped_other)) {
        // Outside a trap the thread's own errors are dropped; within one, only the first is kept.
        if (t_trap_depth > 0 && !t_first_error) {
            char text[256] = {};
            XGetErrorText(display, event->error_code, text, sizeof text);
            t_first_error = fmt::format("{} (request {}.{}, resource 0x{:x})", text, event->request_code,
                                        event->minor_code, event->resourceid);
        }
        return 0;
    }
    // Another connection of the process (GDK's): its own handler decides.
    XErrorHandler previous;
    {
        std::lock_guard lock(g_handler_mutex);
        previous = g_previous;
    }
    return previous ? previous(display, event) : 0;
}

// GDK installs its handler when it opens its display; ours goes on top of whatever is there, so it
// is put back each time a trap starts.
void ensure_handler() {
    std::lock_guard lock(g_handler_mutex);
    XErrorHandler current = XSetErrorHandler(on_x_error);
    // Saved as its own predecessor, on_x_error would call itself without end.
    if (current != on_x_error) g_previous = current;
}

}  // namespace

Display* thread_display() {
    if (!t_connection.opened) {
        // Set before the attempt, so a failed open is not retried: the thread gets nullptr from
        // then on.
        t_connection.opened = true;
        ensure_handler();
        t_connection.display = XOpenDisplay(nullptr);
    }
    return t_connection.display;
}

std::string no_display_text() {
    const char* name = std::getenv("DISPLAY");
    return fmt::format("cannot open the X display '{}'", name ? name : "");
}

ErrorTrap::ErrorTrap(Display* display) : display_(display), other_before_(t_trapped_other) {
    ensure_handler();
    if (display != t_connection.display) t_trapped_other = display;
    if (t_trap_depth++ == 0) t_first_error.reset();
}

ErrorTrap::~ErrorTrap() {
    if (!finished_) finish();
}

std::optional<std::string> ErrorTrap::finish() {
    if (finished_) return std::nullopt;
    finished_ = true;
    // Errors arrive asynchronously; without this round trip, one from the last requests could come
    // after the trap had closed.
    XSync(display_, False);
    t_trapped_other = other_before_;
    std::optional<std::string> error = t_first_error;
    // The record outlives a nested trap: at depth 2 the inner finish() returns the error and
    // leaves depth 1, and the outer one returns it again.
    if (--t_trap_depth == 0) t_first_error.reset();
    return error;
}

std::optional<Window> window_property(Display* display, Window window, Atom property) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    ErrorTrap trap(display);
    const int status = XGetWindowProperty(display, window, property, 0, 1, False, XA_WINDOW, &type, &format,
                                          &count, &after, &data);
    std::optional<Window> result;
    if (status == Success && data && type == XA_WINDOW && format == 32 && count == 1) {
        // Xlib returns format 32 items as longs, 8 bytes each on 64-bit Linux.
        result = static_cast<Window>(*reinterpret_cast<unsigned long*>(data));
    }
    if (data) XFree(data);
    if (trap.finish()) return std::nullopt;
    return result;
}

}  // namespace platform::x11
