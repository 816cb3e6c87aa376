#include "shell/facilities/updater_install.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "log/log.hpp"
#include "shell/app_impl.hpp"
#include "shell/facilities/updater.hpp"
#include "shell/facilities/updater_client.hpp"
#include "tests/support/updater_fixtures.hpp"

namespace {

using varnex_test::TempDir;

std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

// An install as the updater makes one: staged beside the target, written, put in place.
std::expected<void, std::string> replace_file_atomically(const std::filesystem::path& target,
                                                         std::span<const std::uint8_t> bytes) {
    auto staged = shell::updater::StagedFile::beside(target);
    if (!staged) return std::unexpected(staged.error());
    if (auto written = staged->append(bytes); !written) return written;
    return staged->commit();
}

TEST(UpdaterInstall, ReplacesContentKeepsModeLeavesNoTemporaryFile) {
    TempDir dir;
    auto target = dir / "varnex";
    varnex_test::write_text(target, "old program");
    ASSERT_EQ(::chmod(target.c_str(), 0751), 0);

    auto result = replace_file_atomically(target, bytes_of("new program, longer than before"));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(varnex_test::read_text(target), "new program, longer than before");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0751u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// A process that still has the old program open keeps reading the old bytes: the file is replaced,
// not overwritten.
TEST(UpdaterInstall, OpenReadersKeepTheOldFile) {
    TempDir dir;
    auto target = dir / "varnex";
    varnex_test::write_text(target, "old program");
    std::ifstream reader(target, std::ios::binary);
    ASSERT_TRUE(replace_file_atomically(target, bytes_of("new")));
    std::string seen((std::istreambuf_iterator<char>(reader)), {});
    EXPECT_EQ(seen, "old program");
}

TEST(UpdaterInstall, FailuresLeaveTheTargetAlone) {
    TempDir dir;
    auto missing = dir / "absent";
    auto missing_result = replace_file_atomically(missing, bytes_of("new"));
    ASSERT_FALSE(missing_result);
    EXPECT_NE(missing_result.error().find("nicht installiert"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(missing));

    auto folder = dir / "folder";
    std::filesystem::create_directory(folder);
    EXPECT_FALSE(replace_file_atomically(folder, bytes_of("new")));

    if (::geteuid() != 0) {  // root writes into read-only folders anyway
        auto locked = dir / "locked";
        std::filesystem::create_directory(locked);
        varnex_test::write_text(locked / "varnex", "old program");
        ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
        EXPECT_FALSE(replace_file_atomically(locked / "varnex", bytes_of("new")));
        EXPECT_EQ(varnex_test::read_text(locked / "varnex"), "old program");
        ::chmod(locked.c_str(), 0755);
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// A download killed halfway leaves its staged file; the next start removes it, while a download
// this process is still writing stays.
// What a downloading process that ended halfway leaves beside `target` (which must be alone in
// its folder): its staged file, half written.
std::filesystem::path abandoned_download(const std::filesystem::path& target) {
    const pid_t downloader = fork();
    if (downloader == 0) {
        auto staged = shell::updater::StagedFile::beside(target);
        if (!staged || !staged->append(bytes_of("half a program"))) _exit(1);
        _exit(0);  // as a kill would: nothing is cleaned up
    }
    EXPECT_GT(downloader, 0);
    int status = 0;
    waitpid(downloader, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::filesystem::path left;
    for (const auto& entry : std::filesystem::directory_iterator(target.parent_path()))
        if (entry.path() != target) left = entry.path();
    EXPECT_TRUE(left.filename().string().starts_with(".varnex.update-" + std::to_string(downloader) + "-"))
        << left;
    return left;
}

TEST(UpdaterInstall, ADownloadKilledHalfwayIsRemovedAtTheNextStart) {
    TempDir dir;
    const auto target = dir / "varnex";
    varnex_test::write_text(target, "old program");
    const auto left = abandoned_download(target);
    ASSERT_FALSE(left.empty());

    auto live = shell::updater::StagedFile::beside(target);
    ASSERT_TRUE(live) << live.error();
    shell::updater::UpdaterOptions options;
    options.install_target = target;
    const shell::updater::Updater updater({}, shell::updater::SemVer{0, 1, 0}, options);
    EXPECT_EQ(updater.remove_abandoned_downloads(), std::vector<std::filesystem::path>{left});
    EXPECT_TRUE(std::filesystem::exists(live->path()));
    EXPECT_EQ(varnex_test::read_text(target), "old program");
}

// The start itself clears them away: the facility does it when the application is built, and
// the log names each file.
TEST(UpdaterInstall, TheStartRemovesAbandonedDownloadsAndLogsThem) {
    TempDir dir;
    const auto target = dir / "varnex";
    varnex_test::write_text(target, "old program");
    const auto left = abandoned_download(target);
    ASSERT_FALSE(left.empty());
    shell::updater::UpdaterOptions options;
    options.install_target = target;
    shell::facilities::UpdaterFacility facility({}, shell::updater::SemVer{0, 1, 0}, options);
    shell::App app(std::make_shared<shell::detail::AppImpl>());
    varnex::log::Capture log;
    ASSERT_TRUE(facility.on_build(app));
    EXPECT_FALSE(std::filesystem::exists(left));
    EXPECT_TRUE(log.contains("shell::updater",
                             "removed " + left.string() + ", left by an interrupted update download"));
    EXPECT_EQ(varnex_test::read_text(target), "old program");
}

TEST(UpdaterInstall, RunningProgramPathIsThisTest) {
    auto path = shell::updater::running_program_path();
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(path->filename(), "unit_tests");
}

}  // namespace
