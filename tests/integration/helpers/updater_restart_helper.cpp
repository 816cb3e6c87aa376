// A stand-in for the program in the updater's restart test, built on the real single-instance
// guard and restart hand-over:
//   updater_restart_helper old <identifier> <program>
//       claims the instance, asks for <program> to be started after this process ends, lingers a
//       moment (a start during this time would meet the guard) and ends;
//   updater_restart_helper report <identifier> <file> <version>
//       claims the instance and writes "<version> first" or "<version> second" to <file>.
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "shell/facilities/process.hpp"
#include "shell/facilities/single_instance.hpp"

using shell::facilities::InstanceGuard;

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) return 2;
    const std::string mode = argv[1];
    auto guard = InstanceGuard::claim(argv[2], {}, {}, {});
    if (mode == "old" && argc == 4) {
        if (!guard || (*guard)->role() != InstanceGuard::Role::First) return 3;
        if (!shell::facilities::start_after_exit(argv[3], {argv[3]})) return 4;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return 0;
    }
    if (mode == "report" && argc == 5) {
        std::ofstream out(argv[3], std::ios::trunc);
        if (!guard) {
            out << argv[4] << " failed: " << guard.error() << "\n";
            return 5;
        }
        out << argv[4] << ((*guard)->role() == InstanceGuard::Role::First ? " first" : " second") << "\n";
        return 0;
    }
    return 2;
}
