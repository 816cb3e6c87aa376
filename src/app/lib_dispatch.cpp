// The dispatcher of the pages' 20 commands: exact name matching, the arguments in table order
// with their strict readers, main-thread or task execution, and one answer per call.
#include <array>
#include <string_view>

#include <fmt/format.h>

#include "shell/args.hpp"
#include "src/app/lib.hpp"
#include "src/app/lib_commands.hpp"

namespace varnex_lib {
namespace {

using commands::Runs;

struct Command {
    std::string_view name;
    Runs runs;
    void (*run)(shell::Invoke&);
};

constexpr std::array<Command, 20> kCommands{{
    {"ai_ask", Runs::Task, &commands::ai_ask},
    {"ai_cancel", Runs::Main, &commands::ai_cancel},
    {"ai_set_key", Runs::Task, &commands::ai_set_key},
    {"ai_delete_key", Runs::Task, &commands::ai_delete_key},
    {"ai_key_source", Runs::Task, &commands::ai_key_source},
    {"capture_ask", Runs::Task, &commands::capture_ask},
    {"capture_follow_up", Runs::Task, &commands::capture_follow_up},
    {"selection_show", Runs::Main, &commands::selection_show},
    {"selection_image", Runs::Task, &commands::selection_image},
    {"selection_finish", Runs::Main, &commands::selection_finish},
    {"shortcut_probe", Runs::Main, &commands::shortcut_probe},
    {"shortcuts_apply", Runs::Main, &commands::shortcuts_apply},
    {"shortcut_failures", Runs::Task, &commands::shortcut_failures},
    {"existing_store_file", Runs::Main, &commands::existing_store_file},
    {"overlay_set_bounds", Runs::Main, &commands::overlay_set_bounds},
    {"overlay_force_topmost", Runs::Main, &commands::overlay_force_topmost},
    {"overlay_take_foreground", Runs::Main, &commands::overlay_take_foreground},
    {"overlay_restore_foreground", Runs::Main, &commands::overlay_restore_foreground},
    {"overlay_capture_affinity", Runs::Main, &commands::overlay_capture_affinity},
    {"display_session", Runs::Main, &commands::display_session},
}};

const Command* find_command(std::string_view name) {
    for (const Command& c : kCommands) {
        if (c.name == name) return &c;
    }
    return nullptr;
}

}  // namespace

namespace commands {

Runs runs_on(std::string_view name) {
    const Command* c = find_command(name);
    return c ? c->runs : Runs::Main;
}

}  // namespace commands

bool dispatch_command(shell::Invoke&& call, const TaskRunner& run_task) {
    const Command* command = find_command(call.command());
    if (!command) return false;
    shell::Invoke owned = std::move(call);
    if (command->runs == Runs::Main) {
        command->run(owned);
        return true;
    }
    // The task owns the call: its arguments are read there, and it answers from there.
    run_task([call = std::move(owned), run = command->run]() mutable { run(call); });
    return true;
}

bool dispatch_command(shell::Invoke&& call) {
    // Without an application a task has nowhere to run: dropped, its call is rejected.
    if (!call.has_app()) return dispatch_command(std::move(call), [](shell::Task) {});
    const shell::App app = call.app();
    return dispatch_command(std::move(call), [&app](shell::Task task) { app.spawn(std::move(task)); });
}

}  // namespace varnex_lib
