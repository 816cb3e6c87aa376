/*
 * Carries command calls from a page to their handlers, and answers and channel messages back. The
 * header and body readers turn a request into channel ids and a payload, an Invoke hands these to
 * the handler with a Responder, and every answer ends in one function that lets only the first
 * through. Channel messages are numbered under the channel's lock and queued with the app until
 * the page closes or its document ends. Test calls take the same route with callbacks in place of
 * the page and the app.
 */
#include "shell/ipc.hpp"

#include <algorithm>
#include <charconv>

#include <spdlog/spdlog.h>

#include "shell/app_impl.hpp"
#include "shell/args.hpp"
#include "shell/json_reader.hpp"

namespace shell {

namespace {

// Marks a plain JSON string as a reference to a channel: "__CHANNEL__:7" stands for channel 7.
constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

std::string foreign_channel(std::uint64_t id) {
    return fmt::format("channel {}{} was not created by the calling page", kChannelPrefix, id);
}

// By default the library throws on bytes that are not UTF-8; the replace handler writes U+FFFD for
// them. The indent of -1 keeps the text on one line.
template <class Json>
std::string dump(const Json& value) {
    // Texts may carry bytes that are not UTF-8 (system error texts); they must not stop the answer.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Hands one answer to the page (or the test's callback) exactly once.
void deliver(const std::shared_ptr<detail::ResponderState>& state, int status, std::string ctype,
             Bytes body) {
    // exchange tests and sets the flag in one step, so of two threads answering at once only one
    // goes on. A separate test and set could let both through.
    if (!state || state->answered.exchange(true)) return;
    if (state->finish) state->finish(status, std::move(ctype), std::move(body));
}

// A JSON answer; a call already answered is not written out again.
template <class Json>
void deliver_json(const std::shared_ptr<detail::ResponderState>& state, bool rejected, const Json& value) {
    // This test only saves the work of writing the JSON; the exchange in `deliver` is what
    // decides.
    if (!state || state->answered) return;
    std::string text = dump(value);
    deliver(state, rejected ? 400 : 200, "application/json", Bytes(text.begin(), text.end()));
}

}  // namespace

namespace detail {

// Only weak references are kept, so the page does not keep a channel alive. Expired ones are
// dropped on each call, so the list does not grow with every channel a long-lived document has
// ever used.
void PageState::adopt_channel(const std::shared_ptr<ChannelState>& channel) {
    std::lock_guard lock(channels_mutex);
    std::erase_if(open_channels, [](const std::weak_ptr<ChannelState>& open) { return open.expired(); });
    open_channels.push_back(channel);
}

void PageState::end_document() {
    clear_listeners();
    delivering = false;
    ++document;
    std::vector<std::weak_ptr<ChannelState>> ending;
    {
        // The list is taken out under the lock and walked without it, so `channels_mutex` is free
        // while the callbacks run.
        std::lock_guard lock(channels_mutex);
        ending.swap(open_channels);
    }
    for (const auto& weak : ending) {
        // A channel that nobody holds any more is gone together with its callbacks.
        auto channel = weak.lock();
        if (!channel) continue;
        std::vector<std::function<void()>> calls;
        {
            std::lock_guard lock(channel->mutex);
            // The flag and the list change under one lock. A callback given to `Channel::on_end`
            // is therefore either in the list taken here or finds `ended` set and runs at once;
            // none is lost or run twice.
            channel->ended = true;
            calls.swap(channel->on_end);
        }
        // Called with the channel unlocked, since a callback may use the channel itself, and
        // `send_text` and `on_end` take the same mutex.
        for (auto& call : calls) call();
    }
}

}  // namespace detail

Responder::Responder(std::shared_ptr<detail::ResponderState> state) : state_(std::move(state)) {}

Responder& Responder::operator=(Responder&& other) noexcept {
    if (this != &other) {
        // The call held so far would lose its last chance of an answer when its state is replaced,
        // so it is rejected first.
        if (state_ && !state_->answered) reject(json("the command ended without an answer"));
        state_ = std::move(other.state_);
    }
    return *this;
}

// A handler that returns or drops the call without answering still gives the page a rejection. A
// responder whose state was moved away holds null and stays silent.
Responder::~Responder() {
    if (state_ && !state_->answered) reject(json("the command ended without an answer"));
}

void Responder::resolve(json value) {
    deliver_json(state_, false, value);
}
void Responder::resolve_bytes(Bytes bytes) {
    deliver(state_, 200, "application/octet-stream", std::move(bytes));
}
void Responder::reject(json value) {
    deliver_json(state_, true, value);
}
// An ordered_json keeps its keys in the order of insertion, where plain json sorts them.
void Responder::resolve_ordered(const nlohmann::ordered_json& value) {
    deliver_json(state_, false, value);
}
void Responder::reject_ordered(const nlohmann::ordered_json& value) {
    deliver_json(state_, true, value);
}
// The text goes out as it stands, without a parse, so the caller must pass valid JSON. The early
// return only saves the copy.
void Responder::resolve_text(std::string_view value_json) {
    if (!state_ || state_->answered) return;
    deliver(state_, 200, "application/json", Bytes(value_json.begin(), value_json.end()));
}
void Responder::reject_text(std::string_view value_json) {
    if (!state_ || state_->answered) return;
    deliver(state_, 400, "application/json", Bytes(value_json.begin(), value_json.end()));
}
// Also true without a state, as after a move: there is nothing left to answer.
bool Responder::answered() const {
    return !state_ || state_->answered;
}

// ---- Channel ----

bool Channel::send(const json& message) {
    return send_ordered(nlohmann::ordered_json(message));
}

bool Channel::send_ordered(const nlohmann::ordered_json& message) {
    return send_text(dump(message));
}

bool Channel::send_text(std::string_view message_json) {
    auto& s = *state_;
    // Held until the message is queued, so messages of concurrent senders enter the queue in the
    // order of their numbers.
    std::lock_guard lock(s.mutex);
    // Taken before the checks below, so a message that is then refused uses up a number too.
    std::uint64_t index = s.next_index++;
    if (s.sink) {
        // A test's callback gets the parsed value, so text that is not JSON throws here. It runs
        // with the channel still locked.
        s.sink(s.id, json::parse(message_json));
        return true;
    }
    auto page = s.webview.lock();
    // False means that the message was not queued. True says only that it was, not that the page
    // has received it.
    if (!page || page->closed || s.ended) return false;
    auto app = s.app.lock();
    if (!app) return false;
    // The envelope is written around the finished text to spare a parse: channel 7, index 3 and
    // the message "hi" give {"kind":"channel","id":7,"index":3,"message":"hi"}.
    std::string text = fmt::format(R"({{"kind":"channel","id":{},"index":{},"message":)", s.id, index);
    text.reserve(text.size() + message_json.size() + 1);
    text.append(message_json);
    text.push_back('}');
    app->enqueue(page, detail::OutMessage{{}, std::move(text)});
    return true;
}

void Channel::on_end(std::function<void()> ended) {
    {
        std::lock_guard lock(state_->mutex);
        // A test's channel has no document that could end.
        if (state_->sink) return;
        // Kept for `end_document` only while there is a document to end; otherwise the callback
        // runs below, on the calling thread and after the lock is released.
        if (!state_->ended && !state_->webview.expired()) {
            state_->on_end.push_back(std::move(ended));
            return;
        }
    }
    ended();
}

std::uint64_t Channel::id() const {
    return state_->id;
}

std::string channel_ref(std::uint64_t id) {
    return fmt::format("{}{}", kChannelPrefix, id);
}

// ---- Invoke ----

Invoke::Invoke(std::shared_ptr<App> app, std::string command, std::string window_label, Payload payload,
               Responder responder, std::weak_ptr<detail::PageState> page,
               std::vector<std::uint64_t> channels, RepeatedKeys repeated_keys)
    : app_(std::move(app)),
      command_(std::move(command)),
      window_label_(std::move(window_label)),
      payload_(std::move(payload)),
      repeated_keys_(std::move(repeated_keys)),
      responder_(std::move(responder)),
      page_(std::move(page)),
      channels_(std::move(channels)) {}

std::expected<std::shared_ptr<Channel>, std::string> Invoke::channel(const json& ref) const {
    std::uint64_t id = 0;
    bool ok = false;
    if (ref.is_string()) {
        const std::string& text = ref.get_ref<const std::string&>();
        if (text.starts_with(kChannelPrefix)) {
            const char* begin = text.data() + kChannelPrefix.size();
            const char* end = text.data() + text.size();
            auto [ptr, ec] = std::from_chars(begin, end, id);
            // The number must fill the whole rest of the text, so "__CHANNEL__:12x", a bare prefix
            // and a value beyond 64 bits are all refused.
            ok = ec == std::errc() && ptr == end && begin != end;
        }
    }
    if (!ok) return std::unexpected(fmt::format("invalid channel reference: {}", dump(ref)));
    auto state = std::make_shared<detail::ChannelState>();
    state->id = id;
    if (channel_sink_) {
        // Without a set of page channels a test accepts any id; with one, an id outside it fails
        // as it would for a real page.
        if (test_channels_ && !test_channels_->contains(id)) return std::unexpected(foreign_channel(id));
        state->sink = channel_sink_;
    } else {
        auto page = page_.lock();
        if (!page || !app_) return std::unexpected(std::string("the page of this channel is gone"));
        // Only ids announced with this very call are accepted, so an argument cannot name a
        // channel that belongs to something else.
        auto announced = std::find(channels_.begin(), channels_.end(), id);
        if (announced == channels_.end()) return std::unexpected(foreign_channel(id));
        // An announcement is used up by the first reference. A second Channel for the same id
        // would have a state of its own and count its messages separately, giving the page two
        // series of numbers.
        channels_.erase(announced);
        state->webview = page;
        state->app = app_->impl()->weak_from_this();
        // Without this step `end_document` could not reach the channel, and its end callbacks
        // would not run when the page loads another document.
        page->adopt_channel(state);
    }
    return std::make_shared<Channel>(std::move(state));
}

Invoke make_test_invoke(std::string command, std::string window_label, Payload payload,
                        std::function<void(Answer)> on_answer,
                        std::function<void(std::uint64_t, const json&)> on_channel, std::shared_ptr<App> app,
                        std::optional<std::set<std::uint64_t>> page_channels) {
    return make_test_invoke(std::move(command), std::move(window_label), IpcArgs{std::move(payload), {}},
                            std::move(on_answer), std::move(on_channel), std::move(app),
                            std::move(page_channels));
}

Invoke make_test_invoke(std::string command, std::string window_label, IpcArgs args,
                        std::function<void(Answer)> on_answer,
                        std::function<void(std::uint64_t, const json&)> on_channel, std::shared_ptr<App> app,
                        std::optional<std::set<std::uint64_t>> page_channels) {
    auto state = std::make_shared<detail::ResponderState>();
    // A copy, because `command` is moved into the Invoke further down.
    state->command = command;
    state->finish = [on_answer = std::move(on_answer)](int status, std::string ctype, Bytes body) {
        if (!on_answer) return;
        Answer a;
        // Only `resolve_bytes` answers with this type, so the status need not be looked at; for
        // JSON answers it tells resolved (200) from rejected (400).
        if (ctype == "application/octet-stream") {
            a.kind = Answer::Kind::ResolvedBytes;
            a.bytes = std::move(body);
        } else {
            a.kind = status == 200 ? Answer::Kind::Resolved : Answer::Kind::Rejected;
            a.text.assign(body.begin(), body.end());
            a.value = json::parse(a.text);
        }
        on_answer(std::move(a));
    };
    Invoke call(std::move(app), std::move(command), std::move(window_label), std::move(args.payload),
                Responder(std::move(state)), {}, {}, std::move(args.repeated_keys));
    // A sink is set even when the test gave none, since `Invoke::channel` would otherwise look for
    // a page, and this call has none.
    call.channel_sink_ = on_channel ? std::move(on_channel) : [](std::uint64_t, const json&) {};
    call.test_channels_ = std::move(page_channels);
    return call;
}

IpcRefusal ipc_too_large(std::string_view command) {
    return {413, fmt::format("the arguments of command {} are larger than {} bytes", command, kIpcBodyLimit)};
}

// Reads a comma-separated list of ids: "7, 12" gives 7 and 12. One bad item refuses the whole
// list, so the handler never runs with part of its channels.
std::expected<std::vector<std::uint64_t>, IpcRefusal> ipc_channels_header(std::string_view command,
                                                                          std::string_view value) {
    const auto refused = [&] {
        // At most 64 bytes of the value are quoted, so a long header does not make a long error.
        return std::unexpected(IpcRefusal{400, fmt::format("invalid channel announcement for command {}: {}",
                                                           command, value.substr(0, 64))});
    };
    std::vector<std::uint64_t> ids;
    for (;;) {
        const std::size_t comma = value.find(',');
        // After the last comma `comma` is npos, and substr then takes all that is left.
        std::string_view item = value.substr(0, comma);
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
        std::uint64_t id = 0;
        const auto [end, error] = std::from_chars(item.data(), item.data() + item.size(), id);
        // An empty item is refused as well, so an empty value, "7,,8" and a trailing comma all
        // fail.
        if (item.empty() || error != std::errc() || end != item.data() + item.size()) return refused();
        // Tested before the id is added, so a list of exactly the limit passes and one more is
        // refused.
        if (ids.size() == kChannelsPerCallLimit) return refused();
        ids.push_back(id);
        if (comma == std::string_view::npos) return ids;
        value.remove_prefix(comma + 1);
    }
}

std::expected<IpcArgs, IpcRefusal> ipc_args(std::string_view command, std::string_view content_type,
                                            Bytes body) {
    // Comes before the type is looked at, so the limit holds for raw bytes too and no oversized
    // body reaches the JSON reader.
    if (body.size() > kIpcBodyLimit) return std::unexpected(ipc_too_large(command));
    if (content_type == "application/octet-stream") return IpcArgs{Payload(std::move(body)), {}};
    // No body counts as an empty object, so a command without arguments works and a missing one is
    // reported by its key. Any type other than octet-stream is read as JSON.
    if (body.empty()) return IpcArgs{Payload(json::object()), {}};
    IpcArgs args;
    auto value = read_json(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()),
                           args.repeated_keys);
    if (!value)
        return std::unexpected(
            IpcRefusal{400, fmt::format("invalid JSON arguments for command {}", command)});
    args.payload = std::move(*value);
    return args;
}

// ---- argument readers ----

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

// The pointer leads into the call's own payload, so it must not outlive the call. A key that is
// present with null is found and returned; only an absent key is an error.
std::expected<const json*, std::string> arg_in_place(const Invoke& call, std::string_view key) {
    const json* payload = call.json_payload();
    if (!payload)
        return std::unexpected(invalid_args(
            key, call.command(),
            fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                        call.command(), key)));
    // find is asked only of an object; an array or a plain value gets the same "missing required
    // key" error as an object without the key.
    auto it = payload->is_object() ? payload->find(key) : payload->end();
    if (!payload->is_object() || it == payload->end())
        return std::unexpected(invalid_args(
            key, call.command(), fmt::format("command {} missing required key {}", call.command(), key)));
    return &*it;
}

// Words the mismatch with the value found: the number 3 where "a string" is expected gives
// "invalid type: integer `3`, expected a string". Arrays and objects are named by kind only, which
// keeps the text short.
std::string invalid_type(const json& value, std::string_view expected) {
    std::string found;
    switch (value.type()) {
        case json::value_t::null:
            found = "null";
            break;
        case json::value_t::boolean:
            found = fmt::format("boolean `{}`", value.get<bool>());
            break;
        case json::value_t::string:
            found = fmt::format("string {}", dump(value));
            break;
        case json::value_t::number_float:
            found = fmt::format("floating point `{}`", dump(value));
            break;
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
            found = fmt::format("integer `{}`", dump(value));
            break;
        case json::value_t::array:
            found = "sequence";
            break;
        case json::value_t::object:
            found = "map";
            break;
        default:
            found = "value";
            break;
    }
    return fmt::format("invalid type: {}, expected {}", found, expected);
}

// Uses up the announcement through `Invoke::channel`, so reading the same key twice normally fails
// the second time.
std::expected<std::shared_ptr<Channel>, std::string> channel_arg(const Invoke& call, std::string_view key) {
    auto ref = arg<json>(call, key);
    if (!ref) return std::unexpected(ref.error());
    return call.channel(*ref);
}

}  // namespace shell
