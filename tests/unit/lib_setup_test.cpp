// The texts and options that setup_app gives the tray and the two hidden windows.
#include <gtest/gtest.h>

#include "src/lib.hpp"
#include "src/tray.hpp"

// The ids are compared next to the visible texts because a menu event is told apart by id, while
// the text is free to be translated.
TEST(Setup, TrayMenuAndIcon) {
    auto menu = varnex_lib::tray::tray_menu();
    ASSERT_EQ(menu.size(), 2u);
    EXPECT_EQ(menu[0].id, "open");
    EXPECT_EQ(menu[0].text, "Öffnen");
    EXPECT_EQ(menu[1].id, "quit");
    EXPECT_EQ(menu[1].text, "Beenden");
    EXPECT_TRUE(menu[0].enabled && menu[1].enabled);
    // A 2x1 icon needs 2 * 1 * 4 = 8 bytes, the size of the vector.
    auto icon = varnex_lib::tray::tray_icon_options({2, 1, std::vector<std::uint8_t>(8, 255)});
    EXPECT_EQ(icon.id, "main");
    EXPECT_EQ(icon.tooltip, "Varnex");
    EXPECT_EQ(icon.icon.width, 2u);
    // An unset handler converts to false, so this catches a tray that would show up but not react.
    EXPECT_TRUE(icon.on_menu_event && icon.on_icon_event);
}

TEST(Setup, HiddenWindowOptions) {
    auto o = varnex_lib::overlay_window_options();
    auto s = varnex_lib::selection_window_options();
    // One option with its value for both windows, used for the actual values and for the expected
    // ones.
    struct Row {
        const char* option;
        bool overlay, selection;
    };
    const Row rows[] = {
        {"resizable", o.resizable, s.resizable},
        {"minimizable", o.minimizable, s.minimizable},
        {"maximizable", o.maximizable, s.maximizable},
        {"closable", o.closable, s.closable},
        {"visible", o.visible, s.visible},
        {"decorations", o.decorations, s.decorations},
        {"shadow", o.shadow, s.shadow},
        {"transparent", o.transparent, s.transparent},
        {"always on top", o.always_on_top, s.always_on_top},
        {"focused", o.focused, s.focused},
        {"focusable", o.focusable, s.focusable},
        {"content protected", o.content_protected, s.content_protected},
        {"skip taskbar", o.skip_taskbar, s.skip_taskbar},
    };
    // The order must match the table above, since the loop pairs rows by index and does not
    // compare the names here. The windows differ in two options: the overlay is transparent and
    // cannot take the focus, the selection is opaque and can.
    const Row expected[] = {
        {"resizable", false, false},  {"minimizable", false, false}, {"maximizable", false, false},
        {"closable", false, false},   {"visible", false, false},     {"decorations", false, false},
        {"shadow", false, false},     {"transparent", true, false},  {"always on top", true, true},
        {"focused", false, false},    {"focusable", false, true},    {"content protected", true, true},
        {"skip taskbar", true, true},
    };
    // The bound comes from rows, so expected needs at least as many entries; a shorter table would
    // be read past its end.
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ(rows[i].overlay, expected[i].overlay) << "overlay " << rows[i].option;
        EXPECT_EQ(rows[i].selection, expected[i].selection) << "selection " << rows[i].option;
    }
    EXPECT_EQ(o.label, "overlay");
    EXPECT_EQ(o.url, "overlay.html");
    EXPECT_EQ(o.title, "Varnex Overlay");
    EXPECT_EQ(o.inner_size.width, 420);
    EXPECT_EQ(o.inner_size.height, 480);
    // No position is set at creation, for the selection window below as well.
    EXPECT_FALSE(o.position);
    EXPECT_EQ(s.label, "selection");
    EXPECT_EQ(s.url, "selection.html");
    EXPECT_EQ(s.title, "Varnex Auswahl");
    EXPECT_EQ(s.inner_size.width, 800);
    EXPECT_EQ(s.inner_size.height, 600);
    EXPECT_FALSE(s.position);
}
