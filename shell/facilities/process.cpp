#include "shell/facilities/process.hpp"

#include <sys/types.h>
#include <unistd.h>

#include <ctime>
#include <system_error>

#include "shell/app.hpp"
#include "shell/args.hpp"
#include "shell/facilities/log.hpp"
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

}  // namespace

bool start_after_exit(const std::filesystem::path& program, const std::vector<std::string>& args) {
    // Everything the child needs is prepared before fork: after it, only async-signal-safe calls.
    std::string path = program.string();
    std::vector<std::string> owned = args.empty() ? std::vector<std::string>{path} : args;
    std::vector<char*> argv;
    for (auto& a : owned) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t parent = getpid();
    pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        setsid();
        // Reparented once the old program has ended; its lock and socket are gone with it.
        timespec pause{0, 20'000'000};
        for (int i = 0; i < 1500 && getppid() == parent; ++i) nanosleep(&pause, nullptr);
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    return true;
}

ProcessFacility::ProcessFacility()
    : Facility("process"), program_(own_program()), args_(process_arguments()) {
    add_command("exit", [this](Invoke&& call) {
        auto code = shell::arg<std::int32_t>(call, "code");
        if (!code) return call.reject(code.error());
        call.resolve(nullptr);
        exit(call.app(), *code);
    });
    add_command("restart", [this](Invoke&& call) {
        call.resolve(nullptr);
        restart(call.app());
    });
}

void ProcessFacility::exit(App& app, int code) {
    app.exit(code);
}

void ProcessFacility::restart(App& app) {
    restart_requested_ = true;
    app.exit(0);
}

void ProcessFacility::on_exit(App& app, int code) {
    if (!restart_requested_) return;
    if (program_.empty() || !start_after_exit(program_, args_)) {
        log::error(kTarget, "could not start the program again");
    }
}

}  // namespace shell::facilities
