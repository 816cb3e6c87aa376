/*
 * Checks the state object that a screen capture passes through: the ids it hands out, its phase,
 * the stored screenshot and the region last sent. A capture enters the running phase with
 * begin_capture; finish_capture_phase then leads a region capture into selecting and a full-screen
 * one back to idle. The stored image and the sent region are looked up by capture id, and a stale
 * id gets an error text that names the current one. Calls within a test build on the same state,
 * so their order matters.
 */
#include <gtest/gtest.h>

#include "src/capture/capture_state.hpp"

namespace {

using namespace varnex_lib::capture;
namespace image = varnex_lib::image;

// Four bytes per pixel, so image_of(3, 1) holds 12 bytes. Widening w first keeps the product out
// of 32-bit arithmetic.
image::SharedImage image_of(std::uint32_t w, std::uint32_t h) {
    return std::make_shared<const image::RgbaImage>(
        image::RgbaImage{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4, 7)});
}

// Parentheses pick the count-and-value constructor: one byte equal to marker. It is no decodable
// PNG, just enough to tell which region was kept.
SharedPng png(std::uint8_t marker) {
    return std::make_shared<const std::vector<std::uint8_t>>(1, marker);
}

TEST(CaptureState, IdsStartAtOneAndAPressWhileRunningTakesNone) {
    CaptureState state;
    EXPECT_EQ(state.begin_capture(), 1u);
    EXPECT_EQ(state.begin_capture(), std::nullopt);
    state.reset_running_phase();  // a failed capture used up id 1
    EXPECT_EQ(state.begin_capture(), 2u);
    state.finish_capture_phase(2, CaptureMode::Region);
    EXPECT_EQ(state.begin_capture(), std::nullopt);  // selecting is not idle
}

TEST(CaptureState, StoredCaptureTextsForStaleIds) {
    CaptureState state;
    struct Case {
        std::optional<CaptureId> stored;
        CaptureId asked;
        std::string error;  // empty: served
    };
    const Case cases[] = {
        {std::nullopt, 3, "Aufnahme 3 ist nicht vorhanden"},
        {4, 3, "Aufnahme 3 ist nicht mehr vorhanden (aktuell: 4)"},
        {4, 5, "Aufnahme 5 ist nicht mehr vorhanden (aktuell: 4)"},
        {4, 4, ""},
    };
    for (const Case& c : cases) {
        CaptureState s;
        // With nullopt nothing is stored, so the error has no current id to name.
        if (c.stored) s.store_capture(image_of(2, 2), *c.stored, {1, 2, 3, 4});
        const auto got = s.clone_stored_capture(c.asked);
        if (c.error.empty()) {
            ASSERT_TRUE(got) << c.asked;
            EXPECT_EQ(got->monitor, (MonitorBounds{1, 2, 3, 4}));
        } else {
            ASSERT_FALSE(got) << c.asked;
            EXPECT_EQ(got.error(), c.error);
        }
    }
}

TEST(CaptureState, KeepSentRegionNeverLetsAnOlderCaptureReplaceANewerOne) {
    struct Step {
        CaptureId keep;
        std::uint8_t marker;
        std::uint8_t kept_marker;  // what clone_sent_region(4 or the kept id) gives afterwards
        CaptureId kept_id;
    };
    CaptureState state;
    // The steps below start from this region and build on each other, so their order matters.
    state.keep_sent_region(4, png(40));
    const Step steps[] = {
        {3, 30, 40, 4},  // older: ignored
        {4, 41, 41, 4},  // same capture: replaces
        {5, 50, 50, 5},  // newer: replaces
    };
    for (const Step& step : steps) {
        state.keep_sent_region(step.keep, png(step.marker));
        const auto got = state.clone_sent_region(step.kept_id);
        ASSERT_TRUE(got);
        // The first star unwraps the result, the second the shared pointer to the bytes.
        EXPECT_EQ((**got)[0], step.kept_marker);
    }
    EXPECT_EQ(state.clone_sent_region(3).error(),
              "Ausschnitt von Aufnahme 3 ist nicht mehr vorhanden (zuletzt gesendet: 5)");
    state.clear_sent_region();
    EXPECT_EQ(state.clone_sent_region(5).error(), "Ausschnitt von Aufnahme 5 ist nicht vorhanden");
}

TEST(CaptureState, PhaseTransitionsOnlyFromTheRightPhase) {
    CaptureState state;
    ASSERT_EQ(state.begin_capture(), 1u);
    state.finish_capture_phase(1, CaptureMode::Region);
    EXPECT_EQ(state.selecting_capture_id(), 1u);
    // Neither touches a selecting phase; a stale id does not end it.
    state.finish_capture_phase(1, CaptureMode::Fullscreen);
    state.reset_running_phase();
    EXPECT_FALSE(state.end_selecting(7));
    EXPECT_TRUE(state.is_selecting(1));
    EXPECT_TRUE(state.end_selecting(1));
    // The second call finds the selection already over, so the return value tells a caller whether
    // it was the one that ended it.
    EXPECT_FALSE(state.end_selecting(1));
    EXPECT_EQ(state.selecting_capture_id(), std::nullopt);
    ASSERT_EQ(state.begin_capture(), 2u);
    state.finish_capture_phase(2, CaptureMode::Fullscreen);
    EXPECT_TRUE(std::holds_alternative<Idle>(state.phase()));
}

TEST(CaptureState, AnImageHandedOutOutlivesItsReplacement) {
    CaptureState state;
    state.store_capture(image_of(3, 1), 1, {});
    auto first = state.clone_stored_capture(1);
    state.store_capture(image_of(5, 1), 2, {});
    ASSERT_TRUE(first);
    // The 3x1 image must still be there although a 5x1 one, with 20 bytes, has taken its place in
    // the state.
    EXPECT_EQ(first->image->width, 3u);
    EXPECT_EQ(first->image->pixels.size(), 12u);
}

TEST(CaptureState, DebugForms) {
    EXPECT_EQ(debug_rect(Rect{10, 20, 300, 200}), "Rect { x: 10, y: 20, width: 300, height: 200 }");
    EXPECT_EQ(debug_rect(std::optional<Rect>{Rect{1, 2, 3, 4}}),
              "Some(Rect { x: 1, y: 2, width: 3, height: 4 })");
    EXPECT_EQ(debug_rect(std::optional<Rect>{}), "None");
    // A monitor left of the origin has a negative x, which must keep its sign.
    EXPECT_EQ(debug_monitor_bounds({-1920, 0, 1920, 1080}),
              "MonitorBounds { x: -1920, y: 0, width: 1920, height: 1080 }");
}

}  // namespace
