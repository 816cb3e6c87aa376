#pragma once
// The notification-area icon with its menu: a StatusNotifierItem while the session bus has a
// watcher, an XEmbed icon (GtkStatusIcon) otherwise. Created and used on the main thread.
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "manifest/context.hpp"

namespace shell {

class App;

struct MenuItem {
    std::string id;
    std::string text;
    bool enabled = true;
};

struct TrayIconEvent {
    enum class Kind { Click, DoubleClick, Enter, Move, Leave };
    enum class Button { Left, Right, Middle };
    enum class ButtonState { Up, Down };
    Kind kind = Kind::Click;
    Button button = Button::Left;
    ButtonState state = ButtonState::Up;
};

struct TrayIconOptions {
    std::string id;
    varnex::manifest::RgbaImage icon;
    std::string tooltip;
    std::vector<MenuItem> menu;
    // A left click never opens the menu; it opens on the right button.
    std::function<void(App&, const std::string& item_id)> on_menu_event;
    std::function<void(App&, const TrayIconEvent&)> on_icon_event;
};

namespace detail {
struct TrayImpl;
}

class TrayIcon {
  public:
    TrayIcon() = default;
    explicit TrayIcon(std::shared_ptr<detail::TrayImpl> impl) : impl_(std::move(impl)) {}
    const std::string& id() const;
    [[nodiscard]] bool is_embedded() const;  // true once a tray host shows it or a watcher took it
    void set_tooltip(const std::string& text);
    void set_visible(bool visible);
    // Where the XEmbed tray host shows the icon (x, y, width, height), when it shows it.
    std::optional<std::array<int, 4>> screen_area() const;

  private:
    std::shared_ptr<detail::TrayImpl> impl_;
};

}  // namespace shell
