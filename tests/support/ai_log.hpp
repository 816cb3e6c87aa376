#pragma once
// Looks at the records of a varnex::log::Capture the way the AI client's tests need it.
#include <string>
#include <string_view>

#include "log/log.hpp"

namespace varnex_test {

// How many records match level, target and message exactly.
inline int count_logged(const varnex::log::Capture& log, varnex::log::Level level, std::string_view target,
                        std::string_view message) {
    int n = 0;
    for (const auto& r : log.records()) n += r.level == level && r.target == target && r.message == message;
    return n;
}

inline bool logged(const varnex::log::Capture& log, varnex::log::Level level, std::string_view target,
                   std::string_view message) {
    return count_logged(log, level, target, message) > 0;
}

// True when any record holds the text anywhere.
inline bool mentions(const varnex::log::Capture& log, std::string_view text) {
    for (const auto& r : log.records()) {
        if (r.target.find(text) != std::string::npos || r.message.find(text) != std::string::npos)
            return true;
    }
    return false;
}

inline std::string dump(const varnex::log::Capture& log) {
    std::string out;
    for (const auto& r : log.records()) {
        out += std::string(varnex::log::level_name(r.level)) + " [" + r.target + "] " + r.message + "\n";
    }
    return out;
}

}  // namespace varnex_test
