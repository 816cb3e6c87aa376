// After an install, the restart must start the new program file, and only once the old instance has
// let go of the single-instance guard: otherwise the new start would just hand over to the old one
// and end. The "program" is a script that runs a helper built on the real guard.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "shell/facilities/updater_client.hpp"
#include "tests/support/updater_fixtures.hpp"
#include "tests/support/updater_https_server.hpp"

extern char** environ;

namespace {

using varnex_test::TempDir;

const std::filesystem::path kHelper = std::filesystem::path(VARNEX_BINARY_DIR) / "updater_restart_helper";

// Runs the helper with XDG_RUNTIME_DIR pointing at `runtime`, so the guard is this test's alone.
int run_helper(const std::vector<std::string>& args, const std::filesystem::path& runtime) {
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
        if (!std::string_view(*e).starts_with("XDG_RUNTIME_DIR=")) env_text.emplace_back(*e);
    }
    env_text.push_back("XDG_RUNTIME_DIR=" + runtime.string());
    std::vector<std::string> argv_text{kHelper.string()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    auto pointers = [](std::vector<std::string>& texts) {
        std::vector<char*> out;
        for (auto& t : texts) out.push_back(t.data());
        out.push_back(nullptr);
        return out;
    };
    auto argv = pointers(argv_text);
    auto envp = pointers(env_text);
    pid_t pid = 0;
    if (posix_spawn(&pid, kHelper.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string wait_for_text(const std::filesystem::path& file) {
    for (int i = 0; i < 300; ++i) {
        if (std::filesystem::exists(file)) {
            auto text = varnex_test::read_text(file);
            if (text.ends_with('\n')) return text;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "(nothing after 15 s)";
}

TEST(UpdaterRestart, NewVersionStartsAsTheFirstInstance) {
    ASSERT_TRUE(std::filesystem::exists(kHelper)) << kHelper;
    TempDir scratch;
    auto runtime = scratch / "run";
    std::filesystem::create_directory(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    auto installed = scratch / "installed";
    std::filesystem::create_directory(installed);
    auto program = installed / "varnex";
    auto report = scratch / "report";
    const std::string identifier = "varnex-restart-test";
    auto script = [&](const char* version) {
        return "#!/bin/sh\nexec '" + kHelper.string() + "' report " + identifier + " '" + report.string() +
               "' " + version + "\n";
    };
    varnex_test::write_text(program, script("0.1.4"));
    ASSERT_EQ(::chmod(program.c_str(), 0755), 0);

    // Install 0.2.0 the way the page does it: signed, over HTTPS.
    auto certificate = varnex_test::TestCertificate::make(scratch.path());
    varnex_test::HttpsServer server(certificate);
    varnex_test::MinisignKey signer(scratch.path(), "signer");
    varnex_test::write_text(scratch / "artefact", script("0.2.0"));
    nlohmann::json manifest = {
        {"version", "0.2.0"},
        {"platforms",
         {{"linux-x86_64",
           {{"url", server.url("/varnex")},
            {"signature",
             varnex_test::base64(signer.sign(scratch / "artefact", false, "varnex 0.2.0 linux-x86_64"))}}}}}};
    server.serve("/latest.json", {200, manifest.dump()});
    server.serve("/varnex", {200, script("0.2.0")});
    shell::updater::UpdaterOptions options;
    options.program_name = "varnex";
    options.ca_file = certificate.certificate.string();
    options.install_target = program;
    shell::updater::Updater updater({{server.url("/latest.json")}, signer.public_base64()},
                                    shell::updater::parse_release_version("0.1.4").value(), options);
    auto found = updater.check(std::chrono::milliseconds(5000));
    ASSERT_TRUE(found && found->has_value());
    ASSERT_TRUE(updater.download_and_install(**found, {}));

    // The old instance holds the guard, asks for the restart and ends.
    ASSERT_EQ(run_helper({"old", identifier, program.string()}, runtime), 0);
    EXPECT_EQ(wait_for_text(report), "0.2.0 first\n");
}

}  // namespace
