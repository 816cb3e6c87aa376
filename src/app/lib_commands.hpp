#pragma once
// The 20 commands as the dispatcher runs them: each takes its arguments in table order, then runs
// its body (in the module the command belongs to) and answers the call once.
#include <functional>
#include <string_view>

#include "shell/app.hpp"
#include "shell/ipc.hpp"

namespace varnex_lib::commands {

enum class Runs { Main, Task };

// Where the command of that name runs (Main for unknown names).
Runs runs_on(std::string_view name);

// "nur das Auswahlfenster, nicht '{}'"
std::string only_selection_window(std::string_view label);

void ai_ask(shell::Invoke& call);
void ai_cancel(shell::Invoke& call);
void ai_set_key(shell::Invoke& call);
void ai_delete_key(shell::Invoke& call);
void ai_key_source(shell::Invoke& call);
void capture_ask(shell::Invoke& call);
void capture_follow_up(shell::Invoke& call);
void selection_show(shell::Invoke& call);
void selection_image(shell::Invoke& call);
void selection_finish(shell::Invoke& call);
void shortcut_probe(shell::Invoke& call);
void shortcuts_apply(shell::Invoke& call);
void shortcut_failures(shell::Invoke& call);
void existing_store_file(shell::Invoke& call);
void overlay_set_bounds(shell::Invoke& call);
void overlay_force_topmost(shell::Invoke& call);
void overlay_take_foreground(shell::Invoke& call);
void overlay_restore_foreground(shell::Invoke& call);
void overlay_capture_affinity(shell::Invoke& call);
void display_session(shell::Invoke& call);

}  // namespace varnex_lib::commands
