#include "shell/facilities/updater_install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace shell::updater {
namespace {

std::string failure(std::string_view step, int error) {
    return fmt::format("Das Update konnte nicht installiert werden: {} ({}).", step, std::strerror(error));
}

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { close(); }
    int get() const { return fd_; }
    int close() {
        int result = fd_ >= 0 ? ::close(fd_) : 0;
        fd_ = -1;
        return result;
    }

  private:
    int fd_;
};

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

std::expected<void, std::string> replace_file_atomically(const std::filesystem::path& target,
                                                         std::span<const std::uint8_t> bytes) {
    struct stat old_file {};
    if (::stat(target.c_str(), &old_file) != 0)
        return std::unexpected(failure("Programmdatei nicht lesbar", errno));
    if (!S_ISREG(old_file.st_mode)) {
        return std::unexpected(failure("Programmdatei ist keine gewöhnliche Datei", EINVAL));
    }

    auto directory = target.parent_path();
    std::string temp = (directory / ("." + target.filename().string() + ".update-XXXXXX")).string();
    FileDescriptor fd(::mkstemp(temp.data()));
    if (fd.get() < 0) return std::unexpected(failure("keine temporäre Datei neben dem Programm", errno));

    auto abandon = [&](std::string_view step) {
        int error = errno;
        fd.close();
        ::unlink(temp.c_str());
        return std::unexpected(failure(step, error));
    };
    if (!write_all(fd.get(), bytes)) return abandon("Schreiben fehlgeschlagen");
    if (::fchmod(fd.get(), old_file.st_mode & 07777) != 0) return abandon("Rechte nicht übertragbar");
    if (::fsync(fd.get()) != 0) return abandon("Schreiben auf die Platte fehlgeschlagen");
    if (fd.close() != 0) return abandon("Schließen fehlgeschlagen");
    if (::rename(temp.c_str(), target.c_str()) != 0) return abandon("Ersetzen fehlgeschlagen");

    // The rename itself must survive a crash too.
    FileDescriptor dir(
        ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());
    return {};
}

}  // namespace shell::updater
