#pragma once
// Whether an accelerator can be used right now: the program's own, free, held by another program,
// or not an accelerator at all. Free is found out by registering it for a moment.
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "src/settings/shortcuts.hpp"

namespace varnex_lib::settings {

inline constexpr std::string_view PROBE_LOG_MODULE = "shortcut_probe";

struct Free {
    std::string canonical;
};
struct OwnedByApp {
    std::string canonical;
};
struct Taken {
    std::string canonical;
    std::string message;
};
struct Invalid {
    std::string message;
};
using ProbeOutcome = std::variant<Free, OwnedByApp, Taken, Invalid>;

// {"status":…, then the variant's members}, without white space.
std::string probe_outcome_json(const ProbeOutcome& outcome);
// Free { canonical: "shift+control+Digit1" }
std::string probe_outcome_debug(const ProbeOutcome& outcome);

// Main thread only. The rejection text when the trial registration could not be released.
[[nodiscard]] std::expected<ProbeOutcome, std::string> shortcut_probe(Host& host,
                                                                      std::string_view accelerator);

}  // namespace varnex_lib::settings
