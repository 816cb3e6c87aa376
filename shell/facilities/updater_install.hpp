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

std::expected<void, std::string> replace_file_atomically(const std::filesystem::path& target,
                                                         std::span<const std::uint8_t> bytes);

}  // namespace shell::updater
