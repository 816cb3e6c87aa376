/*
 * Reads whole files up to a size limit and replaces files by writing a temporary neighbour and
 * renaming it over the target. A write runs through beside, append and commit in that order, while
 * AtomicFile owns the descriptor and the temporary name and gives up each as it is closed or
 * renamed. The pid put into every temporary name is read back later by the stale-file removal,
 * which uses it to tell a leftover from a write in progress. Errors travel as a step and its
 * errno, so errno is saved before any cleanup call can change it.
 */
#include "shell/file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <system_error>
#include <utility>

namespace shell {
namespace {

std::unexpected<FileError> failed(FileError::Kind kind, int error) {
    return std::unexpected(FileError{kind, error});
}

// "<name>.<pid>-<n>.tmp" with a name of at least one character: the pid, or 0 for any other name.
pid_t temp_file_pid(std::string_view name) {
    constexpr std::string_view suffix = ".tmp";
    if (!name.ends_with(suffix)) return 0;
    name.remove_suffix(suffix.size());
    // The last dot splits name from tag, so dots in the name do no harm:
    // "settings.json.4242-7.tmp" gives the tag "4242-7" and pid 4242. A dot at position 0 would
    // leave an empty name and is refused.
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return 0;
    const std::string_view tag = name.substr(dot + 1);
    const auto dash = tag.find('-');
    if (dash == std::string_view::npos) return 0;
    const std::string_view pid = tag.substr(0, dash), count = tag.substr(dash + 1);
    auto digits = [](std::string_view text, std::size_t most) {
        return !text.empty() && text.size() <= most &&
               std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // Nine digits fit a 32-bit pid_t, so the conversion cannot overflow; ten are enough for the
    // largest 32-bit counter, 4294967295. Signs and spaces are refused, which std::stol alone
    // would accept.
    if (!digits(pid, 9) || !digits(count, 10)) return 0;
    return static_cast<pid_t>(std::stol(std::string(pid)));
}

std::string program_of(pid_t pid) {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink(fmt::format("/proc/{}/exe", pid), ec).string();
    // A program file replaced while running reads as "… (deleted)".
    constexpr std::string_view deleted = " (deleted)";
    if (exe.ends_with(deleted)) exe.resize(exe.size() - deleted.size());
    // A link that cannot be read gives an empty string, which `in_use` takes as "not this
    // program".
    return ec ? std::string() : exe;
}

// ".<name>.<tag>-<pid>-XXXXXX" of `name` and `tag` (XXXXXX as mkostemp fills it): the pid, or 0.
pid_t hidden_temp_file_pid(std::string_view file, std::string_view name, std::string_view tag) {
    // For the name "a.json" and the tag "w" the prefix is ".a.json.w-", so ".a.json.w-4242-Ab3dE9"
    // leaves "4242-Ab3dE9" to be split at its dash.
    const std::string prefix = fmt::format(".{}.{}-", name, tag);
    if (name.empty() || !file.starts_with(prefix)) return 0;
    file.remove_prefix(prefix.size());
    const auto dash = file.find('-');
    // The position of the dash is also the length of the pid, so this admits one to nine
    // characters before it.
    if (dash == std::string_view::npos || dash == 0 || dash > 9) return 0;
    const std::string_view pid = file.substr(0, dash), random = file.substr(dash + 1);
    const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    const auto is_alnum = [&](char c) {
        return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    };
    if (!std::all_of(pid.begin(), pid.end(), is_digit) || random.size() != 6 ||
        !std::all_of(random.begin(), random.end(), is_alnum))
        return 0;
    return static_cast<pid_t>(std::stol(std::string(pid)));
}

// A temporary file of a process that runs this program may be a write in progress.
bool in_use(pid_t pid) {
    if (pid == ::getpid()) return true;
    // Signal 0 delivers nothing and only asks whether the process exists. EPERM means that it
    // does, under another user, so ESRCH alone counts as gone.
    if (::kill(pid, 0) != 0 && errno == ESRCH) return false;
    // The pid may have been given to an unrelated process since the file was made, so a living
    // process counts only when it runs the same executable.
    const std::string program = program_of(pid);
    return !program.empty() && program == program_of(::getpid());
}

// The numbered temporary file. A name already taken (a leftover of an earlier process with this
// pid) moves on to the next number.
std::expected<std::pair<std::filesystem::path, int>, FileError> create_numbered(
    const std::filesystem::path& target) {
    // One counter serves all threads and targets, so two writers of the same target at the same
    // time get different names.
    static std::atomic<unsigned> counter{0};
    constexpr int kAttempts = 100;
    for (int attempt = 0;; ++attempt) {
        auto temp = target;
        temp += fmt::format(".{}-{}.tmp", ::getpid(), counter.fetch_add(1));
        // O_EXCL makes a taken name fail with EEXIST instead of opening, and then overwriting,
        // what is already there.
        const int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) return std::pair{std::move(temp), fd};
        // Only a taken name is worth another try; a full disk or a missing folder would fail the
        // same way again. The hundredth taken name is reported as EEXIST.
        if (errno != EEXIST || attempt + 1 == kAttempts)
            return failed(FileError::Kind::CreateTemporary, errno);
    }
}

std::expected<std::pair<std::filesystem::path, int>, FileError> create_hidden(
    const std::filesystem::path& target, std::string_view tag) {
    std::string temp =
        (target.parent_path() / fmt::format(".{}.{}-{}-XXXXXX", target.filename().string(), tag, ::getpid()))
            .string();
    // mkostemp writes the random characters into the string's own buffer, so `temp` holds the real
    // name afterwards.
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return failed(FileError::Kind::CreateTemporary, errno);
    return std::pair{std::filesystem::path(std::move(temp)), fd};
}

}  // namespace

std::expected<std::optional<std::string>, FileError> read_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // ENOTDIR means that a part of the path is a plain file, so the target cannot exist
        // either. Both cases are an empty optional, not an error.
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
        return failed(FileError::Kind::Open, errno);
    }
    struct stat info {};
    // Refuses a large regular file before any of it is read. If fstat fails or the size means
    // nothing, the check inside the loop still holds the limit.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
        static_cast<std::uintmax_t>(info.st_size) > kMaxReadBytes) {
        ::close(fd);
        return failed(FileError::Kind::TooLarge, EFBIG);
    }
    std::string text;
    char buffer[8192];
    for (;;) {
        const auto n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            return failed(FileError::Kind::Read, error);
        }
        // The size said nothing (not a regular file) or the file grew while it was read.
        if (static_cast<std::size_t>(n) > kMaxReadBytes - text.size()) {
            ::close(fd);
            return failed(FileError::Kind::TooLarge, EFBIG);
        }
        // The check above keeps `text` at or below the limit, so its subtraction cannot wrap. With
        // exactly 8 MiB held, one more byte is refused but the end of the file is accepted.
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

std::expected<std::optional<SettingsBytes>, FileError> read_settings_bytes(
    const std::filesystem::path& path) {
    auto text = read_file(path);
    if (!text) return std::unexpected(text.error());
    // A missing file stays distinct from an empty one, which gives a value with no bytes.
    if (!text->has_value()) return std::nullopt;
    SettingsBytes read{.bytes = std::move(**text)};
    read.byte_order_mark = read.bytes.starts_with("\xEF\xBB\xBF");
    return read;
}

std::expected<AtomicFile, FileError> AtomicFile::beside(const std::filesystem::path& target,
                                                        std::string_view hidden_tag) {
    auto made = hidden_tag.empty() ? create_numbered(target) : create_hidden(target, hidden_tag);
    if (!made) return std::unexpected(made.error());
    return AtomicFile(target, std::move(made->first), made->second);
}

// The source is left with no path and -1, so its destructor neither closes the descriptor nor
// unlinks the file that now belong here.
AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : target_(std::move(other.target_)),
      path_(std::exchange(other.path_, {})),
      fd_(std::exchange(other.fd_, -1)) {}

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
    if (this != &other) {
        // The unfinished file held so far must go first, or its descriptor would leak and its
        // temporary file would stay behind.
        discard();
        target_ = std::move(other.target_);
        path_ = std::exchange(other.path_, {});
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

AtomicFile::~AtomicFile() {
    discard();
}

// Each field is reset as it is used, so a second call does nothing. The two are tested apart
// because `commit` can fail with the descriptor already closed and the file still there.
void AtomicFile::discard() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    if (!path_.empty()) ::unlink(std::exchange(path_, {}).c_str());
}

std::expected<void, FileError> AtomicFile::append(std::span<const std::uint8_t> bytes) {
    if (fd_ < 0) return failed(FileError::Kind::Write, EBADF);
    while (!bytes.empty()) {
        const auto written = ::write(fd_, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            // The partly written file stays until `discard` or the destructor removes it; only
            // `commit` cleans up by itself.
            return failed(FileError::Kind::Write, errno);
        }
        // write may take fewer bytes than offered: if 4096 of 10000 are taken, the next round
        // offers the remaining 5904.
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return {};
}

std::expected<void, FileError> AtomicFile::append(std::string_view bytes) {
    return append(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::expected<void, FileError> AtomicFile::commit(std::optional<mode_t> mode) {
    // A file already committed, discarded or moved from ends here with EBADF.
    if (fd_ < 0 || path_.empty()) return failed(FileError::Kind::Write, EBADF);
    auto abandon = [&](FileError::Kind kind) {
        // Read first, since the close and unlink in `discard` may overwrite errno.
        const int error = errno;
        discard();
        return failed(kind, error);
    };
    // Set on the descriptor before the rename, so the target never appears with other permissions
    // than those asked for.
    if (mode && ::fchmod(fd_, *mode) != 0) return abandon(FileError::Kind::Permissions);
    // The contents must be on the disk before the name changes, or a crash could leave the
    // target's name on an incomplete file.
    if (::fsync(fd_) != 0) return abandon(FileError::Kind::Sync);
    // The field is -1 even when close fails, so `discard` does not close the number a second time,
    // when another thread may already have been given it.
    if (::close(std::exchange(fd_, -1)) != 0) return abandon(FileError::Kind::Close);
    if (::rename(path_.c_str(), target_.c_str()) != 0) return abandon(FileError::Kind::Rename);
    // From here there is nothing left to unlink, and the destructor leaves the new file alone.
    path_.clear();

    // The rename itself must reach the disk, or a crash could bring back the old file. The new file
    // is in place by now whatever this answers, so a folder that cannot be synced fails nothing.
    const auto folder = target_.parent_path();
    const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    return {};
}

std::expected<void, FileError> write_file_atomically(const std::filesystem::path& path,
                                                     std::string_view bytes) {
    if (bytes.size() > kMaxReadBytes) return failed(FileError::Kind::TooLarge, EFBIG);
    if (const auto folder = path.parent_path(); !folder.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec) return failed(FileError::Kind::CreateFolder, ec.value());
    }
    auto file = AtomicFile::beside(path);
    if (!file) return std::unexpected(file.error());
    if (auto written = file->append(bytes); !written) return written;
    // No mode is passed: the new file keeps the one it was created with and does not take over
    // that of the file it replaces.
    return file->commit();
}

namespace {

// `pid_of` picks the files by name: a result of 0 means that the name is not of the wanted form. A
// folder that cannot be read ends the loop without an error, with what was removed so far.
std::vector<std::filesystem::path> remove_stale(const std::filesystem::path& folder,
                                                const std::function<pid_t(std::string_view)>& pid_of) {
    std::vector<std::filesystem::path> removed;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const pid_t pid = pid_of(it->path().filename().native());
        if (pid <= 0) continue;
        std::error_code type_ec;
        // is_regular_file follows links, so links are ruled out separately. The process is looked
        // up last, for files that passed the other tests.
        if (!it->is_regular_file(type_ec) || it->is_symlink(type_ec) || in_use(pid)) continue;
        std::error_code remove_ec;
        if (std::filesystem::remove(it->path(), remove_ec)) removed.push_back(it->path());
    }
    return removed;
}

}  // namespace

std::vector<std::filesystem::path> remove_stale_temp_files(const std::filesystem::path& folder) {
    return remove_stale(folder, temp_file_pid);
}

std::vector<std::filesystem::path> remove_stale_hidden_temp_files(const std::filesystem::path& target,
                                                                  std::string_view hidden_tag) {
    const std::string name = target.filename().string();
    // A bare file name has an empty parent path, which the directory iterator could not open.
    const std::filesystem::path folder = target.parent_path().empty() ? "." : target.parent_path();
    return remove_stale(folder,
                        [&](std::string_view file) { return hidden_temp_file_pid(file, name, hidden_tag); });
}

std::vector<std::filesystem::path> make_folders_private(std::span<const std::filesystem::path> folders) {
    std::vector<std::filesystem::path> changed;
    for (const auto& folder : folders) {
        // Through the opened folder, so that a link put in its place is never followed.
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat info {};
        // 0077 covers the rights of group and others: 0755 leaves 0055 and is changed, 0700 leaves
        // 0 and is not reported.
        if (::fstat(fd, &info) == 0 && info.st_uid == ::geteuid() && (info.st_mode & 0077) != 0 &&
            ::fchmod(fd, 0700) == 0)
            changed.push_back(folder);
        ::close(fd);
    }
    return changed;
}

}  // namespace shell
