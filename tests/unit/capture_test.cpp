/*
 * Drives the capture shortcut from start to end against a fake host that records the events sent
 * to the pages, the window holds and the grabs. A press announces the capture, grabs the monitor
 * under the cursor and stores the image; a region capture then opens the selection page and starts
 * a watchdog for it. Closing the host's sleep gate keeps that watchdog waiting, so a test can look
 * at the state before the timeout. Two further tests work without a host: one uses the early JPEG
 * slot directly and one checks the rounding of pointer coordinates.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "log/log.hpp"
#include "src/capture/capture.hpp"
#include "src/capture/capture_ask.hpp"
#include "src/capture/selection.hpp"
#include "src/capture/selection_image.hpp"
#include "tests/support/capture_fakes.hpp"

namespace {

using namespace varnex_lib;
using capture::CaptureMode;
using varnex_test::FakeHost;
using varnex_test::SentEvent;

TEST(CaptureFlow, FullscreenStartsCapturesAndStores) {
    FakeHost host;
    host.fake_screen.monitor_list = {{0, 0, 64, 32}, {64, 0, 40, 20}};
    // The second monitor covers x from 64 up to 104, so 70.4 falls into it and the stored image
    // must be 40x20, not 64x32.
    host.fake_screen.cursor = platform::Point{70.4, 3};
    varnex::log::Capture log;
    capture::on_capture_shortcut(host, CaptureMode::Fullscreen);
    EXPECT_EQ(host.events(), (std::vector<SentEvent>{
                                 {"overlay", "capture://started", R"({"captureId":1,"mode":"fullscreen"})"},
                                 {"overlay", "capture://captured", R"({"captureId":1})"},
                             }));
    const auto stored = host.captures.clone_stored_capture(1);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->monitor, (capture::MonitorBounds{64, 0, 40, 20}));
    EXPECT_EQ(stored->image->width, 40u);
    EXPECT_TRUE(std::holds_alternative<capture::Idle>(host.captures.phase()));
    // Both own windows are kept out of the grab, their shapes held while it runs.
    EXPECT_EQ(host.fake_screen.grab_excludes.back(), (std::vector<platform::WindowId>{1, 2}));
    // Both holds must be in place before the grab and end after it.
    EXPECT_EQ(host.holds(), (std::vector<std::string>{"hold overlay", "hold selection", "grab",
                                                      "release overlay", "release selection"}));
    // The expected text stops after "in ", which leaves the rest of the log line open.
    EXPECT_TRUE(log.contains(
        "varnex_lib::capture",
        "capture 1 (Fullscreen): 40x20 of monitor MonitorBounds { x: 64, y: 0, width: 40, height: 20 } in "));
}

TEST(CaptureFlow, FailuresKeepTheOldScreenshotAndDropTheSentRegion) {
    // A row breaks one step of the capture through setup and gives the exact message that must
    // reach both the overlay and the log.
    struct Case {
        const char* name;
        std::function<void(varnex_test::FakeScreen&)> setup;
        std::string message;
    };
    const Case cases[] = {
        {"cursor", [](auto& s) { s.cursor = std::unexpected(std::string("kein X")); },
         "Mausposition nicht lesbar: kein X"},
        {"outside",
         [](auto& s) {
             // The message shows the rounded position: halves go away from zero, so 10.5 becomes
             // 11 and -0.5 becomes -1.
             s.cursor = platform::Point{10.5, -0.5};
         },
         "kein Monitor unter dem Mauszeiger (11, -1): Not found monitor"},
        {"bounds", [](auto& s) { s.monitor_error = "RandR weg"; }, "Monitorgröße nicht lesbar: RandR weg"},
        {"grab", [](auto& s) { s.grab_error = "the screen could not be read"; },
         "the screen could not be read"},
        {"crash", [](auto& s) { s.grab_throws = true; }, "Bildschirmaufnahme abgestürzt: grab exploded"},
    };
    for (const Case& c : cases) {
        FakeHost host;
        capture::on_capture_shortcut(host, CaptureMode::Fullscreen);  // capture 1 succeeds
        // A sent region under id 1 has to exist beforehand, or its absence after the failure would
        // prove nothing.
        host.captures.keep_sent_region(1, std::make_shared<const std::vector<std::uint8_t>>(1, 1));
        // The fault is set up after capture 1, which needs a working screen to leave a screenshot
        // behind.
        c.setup(host.fake_screen);
        varnex::log::Capture log;
        capture::on_capture_shortcut(host, CaptureMode::Region);
        const auto events = host.events();
        // Capture 1 sent two events and the failed capture 2 sends two more, so its events are at
        // indexes 2 and 3.
        ASSERT_EQ(events.size(), 4u) << c.name;
        EXPECT_EQ(events[2],
                  (SentEvent{"overlay", "capture://started", R"({"captureId":2,"mode":"region"})"}));
        // ordered_json keeps the insertion order, so captureId comes before message as in the text
        // that was sent; a plain json object would sort its keys.
        EXPECT_EQ(events[3],
                  (SentEvent{"overlay", "capture://failed",
                             nlohmann::ordered_json{{"captureId", 2}, {"message", c.message}}.dump()}))
            << c.name;
        EXPECT_TRUE(log.contains("varnex_lib::capture", "capture 2 failed: " + c.message)) << c.name;
        EXPECT_TRUE(host.captures.clone_stored_capture(1)) << c.name;
        // This wording, without a last sent id, shows that the slot is empty rather than filled by
        // another capture.
        EXPECT_EQ(host.captures.clone_sent_region(1).error(),
                  "Ausschnitt von Aufnahme 1 ist nicht vorhanden");
        EXPECT_TRUE(std::holds_alternative<capture::Idle>(host.captures.phase()));
        // A grab that failed or threw lets the windows' shapes go as well.
        const auto holds = host.holds();
        // The counts are compared with each other because the host also recorded the successful
        // first capture; a hold without its release would make them differ.
        EXPECT_EQ(std::ranges::count(holds, "hold overlay"), std::ranges::count(holds, "release overlay"))
            << c.name;
    }
}

TEST(CaptureFlow, RegionOpensTheSelectionAndANewPressCancelsIt) {
    FakeHost host;
    host.sleep_gate_open = false;  // the watchdog waits
    capture::on_capture_shortcut(host, CaptureMode::Region);
    EXPECT_EQ(host.captures.selecting_capture_id(), 1u);
    EXPECT_EQ(host.events().back(), (SentEvent{"selection", "selection://start", R"({"captureId":1})"}));
    // The first selection has to be shown here so that the empty shown() after the second press
    // proves that cancelling cleared it.
    ASSERT_TRUE(selection::selection_show(host, "selection", 1));

    capture::on_capture_shortcut(host, CaptureMode::Region);
    const auto events = host.events();
    // Indexes 0 to 2 come before the cancellation, 3 and 4 tell both windows of it, and 5 to 7
    // belong to the new capture. The old selection thus ends before the next capture is announced.
    ASSERT_EQ(events.size(), 8u);
    EXPECT_EQ(events[3],
              (SentEvent{"overlay", "selection://end", R"({"captureId":1,"result":{"kind":"cancelled"}})"}));
    EXPECT_EQ(events[4], (SentEvent{"selection", "selection://end",
                                    R"({"captureId":1,"result":{"kind":"cancelled"}})"}));
    EXPECT_EQ(events[5], (SentEvent{"overlay", "capture://started", R"({"captureId":2,"mode":"region"})"}));
    EXPECT_EQ(host.captures.selecting_capture_id(), 2u);
    EXPECT_EQ(host.selections.shown(), std::nullopt);

    // Both watchdogs wake: the first finds its selection gone, the second fails the unshown one.
    host.open_sleep_gate();
    // The timeout event is sent from a watchdog thread, so the last event can be read reliably
    // only after the threads are done.
    host.wait_for_threads();
    EXPECT_EQ(
        host.events().back(),
        (SentEvent{
            "selection", "selection://end",
            R"({"captureId":2,"result":{"kind":"failed","message":"Auswahlfenster hat sich nach 5 s nicht gezeigt"}})"}));
}

// A region capture encodes its selection JPEG as soon as the screenshot is stored; the request
// of the selection page takes those bytes once, and they are the bytes a fresh encoding gives.
TEST(CaptureFlow, RegionEncodesTheSelectionJpegEarly) {
    FakeHost host;
    host.sleep_gate_open = false;  // the watchdog waits
    capture::on_capture_shortcut(host, CaptureMode::Region);
    // The encoding may still be running when the shortcut call returns, hence a wait of up to five
    // seconds.
    const auto early = host.captures.early_jpeg().take(1, std::chrono::seconds(5));
    ASSERT_TRUE(early);
    const auto fresh = capture::encode_selection_jpeg(host, 1);
    ASSERT_TRUE(fresh);
    // Comparing inside EXPECT_TRUE keeps a failure from printing the bytes of both JPEGs.
    EXPECT_TRUE(*early == *fresh);
    EXPECT_FALSE(host.captures.early_jpeg().take(1, std::chrono::milliseconds(0))) << "taken once";
    // The early bytes are already taken, so this request has to do its own encoding and must still
    // give the same result.
    const auto requested = capture::selection_image(host, 1);
    ASSERT_TRUE(requested);
    EXPECT_TRUE(*requested == *fresh);

    // A newer capture decides the answer, whatever was encoded early.
    capture::on_capture_shortcut(host, CaptureMode::Fullscreen);
    EXPECT_EQ(capture::selection_image(host, 1).error(), "Aufnahme 1 ist nicht mehr vorhanden (aktuell: 2)");
    // A full-screen capture has no selection page to serve, so the slot holds nothing for id 2
    // either.
    EXPECT_FALSE(host.captures.early_jpeg().take(2, std::chrono::milliseconds(0)));
    // The watchdog of capture 1 still waits at the gate; it has to be let through before its
    // thread can be waited for.
    host.open_sleep_gate();
    host.wait_for_threads();
}

// The slot holds the result for one expected capture. expect names the id, deliver ends the
// encoding with bytes or nothing, and take hands the bytes out once, waiting up to its patience
// while the encoding runs.
TEST(CaptureFlow, EarlyJpegSlot) {
    using namespace std::chrono_literals;
    const capture::EarlyJpeg::Bytes bytes = {0xFF, 0xD8, 7};
    {
        capture::EarlyJpeg slot;
        EXPECT_FALSE(slot.take(3, 5s)) << "nothing expected: no wait";
        slot.expect(3);
        // The delay lets take begin while no bytes are there yet, so the wait itself is tested.
        std::thread encoder([&] {
            std::this_thread::sleep_for(30ms);
            slot.deliver(4, bytes);  // another capture's end changes nothing
            slot.deliver(3, bytes);
        });
        EXPECT_EQ(slot.take(3, 5s), bytes) << "waits for the running encoding";
        encoder.join();
        EXPECT_FALSE(slot.take(3, 0ms));
    }
    {
        capture::EarlyJpeg slot;
        slot.expect(3);
        // An empty delivery still counts as the end of the encoding, unlike an encoding that is
        // running.
        slot.deliver(3, std::nullopt);
        EXPECT_FALSE(slot.take(3, 5s)) << "a failed early encoding gives nothing";
        slot.expect(5);
        // Running out of patience must not end the expectation: the next take still waits for id
        // 5.
        EXPECT_FALSE(slot.take(5, 10ms)) << "still running after the patience";
        // Filled beforehand so that an empty value at the end proves that the thread's take
        // returned nothing.
        std::optional<capture::EarlyJpeg::Bytes> waited = bytes;
        std::thread request([&] { waited = slot.take(5, 5s); });
        // Gives the request thread time to start waiting before the newer capture arrives.
        std::this_thread::sleep_for(30ms);
        slot.expect(6);  // a newer capture: the waiting request gives up at once
        request.join();
        EXPECT_FALSE(waited);
        slot.drop();
        // After drop no capture is expected, so this late delivery must be discarded, not kept for
        // a later take.
        slot.deliver(6, bytes);
        EXPECT_FALSE(slot.take(6, 0ms)) << "dropped";
    }
}

TEST(CaptureFlow, APressWhileACaptureRunsIsIgnored) {
    FakeHost host;
    // Taking an id directly leaves the state in the running phase without a real capture going on.
    ASSERT_EQ(host.captures.begin_capture(), 1u);
    varnex::log::Capture log;
    capture::on_capture_shortcut(host, CaptureMode::Fullscreen);
    EXPECT_TRUE(host.events().empty());
    EXPECT_TRUE(log.contains("varnex_lib::capture", "capture shortcut ignored: a capture is running"));
}

// A page that does not listen yet (still loading after the start) would miss the flow's events;
// the press is dropped before it takes an id, and the next one, once the pages listen, is capture 1.
TEST(CaptureFlow, APressBeforeItsPagesListenIsDropped) {
    // In a row, deaf is the page that does not listen, and dropped says whether a press in this
    // mode must be refused because of it.
    struct Case {
        const char* deaf;
        CaptureMode mode;
        bool dropped;
    };
    const Case cases[] = {
        {"overlay", CaptureMode::Fullscreen, true},
        {"overlay", CaptureMode::Region, true},
        {"selection", CaptureMode::Region, true},
        {"selection", CaptureMode::Fullscreen, false},  // a full-screen capture sends the selection nothing
    };
    for (const Case& c : cases) {
        const std::string name =
            std::string(c.deaf) + (c.mode == CaptureMode::Region ? " region" : " fullscreen");
        FakeHost host;
        host.sleep_gate_open = false;  // a watchdog waits
        host.deaf_pages.insert(c.deaf);
        varnex::log::Capture log;
        capture::on_capture_shortcut(host, c.mode);
        if (!c.dropped) {
            // The two events are the start and the end of a full-screen capture, both sent to the
            // overlay.
            EXPECT_EQ(host.events().size(), 2u) << name;
            continue;
        }
        EXPECT_TRUE(host.events().empty()) << name;
        EXPECT_TRUE(std::holds_alternative<capture::Idle>(host.captures.phase())) << name;
        EXPECT_TRUE(
            log.contains("varnex_lib::capture",
                         fmt::format("capture shortcut ignored: the {} page does not listen yet", c.deaf)))
            << name;

        host.deaf_pages.clear();
        capture::on_capture_shortcut(host, c.mode);
        const auto events = host.events();
        ASSERT_FALSE(events.empty()) << name;
        EXPECT_EQ(events.front().event, "capture://started") << name;
        // The comma after the 1 is part of the search, so an id such as 10 would not match.
        EXPECT_NE(events.front().payload.find(R"("captureId":1,)"), std::string::npos) << name;
    }
}

TEST(CaptureFlow, UndeliverableSelectionStartFailsTheSelection) {
    FakeHost host;
    // Events to the selection page now fail, so the last recorded event is the end sent to the
    // overlay, which must still learn that the selection is over.
    host.emit_failures.insert("selection");
    capture::on_capture_shortcut(host, CaptureMode::Region);
    host.wait_for_threads();
    EXPECT_EQ(
        host.events().back(),
        (SentEvent{
            "overlay", "selection://end",
            R"({"captureId":1,"result":{"kind":"failed","message":"Auswahlfenster nicht erreichbar: emit failed"}})"}));
    EXPECT_EQ(host.captures.selecting_capture_id(), std::nullopt);
}

TEST(CaptureFlow, AWatchdogThatCannotStartFailsTheSelection) {
    FakeHost host;
    // Without a watchdog nothing would end a selection whose window stays hidden, so the flow must
    // fail it right away instead of leaving it open.
    host.spawn_error = "Resource temporarily unavailable";
    varnex::log::Capture log;
    capture::on_capture_shortcut(host, CaptureMode::Region);
    EXPECT_EQ(host.captures.selecting_capture_id(), std::nullopt);
    EXPECT_EQ(host.events().back().event, "selection://end");
    EXPECT_NE(host.events().back().payload.find(R"("kind":"failed")"), std::string::npos);
    EXPECT_TRUE(log.contains("varnex_lib::capture", "could not start the watchdog of selection 1: Resource"));
}

TEST(CaptureFlow, PointerCoordinates) {
    struct Case {
        double in;
        std::int32_t out;
    };
    // Halves round away from zero, NaN gives 0, and values beyond 32 bits stop at the nearest
    // limit: 1e12 becomes 2147483647. The lower limit is written as a subtraction because
    // 2147483648 does not fit an int.
    const Case cases[] = {{10.5, 11},
                          {-0.5, -1},
                          {-1.4, -1},
                          {2.49, 2},
                          {std::nan(""), 0},
                          {1e12, 2147483647},
                          {-1e12, -2147483647 - 1},
                          {std::numeric_limits<double>::infinity(), 2147483647}};
    for (const Case& c : cases) EXPECT_EQ(capture::pointer_coordinate(c.in), c.out) << c.in;
}

}  // namespace
