#pragma once
// Logging for the program's modules. The module name becomes the record's target under
// "varnex_lib": VLOG_INFO("capture", "capture {} started", id) writes with target
// "varnex_lib::capture"; an empty module ("") writes with target "varnex_lib" itself.
#include <string>
#include <string_view>

#include "log/log.hpp"

namespace varnex_lib::log {

inline std::string target(std::string_view module) {
    if (module.empty()) return "varnex_lib";
    std::string t = "varnex_lib::";
    t += module;
    return t;
}

}  // namespace varnex_lib::log

#define VLOG_AT(level, module, ...) \
    ::varnex::log::record(level, ::varnex_lib::log::target(module), __FILE__, __LINE__, __VA_ARGS__)
#define VLOG_INFO(module, ...) VLOG_AT(::varnex::log::Level::info, module, __VA_ARGS__)
#define VLOG_WARN(module, ...) VLOG_AT(::varnex::log::Level::warn, module, __VA_ARGS__)
#define VLOG_ERROR(module, ...) VLOG_AT(::varnex::log::Level::error, module, __VA_ARGS__)
#define VLOG_DEBUG(module, ...) VLOG_AT(::varnex::log::Level::debug, module, __VA_ARGS__)
