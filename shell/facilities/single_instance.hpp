#pragma once
// One running instance per user: the first start holds a lock and listens on a Unix socket in the
// user's runtime folder; a later start hands its arguments and working folder over that socket and
// ends. Peers of another user are refused on both sides (SO_PEERCRED).
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace shell::facilities {

// What a later start hands over so that the running instance may take the foreground for it: the
// window system's time of the start (0: none) and the startup id its launcher gave it (empty:
// none).
struct Activation {
    std::uint32_t user_time = 0;
    std::string startup_id;
    friend bool operator==(const Activation&, const Activation&) = default;
};

// A handed-over startup id is at most this long and printable ASCII; another is not taken.
inline constexpr std::size_t kMaxStartupId = 512;

using SecondInstanceCallback =
    std::function<void(std::vector<std::string> args, std::string cwd, Activation activation)>;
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
    // has already handed `args`, the working folder and `activation` over when this returns
    // (`activation` is only asked for then); the whole hand-over
    // takes at most a few seconds, however busy or flooded the first instance is. An error means
    // that no guard could be set up (no runtime folder, lock or socket), not that another
    // instance runs.
    [[nodiscard]] static std::expected<std::unique_ptr<InstanceGuard>, std::string> claim(
        const std::string& identifier, const std::vector<std::string>& args, SecondInstanceCallback callback,
        PostToMain post, const std::function<Activation()>& activation = {});
    ~InstanceGuard();
    Role role() const;
    // For Role::Unanswered: why the hand-over failed.
    const std::string& reason() const;

    struct Impl;

  private:
    explicit InstanceGuard(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The activation of a second start as it was handed over: a "userTime" that is no 32-bit unsigned
// number, or a "startupId" that is too long or not printable ASCII, leaves that part out.
Activation read_activation(const nlohmann::json& message);

// The arguments of this process, from /proc/self/cmdline.
std::vector<std::string> process_arguments();

}  // namespace shell::facilities
