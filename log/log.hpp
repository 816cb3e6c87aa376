#pragma once
// The process log: one set of outputs (standard output and a log file that is renewed past a size
// limit) shared by every thread. Records carry a target ("varnex_lib::capture") and are written as
// "[YYYY-MM-DD][HH:MM:SS][LEVEL][target] message" with the UTC time.
//
// Until the log facility is set up, records of level info and above go to standard output only, so
// nothing is lost and no log file appears before the program knows its log folder.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace varnex::log {

enum class Level { trace = 0, debug = 1, info = 2, warn = 3, error = 4 };

// "INFO", "WARN", …
std::string_view level_name(Level level);

// Writes one record (when its level passes the threshold). Never throws.
void write(Level level, std::string_view target, std::string_view message, const char* file = nullptr,
           int line = 0) noexcept;

// True when a record of this level would be written.
[[nodiscard]] bool enabled(Level level) noexcept;

template <class... A>
void record(Level level, std::string_view target, const char* file, int line, fmt::format_string<A...> f,
            A&&... args) noexcept {
    if (!enabled(level)) return;
    try {
        write(level, target, fmt::format(f, std::forward<A>(args)...), file, line);
    } catch (...) {
        // A record that cannot be formatted must not take its caller down.
    }
}

template <class... A>
void info(std::string_view target, fmt::format_string<A...> f, A&&... args) noexcept {
    record(Level::info, target, nullptr, 0, f, std::forward<A>(args)...);
}
template <class... A>
void warn(std::string_view target, fmt::format_string<A...> f, A&&... args) noexcept {
    record(Level::warn, target, nullptr, 0, f, std::forward<A>(args)...);
}
template <class... A>
void error(std::string_view target, fmt::format_string<A...> f, A&&... args) noexcept {
    record(Level::error, target, nullptr, 0, f, std::forward<A>(args)...);
}
template <class... A>
void debug(std::string_view target, fmt::format_string<A...> f, A&&... args) noexcept {
    record(Level::debug, target, nullptr, 0, f, std::forward<A>(args)...);
}

// One record as a test sees it.
struct Record {
    Level level;
    std::string target;
    std::string message;
};

// For tests: while alive, every record that passes the level threshold is also kept here (in
// addition to the normal outputs). Captures may nest; each sees the records of its lifetime.
class Capture {
  public:
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;
    std::vector<Record> records() const;
    // True when a record with this target contains `text`.
    [[nodiscard]] bool contains(std::string_view target, std::string_view text) const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Formats one line exactly as the outputs write it, without the line break. A line longer than
// `max_line` bytes is cut to that length, whole characters only, and ends in " …[cut]".
std::string format_line(Level level, std::string_view target, std::string_view message,
                        std::chrono::system_clock::time_point when, std::size_t max_line = SIZE_MAX);

struct LogConfig {
    log::Level level = log::Level::info;
    bool to_stdout = true;
    // The log file is folder / file_name; an empty folder means no file.
    std::filesystem::path folder;
    std::string file_name;
    // Once the file would grow past this, it is deleted and begun anew.
    std::uintmax_t max_file_size = 40000;
};

// The longest line either output writes (without its line break): a quarter of the file, so one
// huge record can neither pass the file's limit nor leave the file holding nothing else.
std::size_t max_log_line(std::uintmax_t max_file_size);

// Replaces the outputs of the process log. The folder is created when missing. Fails when the log
// file cannot be opened (the standard output is installed even then).
[[nodiscard]] std::expected<void, std::string> install_log(const LogConfig& config);

}  // namespace varnex::log
