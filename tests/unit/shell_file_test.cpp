#include "shell/file.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <span>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::size_t entries_of(const fs::path& dir) {
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir)) ++entries;
    return entries;
}

// A file that says nothing of its size, as a device does, and reads on past `kMaxReadBytes` before
// it ends: a reader that does not count what it takes gets to the end in a moment and returns it
// all, where an endless device would keep it reading until the memory runs out.
class PipeSource {
  public:
    explicit PipeSource(std::size_t bytes) {
        if (::pipe2(fds_, O_CLOEXEC) != 0 || ::fcntl(fds_[1], F_SETFL, O_NONBLOCK) != 0) std::abort();
        writer_ = std::thread([this, bytes] {
            const std::string block(std::size_t{1} << 16, 'x');
            for (std::size_t left = bytes; left > 0 && !stop_;) {
                pollfd out{fds_[1], POLLOUT, 0};
                if (::poll(&out, 1, 20) <= 0) continue;
                const auto n = ::write(fds_[1], block.data(), std::min(left, block.size()));
                if (n > 0) left -= static_cast<std::size_t>(n);
            }
            ::close(fds_[1]);
        });
    }
    // The read end stays open until the writer has stopped, so it never writes into a closed pipe.
    ~PipeSource() {
        stop_ = true;
        writer_.join();
        ::close(fds_[0]);
    }
    fs::path path() const { return "/proc/self/fd/" + std::to_string(fds_[0]); }

  private:
    int fds_[2] = {-1, -1};
    std::atomic<bool> stop_ = false;
    std::thread writer_;
};

struct FileFixture : ::testing::Test {
    fs::path dir =
        fs::temp_directory_path() / ("varnex-file-" + std::to_string(::getpid()) + "-" +
                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    void SetUp() override {
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
};

TEST_F(FileFixture, ReadFileTellsAbsentFromUnreadable) {
    std::ofstream(dir / "file") << "bytes\0more";
    std::ofstream(dir / "empty");
    fs::create_directories(dir / "folder");
    // Sparse: the size costs no disk.
    std::ofstream(dir / "at-limit");
    fs::resize_file(dir / "at-limit", shell::kMaxReadBytes);
    std::ofstream(dir / "over-limit");
    fs::resize_file(dir / "over-limit", shell::kMaxReadBytes + 1);
    const PipeSource endless(shell::kMaxReadBytes + (std::size_t{1} << 20));
    using Kind = shell::FileError::Kind;
    struct Case {
        fs::path path;
        std::optional<std::string> bytes;  // when read
        std::optional<Kind> failure;       // when not
        int error = 0;
    };
    const Case cases[] = {
        {dir / "file", "bytes", std::nullopt},
        {dir / "empty", "", std::nullopt},
        {dir / "missing", std::nullopt, std::nullopt},
        {dir / "missing" / "file", std::nullopt, std::nullopt},
        {dir / "file" / "below", std::nullopt, std::nullopt},  // a file where a folder should be
        {dir / "folder", std::nullopt, Kind::Read, EISDIR},
        {dir / "at-limit", std::string(shell::kMaxReadBytes, '\0'), std::nullopt},
        {dir / "over-limit", std::nullopt, Kind::TooLarge, EFBIG},
        {endless.path(), std::nullopt, Kind::TooLarge, EFBIG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        auto read = shell::read_file(c.path);
        if (c.failure) {
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error().kind, *c.failure);
            EXPECT_EQ(read.error().error, c.error);
            continue;
        }
        ASSERT_TRUE(read);
        EXPECT_EQ(*read, c.bytes);
    }
    if (::geteuid() != 0) {  // root reads anything
        ::chmod((dir / "file").c_str(), 0);
        auto read = shell::read_file(dir / "file");
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().kind, shell::FileError::Kind::Open);
        EXPECT_EQ(read.error().error, EACCES);
    }
}

TEST(WriteFileAtomically, AFailedWriteLeavesTheOldFileAndNoTemporary) {
    const fs::path dir = fs::temp_directory_path() / ("varnex-atomic-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "target" / "inside");  // a non-empty folder cannot be renamed over
    auto written = shell::write_file_atomically(dir / "target", "bytes");
    EXPECT_FALSE(written.has_value());
    EXPECT_TRUE(fs::is_directory(dir / "target" / "inside"));
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir)) ++entries;
    EXPECT_EQ(entries, 1u);

    ASSERT_TRUE(shell::write_file_atomically(dir / "new" / "file.json", "{}"));
    EXPECT_EQ(read_bytes(dir / "new" / "file.json"), "{}");
    fs::remove_all(dir);
}

// A leftover of an earlier process that had this pid holds a name the writer would take next.
TEST_F(FileFixture, ATakenTemporaryNameIsPassedOver) {
    const fs::path target = dir / "settings.json";
    std::string next;
    {
        auto probe = shell::AtomicFile::beside(target);
        ASSERT_TRUE(probe);
        const std::string name = probe->path().filename().string();
        const std::string prefix = "settings.json." + std::to_string(::getpid()) + "-";
        ASSERT_TRUE(name.starts_with(prefix) && name.ends_with(".tmp")) << name;
        const auto n = std::stoul(name.substr(prefix.size()));
        for (unsigned k = 1; k <= 3; ++k)
            std::ofstream(dir / (prefix + std::to_string(n + k) + ".tmp")) << "old";
    }
    EXPECT_EQ(entries_of(dir), 3u);  // the probe is gone
    auto written = shell::write_file_atomically(target, "new");
    ASSERT_TRUE(written) << static_cast<int>(written.error().kind) << " " << written.error().error;
    EXPECT_EQ(read_bytes(target), "new");
    EXPECT_EQ(entries_of(dir), 4u);  // the leftovers are not touched
}

TEST_F(FileFixture, AStagedFileIsInPlaceOnlyAfterCommit) {
    const fs::path target = dir / "program";
    std::ofstream(target) << "old";
    {
        auto staged = shell::AtomicFile::beside(target, "update");
        ASSERT_TRUE(staged);
        EXPECT_TRUE(staged->path().filename().string().starts_with(".program.update-"));
        ASSERT_TRUE(staged->append(std::string_view("dropped")));
        EXPECT_EQ(read_bytes(target), "old");
    }
    EXPECT_EQ(entries_of(dir), 1u);

    auto staged = shell::AtomicFile::beside(target, "update");
    ASSERT_TRUE(staged);
    ASSERT_TRUE(staged->append(std::string_view("new")));
    ASSERT_TRUE(staged->commit(0751));
    EXPECT_FALSE(staged->is_open());
    EXPECT_TRUE(staged->path().empty());
    EXPECT_EQ(read_bytes(target), "new");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0751u);
    EXPECT_EQ(entries_of(dir), 1u);

    auto again = staged->commit();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind, shell::FileError::Kind::Write);
    EXPECT_FALSE(staged->append(std::string_view("more")));
}

// What a write that was killed halfway leaves is what start-up removes.
TEST_F(FileFixture, AWriteEndedHalfwayLeavesAFileThatStartUpRemoves) {
    const pid_t writer = fork();
    if (writer == 0) {
        auto file = shell::AtomicFile::beside(dir / "settings.json");
        _exit(file && file->append(std::string_view("half")) ? 0 : 1);
    }
    ASSERT_GT(writer, 0);
    int status = 0;
    waitpid(writer, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(entries_of(dir), 1u);
    const fs::path left = fs::directory_iterator(dir)->path();
    const std::string name = left.filename().string(),
                      prefix = "settings.json." + std::to_string(writer) + "-";
    ASSERT_TRUE(name.starts_with(prefix) && name.ends_with(".tmp")) << name;
    EXPECT_EQ(shell::remove_stale_temp_files(dir), std::vector<fs::path>{left});
    EXPECT_EQ(entries_of(dir), 0u);
}

// Leftovers of saves, named after their process: one of a process that has ended, and one of a
// process that still runs this program (it is ended with this).
struct Leftovers {
    pid_t ended = -1, running = -1;
    Leftovers() {
        ended = fork();
        if (ended == 0) _exit(0);
        if (ended > 0) waitpid(ended, nullptr, 0);
        running = fork();
        if (running == 0) {
            pause();
            _exit(0);
        }
    }
    ~Leftovers() {
        if (running <= 0) return;
        kill(running, SIGKILL);
        waitpid(running, nullptr, 0);
    }
    struct Case {
        std::string name;
        bool removed;
    };
    // A file in DIR for each case, and a folder and a link to LINK_TARGET named as removable ones;
    // REMOVE may take exactly the files marked so, and leaves the folder and the link.
    static void expect_removed(const fs::path& dir, std::span<const Case> cases, const std::string& folder,
                               const std::string& link, const fs::path& link_target,
                               const std::function<std::vector<fs::path>()>& remove) {
        for (const Case& c : cases) std::ofstream(dir / c.name) << "x";
        fs::create_directories(dir / folder);
        fs::create_symlink(link_target, dir / link);
        const auto removed = remove();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(!fs::exists(dir / c.name), c.removed);
            EXPECT_EQ(std::ranges::count(removed, dir / c.name), c.removed ? 1 : 0);
        }
        EXPECT_TRUE(fs::is_directory(dir / folder));
        EXPECT_TRUE(fs::is_symlink(dir / link));
    }
};

using StaleTemporaries = FileFixture;

TEST_F(StaleTemporaries, OnlyTheProgramsOwnLeftoversOfEndedSavesAreRemoved) {
    const Leftovers of;
    ASSERT_GT(of.ended, 0);
    ASSERT_GT(of.running, 0);
    const std::string gone = std::to_string(of.ended), self = std::to_string(::getpid());
    const Leftovers::Case cases[] = {
        {"settings.json." + gone + "-0.tmp", true},
        {"other.json." + gone + "-17.tmp", true},
        {".window-state.json." + gone + "-0.tmp", true},
        // pid 1 runs, but not this program.
        {"settings.json.1-3.tmp", true},
        {"settings.json." + std::to_string(of.running) + "-0.tmp", false},
        {"settings.json." + self + "-0.tmp", false},
        {"settings.json", false},
        {".window-state.json.tmp", false},
        {"settings.json.tmp", false},
        {"notes.tmp", false},
        {"settings.json." + gone + "-x.tmp", false},
        {"settings.json.-0.tmp", false},
        {"." + gone + "-0.tmp", false},
        {"settings.json." + gone + "-0.tmp.bak", false},
    };
    Leftovers::expect_removed(dir, cases, "settings.json." + gone + "-1.tmp",
                              "settings.json." + gone + "-2.tmp", dir / "settings.json",
                              [&] { return shell::remove_stale_temp_files(dir); });
    EXPECT_EQ(read_bytes(dir / "settings.json"), "x");
    EXPECT_TRUE(shell::remove_stale_temp_files(dir / "missing").empty());
}

// The hidden temporary files of one target: only its own tag's, and of those only the ones whose
// process has ended or runs another program.
TEST_F(StaleTemporaries, OnlyTheTargetsHiddenLeftoversOfEndedProcessesAreRemoved) {
    const Leftovers of;
    ASSERT_GT(of.ended, 0);
    ASSERT_GT(of.running, 0);
    const std::string gone = std::to_string(of.ended), alive = std::to_string(of.running),
                      self = std::to_string(::getpid());
    const Leftovers::Case cases[] = {
        {".varnex.update-" + gone + "-Ab9xZ0", true},
        {".varnex.update-1-Ab9xZ0", true},  // pid 1 runs, but not this program
        {".varnex.update-" + alive + "-Ab9xZ0", false},
        {".varnex.update-" + self + "-Ab9xZ0", false},
        {"varnex", false},
        {".varnex.update-Ab9xZ0", false},  // no pid: whose it is cannot be told
        {".other.update-" + gone + "-Ab9xZ0", false},
        {".varnex.restore-" + gone + "-Ab9xZ0", false},
        {"varnex.update-" + gone + "-Ab9xZ0", false},
        {".varnex.update-" + gone + "-Ab9xZ", false},
        {".varnex.update-" + gone + "-Ab9xZ01", false},
        {".varnex.update-" + gone + "-Ab9x.0", false},
        {".varnex.update--Ab9xZ0", false},
        {".varnex.update-1234567890-Ab9xZ0", false},
        {"varnex." + gone + "-0.tmp", false},
    };
    Leftovers::expect_removed(
        dir, cases, ".varnex.update-" + gone + "-folder", ".varnex.update-" + gone + "-link00",
        dir / "varnex", [&] { return shell::remove_stale_hidden_temp_files(dir / "varnex", "update"); });
    EXPECT_TRUE(shell::remove_stale_hidden_temp_files(dir / "missing" / "varnex", "update").empty());
}

// Only the program's own folders that let others in are closed; what a link points at, and what
// is missing, stay as they are.
TEST_F(FileFixture, OpenFoldersOfOursAreClosedToOthers) {
    struct Case {
        const char* name;
        fs::perms before;
        bool link;
        fs::perms after;
        bool changed;
    };
    const auto owner = fs::perms::owner_all;
    const auto wide = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                      fs::perms::others_read | fs::perms::others_exec;
    const Case cases[] = {
        {"wide", wide, false, owner, true},
        {"everyone", fs::perms::all, false, owner, true},
        {"private", owner, false, owner, false},
        {"link-to-wide", wide, true, wide, false},
    };
    std::vector<fs::path> folders;
    std::vector<fs::path> expected;
    for (const Case& c : cases) {
        fs::path real = dir / (std::string(c.name) + (c.link ? "-target" : ""));
        fs::create_directory(real);
        fs::permissions(real, c.before);
        fs::path named = dir / c.name;
        if (c.link) fs::create_directory_symlink(real, named);
        folders.push_back(named);
        if (c.changed) expected.push_back(named);
    }
    folders.push_back(dir / "missing");
    EXPECT_EQ(shell::make_folders_private(folders), expected);
    for (const Case& c : cases) {
        fs::path real = dir / (std::string(c.name) + (c.link ? "-target" : ""));
        EXPECT_EQ(fs::status(real).permissions(), c.after) << c.name;
    }
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

}  // namespace
