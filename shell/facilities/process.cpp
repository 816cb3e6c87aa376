#include "shell/facilities/process.hpp"

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string_view>
#include <system_error>

#include "log/log.hpp"
#include "shell/app.hpp"
#include "shell/args.hpp"
#include "shell/facilities/single_instance.hpp"

namespace shell::facilities {
namespace {

constexpr std::string_view kTarget = "shell::process";

std::filesystem::path own_program() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    // A program file replaced while running reads as "… (deleted)"; the path itself names the new one.
    std::string s = p.string();
    constexpr std::string_view deleted = " (deleted)";
    if (s.ends_with(deleted)) s.resize(s.size() - deleted.size());
    return s;
}

std::string_view variable_name(std::string_view entry) {
    return entry.substr(0, entry.find('='));
}

}  // namespace

bool start_after_exit(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::vector<std::string>& environment) {
    // Everything the child needs is prepared before fork: after it, only async-signal-safe calls.
    std::string path = program.string();
    std::vector<std::string> owned = args.empty() ? std::vector<std::string>{path} : args;
    std::vector<char*> argv;
    for (auto& a : owned) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The added entries go only into the new program's own start, never into this process's
    // environment, which the web engine's processes are started with.
    std::vector<std::string> added = environment;
    std::vector<char*> envp;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view name = variable_name(*entry);
        if (std::ranges::none_of(added, [&](const std::string& a) { return variable_name(a) == name; }))
            envp.push_back(*entry);
    }
    for (auto& a : added) envp.push_back(a.data());
    envp.push_back(nullptr);
    pid_t parent = getpid();
    static constexpr char kExecFailed[] = "varnex: could not start the program again\n";
    pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        setsid();
        // Nothing of the old program may outlive it here: its lock, its socket, its display
        // connection (its windows would stay on screen) end with its own descriptors.
        if (close_range(3, ~0U, 0) != 0) {
            for (int fd = 3; fd < 65536; ++fd) close(fd);
        }
        // Reparented once the old program has ended; its lock and socket are gone with it.
        timespec pause{0, 20'000'000};
        for (int i = 0; i < 1500 && getppid() == parent; ++i) nanosleep(&pause, nullptr);
        execve(path.c_str(), argv.data(), envp.data());
        [[maybe_unused]] auto written = write(STDERR_FILENO, kExecFailed, sizeof kExecFailed - 1);
        _exit(127);
    }
    return true;
}

ProcessFacility::ProcessFacility(RestartEnvironment restart_environment)
    : ProcessFacility(own_program(), process_arguments(), std::move(restart_environment)) {}

ProcessFacility::ProcessFacility(std::filesystem::path program, std::vector<std::string> args,
                                 RestartEnvironment restart_environment)
    : Facility("process"),
      program_(std::move(program)),
      args_(std::move(args)),
      restart_environment_(std::move(restart_environment)) {
    add_command("exit", [this](Invoke&& call) {
        auto code = shell::arg<std::int32_t>(call, "code");
        if (!code) return call.reject(code.error());
        call.resolve(nullptr);
        exit(call.app(), *code);
    });
    add_command("restart", [this](Invoke&& call) {
        // The helper that starts the program again exists before the page hears "yes": a restart
        // that cannot happen is the page's to report (the update stays installed).
        auto started = begin_restart();
        if (!started) {
            varnex::log::error(kTarget, "restart refused: {}", started.error());
            return call.reject(started.error());
        }
        call.resolve(nullptr);
        if (call.has_app()) call.app().exit(0);
    });
}

std::expected<void, std::string> ProcessFacility::begin_restart() {
    if (restart_requested_) return {};
    if (program_.empty())
        return std::unexpected(std::string("Neustart nicht möglich: der Pfad des Programms ist unbekannt."));
    if (::access(program_.c_str(), X_OK) != 0) {
        return std::unexpected("Neustart nicht möglich: " + program_.string() +
                               " lässt sich nicht starten (" + std::strerror(errno) + ").");
    }
    const std::vector<std::string> environment =
        restart_environment_ ? restart_environment_() : std::vector<std::string>{};
    if (!start_after_exit(program_, args_, environment)) {
        return std::unexpected(
            std::string("Neustart nicht möglich: der Startprozess ließ sich nicht anlegen (") +
            std::strerror(errno) + ").");
    }
    restart_requested_ = true;
    return {};
}

void ProcessFacility::exit(App& app, int code) {
    app.exit(code);
}

}  // namespace shell::facilities
