#pragma once
// The life of the process: start-up (run), the setup hook, the main window, the second start and
// the dispatcher of the pages' commands.
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "shell/app.hpp"
#include "shell/ipc.hpp"
#include "shell/window.hpp"
#include "src/ai/http.hpp"

namespace varnex_lib {

// What only the test build of the program sets, from its environment, and passes to run().
struct TestBuildOptions {
    std::string http_client_failure;  // non-empty: building the AI's HTTP client fails with this text
    bool no_window_icon = false;      // the context comes without its default window icon
    // A test's update server (https on loopback), its minisign key, and the CA file that signed its
    // certificate; an empty endpoint keeps the build's own update settings.
    std::string updater_endpoint;
    std::string updater_pubkey;
    std::string updater_ca_file;
    // Non-empty: the package version the program runs as, so a test has a "newer release" to offer.
    std::string package_version;
    // Non-empty: a script every page runs at its start (the answer benchmark's probe).
    std::string page_script;
};

// The executable's entry: run().
[[noreturn]] void exe_main(const TestBuildOptions& options);

// The whole life of the process on its first thread; never returns. The program passes empty
// options.
[[noreturn]] void run(const TestBuildOptions& options);

// Tray icon and menu, the hidden windows "overlay" and "selection", then the shortcuts.
[[nodiscard]] std::expected<void, shell::Error> setup_app(shell::App& app);

// A close request of "main" hides it instead. A page whose web process ended: the overlay is
// hidden, an open selection ends, and a main page lost for good gives way to a notice. Everything
// else is left to the shell.
void on_window_event(shell::App& app, const shell::WindowEvent& event);
// Unminimize, show and focus "main"; failures are logged.
void show_main_window(shell::App& app);
// A second start of the program: its arguments and folder are ignored.
void on_second_instance(shell::App& app, std::vector<std::string> args, std::string cwd);

// Runs a task command off the dispatching thread.
using TaskRunner = std::function<void(shell::Task)>;

// The program's 20 commands. False (and the call left unanswered) for any other name. Task commands
// run on the call's application's async workers.
[[nodiscard]] bool dispatch_command(shell::Invoke&& call);
// The same with the task commands handed to `run_task`, for a caller that has no application.
[[nodiscard]] bool dispatch_command(shell::Invoke&& call, const TaskRunner& run_task);

// The settings the AI's one HTTP client is built with: the client's defaults.
ai::HttpClientConfig ai_client_config();

// The options of the two hidden windows.
shell::WindowOptions overlay_window_options();
shell::WindowOptions selection_window_options();

}  // namespace varnex_lib
