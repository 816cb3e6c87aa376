#pragma once
// Ending the program with a code, and restarting it (after an update): the page commands
// "process:exit" {code} and "process:restart". A restart ends the application (its exit work
// included) and starts the program again with the same arguments and the environment it was
// started with, from the file that the program path names now (an update may have replaced it).
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "shell/facility.hpp"

namespace shell::facilities {

// Entries "NAME=value" that the restarted program finds in its environment besides this process's
// own, in place of any of the same name: what the application took out of its environment at start
// and keeps for its own restart. Asked for when a restart begins.
using RestartEnvironment = std::function<std::vector<std::string>()>;

class ProcessFacility final : public Facility {
  public:
    explicit ProcessFacility(RestartEnvironment restart_environment = {});
    // Restarting `program` with `args` instead of this process's own file and arguments (tests).
    ProcessFacility(std::filesystem::path program, std::vector<std::string> args,
                    RestartEnvironment restart_environment = {});

    // Asks the application to end with the code.
    void exit(App& app, int code);

  private:
    // Checks that the program file can be started and starts the helper that waits for this
    // process to end; the reason in German when it cannot.
    [[nodiscard]] std::expected<void, std::string> begin_restart();

    std::filesystem::path program_;
    std::vector<std::string> args_;
    RestartEnvironment restart_environment_;
    bool restart_requested_ = false;
};

// Starts `program` with `args` once this process has ended, so the new instance does not meet the
// old one's single-instance lock. It gets this process's environment with the "NAME=value" entries
// of `environment` in place of any of the same name; they reach no other process and no command
// line. False when the helper process could not be started.
[[nodiscard]] bool start_after_exit(const std::filesystem::path& program,
                                    const std::vector<std::string>& args,
                                    const std::vector<std::string>& environment = {});

}  // namespace shell::facilities
