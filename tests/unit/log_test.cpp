/*
 * Checks the log from the text of one line up to the file on disk. One group of tests calls
 * format_line with a fixed time, so the expected text can be written out in full; another writes
 * through the VLOG macros and reads the result back from a Capture or from the log file. The
 * installed log is shared by the whole process, so a test that points it at a folder of its own
 * installs the default options again before it deletes that folder.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "log/log.hpp"
#include "src/common/log.hpp"

namespace {

// Reads in binary mode, so sizes and line ends are compared exactly as they are on disk. A file
// that cannot be opened gives an empty string, not an error.
std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TEST(Log, LineFormatUsesUtcDateTimeLevelAndTarget) {
    using namespace std::chrono;
    // 2026-03-01 23:59:58 UTC
    auto when = sys_days{year{2026} / 3 / 1} + hours{23} + minutes{59} + seconds{58};
    EXPECT_EQ(varnex::log::format_line(varnex::log::Level::info, "varnex_lib::tray", "hello", when),
              "[2026-03-01][23:59:58][INFO][varnex_lib::tray] hello");
    // A bare date converts to midnight, which is where the expected 00:00:00 comes from.
    // Single-digit months and days are padded to two digits.
    EXPECT_EQ(
        varnex::log::format_line(varnex::log::Level::error, "varnex_lib", "x", sys_days{year{2026} / 1 / 2}),
        "[2026-01-02][00:00:00][ERROR][varnex_lib] x");
}

TEST(Log, ModuleMacrosNameTheirTargetAndDropDebug) {
    varnex::log::Capture capture;
    VLOG_INFO("capture", "capture {} started", 7);
    // An empty module name must give the bare target "varnex_lib", without a trailing "::".
    VLOG_ERROR("", "could not hide main window: {}", "gone");
    VLOG_WARN("ai::client", "slow");
    VLOG_DEBUG("capture", "not written");
    auto records = capture.records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].target, "varnex_lib::capture");
    EXPECT_EQ(records[0].message, "capture 7 started");
    EXPECT_EQ(records[1].target, "varnex_lib");
    EXPECT_EQ(records[1].level, varnex::log::Level::error);
    EXPECT_EQ(records[2].target, "varnex_lib::ai::client");
    EXPECT_TRUE(capture.contains("varnex_lib", "could not hide"));
}

TEST(Log, FileIsRenewedInsteadOfGrowingPastTheLimit) {
    // The process id keeps test runs that go on at the same time out of each other's folder. The
    // folder is still cleared first, because an earlier process may have had the same id.
    auto dir = std::filesystem::temp_directory_path() / ("varnex-log-test-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(varnex::log::install_log({.level = varnex::log::Level::info,
                                          .to_stdout = false,
                                          .folder = dir / "logs",
                                          .file_name = "Varnex.log",
                                          .max_file_size = 1000}));
    auto file = dir / "logs" / "Varnex.log";
    const std::regex line(
        R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[INFO\]\[varnex_lib::test\] record \d+)");
    std::uintmax_t largest = 0;
    bool renewed = false;
    std::uintmax_t previous = 0;
    // A line takes 56 bytes with its newline for records 0 to 9 and 57 from record 10 on, 3410
    // bytes in all. Records 0 to 16 fill 959 bytes, so record 17 is the first that would pass 1000
    // and must start a new file.
    for (int i = 0; i < 60; ++i) {
        VLOG_INFO("test", "record {}", i);
        auto size = std::filesystem::file_size(file);
        largest = std::max(largest, size);
        // The size is read after each record, so a drop can only mean that the file was started
        // again.
        if (size < previous) {
            renewed = true;
            // The new file begins with the record that did not fit.
            EXPECT_EQ(read_file(file).rfind("[", 0), 0u);
            EXPECT_NE(read_file(file).find(fmt::format("record {}\n", i)), std::string::npos);
        }
        previous = size;
    }
    EXPECT_TRUE(renewed);
    EXPECT_LE(largest, 1000u);
    std::istringstream lines(read_file(file));
    for (std::string l; std::getline(lines, l);) EXPECT_TRUE(std::regex_match(l, line)) << l;
    // Renewal must not leave the old content behind under another name: the folder holds one file
    // at the end.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "logs"), {}), 1);
    ASSERT_TRUE(varnex::log::install_log({}));
    std::filesystem::remove_all(dir);
}

TEST(Log, ALineTooLongIsCutToTheLimitAndMarked) {
    using namespace std::chrono;
    const auto when = sys_days{year{2026} / 3 / 1};
    const std::string head = "[2026-03-01][00:00:00][INFO][t] ";  // 32 bytes
    const std::string mark = " \u2026[cut]";                      // 9 bytes
    struct Case {
        const char* name;
        std::string message;
        std::size_t max_line;
        std::string expected;
    };
    // The text gets what the limit leaves after the 32-byte head and the 9-byte mark: 50 - 32 - 9
    // = 9 letters, 60 - 32 - 9 = 19. With 44, three bytes remain, enough for one whole "ü". With
    // 35 nothing remains, and head and mark are still written in full.
    const Case cases[] = {
        {"fits exactly", std::string(18, 'a'), 50, head + std::string(18, 'a')},
        {"one byte over", std::string(19, 'a'), 50, head + std::string(9, 'a') + mark},
        {"huge", std::string(10'000'000, 'b'), 60, head + std::string(19, 'b') + mark},
        // "ü" is two bytes: the cut falls inside the second one and keeps only the first.
        {"no half character", "\u00fc\u00fc\u00fc\u00fc\u00fc\u00fc\u00fc", 44, head + "\u00fc" + mark},
        {"no room for text", std::string(100, 'c'), 35, head + mark},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string line =
            varnex::log::format_line(varnex::log::Level::info, "t", c.message, when, c.max_line);
        EXPECT_EQ(line, c.expected);
        // Head and mark alone take 41 bytes, so the case with a limit of 35 gives a line longer
        // than its limit and is left out of this check.
        if (c.max_line >= head.size() + mark.size()) {
            EXPECT_LE(line.size(), c.max_line);
        }
    }
}

TEST(Log, AHugeRecordKeepsTheFileWithinItsLimitAndTheRecordsBeforeIt) {
    auto dir = std::filesystem::temp_directory_path() / ("varnex-log-cut-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(varnex::log::install_log({.level = varnex::log::Level::info,
                                          .to_stdout = false,
                                          .folder = dir,
                                          .file_name = "Varnex.log",
                                          .max_file_size = 1000}));
    VLOG_INFO("test", "before the long one");
    VLOG_ERROR("test", "OpenAI meldet Fehler 500: {}", std::string(10'000'000, 'x'));
    const std::string text = read_file(dir / "Varnex.log");
    // The first line takes 67 bytes and the cut one 251, so both fit into the 1000 bytes and the
    // file is not renewed. Without the cut, the long record could not fit into any file of this
    // size.
    EXPECT_LE(text.size(), 1000u);
    EXPECT_NE(text.find("before the long one\n"), std::string::npos) << text.substr(0, 300);
    // The second line is the long record, cut to a quarter of the file.
    const std::string second = text.substr(text.find('\n') + 1);
    EXPECT_NE(second.find("OpenAI meldet Fehler 500: xxx"), std::string::npos);
    EXPECT_TRUE(second.ends_with("x \u2026[cut]\n")) << second;
    // 1000 / 4 = 250 bytes for the line including its mark; the newline comes on top.
    EXPECT_EQ(second.size(), 250u + 1);
    ASSERT_TRUE(varnex::log::install_log({}));
    std::filesystem::remove_all(dir);
}
