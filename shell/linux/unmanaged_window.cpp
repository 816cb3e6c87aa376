// Override-redirect windows (unmanaged_window.hpp).
#include "shell/linux/unmanaged_window.hpp"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "platform/window_ops.hpp"

namespace shell::detail {
namespace {

// The window that holds the keyboard (main thread only). The hold is on the window itself: a hold
// on the root window would tell window managers that the focus went to the root, and some (i3)
// then give it to the window they count as focused, which need not be where the user typed.
Window holder = 0;

bool take_keyboard(Display* display, Window window) {
    // A few tries over 50 ms: a window manager lets go of the keyboard soon after its own
    // shortcut, which may be what was pressed just before. Another program that holds it longer
    // (a window switcher) keeps it.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (attempt > 0) g_usleep(10000);
        if (XGrabKeyboard(display, window, False, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess)
            return true;
    }
    return false;
}

}  // namespace

void keep_from_window_manager(GtkWidget* window) {
    // X reads the attribute when the window is mapped: a window the manager has taken in stays
    // managed until it is unmapped, so this must come before the first show.
    if (GdkWindow* gdk = gtk_widget_get_window(window)) gdk_window_set_override_redirect(gdk, TRUE);
}

void before_showing_unmanaged(GtkWidget* window) {
    GdkWindow* gdk = gtk_widget_get_window(window);
    if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return;
    gdk_window_raise(gdk);
}

void after_showing_unmanaged(GtkWidget* window, bool takes_keyboard) {
    GdkWindow* gdk = gtk_widget_get_window(window);
    if (!takes_keyboard || !gdk || !GDK_IS_X11_WINDOW(gdk)) return;
    const Window xid = gdk_x11_window_get_xid(gdk);
    if (holder == xid || !take_keyboard(GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gdk)), xid)) return;
    holder = xid;
    platform::own_window_holds_keyboard(xid, true);
}

void before_hiding_unmanaged(GtkWidget* window) {
    GdkWindow* gdk = gtk_widget_get_window(window);
    if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return;
    const Window xid = gdk_x11_window_get_xid(gdk);
    platform::own_window_hiding(xid);
    if (holder != xid) return;
    // A key still down has its release sent to the focused window; the global shortcuts count
    // such a key as let go once it is up (global_shortcut.cpp).
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gdk));
    XUngrabKeyboard(display, CurrentTime);
    XFlush(display);
    holder = 0;
    platform::own_window_holds_keyboard(xid, false);
}

unsigned long keyboard_holder() {
    return holder;
}

}  // namespace shell::detail
