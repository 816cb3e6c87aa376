/*
 * Drives a region selection from opening to end against FakeHost, which records window calls,
 * events and sleeps instead of performing them. A capture must be stored and its selection opened
 * before selection_show can put the window on the monitor. After that the page, through
 * selection_finish, Escape or the watchdog may end it, and whichever comes first decides the one
 * result sent to both windows. The tests cover that race, refusals, failures along the way, log
 * texts and the reader for results that arrive as JSON.
 */
#include <gtest/gtest.h>

#include <thread>

#include "log/log.hpp"
#include "src/capture/selection.hpp"
#include "tests/support/capture_fakes.hpp"
#include "tests/support/json_text.hpp"

namespace {

using namespace varnex_lib;
using selection::Cancelled;
using selection::Failed;
using selection::Selected;
using varnex_test::FakeHost;
using varnex_test::SentEvent;

// A host with capture `id` stored on a 1920x1080 monitor at 1920,0 and its selection open.
void open_selection(FakeHost& host, capture::CaptureId id) {
    auto& s = host.captures;
    while (true) {
        // Starts captures until the wanted id comes up, dropping each earlier one so that the next
        // can begin. For id 7 on a new host six are dropped. The id must still lie ahead, or the
        // loop does not find it. A failed ASSERT leaves this helper alone; the calling test runs
        // on.
        const auto got = s.begin_capture();
        ASSERT_TRUE(got);
        if (*got == id) break;
        s.reset_running_phase();
    }
    // The image is 2x2, hence 16 bytes, and is far smaller than the monitor; the window has to
    // take its place from the bounds and not from the image.
    s.store_capture(
        std::make_shared<const image::RgbaImage>(image::RgbaImage{2, 2, std::vector<std::uint8_t>(16)}), id,
        {1920, 0, 1920, 1080});
    s.finish_capture_phase(id, capture::CaptureMode::Region);
}

std::vector<SentEvent> end_events(capture::CaptureId id, const std::string& result) {
    // Both windows get the same payload. Tests compare whole lists, so the order, overlay first,
    // is checked as well.
    const std::string payload = "{\"captureId\":" + std::to_string(id) + ",\"result\":" + result + "}";
    return {{"overlay", "selection://end", payload}, {"selection", "selection://end", payload}};
}

TEST(SelectionResult, FormsAndReader) {
    EXPECT_EQ(selection::debug_selection_result(Selected{{10, 20, 300, 200}}),
              "Selected { rect: Rect { x: 10, y: 20, width: 300, height: 200 } }");
    EXPECT_EQ(selection::debug_selection_result(Cancelled{}), "Cancelled");
    EXPECT_EQ(selection::debug_selection_result(Failed{"a \"b\"\\\n"}),
              R"(Failed { message: "a \"b\"\\\n" })");
    EXPECT_EQ(selection::selection_result_json(Selected{{10, 20, 300, 200}}).dump(),
              R"({"kind":"selected","rect":{"x":10,"y":20,"width":300,"height":200}})");
    EXPECT_EQ(selection::selection_result_json(Failed{"x"}).dump(), R"({"kind":"failed","message":"x"})");

    struct Case {
        const char* json;
        std::optional<selection::SelectionResult> result;
        const char* error;
    };
    // A result may be an object with its members in either order or an array that starts with the
    // kind, and a rectangle may be an object or an array of four numbers. Members the named kind
    // does not use are ignored, whatever they hold and even when repeated: "cancelled" accepts
    // "rect":5. Numbers must be whole and not negative, so 12.0 is refused although its value is
    // 12.
    const Case cases[] = {
        {R"({"rect":{"height":200,"width":300,"y":20,"x":10},"kind":"selected"})",
         Selected{{10, 20, 300, 200}}, ""},
        {R"({"kind":"selected","rect":[10,20,300,200]})", Selected{{10, 20, 300, 200}}, ""},
        {R"({"kind":"cancelled","rect":5})", Cancelled{}, ""},
        {R"(["failed","weg"])", Failed{"weg"}, ""},
        {R"(["cancelled"])", Cancelled{}, ""},
        {R"({"kind":"selected","rect":{"x":1,"y":2,"width":12.0,"height":4}})", std::nullopt,
         "invalid type: floating point `12.0`, expected u32"},
        {R"({"kind":"selected","rect":{"x":1,"y":2,"width":-1,"height":4}})", std::nullopt,
         "invalid value: integer `-1`, expected u32"},
        {R"({"kind":"selected","rect":{"x":1,"y":2,"height":4}})", std::nullopt, "missing field `width`"},
        {R"({"kind":"selected","rect":[1,2,3]})", std::nullopt,
         "invalid length 3, expected struct Rect with 4 elements"},
        {R"({"kind":"selected"})", std::nullopt, "missing field `rect`"},
        {R"({"kind":"failed"})", std::nullopt, "missing field `message`"},
        {R"({"kind":"gone"})", std::nullopt,
         "unknown variant `gone`, expected one of `selected`, `cancelled`, `failed`"},
        {R"({"rect":[1,2,3,4]})", std::nullopt, "missing field `kind`"},
        // A key given twice: refused for "kind" and for the member of the variant it names.
        {R"({"kind":"selected","rect":[1,2,3,4],"kind":"selected"})", std::nullopt, "duplicate field `kind`"},
        {R"({"kind":"selected","rect":[1,2,3,4],"rect":[1,2,3,4]})", std::nullopt, "duplicate field `rect`"},
        {R"({"kind":"selected","rect":{"x":1,"y":2,"width":3,"height":4,"y":2}})", std::nullopt,
         "duplicate field `y`"},
        {R"(["selected",{"x":1,"x":1,"y":2,"width":3,"height":4}])", std::nullopt, "duplicate field `x`"},
        {R"({"kind":"failed","message":"a","message":"b"})", std::nullopt, "duplicate field `message`"},
        {R"({"kind":"failed","message":"weg","rect":1,"rect":2})", Failed{"weg"}, ""},
        {R"({"kind":"cancelled","message":1,"message":2})", Cancelled{}, ""},
    };
    for (const Case& c : cases) {
        const varnex_test::JsonText text(c.json);
        // Repeated keys are handed over beside the value, and the reader decides which of them
        // matter for the kind at hand.
        const auto got = selection::read_selection_result(text.value(), text.repeated());
        if (c.result) {
            ASSERT_TRUE(got) << c.json << ": " << got.error();
            EXPECT_EQ(*got, *c.result) << c.json;
        } else {
            ASSERT_FALSE(got) << c.json;
            EXPECT_EQ(got.error(), c.error) << c.json;
        }
    }
}

TEST(Selection, ShowPlacesShowsRaisesFocusesAndRegistersEscape) {
    FakeHost host;
    // Stands for the window the user was in; the show has to remember it and the end has to give
    // it the foreground back.
    host.ops.current_foreground = 100;
    open_selection(host, 7);
    host.selections.set_started_at(std::chrono::steady_clock::now());
    varnex::log::Capture log;
    ASSERT_TRUE(selection::selection_show(host, "selection", 7));
    EXPECT_EQ(host.ops.calls, (std::vector<std::string>{"place 2", "place 2", "topmost 2", "foreground 2"}));
    // Shown with its own screenshot under the cover, darkened as the page shows it.
    EXPECT_EQ(host.window_calls(), (std::vector<std::string>{"cover selection 2x2 0.5", "show selection"}));
    EXPECT_EQ(host.ops.placements[2], (varnex_test::FakeWindowOps::Placement{1920, 0, 1920, 1080}));
    EXPECT_TRUE(host.escape_registered());
    EXPECT_EQ(host.selections.shown(), 7u);
    EXPECT_EQ(host.selections.previous.peek(), foreground::Previous{100});
    // The text stops before the elapsed time, which differs from run to run.
    EXPECT_TRUE(
        log.contains("varnex_lib::selection",
                     "selection 7 shown on MonitorBounds { x: 1920, y: 0, width: 1920, height: 1080 }, "
                     "foreground: true, "));

    // A second show completes too, keeps the saved window, and has no start instant left.
    ASSERT_TRUE(selection::selection_show(host, "selection", 7));
    EXPECT_EQ(host.selections.previous.peek(), foreground::Previous{100});
    EXPECT_TRUE(log.contains("varnex_lib::selection", "foreground: true, ? ms after the shortcut"));

    // Ending undoes what the show set up: Escape is released and window 100, saved by the first
    // show, is in front again.
    ASSERT_EQ(selection::selection_finish(host, "selection", 7, Selected{{1, 2, 3, 4}}), true);
    EXPECT_FALSE(host.escape_registered());
    EXPECT_EQ(host.ops.current_foreground, 100u);
    EXPECT_EQ(host.events(),
              end_events(7, R"({"kind":"selected","rect":{"x":1,"y":2,"width":3,"height":4}})"));
}

TEST(Selection, ShowRefusals) {
    FakeHost host;
    // The window name is checked before the id: no selection is open here, yet the answer is about
    // the window.
    EXPECT_EQ(selection::selection_show(host, "overlay", 7).error(),
              "nur das Auswahlfenster, nicht 'overlay'");
    EXPECT_EQ(selection::selection_show(host, "selection", 7).error(), "Auswahl 7 läuft nicht (mehr)");
    EXPECT_EQ(selection::selection_finish(host, "main", 7, Cancelled{}).error(),
              "nur das Auswahlfenster, nicht 'main'");
    open_selection(host, 3);
    // Placing fails after the cover is set and before the window is shown, so the calls hold a
    // hide but no show. The error comes back as it is.
    host.ops.place_error = "BadValue";
    EXPECT_EQ(selection::selection_show(host, "selection", 3).error(), "BadValue");
    // The clean-up hid the window again; the selection is still open and not shown.
    EXPECT_EQ(host.window_calls(), (std::vector<std::string>{"cover selection 2x2 0.5", "hide selection"}));
    EXPECT_TRUE(host.captures.is_selecting(3));
    EXPECT_EQ(host.selections.shown(), std::nullopt);
    EXPECT_FALSE(host.escape_registered());
}

// Escape or the watchdog may end the selection while its window is being shown: the show is then
// undone and refused, and the selection is not marked shown.
TEST(Selection, ASelectionEndedWhileItsWindowShowsIsNotShown) {
    FakeHost host;
    open_selection(host, 5);
    // Runs in the middle of selection_show, at the point where the window is being shown, so the
    // selection ends at a fixed moment without a second thread.
    host.while_showing = [&](std::string_view) {
        host.while_showing = nullptr;
        ASSERT_TRUE(selection::finish_selection(host, 5, Cancelled{}));
    };
    varnex::log::Capture log;
    const auto shown = selection::selection_show(host, "selection", 5);
    ASSERT_FALSE(shown);
    EXPECT_EQ(shown.error(), "Auswahl 5 endete beim Einblenden");
    EXPECT_EQ(host.selections.shown(), std::nullopt);
    EXPECT_FALSE(host.escape_registered());
    EXPECT_EQ(host.window_calls().back(), "hide selection");
    EXPECT_FALSE(host.captures.is_selecting(5));
    EXPECT_FALSE(log.contains("varnex_lib::selection", "selection 5 shown"));
    EXPECT_EQ(host.events(), end_events(5, R"({"kind":"cancelled"})"));
}

TEST(Selection, EscapeAgainstFinishEndsExactlyOnce) {
    for (int round = 0; round < 50; ++round) {
        FakeHost host;
        open_selection(host, 4);
        ASSERT_TRUE(selection::selection_show(host, "selection", 4));
        // Written by the finisher thread and read here after join(), so it needs no lock.
        std::optional<std::expected<bool, std::string>> page;
        std::thread finisher([&] {
            page = selection::selection_finish(host, "selection", 4, Selected{{0, 0, 5, 5}});
        });
        host.press_escape();
        finisher.join();
        host.wait_for_threads();
        const auto events = host.events();
        // Two events are one end, sent to two windows; four would mean that both sides had ended
        // the selection.
        ASSERT_EQ(events.size(), 2u);
        const bool page_won = events[0].payload.find("selected") != std::string::npos;
        // The page's call must return true exactly when its own result was sent. If Escape was
        // first it returns false, which is not an error.
        EXPECT_EQ(page->value(), page_won);
        EXPECT_EQ(events,
                  end_events(4, page_won ? R"({"kind":"selected","rect":{"x":0,"y":0,"width":5,"height":5}})"
                                         : R"({"kind":"cancelled"})"));
        EXPECT_FALSE(host.escape_registered());
    }
}

TEST(Selection, EscapeReleaseDoesNothingAndStaleFinishIsDropped) {
    FakeHost host;
    open_selection(host, 2);
    ASSERT_TRUE(selection::selection_show(host, "selection", 2));
    host.press_escape(false);
    host.wait_for_threads();
    EXPECT_TRUE(host.captures.is_selecting(2));
    varnex::log::Capture log;
    // Id 1 belongs to an earlier selection. The late answer is reported as false and logged, and
    // selection 2 stays open.
    EXPECT_EQ(selection::selection_finish(host, "selection", 1, Cancelled{}), false);
    EXPECT_TRUE(log.contains("varnex_lib::selection", "selection 1 already ended, Cancelled dropped"));
    EXPECT_TRUE(host.captures.is_selecting(2));
    EXPECT_TRUE(host.events().empty());
}

TEST(Selection, FailedDropsTheSentRegionCancelledKeepsIt) {
    struct Case {
        selection::SelectionResult result;
        bool region_kept;
    };
    const Case cases[] = {{Cancelled{}, true}, {Selected{{0, 0, 1, 1}}, true}, {Failed{"kaputt"}, false}};
    for (const Case& c : cases) {
        FakeHost host;
        // A region kept from capture 1, put there before selection 2 opens. It has to survive the
        // opening and a cancelled or completed selection, and go when the selection fails.
        host.captures.keep_sent_region(1, std::make_shared<const std::vector<std::uint8_t>>(3, 1));
        open_selection(host, 2);
        ASSERT_TRUE(selection::finish_selection(host, 2, c.result));
        EXPECT_EQ(host.captures.clone_sent_region(1).has_value(), c.region_kept);
    }
}

TEST(Selection, WatchdogFailsAnUnshownSelectionOnly) {
    for (const bool shown : {false, true}) {
        FakeHost host;
        // Holds the watchdog inside its sleep until the gate opens. Without it the watchdog could
        // look before the show below is done, and the result would depend on timing.
        host.sleep_gate_open = false;
        open_selection(host, 5);
        host.selections.clear_shown();
        ASSERT_TRUE(host.spawn_detached([&host] { selection::selection_watchdog(host, 5); }));
        // Falls within the watchdog's wait, as the gate is still closed. The watchdog then finds
        // the selection shown and must leave it open.
        if (shown) ASSERT_TRUE(selection::selection_show(host, "selection", 5));
        host.open_sleep_gate();
        host.wait_for_threads();
        // The message says 5 s: the watchdog must wait that long, not merely say so.
        EXPECT_EQ(host.sleeps(), std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(5000)});
        if (shown) {
            EXPECT_TRUE(host.captures.is_selecting(5));
            EXPECT_TRUE(host.events().empty());
        } else {
            EXPECT_FALSE(host.captures.is_selecting(5));
            EXPECT_EQ(
                host.events(),
                end_events(
                    5, R"({"kind":"failed","message":"Auswahlfenster hat sich nach 5 s nicht gezeigt"})"));
        }
    }
}

TEST(Selection, EndEventStillReachesSelectionWhenOverlayFails) {
    FakeHost host;
    host.emit_failures.insert("overlay");
    open_selection(host, 9);
    varnex::log::Capture log;
    ASSERT_TRUE(selection::finish_selection(host, 9, Cancelled{}));
    // Index 1 is the event for the selection window. The failed one is logged, and
    // finish_selection still reports success.
    EXPECT_EQ(host.events(), (std::vector<SentEvent>{end_events(9, R"({"kind":"cancelled"})")[1]}));
    EXPECT_TRUE(
        log.contains("varnex_lib::selection", "could not send selection://end to 'overlay': emit failed"));
}

TEST(Selection, AFailedHideIsLoggedAsTheSelectionsAndTheEndGoesOn) {
    FakeHost host;
    // The host's error has to show up in the log with the window named, but must not keep the end
    // events from being sent.
    host.hide_error = "window 'selection' not found";
    open_selection(host, 9);
    varnex::log::Capture log;
    ASSERT_TRUE(selection::finish_selection(host, 9, Cancelled{}));
    EXPECT_EQ(host.events(), end_events(9, R"({"kind":"cancelled"})"));
    EXPECT_TRUE(log.contains("varnex_lib::selection",
                             "could not hide the selection window: window 'selection' not found"));
}

TEST(Selection, ElapsedText) {
    EXPECT_EQ(selection::format_elapsed_ms(std::nullopt), "?");
    // A start that lies ahead of now gives 0 and not a negative number.
    EXPECT_EQ(selection::format_elapsed_ms(std::chrono::steady_clock::now() + std::chrono::hours(1)), "0");
    const auto past = std::chrono::steady_clock::now() - std::chrono::milliseconds(1500);
    // Just a lower bound: more time passes between taking the instant and formatting it.
    EXPECT_GE(std::stoi(selection::format_elapsed_ms(past)), 1500);
}

}  // namespace
