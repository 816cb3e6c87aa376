#pragma once
// Putting a verified program in place of the installed one: the new bytes go to a temporary file
// beside the target, reach the disk, take the old file's permissions and then replace it with one
// rename, so the target is at every moment either the old program or the whole new one.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "shell/file.hpp"

namespace shell::updater {

// The file the running program was started from, also after it has been replaced on disk.
[[nodiscard]] std::expected<std::filesystem::path, std::string> running_program_path();

// A new program file taking shape beside the one it is to replace. It is removed when dropped,
// unless `commit` has put it in place: no failure leaves it behind.
class StagedFile {
  public:
    // Fails when the target is not a regular file or its folder takes no new file.
    [[nodiscard]] static std::expected<StagedFile, std::string> beside(const std::filesystem::path& target);
    // A process killed during a download leaves its staged file behind; this removes those whose
    // process has ended (a download of a process that runs this program stays). The removed paths.
    static std::vector<std::filesystem::path> remove_abandoned(const std::filesystem::path& target);

    const std::filesystem::path& target() const { return file_.target(); }
    const std::filesystem::path& path() const { return file_.path(); }
    // Open for reading and writing while the file is staged.
    int fd() const { return file_.fd(); }
    [[nodiscard]] std::expected<void, std::string> append(std::span<const std::uint8_t> bytes);
    // Takes the target's permissions, reaches the disk and replaces the target in one rename.
    [[nodiscard]] std::expected<void, std::string> commit();

  private:
    explicit StagedFile(AtomicFile file) : file_(std::move(file)) {}
    AtomicFile file_;
};

}  // namespace shell::updater
