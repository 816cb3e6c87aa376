#pragma once
// Putting a verified program in place of the installed one: the new bytes go to a temporary file
// beside the target, reach the disk, take the old file's permissions and then replace it with one
// rename, so the target is at every moment either the old program or the whole new one.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace shell::updater {

// The file the running program was started from, also after it has been replaced on disk.
std::expected<std::filesystem::path, std::string> running_program_path();

// A new program file taking shape beside the one it is to replace. It is removed when dropped,
// unless `commit` has put it in place: no failure leaves it behind.
class StagedFile {
  public:
    // Fails when the target is not a regular file or its folder takes no new file.
    static std::expected<StagedFile, std::string> beside(const std::filesystem::path& target);
    StagedFile(StagedFile&& other) noexcept;
    StagedFile& operator=(StagedFile&& other) noexcept;
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    ~StagedFile();

    const std::filesystem::path& target() const { return target_; }
    const std::filesystem::path& path() const { return path_; }
    // Open for reading and writing while the file is staged.
    int fd() const { return fd_; }
    std::expected<void, std::string> append(std::span<const std::uint8_t> bytes);
    // Takes the target's permissions, reaches the disk and replaces the target in one rename.
    std::expected<void, std::string> commit();

  private:
    StagedFile(std::filesystem::path target, std::filesystem::path path, int fd)
        : target_(std::move(target)), path_(std::move(path)), fd_(fd) {}
    void discard();
    std::filesystem::path target_;
    std::filesystem::path path_;  // empty once committed or discarded
    int fd_ = -1;
};

std::expected<void, std::string> replace_file_atomically(const std::filesystem::path& target,
                                                         std::span<const std::uint8_t> bytes);

}  // namespace shell::updater
