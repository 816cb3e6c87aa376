#pragma once
// Ending the program with a code, and restarting it (after an update): the page commands
// "process:exit" {code} and "process:restart". A restart ends the application (its exit work
// included) and starts the program again with the same arguments, from the file that the program
// path names now (an update may have replaced it).
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "shell/facility.hpp"

namespace shell::facilities {

class ProcessFacility final : public Facility {
  public:
    ProcessFacility();
    // Restarting `program` with `args` instead of this process's own file and arguments (tests).
    ProcessFacility(std::filesystem::path program, std::vector<std::string> args);

    // Asks the application to end with the code.
    void exit(App& app, int code);

  private:
    // Checks that the program file can be started and starts the helper that waits for this
    // process to end; the reason in German when it cannot.
    [[nodiscard]] std::expected<void, std::string> begin_restart();

    std::filesystem::path program_;
    std::vector<std::string> args_;
    bool restart_requested_ = false;
};

// Starts `program` with `args` once this process has ended, so the new instance does not meet the
// old one's single-instance lock. False when the helper process could not be started.
[[nodiscard]] bool start_after_exit(const std::filesystem::path& program,
                                    const std::vector<std::string>& args);

}  // namespace shell::facilities
