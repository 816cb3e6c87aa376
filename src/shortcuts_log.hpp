#pragma once
// Log lines under a module's target, written through whatever sinks the default logger has at the
// moment (the log facility may set them up after these modules were first used).
#include <memory>
#include <string>
#include <string_view>

#include <spdlog/spdlog.h>

namespace varnex_lib::detail {

inline std::unique_ptr<spdlog::logger> logger(std::string_view target) {
    auto fallback = spdlog::default_logger();
    auto out = std::make_unique<spdlog::logger>(std::string(target), fallback->sinks().begin(),
                                                fallback->sinks().end());
    out->set_level(fallback->level());
    return out;
}

}  // namespace varnex_lib::detail
