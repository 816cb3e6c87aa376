#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "shell/facilities/process.hpp"
#include "shell/ipc.hpp"

namespace {

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// The restarted program must not meet the old one: it starts only once the old process is gone,
// and none of the old process's descriptors (lock, socket, display connection) live on in it.
TEST(Process, StartAfterExitWaitsForTheOldProcess) {
    auto dir = std::filesystem::temp_directory_path() / ("varnex-process-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    auto started = dir / "started";
    auto ended = dir / "ended";
    pid_t child = fork();
    ASSERT_GE(child, 0);
    auto inherited = dir / "inherited";
    if (child == 0) {
        int held = open("/dev/null", O_RDONLY);  // inheritable, like a descriptor without close-on-exec
        if (held < 0 || dup2(held, 42) < 0) _exit(2);
        // The stamp appears whole, by a rename: the file that a redirection creates exists before
        // anything is written into it.
        bool ok = shell::facilities::start_after_exit(
            "/bin/sh",
            {"sh", "-c",
             "[ -e /proc/$$/fd/42 ] && touch " + inherited.string() + "; date +%s%N > " + started.string() +
                 ".part && mv " + started.string() + ".part " + started.string(),
             "restarted"});
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::ofstream(ended) << now_ns();
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    // The helper looks for the old process's end every 20 ms; on a machine busy with other tests it
    // may take far longer to be run at all.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!std::filesystem::exists(started) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::int64_t start_time = 0, end_time = 0;
    std::ifstream(started) >> start_time;
    std::ifstream(ended) >> end_time;
    ASSERT_GT(start_time, 0) << "the program was not started again";
    EXPECT_GT(start_time, end_time);
    EXPECT_FALSE(std::filesystem::exists(inherited))
        << "the restarted program holds a descriptor of the old one";
    std::filesystem::remove_all(dir);
}

// The restarted program gets the entries it is handed in place of this process's own of the same
// name and the rest of the environment as it is. The entries never enter this process's own
// environment, with which the web engine's processes are started.
TEST(Process, StartAfterExitHandsTheProgramItsEnvironment) {
    auto dir = std::filesystem::temp_directory_path() / ("varnex-process-env-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    auto written = dir / "environment";
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv("PROCESS_TEST_KEPT", "kept", 1);
        setenv("PROCESS_TEST_REPLACED", "old", 1);
        unsetenv("PROCESS_TEST_ADDED");
        bool ok = shell::facilities::start_after_exit(
            "/bin/sh",
            {"sh", "-c",
             "env > " + written.string() + ".part && mv " + written.string() + ".part " + written.string()},
            {"PROCESS_TEST_REPLACED=new", "PROCESS_TEST_ADDED=a=b c"});
        const char* replaced = std::getenv("PROCESS_TEST_REPLACED");
        bool own_unchanged =
            std::getenv("PROCESS_TEST_ADDED") == nullptr && replaced && std::string(replaced) == "old";
        _exit(!ok ? 1 : own_unchanged ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_EQ(WEXITSTATUS(status), 0)
        << "1: nothing started, 3: the entries changed this process's environment";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!std::filesystem::exists(written) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(std::filesystem::exists(written)) << "the program was not started again";
    std::multiset<std::string> seen;
    std::ifstream in(written);
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("PROCESS_TEST_")) seen.insert(line);
    EXPECT_EQ(seen, (std::multiset<std::string>{"PROCESS_TEST_ADDED=a=b c", "PROCESS_TEST_KEPT=kept",
                                                "PROCESS_TEST_REPLACED=new"}));
    std::filesystem::remove_all(dir);
}

// A restart that cannot start the program again is refused before the application ends, so the
// page can say that the update is installed and a restart is needed.
TEST(Process, RestartThatCannotStartIsRefused) {
    auto dir = std::filesystem::temp_directory_path() / ("varnex-restart-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    auto plain = dir / "not-executable";
    std::ofstream(plain) << "#!/bin/sh\n";
    ::chmod(plain.c_str(), 0644);
    struct Case {
        std::filesystem::path program;
        const char* reason;
    } cases[] = {
        {{}, "unbekannt"},
        {dir / "missing", "No such file or directory"},
        {plain, "Permission denied"},
    };
    for (const auto& c : cases) {
        shell::facilities::ProcessFacility facility(c.program, {c.program.string()});
        std::optional<shell::Answer> answer;
        facility.commands().at("restart")(
            shell::make_test_invoke("process:restart", "main", shell::json::object(),
                                    [&](shell::Answer a) { answer = std::move(a); }));
        ASSERT_TRUE(answer) << c.program;
        EXPECT_EQ(answer->kind, shell::Answer::Kind::Rejected) << c.program;
        auto text = answer->value.get<std::string>();
        EXPECT_TRUE(text.starts_with("Neustart nicht möglich: ")) << text;
        EXPECT_NE(text.find(c.reason), std::string::npos) << text;
    }
    std::filesystem::remove_all(dir);
}
