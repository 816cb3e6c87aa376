/*
 * Drives the rule of one running instance per identifier, with both sides of the exchange inside
 * one test process. A first claim listens on a Unix socket in the runtime folder; a later claim
 * sends its arguments, folder and activation there, and the callback of the first claim receives
 * them. Handover turns that callback into a future that tests can wait on with a time limit. Other
 * tests play one side by hand, with raw sockets or a lock taken through flock, to reach states
 * that two well-behaved claims do not produce. The fixture moves XDG_RUNTIME_DIR, so claims stay
 * apart from the user's real instance.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "shell/app_impl.hpp"
#include "shell/facilities/service_facilities.hpp"
#include "shell/facilities/single_instance.hpp"

namespace {

using shell::facilities::InstanceGuard;

class SingleInstance : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of each other's lock
        // and socket files.
        dir_ = std::filesystem::temp_directory_path() / ("varnex-si-" + std::to_string(getpid()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        // The folder has to be private: once others may enter it, user_runtime_dir passes over it
        // for the state folder, as the fallback test below shows, and the paths built from dir_
        // would miss the socket.
        std::filesystem::permissions(dir_, std::filesystem::perms::owner_all);
        // The old value is copied into a string because setenv may invalidate the pointer getenv
        // returned.
        old_ = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
        setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    }
    void TearDown() override {
        setenv("XDG_RUNTIME_DIR", old_.c_str(), 1);
        std::filesystem::remove_all(dir_);
    }
    std::filesystem::path dir_;
    std::string old_;
};

// Catches one hand-over. The callback captures this, so a Handover must outlive the guard that
// holds the callback; the tests declare it before the guard, which makes it the later one to be
// destroyed. A second delivery would throw, since a promise takes its value once.
struct Handover {
    std::promise<std::pair<std::vector<std::string>, std::string>> got;
    shell::facilities::Activation activation;
    shell::facilities::SecondInstanceCallback callback() {
        return [this](std::vector<std::string> args, std::string cwd, shell::facilities::Activation handed) {
            // Stored before the promise is fulfilled, so a test that has waited on the future can
            // read activation without a lock.
            activation = std::move(handed);
            got.set_value({std::move(args), cwd});
        };
    }
};

// Runs the posted function at once on whichever thread posts it. The tests have no main loop, so a
// queued function would never run and the future would time out.
shell::facilities::PostToMain run_now() {
    return [](std::function<void()> fn) { fn(); };
}

sockaddr_un address_of(const std::filesystem::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The added one copies the terminating null. The path must fit into sun_path with it, which is
    // why the test folder's name is kept short.
    std::memcpy(addr.sun_path, path.c_str(), path.native().size() + 1);
    return addr;
}

// A connection to the guard's socket that sends `data` and then stays open without a word.
int quiet_connection(const std::filesystem::path& socket, std::string_view data) {
    // Non-blocking, so that a full backlog makes connect fail at once instead of waiting; the
    // caller gets -1 and tries again later.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_un addr = address_of(socket);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        close(fd);
        return -1;
    }
    // MSG_NOSIGNAL turns a peer that has already closed into an error result rather than a SIGPIPE
    // that would end the test run. The result is dropped on purpose, and the negation keeps the
    // compiler from warning about that.
    if (!data.empty()) (void)!send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    return fd;
}

TEST_F(SingleInstance, SecondStartHandsArgumentsAndFolderToTheFirst) {
    // A socket file left behind by a crashed run does not stop the next first start.
    std::ofstream(dir_ / "app.test.sock") << "stale";
    Handover handover;
    // The guard stays in scope to the end of the test, because the second claim needs a live
    // listener to hand over to.
    auto first = InstanceGuard::claim("app.test", {"varnex"}, handover.callback(), run_now());
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ((*first)->role(), InstanceGuard::Role::First);

    // With the time and startup id of its start, which let the first take the foreground.
    const shell::facilities::Activation start{.user_time = 4'000'000'000u, .startup_id = "launcher-1_TIME7"};
    // The last argument supplies the activation of this start. Its time is above 2147483647, so a
    // path through a signed 32-bit number would change it, and the non-ASCII argument shows that
    // UTF-8 survives the message.
    auto second =
        InstanceGuard::claim("app.test", {"varnex", "--x", "ü"}, {}, run_now(), [&] { return start; });
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ((*second)->role(), InstanceGuard::Role::Second);

    auto future = handover.got.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    auto [args, cwd] = future.get();
    EXPECT_EQ(args, (std::vector<std::string>{"varnex", "--x", "ü"}));
    // Both claims run in this process, so the folder sent is the test's own current folder.
    EXPECT_EQ(cwd, std::filesystem::current_path().string());
    EXPECT_EQ(handover.activation, start);
    // Only the owner may reach the socket.
    EXPECT_EQ(
        std::filesystem::status(dir_ / "app.test.sock").permissions() & std::filesystem::perms::others_all,
        std::filesystem::perms::none);
}

TEST(SingleInstanceActivation, OnlyATimeAndAStartupIdOfTheHandedOverFormAreTaken) {
    using shell::facilities::Activation;
    // Exactly the permitted length. The case that appends one more character shows that a longer
    // id is dropped whole, not cut.
    const std::string longest(shell::facilities::kMaxStartupId, 'a');
    struct Case {
        std::string json;
        Activation expected;
    };
    // The two fields are judged separately: 4294967295 is the largest 32-bit time and is kept,
    // while 4294967296 becomes 0 and the id "x" beside it survives. In the same way a bad id
    // leaves the time 7 in place. Wrong types, and an activation or message that is no object,
    // give the empty Activation.
    const Case cases[] = {
        {R"({"activation":{"userTime":4294967295,"startupId":"kde-1_TIME9"}})", {4294967295u, "kde-1_TIME9"}},
        {R"({"activation":{"startupId":")" + longest + R"("}})", {0, longest}},
        {R"({"activation":{"startupId":")" + longest + R"(a"}})", {}},
        {R"({"activation":{"userTime":7,"startupId":"a\nb"}})", {7, ""}},
        {R"({"activation":{"userTime":7,"startupId":"caf\u00e9"}})", {7, ""}},
        {R"({"activation":{"userTime":4294967296,"startupId":"x"}})", {0, "x"}},
        {R"({"activation":{"userTime":-1}})", {}},
        {R"({"activation":{"userTime":1.5}})", {}},
        {R"({"activation":{"userTime":"12","startupId":12}})", {}},
        {R"({"activation":[1,"x"]})", {}},
        {R"({"args":[]})", {}},
        {R"([1])", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shell::facilities::read_activation(nlohmann::json::parse(c.json)), c.expected) << c.json;
    }
}

TEST_F(SingleInstance, MalformedMessagesAreIgnoredAndTheGuardKeepsServing) {
    Handover handover;
    auto first = InstanceGuard::claim("app.test", {}, handover.callback(), run_now());
    ASSERT_TRUE(first);
    // Four kinds of junk: text that does not parse, JSON with a wrong type for args, 2 MiB of
    // filler, and 200000 nested arrays, which would exhaust the stack of a parser or destructor
    // that recurses per level.
    for (std::string junk :
         {std::string("not json"), std::string("{\"args\":1,\"cwd\":\"/\"}"), std::string(2 << 20, 'x'),
          "{\"args\":[\"deep\"," + std::string(200'000, '[') + std::string(200'000, ']') +
              "],\"cwd\":\"/\"}"}) {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::string path = (dir_ / "app.test.sock").string();
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
        (void)!send(fd, junk.data(), junk.size(), MSG_NOSIGNAL);
        // Ends the message, so the guard sees end of input while this side can still read.
        shutdown(fd, SHUT_WR);
        char c;
        // Reads until the guard closes or the connection fails, so one message is dealt with
        // before the next is sent.
        while (read(fd, &c, 1) > 0) {
        }
        close(fd);
    }
    // The promise holds the first delivery only. Finding "again" in it therefore also proves that
    // none of the junk reached the callback.
    auto second = InstanceGuard::claim("app.test", {"again"}, {}, run_now());
    ASSERT_TRUE(second) << second.error();
    auto future = handover.got.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    EXPECT_EQ(future.get().first, std::vector<std::string>{"again"});
}

TEST_F(SingleInstance, ASecondStartIsDecidedWhileManyConnectionsAreHeldOpen) {
    Handover handover;
    auto first = InstanceGuard::claim("app.test", {}, handover.callback(), run_now());
    ASSERT_TRUE(first) << first.error();
    // Silent ones, and ones that began a message and never finished it.
    std::vector<int> held;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // A failed connect does not count and is retried after a millisecond, which gives the guard
    // time to accept. The five seconds bound the loop if it stops accepting before 200 are held.
    while (held.size() < 200 && std::chrono::steady_clock::now() < until) {
        // Even counts send nothing and odd counts send an unfinished message, so connection 0 is
        // silent and connection 1 stops inside its args.
        int fd = quiet_connection(dir_ / "app.test.sock", held.size() % 2 ? "{\"args\":[" : "");
        if (fd >= 0) {
            held.push_back(fd);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // Runs on its own thread so that a claim that hangs shows up as a failed wait.
    auto second = std::async(std::launch::async,
                             [] { return InstanceGuard::claim("app.test", {"through"}, {}, run_now()); });
    // Only a guard against hanging: the hand-over itself is bounded well below this.
    ASSERT_EQ(second.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto claimed = second.get();
    ASSERT_TRUE(claimed) << claimed.error();
    EXPECT_EQ((*claimed)->role(), InstanceGuard::Role::Second) << (*claimed)->reason();
    auto future = handover.got.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    EXPECT_EQ(future.get().first, std::vector<std::string>{"through"});
    for (int fd : held) close(fd);
}

TEST_F(SingleInstance, ALiveHolderThatDoesNotAnswerEndsTheSecondStart) {
    struct Case {
        const char* name;
        std::function<int(const std::filesystem::path&)> socket;  // an fd to close afterwards, or -1
    };
    // In each case the lock says an instance lives, but no answer can come: connecting fails in
    // the first and last, and in the middle one the kernel queues the connection that nobody
    // accepts.
    const Case cases[] = {
        {"no socket yet", [](const std::filesystem::path&) { return -1; }},
        {"a socket nobody accepts on",
         [](const std::filesystem::path& path) {
             int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un addr = address_of(path);
             EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
             EXPECT_EQ(listen(fd, 1), 0);
             return fd;
         }},
        {"a file where the socket belongs",
         [](const std::filesystem::path& path) {
             std::ofstream(path) << "stale";
             return -1;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case left, since bind fails on a path that already exists.
        std::filesystem::remove(dir_ / "app.test.sock");
        // Another open of the lock file is another holder, as a running instance would be.
        int lock = open((dir_ / "app.test.lock").c_str(), O_RDWR | O_CREAT, 0600);
        ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);
        // The holder's process id as text, which the guard reads back for its reason.
        ASSERT_EQ(pwrite(lock, "4242\n", 5, 0), 5);
        int socket = c.socket(dir_ / "app.test.sock");

        auto claimed = InstanceGuard::claim("app.test", {"again"}, {}, run_now());
        ASSERT_TRUE(claimed) << claimed.error();
        EXPECT_EQ((*claimed)->role(), InstanceGuard::Role::Unanswered);
        EXPECT_NE((*claimed)->reason().find("(process 4242)"), std::string::npos) << (*claimed)->reason();
        claimed->reset();
        if (socket >= 0) close(socket);
        // Closing the only descriptor of this open releases the flock, so the next case can take
        // it again.
        close(lock);
    }
    // Once the holder is gone, the next start is the first.
    std::filesystem::remove(dir_ / "app.test.sock");
    auto claimed = InstanceGuard::claim("app.test", {}, {}, run_now());
    ASSERT_TRUE(claimed) << claimed.error();
    EXPECT_EQ((*claimed)->role(), InstanceGuard::Role::First);
}

// The program's start beside a live instance that does not answer: it ends with 0 before anything
// else is set up, and its log says why.
TEST_F(SingleInstance, AStartBesideASilentInstanceEndsWithZeroAndSaysWhy) {
    // This style starts the test program anew for the child, so SetUp runs there as well and the
    // child locks a folder named after its own process id.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The exit codes tell the outcomes apart: 2 when the lock could not be prepared, 3 when
    // on_build returned and the start went on, and 0 when on_build itself ended the process.
    EXPECT_EXIT(
        {
            int lock = open((dir_ / "app.test.lock").c_str(), O_RDWR | O_CREAT, 0600);
            if (flock(lock, LOCK_EX | LOCK_NB) != 0 || pwrite(lock, "4242\n", 5, 0) != 5) std::_Exit(2);
            auto impl = std::make_shared<shell::detail::AppImpl>();
            impl->context.config.identifier = "app.test";
            shell::App app(impl);
            shell::facilities::SingleInstanceFacility facility(nullptr);
            dup2(STDERR_FILENO, STDOUT_FILENO);  // the log's records, where the death test reads
            (void)facility.on_build(app);
            std::fprintf(stderr, "the start went on\n");
            std::_Exit(3);
        },
        testing::ExitedWithCode(0),
        "another instance is running; this start ends: the instance \\(process 4242\\) holding .*"
        "did not take this start over");
}

// Without a usable runtime folder the guard lives in the user's state folder, which no other
// user can make first; one that is not private there is refused, never used.
TEST_F(SingleInstance, FallbackFolderIsTheUsersOwn) {
    const auto state = dir_ / "home-state";
    const char* old_state = std::getenv("XDG_STATE_HOME");
    const std::string saved = old_state ? old_state : "";
    setenv("XDG_STATE_HOME", state.c_str(), 1);
    std::filesystem::permissions(dir_, std::filesystem::perms::all);  // others may enter it now

    auto dir = shell::facilities::user_runtime_dir();
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_EQ(*dir, state / "varnex-runtime");
    EXPECT_EQ(std::filesystem::status(*dir).permissions(), std::filesystem::perms::owner_all);

    // Opens the fallback folder to everyone. The lookup must then report an error rather than
    // tighten the permissions, because others could already have placed files inside.
    std::filesystem::permissions(*dir, std::filesystem::perms::all);
    auto refused = shell::facilities::user_runtime_dir();
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("is not a private folder of this user"), std::string::npos)
        << refused.error();
    // With no private folder left the claim fails outright, instead of taking the role of a first
    // instance without protection.
    auto claimed = InstanceGuard::claim("app.test", {}, {}, run_now());
    EXPECT_FALSE(claimed);

    // A variable that was unset is removed again, since an empty value is not the same as none.
    if (old_state) {
        setenv("XDG_STATE_HOME", saved.c_str(), 1);
    } else {
        unsetenv("XDG_STATE_HOME");
    }
}

}  // namespace
