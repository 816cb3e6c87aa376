/*
 * Finds out what state an accelerator is in and renders the answer as JSON or as debug text.
 * shortcut_probe validates the text, asks the host whether the program holds it, and only then
 * registers it as a trial, which it tries to release before returning. Both writers go through
 * describe, so names and member order are set in one place.
 */
#include "src/settings/shortcut_probe.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "src/common/log.hpp"
#include "src/common/text.hpp"

namespace varnex_lib::settings {
namespace {

struct Member {
    std::string_view name;
    // Borrowed from the outcome, which must outlive the Described.
    const std::string* text;
};

struct Described {
    std::string_view variant;
    std::string_view status;
    std::vector<Member> members;
};

Described describe(const ProbeOutcome& outcome) {
    // The chain has no fallback, so a new alternative of ProbeOutcome needs a branch of its own.
    return std::visit(
        [](const auto& v) -> Described {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, Free>) return {"Free", "free", {{"canonical", &v.canonical}}};
            if constexpr (std::is_same_v<T, OwnedByApp>)
                return {"OwnedByApp", "ownedByApp", {{"canonical", &v.canonical}}};
            if constexpr (std::is_same_v<T, Taken>)
                return {"Taken", "taken", {{"canonical", &v.canonical}, {"message", &v.message}}};
            if constexpr (std::is_same_v<T, Invalid>)
                return {"Invalid", "invalid", {{"message", &v.message}}};
        },
        outcome);
}

}  // namespace

std::string probe_outcome_json(const ProbeOutcome& outcome) {
    const auto d = describe(outcome);
    nlohmann::ordered_json out;
    out["status"] = d.status;
    for (const auto& m : d.members) out[std::string(m.name)] = *m.text;
    // Invalid UTF-8 in a message becomes U+FFFD here; the default handler would throw.
    return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string probe_outcome_debug(const ProbeOutcome& outcome) {
    const auto d = describe(outcome);
    std::string out = fmt::format("{} {{ ", d.variant);
    for (std::size_t i = 0; i < d.members.size(); ++i) {
        if (i) out += ", ";
        out += fmt::format("{}: {}", d.members[i].name, quoted(*d.members[i].text, Quoting::Debug));
    }
    out += " }";
    return out;
}

std::expected<ProbeOutcome, std::string> shortcut_probe(Host& host, std::string_view accelerator) {
    ProbeOutcome outcome;
    auto shortcut = validate_accelerator(accelerator);
    // The ownership question comes before the trial: a shortcut the program holds must not reach
    // the Free branch, because the release below would take it away.
    if (!shortcut) {
        outcome = Invalid{shortcut.error()};
    } else if (const std::string canonical = shortcut->canonical(); host.is_shortcut_registered(*shortcut)) {
        outcome = OwnedByApp{canonical};
    } else if (auto trial = host.register_shortcut(*shortcut, {}); !trial) {
        outcome = Taken{canonical, trial.error()};
    } else {
        outcome = Free{canonical};
    }
    VLOG_INFO(PROBE_LOG_MODULE, "shortcut probe {}: {}", accelerator, probe_outcome_debug(outcome));

    // Only Free means that the trial registration succeeded, so only then is there something to
    // release.
    if (std::holds_alternative<Free>(outcome)) {
        auto again = parse_accelerator(accelerator);
        auto released = again ? host.unregister_shortcut(*again) : std::unexpected(again.error());
        if (!released) {
            // It stays registered without a handler, so later probes answer ownedByApp.
            VLOG_ERROR(PROBE_LOG_MODULE, "probe could not release shortcut {}: {}", accelerator,
                       released.error());
            return std::unexpected(
                fmt::format("Kürzel nach der Prüfung nicht freigegeben: {}", released.error()));
        }
    }
    return outcome;
}

}  // namespace varnex_lib::settings
