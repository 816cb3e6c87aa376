#pragma once
// What the shell keeps for each page apart from the toolkit's objects: the events it listens to,
// the channels of its calls, the messages waiting for it, and the answer of one call. Not for users
// of the shell.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/ipc.hpp"

namespace shell::detail {

struct AppImpl;
struct ChannelState;

// One message for a page as JSON text; `event` names the event, empty for a channel message (a
// page only gets an event while it listens for it).
struct OutMessage {
    std::string event;
    std::string text;
};

// One page: what the shell keeps for it. Lives as long as its window; the back end keeps the
// page's web view beside it (shell/linux/toolkit.hpp).
struct PageState {
    std::string label;
    std::atomic<bool> closed = false;
    // The events the page listens to. Written on the main thread; a thread that is about to send
    // may wait here for a page that is still loading.
    void add_listener(const std::string& event, std::uint64_t id);
    void remove_listener(std::string_view event, std::uint64_t id);
    void clear_listeners();
    [[nodiscard]] bool listens(std::string_view event);
    // True once the page listens to every one of `events`; false when `timeout` ran out first.
    [[nodiscard]] bool wait_listening(std::span<const std::string_view> events,
                                      std::chrono::milliseconds timeout);

    // Channels taken by calls of this document, so that they end with it.
    std::mutex channels_mutex;
    std::vector<std::weak_ptr<ChannelState>> open_channels;
    void adopt_channel(const std::shared_ptr<ChannelState>& channel);
    // The document is gone (a new one, a web process that ended, a closed window): what it
    // listened to goes with it, and its channels end (main thread).
    void end_document();

    // Messages for the page waiting for the next flush: channel messages and events, in order,
    // each as its finished JSON text.
    std::mutex outbox_mutex;
    std::vector<OutMessage> outbox;
    bool flush_scheduled = false;
    // A delivery is on its way into the page: what comes meanwhile waits in the outbox and goes in
    // one delivery once the page has run this one, so that a busy page is not handed a call per
    // message, each a task of its web process ahead of the other pages' replies. `document`
    // counts the page's documents: a delivery into an ended one is not waited for (main thread).
    bool delivering = false;
    std::uint64_t document = 0;
    std::uintptr_t key() const { return reinterpret_cast<std::uintptr_t>(this); }

  private:
    std::mutex listeners_mutex_;
    std::condition_variable listeners_changed_;
    // Event name -> listener ids that the page registered.
    std::map<std::string, std::set<std::uint64_t>, std::less<>> listeners_;
};

struct ResponderState {
    // Ends the call's request with its answer; called once, on the thread that answers. The back
    // end's hands a page's answer on to the main thread; a test's or a benchmark's takes it there.
    std::function<void(int status, std::string content_type, Bytes body)> finish;
    std::atomic<bool> answered = false;
    std::string command;  // for the log only, never the arguments
};

struct ChannelState {
    std::weak_ptr<AppImpl> app;
    std::weak_ptr<PageState> webview;
    std::uint64_t id = 0;
    std::mutex mutex;  // held while a message is numbered and queued, so numbers follow queue order
    std::uint64_t next_index = 0;
    bool ended = false;                                    // its document is gone
    std::vector<std::function<void()>> on_end;             // called once when it ends
    std::function<void(std::uint64_t, const json&)> sink;  // test calls only
};

}  // namespace shell::detail
