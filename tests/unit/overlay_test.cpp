/*
 * Runs the overlay's window functions against a fake host and looks at what reached the fake
 * window operations, what came back and what was logged. Every test builds its own host, so no
 * calls, foreground or failures carry over. A log capture has to exist before the call whose
 * messages it should hold. Taking the foreground and restoring it share an OverlayForeground,
 * which remembers the window to go back to.
 */
#include <gtest/gtest.h>

#include "log/log.hpp"
#include "src/capture/overlay.hpp"
#include "tests/support/capture_fakes.hpp"

namespace {

using namespace varnex_lib;
using varnex_test::FakeHost;

TEST(Overlay, SetBoundsRefusesSidesPastSignedRangeBeforeTouchingTheWindow) {
    struct Case {
        std::uint32_t width, height;
    };
    // 2147483648 is one more than a signed 32-bit integer holds. Each side is tried alone, so
    // checking just one of them would not pass.
    for (const Case c : {Case{2147483648u, 10}, Case{10, 2147483648u}}) {
        FakeHost host;
        varnex::log::Capture log;
        EXPECT_EQ(overlay::overlay_set_bounds(host, "overlay", 0, 0, c.width, c.height).error(),
                  "number too large to fit in target type");
        // No recorded call means the refusal came before any window operation, so the window is
        // not left half placed.
        EXPECT_TRUE(host.ops.calls.empty());
        EXPECT_TRUE(log.contains("varnex_lib::overlay",
                                 "could not place 'overlay': number too large to fit in target type"));
    }
    FakeHost host;
    ASSERT_TRUE(overlay::overlay_set_bounds(host, "overlay", -1920, -10, 400, 300));
    // Key 1 is the overlay's window in the fake, the same number that appears as the foreground
    // below. Negative positions pass through unchanged.
    EXPECT_EQ(host.ops.placements[1], (varnex_test::FakeWindowOps::Placement{-1920, -10, 400, 300}));
}

TEST(Overlay, TakeAndGiveBackTheForeground) {
    FakeHost host;
    overlay::OverlayForeground state;
    // Nothing in front: nothing saved, and a restore answers false.
    host.ops.current_foreground.reset();
    EXPECT_EQ(overlay::overlay_take_foreground(host, state, "overlay"), true);
    host.ops.current_foreground = 100;
    // The earlier take found no window to save, so the 100 set in between is not mistaken for one.
    EXPECT_EQ(overlay::overlay_restore_foreground(host, state), false);

    EXPECT_EQ(overlay::overlay_take_foreground(host, state, "overlay"), true);
    EXPECT_EQ(host.ops.current_foreground, 1u);
    // Already in front: the saved window stays.
    EXPECT_EQ(overlay::overlay_take_foreground(host, state, "overlay"), true);
    // Had the second take saved the window then in front, this would be the overlay itself and the
    // restore would lead nowhere.
    EXPECT_EQ(state.previous.peek(), foreground::Previous{100});
    EXPECT_EQ(overlay::overlay_restore_foreground(host, state), true);
    EXPECT_EQ(host.ops.current_foreground, 100u);
    // A restore uses up the saved window, so a second one has nothing left to do.
    EXPECT_EQ(overlay::overlay_restore_foreground(host, state), false);
}

TEST(Overlay, RestoreToAVanishedWindowWarnsOnce) {
    FakeHost host;
    overlay::OverlayForeground state;
    host.ops.current_foreground = 100;
    ASSERT_TRUE(overlay::overlay_take_foreground(host, state, "overlay"));
    // The saved window disappears between take and restore, as when its program closes meanwhile.
    host.ops.windows.erase(100);
    varnex::log::Capture log;
    EXPECT_FALSE(overlay::overlay_restore_foreground(host, state));
    EXPECT_TRUE(
        log.contains("varnex_lib::foreground", "could not give the foreground back to Previous(100)"));
    // The failed attempt used up the saved window too. This call therefore answers false without
    // trying again, and the log stays at one record.
    EXPECT_FALSE(overlay::overlay_restore_foreground(host, state));
    EXPECT_EQ(log.records().size(), 1u);
}

TEST(Overlay, RefusedForegroundAndMissingHandle) {
    FakeHost host;
    overlay::OverlayForeground state;
    host.ops.grant_foreground = false;
    varnex::log::Capture log;
    // A refusal by the system is an ordinary false with a log line, whereas a missing handle below
    // is an error.
    EXPECT_EQ(overlay::overlay_take_foreground(host, state, "overlay"), false);
    EXPECT_TRUE(log.contains("varnex_lib::overlay", "overlay did not get the foreground"));
    host.handle_failures.insert("overlay");
    EXPECT_EQ(overlay::overlay_take_foreground(host, state, "overlay").error(), "no native handle");
    EXPECT_TRUE(
        log.contains("varnex_lib::overlay", "could not take the foreground 'overlay': no native handle"));
    EXPECT_EQ(overlay::overlay_force_topmost(host, "overlay").error(), "no native handle");
}

TEST(Overlay, CaptureAffinityIsNeverExcludedOnX11) {
    FakeHost host;
    EXPECT_EQ(overlay::capture_affinity_json(overlay::overlay_capture_affinity(host, "overlay")).dump(),
              R"({"kind":"unverifiable"})");
    host.handle_failures.insert("overlay");
    varnex::log::Capture log;
    EXPECT_EQ(overlay::capture_affinity_json(overlay::overlay_capture_affinity(host, "overlay")).dump(),
              R"({"kind":"error","message":"no native handle"})");
    EXPECT_TRUE(log.contains("varnex_lib::overlay",
                             "could not read capture affinity of 'overlay': no native handle"));
    // Built by hand, since the two host calls above yield only the other kinds. This kind carries
    // the affinity number and no message.
    EXPECT_EQ(overlay::capture_affinity_json({overlay::CaptureAffinity::Kind::NotExcluded, 0, {}}).dump(),
              R"({"kind":"notExcluded","affinity":0})");
}

}  // namespace
