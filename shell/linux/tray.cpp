// The tray icon through GtkStatusIcon, which reports presses and releases of each button apart, and
// through a StatusNotifierItem whenever the session bus has a watcher for it (tray_sni.cpp).
#include "shell/tray.hpp"

#include <gtk/gtk.h>

#include <spdlog/spdlog.h>

#include "shell/app_impl.hpp"
#include "shell/linux/tray_impl.hpp"

// GtkStatusIcon is deprecated in GTK 3 but is the one tray API that X11 tray hosts embed.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace shell {

namespace {

using detail::TrayImpl;

// GDK numbers the buttons 1 for left, 2 for middle and 3 for right; any other number is reported
// as Right.
TrayIconEvent::Button button_of(guint button) {
    switch (button) {
        case 1:
            return TrayIconEvent::Button::Left;
        case 2:
            return TrayIconEvent::Button::Middle;
        default:
            return TrayIconEvent::Button::Right;
    }
}

// GDK sends a plain press for each press of a double click and then the double press as well, so a
// handler sees Click Down, Click Up, Click Down, DoubleClick, Click Up. A DoubleClick leaves the
// state at its default.
gboolean on_press(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
    auto& tray = *static_cast<TrayImpl*>(data);
    TrayIconEvent e;
    e.button = button_of(event->button);
    if (event->type == GDK_2BUTTON_PRESS) {
        e.kind = TrayIconEvent::Kind::DoubleClick;
    } else if (event->type == GDK_BUTTON_PRESS) {
        e.kind = TrayIconEvent::Kind::Click;
        e.state = TrayIconEvent::ButtonState::Down;
    } else {
        return FALSE;
    }
    detail::emit_tray_icon_event(tray, e);
    // FALSE lets GTK go on with its own handling of the press.
    return FALSE;
}

gboolean on_release(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
    auto& tray = *static_cast<TrayImpl*>(data);
    TrayIconEvent e;
    e.kind = TrayIconEvent::Kind::Click;
    e.button = button_of(event->button);
    e.state = TrayIconEvent::ButtonState::Up;
    detail::emit_tray_icon_event(tray, e);
    // The menu opens when the right button is let go, after the handler has run. The raw number is
    // tested, so other buttons that button_of reports as Right do not open it.
    if (event->button == 3) detail::pop_up_tray_menu(tray, reinterpret_cast<GdkEvent*>(event));
    return FALSE;
}

// The signal brings only the widget, so its id is looked up in tray.items, which create_tray_icon
// fills as it builds the menu.
void on_item(GtkMenuItem* item, gpointer data) {
    auto& tray = *static_cast<TrayImpl*>(data);
    for (auto& [widget, id] : tray.items) {
        if (widget != GTK_WIDGET(item)) continue;
        detail::emit_tray_menu_event(tray, id);
        return;
    }
}

}  // namespace

namespace detail {

// Does nothing once the app is gone or when no handler was given. The locked pointer keeps the app
// alive during the call, and an exception caught here does not unwind through GTK's C code.
void emit_tray_icon_event(TrayImpl& tray, const TrayIconEvent& event) {
    auto app = tray.app.lock();
    if (!app || !tray.options.on_icon_event) return;
    App handle(app);
    try {
        tray.options.on_icon_event(handle, event);
    } catch (const std::exception& e) {
        spdlog::error("tray icon handler failed: {}", e.what());
    }
}

void emit_tray_menu_event(TrayImpl& tray, const std::string& item_id) {
    auto app = tray.app.lock();
    if (!app || !tray.options.on_menu_event) return;
    App handle(app);
    try {
        tray.options.on_menu_event(handle, item_id);
    } catch (const std::exception& e) {
        spdlog::error("tray menu handler failed: {}", e.what());
    }
}

void pop_up_tray_menu(TrayImpl& tray, const GdkEvent* event) {
    if (tray.menu) gtk_menu_popup_at_pointer(GTK_MENU(tray.menu), event);
}

// Shows the XEmbed icon only when the tray is meant to be visible, no StatusNotifierItem is
// registered and no answer about one is pending; otherwise a desktop with both kinds of host could
// show the icon twice. It must run after a change to any of these flags.
void update_xembed_icon(TrayImpl& tray) {
    if (tray.icon)
        gtk_status_icon_set_visible(tray.icon, tray.visible && !tray.sni_registered && !tray.sni_deciding);
}

}  // namespace detail

// The static empty string gives the returned reference something lasting to refer to when the
// handle is empty.
const std::string& TrayIcon::id() const {
    static const std::string none;
    return impl_ ? impl_->options.id : none;
}

bool TrayIcon::is_embedded() const {
    return impl_ && (impl_->sni_registered || (impl_->icon && gtk_status_icon_is_embedded(impl_->icon)));
}

void TrayIcon::set_tooltip(const std::string& text) {
    if (!impl_) return;
    impl_->tooltip = text;
    if (impl_->icon) gtk_status_icon_set_tooltip_text(impl_->icon, text.c_str());
    detail::sni_tooltip_changed(*impl_);
}

void TrayIcon::set_visible(bool visible) {
    if (!impl_) return;
    impl_->visible = visible;
    detail::update_xembed_icon(*impl_);
    detail::sni_visibility_changed(*impl_);
}

// The area comes from the XEmbed icon alone; there is none for an empty handle or when GTK cannot
// tell the geometry.
std::optional<std::array<int, 4>> TrayIcon::screen_area() const {
    GdkRectangle area;
    if (!impl_ || !impl_->icon || !gtk_status_icon_get_geometry(impl_->icon, nullptr, &area, nullptr))
        return std::nullopt;
    return std::array<int, 4>{area.x, area.y, area.width, area.height};
}

std::expected<TrayIcon, Error> App::create_tray_icon(TrayIconOptions options) {
    if (!is_main_thread())
        return std::unexpected(Error("the tray icon can only be created on the main thread"));
    // The buffer must hold exactly width x height x 4 bytes, 4096 for a 32x32 icon, since
    // GdkPixbuf is given a bare pointer and reads as far as the sizes say.
    const auto& image = options.icon;
    if (image.width == 0 || image.height == 0 ||
        image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * 4)
        return std::unexpected(Error(fmt::format("invalid icon image: {}x{} with {} bytes", image.width,
                                                 image.height, image.rgba.size())));
    auto tray = std::make_shared<TrayImpl>();
    tray->app = impl_;
    tray->options = std::move(options);
    tray->tooltip = tray->options.tooltip;
    // The options were moved above, so from here on the image is read from the tray's own copy.
    const auto& rgba = tray->options.icon;

    GdkPixbuf* wrapped = gdk_pixbuf_new_from_data(rgba.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                  static_cast<int>(rgba.width), static_cast<int>(rgba.height),
                                                  static_cast<int>(rgba.width * 4), nullptr, nullptr);
    // The first pixbuf only borrows the bytes in the options; the copy owns its pixels, so the
    // icon does not depend on that buffer.
    GdkPixbuf* pixbuf = gdk_pixbuf_copy(wrapped);
    g_object_unref(wrapped);
    tray->icon = gtk_status_icon_new_from_pixbuf(pixbuf);
    g_object_unref(pixbuf);
    gtk_status_icon_set_tooltip_text(tray->icon, tray->options.tooltip.c_str());
    gtk_status_icon_set_title(tray->icon, tray->options.tooltip.c_str());
    gtk_status_icon_set_name(tray->icon, tray->options.id.c_str());

    if (!tray->options.menu.empty()) {
        tray->menu = gtk_menu_new();
        // A new menu's reference is floating, and no parent widget will take it, so the tray sinks
        // it to become an owner.
        g_object_ref_sink(tray->menu);
        for (const auto& item : tray->options.menu) {
            GtkWidget* widget = gtk_menu_item_new_with_label(item.text.c_str());
            gtk_widget_set_sensitive(widget, item.enabled);
            // The signals carry a raw pointer, so the TrayImpl must outlive them; the shared
            // pointer put in trays below keeps it alive beyond the returned handle.
            g_signal_connect(widget, "activate", G_CALLBACK(on_item), tray.get());
            gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu), widget);
            tray->items.emplace_back(widget, item.id);
        }
        gtk_widget_show_all(tray->menu);
    }
    g_signal_connect(tray->icon, "button-press-event", G_CALLBACK(on_press), tray.get());
    g_signal_connect(tray->icon, "button-release-event", G_CALLBACK(on_release), tray.get());
    // The XEmbed icon waits for the bus's answer whether a watcher is there.
    tray->sni_deciding = detail::start_status_notifier(*tray, impl_->context.config.identifier);
    detail::update_xembed_icon(*tray);
    {
        std::lock_guard lock(impl_->windows_mutex);
        impl_->trays.push_back(tray);
    }
    return TrayIcon(tray);
}

}  // namespace shell
