#pragma once
// Commands from the pages: the call (Invoke), its one-shot answer (Responder) and the answer
// channels that stream messages back to the calling page.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/json_reader.hpp"

namespace shell {

using json = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;
// A command's arguments: one JSON value, or the raw body when the page sent bytes.
using Payload = std::variant<json, Bytes>;

// A call's arguments as its body brings them: the payload, and the keys that objects of a JSON
// payload give twice (the later value holds; the readers of records refuse them).
struct IpcArgs {
    Payload payload;
    RepeatedKeys repeated_keys;
};

class App;

namespace detail {
struct ResponderState;
struct ChannelState;
struct PageState;
}  // namespace detail

// How a call was answered (for tests that answer into a callback instead of a page).
struct Answer {
    enum class Kind { Resolved, ResolvedBytes, Rejected };
    Kind kind = Kind::Rejected;
    json value;        // Resolved / Rejected
    Bytes bytes;       // ResolvedBytes
    std::string text;  // Resolved / Rejected as the page receives it, members in their order
};

// Answers one call exactly once, from any thread. Later answers are ignored; a responder that is
// destroyed without an answer rejects the call, so a page never waits forever.
class Responder {
  public:
    Responder() = default;
    explicit Responder(std::shared_ptr<detail::ResponderState> state);
    Responder(Responder&&) noexcept = default;
    Responder& operator=(Responder&&) noexcept;
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;
    ~Responder();

    void resolve(json value);
    void resolve_bytes(Bytes bytes);
    void reject(json value);
    // The same, keeping the value's members in the order they were built.
    void resolve_ordered(const nlohmann::ordered_json& value);
    void reject_ordered(const nlohmann::ordered_json& value);
    // The same with the value already written as JSON text (the caller's own, written by a JSON
    // writer): it goes to the page as it stands.
    void resolve_text(std::string_view value_json);
    void reject_text(std::string_view value_json);
    [[nodiscard]] bool answered() const;

  private:
    std::shared_ptr<detail::ResponderState> state_;
};

// A page's answer channel. send() is thread-safe; messages from one sender arrive in the order
// sent (each carries a sequence number that the page-side bridge orders by). Returns false when
// the page is gone.
class Channel {
  public:
    explicit Channel(std::shared_ptr<detail::ChannelState> state) : state_(std::move(state)) {}
    bool send(const json& message);
    // The same, keeping the message's members in the order they were built.
    bool send_ordered(const nlohmann::ordered_json& message);
    // The same with the message already written as JSON text (the caller's own, written by a JSON
    // writer): it is not parsed again but goes to the page as it stands, as data of the delivery.
    bool send_text(std::string_view message_json);
    // Calls `ended` once when the page's document that made the channel is gone (a new document,
    // its web process ended, its window closed), at once when it is gone already. Any thread; the
    // call comes on the main thread or on the caller's.
    void on_end(std::function<void()> ended);
    std::uint64_t id() const;

  private:
    std::shared_ptr<detail::ChannelState> state_;
};

class Invoke {
  public:
    // `channels`: the ids the page announced for this call (kChannelsHeader).
    Invoke(std::shared_ptr<App> app, std::string command, std::string window_label, Payload payload,
           Responder responder, std::weak_ptr<detail::PageState> page = {},
           std::vector<std::uint64_t> channels = {}, RepeatedKeys repeated_keys = {});

    const std::string& command() const { return command_; }
    // The window whose web view sent the call (never taken from the payload).
    const std::string& window_label() const { return window_label_; }
    const Payload& payload() const { return payload_; }
    // Null when the payload is bytes.
    const json* json_payload() const { return std::get_if<json>(&payload_); }
    // Which objects of the JSON payload repeat a key; it answers for values read in place.
    const RepeatedKeys& repeated_keys() const { return repeated_keys_; }
    App& app() const { return *app_; }
    [[nodiscard]] bool has_app() const { return app_ != nullptr; }
    Responder& responder() { return responder_; }

    void resolve(json value) { responder_.resolve(std::move(value)); }
    void resolve_bytes(Bytes bytes) { responder_.resolve_bytes(std::move(bytes)); }
    void reject(json value) { responder_.reject(std::move(value)); }
    void resolve_ordered(const nlohmann::ordered_json& value) { responder_.resolve_ordered(value); }
    void reject_ordered(const nlohmann::ordered_json& value) { responder_.reject_ordered(value); }
    void resolve_text(std::string_view value_json) { responder_.resolve_text(value_json); }
    void reject_text(std::string_view value_json) { responder_.reject_text(value_json); }

    // A channel argument: the reference that the calling page put into its arguments. Only a
    // channel that the page announced for this very call resolves, and only once; the error is the
    // shell's own text.
    [[nodiscard]] std::expected<std::shared_ptr<Channel>, std::string> channel(const json& ref) const;

  private:
    std::shared_ptr<App> app_;
    std::string command_;
    std::string window_label_;
    Payload payload_;
    RepeatedKeys repeated_keys_;
    Responder responder_;
    std::weak_ptr<detail::PageState> page_;
    // Held by the call, not the page: whatever answers the call (a refusal before any argument was
    // read included), its announced ids end with it and cannot pile up.
    mutable std::vector<std::uint64_t> channels_;
    std::function<void(std::uint64_t, const json&)> channel_sink_;
    std::optional<std::set<std::uint64_t>> test_channels_;
    friend Invoke make_test_invoke(std::string, std::string, IpcArgs, std::function<void(Answer)>,
                                   std::function<void(std::uint64_t, const json&)>, std::shared_ptr<App>,
                                   std::optional<std::set<std::uint64_t>>);
};

// A call as a page would make it, for tests: the answer goes to on_answer (exactly once), and the
// messages of its channels to on_channel (channel id, message). `app` may be null for commands
// that do not use it. `page_channels`: the channels the calling page made; without it, any.
Invoke make_test_invoke(std::string command, std::string window_label, Payload payload,
                        std::function<void(Answer)> on_answer,
                        std::function<void(std::uint64_t channel, const json& message)> on_channel = {},
                        std::shared_ptr<App> app = nullptr,
                        std::optional<std::set<std::uint64_t>> page_channels = std::nullopt);
// The same with the arguments as ipc_args reads them from a body.
Invoke make_test_invoke(std::string command, std::string window_label, IpcArgs args,
                        std::function<void(Answer)> on_answer,
                        std::function<void(std::uint64_t channel, const json& message)> on_channel = {},
                        std::shared_ptr<App> app = nullptr,
                        std::optional<std::set<std::uint64_t>> page_channels = std::nullopt);

// The form of a channel reference inside a page's arguments ("__CHANNEL__:7").
std::string channel_ref(std::uint64_t id);

// A page's bridge announces the channels of a call in the call's own request, with the header
// kChannelsHeader ("7" or "7,8"): a separate announcement would cost a round trip whose answer a
// busy page takes late. Only a channel announced with the call resolves, once; any other
// reference is refused with "channel __CHANNEL__:{} was not created by the calling page".
inline constexpr std::string_view kChannelsHeader = "Ipc-Channels";
// More channels than this in one call's header are refused: no command takes more than a few.
inline constexpr std::size_t kChannelsPerCallLimit = 16;

// The largest body a page may send with one call. A larger one is refused before it is parsed
// (and before it is read whole): parsing and copying it would hold up the main loop for seconds.
inline constexpr std::size_t kIpcBodyLimit = 32 * 1024 * 1024;

// Why a call's body was refused, as the page receives it: the HTTP status and the rejection text.
struct [[nodiscard]] IpcRefusal {
    int status;
    std::string text;
};

// The refusal of a body over kIpcBodyLimit (413).
IpcRefusal ipc_too_large(std::string_view command);

// The channel ids of a kChannelsHeader value: decimal numbers separated by commas (spaces around
// them allowed). Anything else, or more than kChannelsPerCallLimit ids, is refused (400).
[[nodiscard]] std::expected<std::vector<std::uint64_t>, IpcRefusal> ipc_channels_header(
    std::string_view command, std::string_view value);

// A call's body as its arguments: raw bytes as they came, anything else as JSON through the bounded
// reader (an empty body is an empty object).
[[nodiscard]] std::expected<IpcArgs, IpcRefusal> ipc_args(std::string_view command,
                                                          std::string_view content_type, Bytes body);

}  // namespace shell
