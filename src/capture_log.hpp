#pragma once
// Log lines of the capture modules go to a logger named after the module (the log target), which
// writes to the default logger's sinks.

#include <memory>
#include <string>

#include <spdlog/spdlog.h>

namespace varnex_lib::capture_log {

inline std::shared_ptr<spdlog::logger> target(const std::string& name) {
    if (auto existing = spdlog::get(name)) return existing;
    auto base = spdlog::default_logger();
    auto created = std::make_shared<spdlog::logger>(name, base->sinks().begin(), base->sinks().end());
    created->set_level(base->level());
    try {
        spdlog::register_logger(created);
    } catch (const spdlog::spdlog_ex&) {
        // Another thread registered it first.
        if (auto existing = spdlog::get(name)) return existing;
    }
    return created;
}

}  // namespace varnex_lib::capture_log

#define VARNEX_CAPTURE_LOG(target_name, level, ...)                                                  \
    ::varnex_lib::capture_log::target(target_name)                                                   \
        ->log(::spdlog::source_loc{__FILE__, __LINE__, SPDLOG_FUNCTION}, level, __VA_ARGS__)
