/*
 * Adds a sink to spdlog's default logger on construction and takes it off again on destruction.
 * Each message that the logger lets through is formatted in the sink and appended to a vector. The
 * reading methods work on a copy of that vector taken under a lock, so a search does not hold up
 * threads that are logging.
 */
#pragma once
// Collects the log lines written while it lives ("[level][target] message"), for tests that look for a
// log line or make sure that something never reaches the log.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

namespace varnex_test {

class LogCapture {
  public:
    LogCapture() : sink_(std::make_shared<Sink>()) {
        sink_->set_pattern("[%l][%n] %v");
        auto logger = spdlog::default_logger();
        logger->sinks().push_back(sink_);
        // Levels rise with severity: a logger at warn is lowered to info, while one at debug or
        // trace keeps its finer level.
        if (logger->level() > spdlog::level::info) logger->set_level(spdlog::level::info);
    }
    ~LogCapture() {
        auto& sinks = spdlog::default_logger()->sinks();
        std::erase(sinks, sink_);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const {
        std::lock_guard lock(sink_->lines_mutex);
        return sink_->lines;
    }
    bool contains(const std::string& text) const {
        for (const auto& line : lines()) {
            if (line.find(text) != std::string::npos) return true;
        }
        return false;
    }
    std::string all() const {
        std::string out;
        for (const auto& line : lines()) out += line + "\n";
        return out;
    }

  private:
    struct Sink : spdlog::sinks::base_sink<std::mutex> {
        // base_sink's own mutex covers sink_it_ but not lines(), which reads the vector from
        // outside, hence this second one.
        mutable std::mutex lines_mutex;
        std::vector<std::string> lines;
        void sink_it_(const spdlog::details::log_msg& msg) override {
            spdlog::memory_buf_t formatted;
            formatter_->format(msg, formatted);
            // The formatter appends a line end, which is stripped so that lines() holds bare text.
            std::string line(formatted.data(), formatted.size());
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
            std::lock_guard lock(lines_mutex);
            lines.push_back(std::move(line));
        }
        void flush_() override {}
    };
    std::shared_ptr<Sink> sink_;
};

}  // namespace varnex_test
