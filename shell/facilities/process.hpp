#pragma once
// Ending the program with a code, and restarting it (after an update): the page commands
// "process:exit" {code} and "process:restart".
#include <filesystem>
#include <string>
#include <vector>

#include "shell/facility.hpp"

namespace shell::facilities {

class ProcessFacility final : public Facility {
  public:
    ProcessFacility();

    // Asks the application to end with the code.
    void exit(App& app, int code);
    // Ends the application (its exit work included) and starts the program again with the same
    // arguments, from the file that the program path names now (an update may have replaced it).
    void restart(App& app);

    void on_exit(App& app, int code) override;

  private:
    std::filesystem::path program_;
    std::vector<std::string> args_;
    bool restart_requested_ = false;
};

// Starts `program` with `args` once this process has ended, so the new instance does not meet the
// old one's single-instance lock. False when the helper process could not be started.
bool start_after_exit(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace shell::facilities
