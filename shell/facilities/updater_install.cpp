/*
 * Stages the bytes of a new program in a temporary file next to the installed one and swaps it in
 * with a single rename, on top of the shell's AtomicFile. The calls go in the order beside, append
 * as often as needed, commit; append and commit refuse once the file is closed. The target is
 * examined when staging starts and again at commit, because it can change while the bytes arrive.
 * Failures of the file module are turned into German sentences for the user.
 */
#include "shell/facilities/updater_install.hpp"

#include <sys/stat.h>

#include <fmt/format.h>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "shell/file.hpp"

namespace shell::updater {
namespace {

// With EACCES and "Ersetzen fehlgeschlagen" the sentence ends in "Ersetzen fehlgeschlagen
// (Permission denied)." in the C locale.
std::string failure(std::string_view step, int error) {
    return fmt::format("Das Update konnte nicht installiert werden: {} ({}).", step, std::strerror(error));
}

// The step a failure of the file module was in, as the install tells it.
std::string failure(const FileError& error) {
    switch (error.kind) {
        case FileError::Kind::CreateTemporary:
            return failure("keine temporäre Datei neben dem Programm", error.error);
        case FileError::Kind::Permissions:
            return failure("Rechte nicht übertragbar", error.error);
        case FileError::Kind::Sync:
            return failure("Schreiben auf die Platte fehlgeschlagen", error.error);
        case FileError::Kind::Close:
            return failure("Schließen fehlgeschlagen", error.error);
        case FileError::Kind::Rename:
            return failure("Ersetzen fehlgeschlagen", error.error);
        // Kinds without a case of their own are told as a failed write, so a kind added to
        // FileError lands here silently.
        default:
            return failure("Schreiben fehlgeschlagen", error.error);
    }
}

// Staging and clean-up must use the same tag, or abandoned files would not be found again.
constexpr std::string_view kStagedTag = "update";

// stat follows symbolic links, so a link to a regular file passes and the returned mode is that of
// the file it points to.
std::expected<struct stat, std::string> regular_file(const std::filesystem::path& target) {
    struct stat file {};
    if (::stat(target.c_str(), &file) != 0)
        return std::unexpected(failure("Programmdatei nicht lesbar", errno));
    if (!S_ISREG(file.st_mode)) {
        // stat succeeded here and errno holds no reason, so EINVAL stands in for one.
        return std::unexpected(failure("Programmdatei ist keine gewöhnliche Datei", EINVAL));
    }
    return file;
}

}  // namespace

std::expected<std::filesystem::path, std::string> running_program_path() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return std::unexpected(
            fmt::format("Der Pfad des laufenden Programms ist unbekannt ({}).", error.message()));
    }
    // After an earlier replacement the link names the old, unlinked file.
    constexpr std::string_view deleted = " (deleted)";
    // For example "/opt/app/prog (deleted)" becomes "/opt/app/prog", the path where the
    // replacement now lies.
    auto text = path.string();
    if (text.ends_with(deleted)) path = text.substr(0, text.size() - deleted.size());
    return path;
}

std::expected<StagedFile, std::string> StagedFile::beside(const std::filesystem::path& target) {
    if (auto file = regular_file(target); !file) return std::unexpected(file.error());
    auto file = AtomicFile::beside(target, kStagedTag);
    if (!file) return std::unexpected(failure(file.error()));
    return StagedFile(std::move(*file));
}

std::vector<std::filesystem::path> StagedFile::remove_abandoned(const std::filesystem::path& target) {
    return remove_stale_hidden_temp_files(target, kStagedTag);
}

std::expected<void, std::string> StagedFile::append(std::span<const std::uint8_t> bytes) {
    if (!file_.is_open()) return std::unexpected(failure("Datei schon geschlossen", EBADF));
    if (auto written = file_.append(bytes); !written) return std::unexpected(failure(written.error()));
    return {};
}

std::expected<void, std::string> StagedFile::commit() {
    if (!file_.is_open()) return std::unexpected(failure("Datei schon geschlossen", EBADF));
    auto old_file = regular_file(file_.target());
    if (!old_file) {
        // Without a readable target there are no permissions to take over, so the staged file is
        // given up at once.
        file_.discard();
        return std::unexpected(old_file.error());
    }
    // The mask keeps the permission bits with setuid, setgid and sticky and drops the file type:
    // 0100755 becomes 0755.
    if (auto replaced = file_.commit(old_file->st_mode & 07777); !replaced)
        return std::unexpected(failure(replaced.error()));
    return {};
}

}  // namespace shell::updater
