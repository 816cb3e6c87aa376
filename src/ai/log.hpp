#pragma once
// Log records of the AI client under their module targets ("varnex_lib::ai", "varnex_lib::ai::client").
// The program's log facility owns the sinks; a target logger shares the default logger's sinks, so it
// follows whatever the facility set up.
#include <memory>
#include <string>

#include <spdlog/spdlog.h>

namespace varnex_lib::ai {

inline constexpr const char* kLogTarget = "varnex_lib::ai";
inline constexpr const char* kClientLogTarget = "varnex_lib::ai::client";

inline std::shared_ptr<spdlog::logger> target_logger(const std::string& target) {
    if (auto registered = spdlog::get(target)) return registered;
    auto base = spdlog::default_logger();
    auto logger = std::make_shared<spdlog::logger>(target, base->sinks().begin(), base->sinks().end());
    logger->set_level(base->level());
    return logger;
}

}  // namespace varnex_lib::ai

#define VARNEX_AI_LOG(target, level, ...)                                                                 \
    ::varnex_lib::ai::target_logger(target)->log(spdlog::source_loc{__FILE__, __LINE__, SPDLOG_FUNCTION}, \
                                                 level, __VA_ARGS__)
