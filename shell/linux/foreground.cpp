// The foreground that a later start of the program hands over, on X11: window managers that keep
// programs from stealing the focus compare the time of a window's last user action with that of
// the window that has the focus, when the window maps and when it asks for the focus. The running
// program's own last action may be long past; the later start's is the user's latest.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <string>

#include "shell/app.hpp"
#include "shell/linux/toolkit.hpp"

namespace shell {

void App::allow_foreground(std::uint32_t user_time, std::string_view startup_id) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return;
    // Taken for every window: GTK asks for the focus with the display's latest user time, which
    // this sets as well, and a window mapped later starts from the display's.
    if (user_time != 0) {
        for (const Window& window : windows()) {
            GtkWidget* widget = window.impl() ? window.impl()->window : nullptr;
            GdkWindow* gdk = widget ? gtk_widget_get_window(widget) : nullptr;
            if (gdk && GDK_IS_X11_WINDOW(gdk)) gdk_x11_window_set_user_time(gdk, user_time);
        }
    }
    if (!startup_id.empty()) gdk_notify_startup_complete_with_id(std::string(startup_id).c_str());
}

std::string App::startup_id() const {
    // The toolkit took it from the environment when it opened the display, and cleared it there.
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return {};
    const char* id = gdk_x11_display_get_startup_notification_id(display);
    return id ? id : "";
}

}  // namespace shell
