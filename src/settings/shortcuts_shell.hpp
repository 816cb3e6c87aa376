#pragma once
// The shortcut modules served by the running application: the shortcut Host over the shell, the
// registration step of the setup hook, and the bodies of the four commands (their arguments are
// taken by the dispatcher).
#include <functional>
#include <string>

#include "shell/app.hpp"
#include "shell/facilities/global_shortcut.hpp"
#include "src/settings/shortcuts.hpp"

namespace varnex_lib::settings {

// How the host finds the application's global-shortcut service.
using ServiceLookup = std::function<shell::facilities::GlobalShortcut*(const shell::App&)>;

// The application's own service (the global-shortcut facility's).
ServiceLookup application_service();

// The process's one host, made on first use (with the application's service unless a lookup is
// given); a lookup given later replaces the one it has. Shortcut handlers keep a reference to it.
Host& app_host(const shell::App& app, ServiceLookup lookup = {});

// The setup hook's last step: registers the four shortcuts and stores the failure list. A
// settings problem never stops the start.
void register_at_start(shell::App& app, ServiceLookup lookup = {});

// Command bodies; each answers the call exactly once.
void shortcut_probe_command(shell::Invoke& call, const std::string& accelerator);
void shortcuts_apply_command(shell::Invoke& call);
void shortcut_failures_command(shell::Invoke& call);
void existing_store_file_command(shell::Invoke& call, const std::string& name);

}  // namespace varnex_lib::settings
