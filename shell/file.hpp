#pragma once
// Reading a file whole, and replacing one whole or not at all. Every file the program writes in
// place of an older one goes through `AtomicFile`: the bytes go to a temporary file of a name of
// its own beside the target, reach the disk, and replace the target with one rename, after which
// the folder reaches the disk too. Every failure on the way removes the temporary file, so the
// target is at every moment either the old file or the whole new one. Callers turn a `FileError`
// into their own texts.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

struct [[nodiscard]] FileError {
    enum class Kind {
        Open,             // the file to read could not be opened
        Read,             // reading it failed
        TooLarge,         // it holds (or would hold) more than `kMaxReadBytes` (error EFBIG)
        CreateFolder,     // the target's folder could not be made
        CreateTemporary,  // no temporary file beside the target
        Write,            // writing the temporary file failed (or it was no longer open)
        Permissions,      // the temporary file did not take the permissions asked for
        Sync,             // the temporary file did not reach the disk
        Close,            // closing the temporary file failed
        Rename,           // the temporary file did not replace the target
    };
    Kind kind;
    int error;  // the errno of the failed step
};

// The most a file read whole may hold, and so the most one written whole may: a file written
// larger would be refused when it is read back (the settings at the next start). The files read so
// are the program's own small JSON files (settings with their instruction templates, window state),
// a few KiB, a long set of templates well under 1 MiB; a larger file is no file of ours, and its
// size must not decide how much is allocated, here or by the JSON reader after.
inline constexpr std::size_t kMaxReadBytes = std::size_t{8} << 20;

// The whole file; nothing when it (or its folder) does not exist. A file of more than
// `kMaxReadBytes` fails with `TooLarge`, one that claims less but reads on (a device) as well.
[[nodiscard]] std::expected<std::optional<std::string>, FileError> read_file(
    const std::filesystem::path& path);

// A settings file read whole. A JSON parser skips a byte order mark without a word; every reader of
// a settings file refuses one, so the reader says whether the bytes begin with it.
struct SettingsBytes {
    std::string bytes;  // the whole file, a byte order mark included
    bool byte_order_mark = false;
};
[[nodiscard]] std::expected<std::optional<SettingsBytes>, FileError> read_settings_bytes(
    const std::filesystem::path& path);

// A new file taking shape beside the one it is to replace. It is removed when dropped or when a
// step fails, unless `commit` has put it in place.
class AtomicFile {
  public:
    // The temporary file is "<name>.<pid>-<n>.tmp" (what `remove_stale_temp_files` knows), or with
    // a `hidden_tag` ".<name>.<tag>-<pid>-XXXXXX" (what `remove_stale_hidden_temp_files` knows). The
    // numbered one is made with 0666 less the umask, the hidden one with 0600. The target's folder
    // must exist.
    [[nodiscard]] static std::expected<AtomicFile, FileError> beside(const std::filesystem::path& target,
                                                                     std::string_view hidden_tag = {});
    AtomicFile(AtomicFile&& other) noexcept;
    AtomicFile& operator=(AtomicFile&& other) noexcept;
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;
    ~AtomicFile();

    const std::filesystem::path& target() const { return target_; }
    // The temporary file; empty once committed or discarded.
    const std::filesystem::path& path() const { return path_; }
    // Open for reading and writing until `commit` or `discard`; -1 after.
    int fd() const { return fd_; }
    [[nodiscard]] bool is_open() const { return fd_ >= 0; }

    [[nodiscard]] std::expected<void, FileError> append(std::span<const std::uint8_t> bytes);
    [[nodiscard]] std::expected<void, FileError> append(std::string_view bytes);
    // Gives the file `mode` (when asked), brings it to the disk, renames it over the target and
    // brings the folder to the disk. After a failure the temporary file is gone.
    [[nodiscard]] std::expected<void, FileError> commit(std::optional<mode_t> mode = std::nullopt);
    // Closes and removes the temporary file; the target stays as it was.
    void discard();

  private:
    AtomicFile(std::filesystem::path target, std::filesystem::path path, int fd)
        : target_(std::move(target)), path_(std::move(path)), fd_(fd) {}
    std::filesystem::path target_;
    std::filesystem::path path_;
    int fd_ = -1;
};

// Writes `bytes` to `path` whole or not at all, through an `AtomicFile` of the numbered name; the
// folder is made first when it is missing. More than `kMaxReadBytes` fails with `TooLarge` before
// anything is touched.
[[nodiscard]] std::expected<void, FileError> write_file_atomically(const std::filesystem::path& path,
                                                                   std::string_view bytes);

// Removes from `folder` the temporary files of numbered name ("<name>.<pid>-<n>.tmp") that a process
// ended during a write left behind: those whose process is gone or runs another program. Nothing
// else is touched. The removed paths, for the log.
std::vector<std::filesystem::path> remove_stale_temp_files(const std::filesystem::path& folder);

// The same for the hidden temporary files of `target` with `hidden_tag`
// (".<name>.<tag>-<pid>-XXXXXX" beside it); other files of its folder are not touched.
std::vector<std::filesystem::path> remove_stale_hidden_temp_files(const std::filesystem::path& target,
                                                                  std::string_view hidden_tag);

// Closes each of `folders` that exists, belongs to this user and lets others in, to everyone else
// (mode 0700). A folder of another owner, a link, or a folder that is missing is left as it is.
// The folders changed, for the log.
std::vector<std::filesystem::path> make_folders_private(std::span<const std::filesystem::path> folders);

}  // namespace shell
