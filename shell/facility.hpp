#pragma once
// The base of the shell's facilities (single instance, log, store, ...). A facility has a name,
// page commands "<name>:<command>" checked against the window grants before they run, and hooks
// on the life of the application.
#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "shell/error.hpp"
#include "shell/ipc.hpp"
#include "shell/window.hpp"

namespace shell {

class App;

class Facility {
  public:
    // Runs on the main thread after the permission check; answers through the call's responder
    // (or moves the call to a task and answers there).
    using Command = std::function<void(Invoke&&)>;

    explicit Facility(std::string name) : name_(std::move(name)) {}
    virtual ~Facility() = default;
    Facility(const Facility&) = delete;
    Facility& operator=(const Facility&) = delete;

    const std::string& name() const { return name_; }
    // Command name without the facility prefix -> handler.
    const std::map<std::string, Command, std::less<>>& commands() const { return commands_; }

    // During Builder::build, in registration order, on the main thread before the loop runs. An
    // error stops the build.
    [[nodiscard]] virtual std::expected<void, Error> on_build(App& app) { return {}; }
    // When the event loop is ready, before the configured windows and the setup hook.
    virtual void on_ready(App& app) {}
    // After a window was created (configured, or through App::create_window), before it is shown.
    virtual void on_window_created(App& app, Window& window) {}
    // Every window event, before the program's window-event listeners.
    virtual void on_window_event(App& app, const WindowEvent& event) {}
    // When the application is about to exit, windows still alive, on the main thread.
    virtual void on_exit(App& app, int code) {}

  protected:
    void add_command(std::string command, Command handler) {
        commands_.insert_or_assign(std::move(command), std::move(handler));
    }

  private:
    std::string name_;
    std::map<std::string, Command, std::less<>> commands_;
};

}  // namespace shell
