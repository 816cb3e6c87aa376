/*
 * Filters log records by a level threshold and writes each as one line of text to a process-wide
 * set of spdlog sinks. write() wraps a record in a spdlog message whose logger name is the target,
 * and each sink's LineFormatter turns it into a line through append_line, which format_line uses
 * as well. A single State holds the threshold, the sinks and the live captures, with one mutex for
 * the two lists. It starts with standard output alone, until install_log swaps in the configured
 * sinks.
 */
#include "log/log.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <system_error>

#include <spdlog/details/log_msg.h>
#include <spdlog/formatter.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

namespace varnex::log {
namespace {

// Without a default case the compiler can warn when a Level is added; a value outside the enum is
// treated as an error.
spdlog::level::level_enum to_spdlog(Level level) {
    switch (level) {
        case Level::trace:
            return spdlog::level::trace;
        case Level::debug:
            return spdlog::level::debug;
        case Level::info:
            return spdlog::level::info;
        case Level::warn:
            return spdlog::level::warn;
        case Level::error:
            return spdlog::level::err;
    }
    return spdlog::level::err;
}

// spdlog's critical has no Level of its own and becomes error.
Level from_spdlog(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::trace:
            return Level::trace;
        case spdlog::level::debug:
            return Level::debug;
        case spdlog::level::info:
            return Level::info;
        case spdlog::level::warn:
            return Level::warn;
        default:
            return Level::error;
    }
}

// The mark is 9 bytes long, as the ellipsis takes three in UTF-8. The cut below counts bytes, not
// characters.
constexpr std::string_view kCutMark = " \u2026[cut]";

void append_line(spdlog::memory_buf_t& dest, Level level, std::string_view target, std::string_view message,
                 std::chrono::system_clock::time_point when, std::size_t max_line) {
    std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    // gmtime_r fills the caller's tm, where gmtime would share one buffer between threads.
    gmtime_r(&t, &tm);
    // dest may already hold text, so the head is measured from here and not from the start of the
    // buffer.
    const std::size_t start = dest.size();
    fmt::format_to(std::back_inserter(dest), "[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] ",
                   tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                   level_name(level), target);
    const std::size_t head = dest.size() - start;
    if (head + message.size() <= max_line) {
        dest.append(message.data(), message.data() + message.size());
        return;
    }
    // The comparison comes first because the unsigned subtraction would wrap. With a limit of 100
    // and a head of 40, keep is 51, and 40 + 51 + 9 makes 100. As the message did not fit, keep is
    // below its size, so message[keep] can be read.
    std::size_t keep = max_line > head + kCutMark.size() ? max_line - head - kCutMark.size() : 0;
    // Never half a character: step back over UTF-8 continuation bytes.
    while (keep > 0 && (static_cast<unsigned char>(message[keep]) & 0xC0) == 0x80) --keep;
    dest.append(message.data(), message.data() + keep);
    dest.append(kCutMark.data(), kCutMark.data() + kCutMark.size());
}

// The record's logger name carries its target.
class LineFormatter final : public spdlog::formatter {
  public:
    explicit LineFormatter(std::size_t max_line) : max_line_(max_line) {}
    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
        append_line(dest, from_spdlog(msg.level),
                    std::string_view(msg.logger_name.data(), msg.logger_name.size()),
                    std::string_view(msg.payload.data(), msg.payload.size()), msg.time, max_line_);
        // Added after the cut, so the line break comes on top of max_line.
        dest.push_back('\n');
    }
    // spdlog clones a formatter to hand it to several sinks, and each copy needs the same limit.
    std::unique_ptr<spdlog::formatter> clone() const override {
        return std::make_unique<LineFormatter>(max_line_);
    }

  private:
    std::size_t max_line_;
};

// Keeps one file only: when a line would take it past the limit, the file is deleted and a new one
// begun, so an old log never piles up.
class RenewingFileSink final : public spdlog::sinks::base_sink<std::mutex> {
  public:
    RenewingFileSink(std::filesystem::path path, std::uintmax_t max_size)
        : path_(std::move(path)), max_(max_size) {}
    ~RenewingFileSink() override {
        if (file_) std::fclose(file_);
    }

    // Takes the mutex that base_sink also holds around sink_it_. That is why sink_it_ calls
    // open_locked directly: a second lock on the same thread would deadlock.
    std::expected<void, std::string> open() {
        std::lock_guard lock(mutex_);
        return open_locked(false);
    }

  protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t line;
        formatter_->format(msg, line);
        if (!file_) return;
        // With a limit of 40000, a file of 39950 bytes is renewed before a line of 60. An empty
        // file takes a line of any length, since renewing it would gain nothing.
        if (size_ > 0 && size_ + line.size() > max_) {
            std::fclose(file_);
            file_ = nullptr;
            std::error_code ec;
            // An error here can be ignored, because opening with "wb" empties a file that is still
            // there.
            std::filesystem::remove(path_, ec);
            // If the reopen fails, file_ is null, and this sink drops this record and the later
            // ones.
            if (!open_locked(true)) return;
        }
        if (std::fwrite(line.data(), 1, line.size(), file_) == line.size()) size_ += line.size();
        std::fflush(file_);
    }
    void flush_() override {
        if (file_) std::fflush(file_);
    }

  private:
    std::expected<void, std::string> open_locked(bool truncate) {
        file_ = std::fopen(path_.c_str(), truncate ? "wb" : "ab");
        if (!file_) return std::unexpected(fmt::format("{}: {}", path_.string(), std::strerror(errno)));
        std::error_code ec;
        // A file opened for appending may hold lines from an earlier run, and they count towards
        // the limit too.
        auto size = std::filesystem::file_size(path_, ec);
        size_ = ec ? 0 : size;
        return {};
    }

    std::filesystem::path path_;
    std::uintmax_t max_;
    std::FILE* file_ = nullptr;
    std::uintmax_t size_ = 0;
};

struct CaptureImpl;

struct State {
    // Held by write() while a record goes out, so the sinks and captures get its records in the
    // same order.
    std::mutex mutex;
    std::vector<std::shared_ptr<spdlog::sinks::sink>> sinks;
    // Not owned: a Capture adds its pointer when built and removes it when destroyed.
    std::vector<CaptureImpl*> captures;
    // Atomic, so enabled() can turn a record away without taking the mutex.
    std::atomic<int> threshold{static_cast<int>(Level::info)};
};

// Code that logs through spdlog directly (the shell, libraries) reaches the same outputs, with
// target "shell".
void route_default_logger(const std::vector<std::shared_ptr<spdlog::sinks::sink>>& sinks, Level level) {
    auto logger = std::make_shared<spdlog::logger>("shell", sinks.begin(), sinks.end());
    // Messages sent straight to spdlog bypass write() and its threshold, so the logger needs the
    // level itself.
    logger->set_level(to_spdlog(level));
    logger->flush_on(spdlog::level::trace);
    spdlog::set_default_logger(logger);
}

State& state() {
    // Built on first use and never destroyed: threads may still log while the process exits.
    static State* s = [] {
        auto* st = new State;
        auto out = std::make_shared<spdlog::sinks::stdout_sink_mt>();
        // No configuration exists yet, so the default limit applies: 40000 / 4 gives lines of up
        // to 10000 bytes.
        const std::size_t max_line = max_log_line(LogConfig{}.max_file_size);
        out->set_formatter(std::make_unique<LineFormatter>(max_line));
        st->sinks.push_back(out);
        route_default_logger(st->sinks, Level::info);
        return st;
    }();
    return *s;
}

struct CaptureImpl {
    mutable std::mutex mutex;
    std::vector<Record> records;
};

}  // namespace

// Capture's Impl is private to it, so State's list uses the base type instead.
struct Capture::Impl : CaptureImpl {};

std::string_view level_name(Level level) {
    switch (level) {
        case Level::trace:
            return "TRACE";
        case Level::debug:
            return "DEBUG";
        case Level::info:
            return "INFO";
        case Level::warn:
            return "WARN";
        case Level::error:
            return "ERROR";
    }
    return "ERROR";
}

bool enabled(Level level) noexcept {
    return static_cast<int>(level) >= state().threshold.load();
}

void write(Level level, std::string_view target, std::string_view message, const char* file,
           int line) noexcept {
    if (!enabled(level)) return;
    try {
        State& st = state();
        spdlog::source_loc loc{file ? file : "", line, ""};
        // The message only views target and message, which is enough because the sinks run before
        // write() returns. Captures outlast the call and store copies.
        spdlog::details::log_msg msg(loc, spdlog::string_view_t(target.data(), target.size()),
                                     to_spdlog(level), spdlog::string_view_t(message.data(), message.size()));
        std::lock_guard lock(st.mutex);
        // Each sink has its own try, so one that throws does not keep the record from the other
        // sinks or the captures.
        for (auto& sink : st.sinks) {
            try {
                sink->log(msg);
                sink->flush();
            } catch (...) {
            }
        }
        for (CaptureImpl* c : st.captures) {
            // Always taken after st.mutex. The readers of a capture take only this one, so the two
            // locks cannot wait on each other.
            std::lock_guard clock(c->mutex);
            c->records.push_back({level, std::string(target), std::string(message)});
        }
    } catch (...) {
    }
}

std::string format_line(Level level, std::string_view target, std::string_view message,
                        std::chrono::system_clock::time_point when, std::size_t max_line) {
    spdlog::memory_buf_t buf;
    append_line(buf, level, target, message, when, max_line);
    return std::string(buf.data(), buf.size());
}

Capture::Capture() : impl_(std::make_unique<Impl>()) {
    State& st = state();
    std::lock_guard lock(st.mutex);
    st.captures.push_back(impl_.get());
}

Capture::~Capture() {
    State& st = state();
    std::lock_guard lock(st.mutex);
    // write() walks the list under the same lock, so after this no thread can reach the records
    // that are about to be freed.
    std::erase(st.captures, static_cast<CaptureImpl*>(impl_.get()));
}

std::vector<Record> Capture::records() const {
    // The copy is made under the lock, so the caller's list stays as it is while other threads log
    // on.
    std::lock_guard lock(impl_->mutex);
    return impl_->records;
}

bool Capture::contains(std::string_view target, std::string_view text) const {
    std::lock_guard lock(impl_->mutex);
    return std::ranges::any_of(impl_->records, [&](const Record& r) {
        return r.target == target && r.message.find(text) != std::string::npos;
    });
}

std::size_t max_log_line(std::uintmax_t max_file_size) {
    return static_cast<std::size_t>(max_file_size / 4);
}

std::expected<void, std::string> install_log(const LogConfig& config) {
    const std::size_t max_line = max_log_line(config.max_file_size);
    std::vector<std::shared_ptr<spdlog::sinks::sink>> sinks;
    if (config.to_stdout) {
        auto out = std::make_shared<spdlog::sinks::stdout_sink_mt>();
        out->set_formatter(std::make_unique<LineFormatter>(max_line));
        sinks.push_back(out);
    }
    // Starts as success and turns into an error only when the file cannot be opened.
    std::expected<void, std::string> result;
    if (!config.folder.empty()) {
        std::error_code ec;
        // ec is not looked at: without the folder the open below fails, and its message is what
        // the caller gets.
        std::filesystem::create_directories(config.folder, ec);
        auto file =
            std::make_shared<RenewingFileSink>(config.folder / config.file_name, config.max_file_size);
        file->set_formatter(std::make_unique<LineFormatter>(max_line));
        if (auto opened = file->open(); opened) {
            sinks.push_back(file);
        } else {
            result = std::unexpected(opened.error());
        }
    }
    // The new sinks are complete before the lock is taken, so other threads log to the old ones
    // until the swap.
    State& st = state();
    std::lock_guard lock(st.mutex);
    st.sinks = std::move(sinks);
    st.threshold.store(static_cast<int>(config.level));
    // Passes st.sinks because the local list was moved from. Replacing the default logger also
    // drops its hold on the old sinks.
    route_default_logger(st.sinks, config.level);
    return result;
}

}  // namespace varnex::log
