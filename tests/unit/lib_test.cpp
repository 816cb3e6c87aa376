// The texts and options that setup_app gives the tray and the two hidden windows.
#include <gtest/gtest.h>

#include "src/app/lib.hpp"
#include "src/app/tray.hpp"

TEST(Setup, TrayMenuAndIcon) {
    auto menu = varnex_lib::tray::tray_menu();
    ASSERT_EQ(menu.size(), 2u);
    EXPECT_EQ(menu[0].id, "open");
    EXPECT_EQ(menu[0].text, "Öffnen");
    EXPECT_EQ(menu[1].id, "quit");
    EXPECT_EQ(menu[1].text, "Beenden");
    EXPECT_TRUE(menu[0].enabled && menu[1].enabled);
    auto icon = varnex_lib::tray::tray_icon_options({2, 1, std::vector<std::uint8_t>(8, 255)});
    EXPECT_EQ(icon.id, "main");
    EXPECT_EQ(icon.tooltip, "Varnex");
    EXPECT_EQ(icon.icon.width, 2u);
    EXPECT_TRUE(icon.on_menu_event && icon.on_icon_event);
}

TEST(Setup, HiddenWindowOptions) {
    using W = shell::WindowOptions;
    const W o = varnex_lib::overlay_window_options();
    const W s = varnex_lib::selection_window_options();
    // Every switch of a window, with what each of the two hidden windows must have; the ones the
    // program leaves alone keep the shell's default.
    struct Row {
        const char* option;
        bool W::*field;
        bool overlay, selection;
    };
    const Row rows[] = {
        {"resizable", &W::resizable, false, false},
        {"minimizable", &W::minimizable, false, false},
        {"maximizable", &W::maximizable, false, false},
        {"closable", &W::closable, false, false},
        {"visible", &W::visible, false, false},
        {"decorations", &W::decorations, false, false},
        {"shadow", &W::shadow, false, false},
        {"transparent", &W::transparent, true, false},
        {"always on top", &W::always_on_top, true, true},
        {"focused at creation", &W::focused, false, false},
        {"focusable", &W::focusable, false, true},
        {"content protected", &W::content_protected, true, true},
        {"skip taskbar", &W::skip_taskbar, true, true},
        {"centred", &W::center, false, false},
        {"maximized", &W::maximized, false, false},
        {"full screen", &W::fullscreen, false, false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(o.*row.field, row.overlay) << "overlay " << row.option;
        EXPECT_EQ(s.*row.field, row.selection) << "selection " << row.option;
    }
    EXPECT_EQ(o.label, "overlay");
    EXPECT_EQ(o.url, "overlay.html");
    EXPECT_EQ(o.title, "Varnex Overlay");
    EXPECT_EQ(o.inner_size.width, 420);
    EXPECT_EQ(o.inner_size.height, 480);
    EXPECT_EQ(s.label, "selection");
    EXPECT_EQ(s.url, "selection.html");
    EXPECT_EQ(s.title, "Varnex Auswahl");
    EXPECT_EQ(s.inner_size.width, 800);
    EXPECT_EQ(s.inner_size.height, 600);
    for (const W* w : {&o, &s}) {
        EXPECT_FALSE(w->position) << w->label;
        EXPECT_FALSE(w->min_inner_size) << w->label;
        EXPECT_FALSE(w->max_inner_size) << w->label;
    }
}

// The one HTTP client of the AI: a connection must be made within 15 s, each read of an answer
// may wait 60 s; the exchange as a whole has no limit.
TEST(Setup, AiClientTimeOuts) {
    const auto config = varnex_lib::ai_client_config();
    EXPECT_EQ(config.connect_timeout, std::chrono::seconds(15));
    EXPECT_EQ(config.read_timeout, std::chrono::seconds(60));
}
