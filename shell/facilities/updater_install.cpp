#include "shell/facilities/updater_install.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

namespace shell::updater {
namespace {

std::string failure(std::string_view step, int error) {
    return fmt::format("Das Update konnte nicht installiert werden: {} ({}).", step, std::strerror(error));
}

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        auto written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return true;
}

std::expected<struct stat, std::string> regular_file(const std::filesystem::path& target) {
    struct stat file {};
    if (::stat(target.c_str(), &file) != 0)
        return std::unexpected(failure("Programmdatei nicht lesbar", errno));
    if (!S_ISREG(file.st_mode)) {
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
    auto text = path.string();
    if (text.ends_with(deleted)) path = text.substr(0, text.size() - deleted.size());
    return path;
}

std::expected<StagedFile, std::string> StagedFile::beside(const std::filesystem::path& target) {
    if (auto file = regular_file(target); !file) return std::unexpected(file.error());
    auto directory = target.parent_path();
    std::string temp = (directory / ("." + target.filename().string() + ".update-XXXXXX")).string();
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return std::unexpected(failure("keine temporäre Datei neben dem Programm", errno));
    return StagedFile(target, temp, fd);
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : target_(std::move(other.target_)),
      path_(std::exchange(other.path_, {})),
      fd_(std::exchange(other.fd_, -1)) {}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
    if (this != &other) {
        discard();
        target_ = std::move(other.target_);
        path_ = std::exchange(other.path_, {});
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

StagedFile::~StagedFile() {
    discard();
}

void StagedFile::discard() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    if (!path_.empty()) ::unlink(std::exchange(path_, {}).c_str());
}

std::expected<void, std::string> StagedFile::append(std::span<const std::uint8_t> bytes) {
    if (fd_ < 0) return std::unexpected(failure("Datei schon geschlossen", EBADF));
    if (!write_all(fd_, bytes)) return std::unexpected(failure("Schreiben fehlgeschlagen", errno));
    return {};
}

std::expected<void, std::string> StagedFile::commit() {
    if (fd_ < 0 || path_.empty()) return std::unexpected(failure("Datei schon geschlossen", EBADF));
    auto abandon = [&](std::string_view step) {
        int error = errno;
        discard();
        return std::unexpected(failure(step, error));
    };
    auto old_file = regular_file(target_);
    if (!old_file) {
        discard();
        return std::unexpected(old_file.error());
    }
    if (::fchmod(fd_, old_file->st_mode & 07777) != 0) return abandon("Rechte nicht übertragbar");
    if (::fsync(fd_) != 0) return abandon("Schreiben auf die Platte fehlgeschlagen");
    if (::close(std::exchange(fd_, -1)) != 0) return abandon("Schließen fehlgeschlagen");
    if (::rename(path_.c_str(), target_.c_str()) != 0) return abandon("Ersetzen fehlgeschlagen");
    path_.clear();

    // The rename itself must survive a crash too.
    auto directory = target_.parent_path();
    int dir = ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

std::expected<void, std::string> replace_file_atomically(const std::filesystem::path& target,
                                                         std::span<const std::uint8_t> bytes) {
    auto staged = StagedFile::beside(target);
    if (!staged) return std::unexpected(staged.error());
    if (auto written = staged->append(bytes); !written) return written;
    return staged->commit();
}

}  // namespace shell::updater
