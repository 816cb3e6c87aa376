#pragma once
// Log records under a target name ("shell::image"), written through the sinks of the default
// logger as they are when the record is made, so that records made before and after the log
// facility installs its sinks all reach them.
#include <memory>
#include <string_view>

#include <spdlog/spdlog.h>

namespace varnex::manifest {

inline std::shared_ptr<spdlog::logger> logger(std::string_view target) {
    auto base = spdlog::default_logger();
    auto named =
        std::make_shared<spdlog::logger>(std::string(target), base->sinks().begin(), base->sinks().end());
    named->set_level(base->level());
    return named;
}

}  // namespace varnex::manifest
