/*
 * Checks how window states are kept between runs: their JSON text, what the reader refuses,
 * whether a stored position is still visible, and the saving to disk. States are held by window
 * name, and the reader reports unusable content as an empty map, not as an error. The save test
 * works in a temporary folder of its own and counts the entries there to find leftovers.
 */
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "shell/facilities/window_state.hpp"

using namespace shell::facilities;

TEST(WindowStateFile, WritesAndReadsBackEveryKind) {
    WindowStates states{{"main", {700, 500, -20, 1100, true, false, false, true}}};
    std::string text = write_window_states(states);
    // Compared as exact text, so key order and the absence of blanks are fixed too.
    EXPECT_EQ(text, R"({"main":{"width":700,"height":500,"x":-20,"y":1100,"maximized":true,"visible":false,)"
                    R"("decorated":false,"fullscreen":true}})");
    EXPECT_EQ(read_window_states(text), states);
}

TEST(WindowStateFile, UnusableContentGivesNoState) {
    // One bad field is enough: a number given as text, a missing y, a negative width, or an x of
    // 3000000000, which is beyond a 32-bit signed integer.
    for (const char* text :
         {"", "not json", "[]", R"({"main":5})", R"({"main":{"width":"7","height":1,"x":0,"y":0}})",
          R"({"main":{"width":1,"height":1,"x":0}})", R"({"main":{"width":-1,"height":1,"x":0,"y":0}})",
          R"({"main":{"width":1,"height":1,"x":3000000000,"y":0}})"}) {
        EXPECT_TRUE(read_window_states(text).empty()) << text;
    }
    // A state beside one nested far too deep: the whole file is refused, not read in part.
    EXPECT_TRUE(read_window_states(R"({"main":{"width":1,"height":1,"x":0,"y":0},"deep":)" +
                                   std::string(200'000, '[') + std::string(200'000, ']') + "}")
                    .empty());
    // Missing flags take their defaults; other windows are read alike.
    auto states = read_window_states(
        R"({"main":{"width":1,"height":2,"x":3,"y":4},"other":{"width":1,"height":1,"x":0,"y":0}})");
    // Must come before the lookup below, because operator[] would quietly add a missing window.
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states["main"], (WindowState{1, 2, 3, 4, false, true, true, false}));
}

TEST(WindowStateFile, PositionMustOverlapAMonitor) {
    std::vector<shell::Monitor> monitors(2);
    monitors[0].size = {1920, 1080};
    monitors[1].position = {1920, 0};
    monitors[1].size = {1920, 1080};
    struct Case {
        std::int32_t x, y;
        bool on_screen;
    };
    // The window is 700 by 500. At x -699 its right edge is at 1, so one column still shows; at
    // -700 it ends at 0 and nothing does. The second monitor ends at 3840, so a window starting
    // there is off screen.
    for (auto c : {Case{0, 0, true}, Case{3000, 500, true}, Case{-699, 0, true}, Case{-700, 0, false},
                   Case{3840, 0, false}, Case{100, 1080, false}, Case{100, -499, true}}) {
        WindowState s{700, 500, c.x, c.y};
        EXPECT_EQ(position_on_screen(s, monitors), c.on_screen) << c.x << "," << c.y;
    }
    // Without monitors no position counts as visible.
    EXPECT_FALSE(position_on_screen({700, 500, 0, 0}, {}));
}

TEST(WindowStateFile, ASaveIsWholeOrNothingAndLeavesNoTemporary) {
    namespace fs = std::filesystem;
    // The process id keeps test runs going on at the same time out of each other's folder.
    const fs::path dir = fs::temp_directory_path() / ("varnex-window-state-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    const fs::path file = dir / kWindowStateFile;
    auto entries = [&] { return std::distance(fs::directory_iterator(dir), {}); };
    const WindowStates states{{"main", {700, 500, 10, 20}}};

    fs::create_directories(file / "inside");  // a non-empty folder cannot be renamed over
    EXPECT_FALSE(save_window_states(file, states));
    EXPECT_TRUE(fs::is_directory(file / "inside"));
    // The one entry is the blocking folder itself; a temporary file left by the failed save would
    // make it two.
    EXPECT_EQ(entries(), 1);

    fs::remove_all(file);
    // The unnamed stream closes at the end of this statement, so the old content is on disk before
    // the save replaces it.
    std::ofstream(file) << "old";
    ASSERT_TRUE(save_window_states(file, states));
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(read_window_states(text.str()), states);
    EXPECT_EQ(entries(), 1);
    fs::remove_all(dir);
}
