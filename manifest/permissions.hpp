#pragma once
// Which window may call which command of the shell's facilities. Built once with the context and
// read-only afterwards.
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace varnex::manifest {

// One grant: the program's own pages in the window with this exact label may call the command.
struct Grant {
    std::string window_label;
};

// A facility's vocabulary: each command has an "allow-<command>" and a "deny-<command>" permission.
struct FacilityManifest {
    std::vector<std::string> commands;
    // Permission identifiers: "allow-<command>" of this facility, or "<facility>:default" in the
    // umbrella manifest "core".
    std::vector<std::string> default_set;
    std::size_t permission_count() const;
};

// The per-window permissions of the shell's facility commands. A facility command is written
// "<facility>:<command>" ("window:show", "store:get"). The program's own commands are not listed
// and every window may call them; the shell's internal channel-fetch command is not checked either.
struct RuntimePermissions {
    // Facility name -> its manifest. "core" is the umbrella over the nine core facilities.
    std::unordered_map<std::string, FacilityManifest> manifests;
    // Full command name as a page calls it -> its grants.
    std::unordered_map<std::string, std::vector<Grant>> grants;
    // True when `command` belongs to a declared facility and so goes through the check, also when
    // the facility has no such command (nobody may call that).
    [[nodiscard]] bool is_facility_command(std::string_view command) const;
    // True when the window with this label holds a grant for the facility command.
    [[nodiscard]] bool allows(std::string_view command, std::string_view window_label) const;
};

RuntimePermissions build_runtime_permissions();

// The rejection of a facility command that no grant admits.
std::string not_allowed_message(std::string_view command);

}  // namespace varnex::manifest
