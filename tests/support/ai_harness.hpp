#pragma once
// Runs AI requests for tests and records what reaches the page: each request's events in order.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/ai/mod.hpp"

namespace varnex_test {

class EventLog {
  public:
    varnex_lib::ai::AiEventSink sink() {
        return [this](std::string text) -> std::expected<void, std::string> {
            {
                std::lock_guard lock(mutex_);
                texts_.push_back(std::move(text));
            }
            cv_.notify_all();
            return {};
        };
    }
    std::vector<std::string> texts() const {
        std::lock_guard lock(mutex_);
        return texts_;
    }
    std::vector<nlohmann::json> events() const {
        std::vector<nlohmann::json> out;
        for (const auto& t : texts()) out.push_back(nlohmann::json::parse(t));
        return out;
    }
    // Waits until an event of this type has arrived.
    bool wait_for(const std::string& type,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, timeout, [&] {
            for (const auto& t : texts_) {
                if (nlohmann::json::parse(t).value("type", "") == type) return true;
            }
            return false;
        });
    }

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    std::vector<std::string> texts_;
};

// One `ai_ask` running on its own thread, as a command task would.
class AsyncAsk {
  public:
    AsyncAsk(varnex_lib::ai::AiState& state, varnex_lib::ai::AskRequest request) {
        thread_ = std::thread([this, &state, request = std::move(request)]() mutable {
            varnex_lib::ai::ai_ask(state, std::move(request), log.sink());
        });
    }
    ~AsyncAsk() { join(); }
    void join() {
        if (thread_.joinable()) thread_.join();
    }
    EventLog log;

  private:
    std::thread thread_;
};

// The final event of a finished request.
inline nlohmann::json last_event(const EventLog& log) {
    auto events = log.events();
    return events.empty() ? nlohmann::json() : events.back();
}

}  // namespace varnex_test
