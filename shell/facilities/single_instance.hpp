#pragma once
// One running instance per user: the first start holds a lock and listens on a Unix socket in the
// user's runtime folder; a later start hands its arguments and working folder over that socket and
// ends. Peers of another user are refused on both sides (SO_PEERCRED).
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace shell::facilities {

using SecondInstanceCallback = std::function<void(std::vector<std::string> args, std::string cwd)>;
// Queues work for the main loop.
using PostToMain = std::function<void(std::function<void()>)>;

// $XDG_RUNTIME_DIR when it is a private folder of this user, otherwise the private folder
// "varnex-runtime" in the user's state folder ($XDG_STATE_HOME, else ~/.local/state), created with
// mode 0700; an error when that folder is not private to this user.
[[nodiscard]] std::expected<std::filesystem::path, std::string> user_runtime_dir();

class InstanceGuard {
  public:
    // Second: this start has been handed over. Unanswered: another live process holds the
    // instance but did not take the hand-over in time; this start must not run as a second
    // instance either (reason() says why).
    enum class Role { First, Second, Unanswered };

    // Claims the instance named `identifier`. As the first instance the guard listens until it is
    // destroyed and hands each later start to `callback` through `post`. As a second instance it
    // has already handed `args` and the working folder over when this returns; the whole hand-over
    // takes at most a few seconds, however busy or flooded the first instance is. An error means
    // that no guard could be set up (no runtime folder, lock or socket), not that another
    // instance runs.
    [[nodiscard]] static std::expected<std::unique_ptr<InstanceGuard>, std::string> claim(
        const std::string& identifier, const std::vector<std::string>& args, SecondInstanceCallback callback,
        PostToMain post);
    ~InstanceGuard();
    Role role() const;
    // For Role::Unanswered: why the hand-over failed.
    const std::string& reason() const;

    struct Impl;

  private:
    explicit InstanceGuard(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The arguments of this process, from /proc/self/cmdline.
std::vector<std::string> process_arguments();

}  // namespace shell::facilities
