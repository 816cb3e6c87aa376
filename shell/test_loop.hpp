#pragma once
// For tests that drive the real toolkit (key grabs, window events) without including it: start it
// on the harness's display and turn its main loop by hand on the test's thread.
#include <chrono>
#include <functional>

namespace shell::test_loop {

// Opens the toolkit on $DISPLAY; false when no display can be reached.
bool init_toolkit();

// Handles pending events, without blocking, until `done` says so.
void run_until(const std::function<bool()>& done);

// Handles the events that arrive during `duration`, checking every few milliseconds.
void run_for(std::chrono::milliseconds duration);

}  // namespace shell::test_loop
