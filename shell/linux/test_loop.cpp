/*
 * Drives GLib's default main context by hand, without blocking in it, until a condition holds or a
 * set time has passed.
 */
#include "shell/test_loop.hpp"

#include <thread>

#include <gtk/gtk.h>

namespace shell::test_loop {

bool init_toolkit() {
    return gtk_init_check(nullptr, nullptr);
}

void run_until(const std::function<bool()>& done) {
    while (!done()) g_main_context_iteration(nullptr, FALSE);
}

void run_for(std::chrono::milliseconds duration) {
    const auto until = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < until) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        // Sleeping once no event is left spares the processor.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace shell::test_loop
