/*
 * Runs HTTP POSTs on one background thread around a libcurl multi handle and passes their results
 * to readers. HttpClient::post prepares a Transfer and queues it; the loop adds it to libcurl,
 * whose callbacks put status and data into a TransferState shared with the caller's HttpTransfer.
 * The reader collects them with take_locked, and destroying the HttpTransfer abandons the request.
 * Two locks divide the work: the client's mutex guards the queues, the caller's Wakeup mutex
 * guards the results. Once a transfer is queued, only the I/O thread touches its libcurl handle;
 * other threads queue an id and wake the loop.
 */
#include "src/ai/http.hpp"

#include <curl/curl.h>

#include <fmt/format.h>
#include <algorithm>
#include <atomic>
#include <thread>
#include <unordered_map>

#include "shell/http_transport.hpp"
#include "src/common/log.hpp"

namespace varnex_lib::ai {

namespace {

using Clock = std::chrono::steady_clock;

// Beyond this much unread data the I/O thread pauses the transfer: a slow reader never makes the
// whole response pile up in memory.
constexpr std::size_t kPauseBytes = 1 << 20;

// One request with all that its libcurl handle points to. The callbacks and the handle's private
// data hold raw pointers to this object, so it lives in a unique_ptr and its address stays the
// same while ownership moves from post to the queue to `running`.
struct Transfer {
    std::uint64_t id = 0;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    std::string body;
    std::shared_ptr<Wakeup> wakeup;
    std::shared_ptr<TransferState> state;
    std::chrono::milliseconds read_timeout{};
    Clock::time_point last_activity;
    curl_off_t last_dl = 0, last_ul = 0;
    bool held = false;  // the write callback returned CURL_WRITEFUNC_PAUSE
    bool timed_out = false;
    char error[CURL_ERROR_SIZE] = {};

    ~Transfer() {
        // The handle goes first because it still refers to the header list. It must already be out
        // of the multi handle, which drop and the end of the loop see to.
        if (easy) curl_easy_cleanup(easy);
        if (headers) curl_slist_free_all(headers);
    }

    template <typename F>
    void publish(F&& change) {
        {
            std::lock_guard lock(wakeup->mutex);
            change(*state);
        }
        // Notifies after the lock is released, so a woken reader does not run straight into a held
        // mutex.
        wakeup->cv.notify_all();
    }
};

// libcurl calls this once per header line. Only the blank line that ends a head matters: by then
// the status and content type can be read from the handle.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    t->last_activity = Clock::now();
    std::string_view line(data, n);
    if (line == "\r\n" || line == "\n") {
        long status = 0;
        curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
        char* type = nullptr;
        curl_easy_getinfo(t->easy, CURLINFO_CONTENT_TYPE, &type);
        std::string content_type = type ? type : "";
        // Interim 1xx heads are followed by the real one.
        if (status >= 200)
            t->publish([&](TransferState& s) {
                if (!s.status) {
                    s.status = status;
                    s.content_type = std::move(content_type);
                }
            });
    }
    return n;
}

size_t on_write(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    bool hold = false;
    {
        std::lock_guard lock(t->wakeup->mutex);
        // The limit is checked before the piece is added, so the buffer can pass it by one piece:
        // with 1,048,575 bytes waiting, 16,384 more still go in. From 1,048,576 on, the piece is
        // refused whole; libcurl keeps it and delivers it again after the resume, so nothing is
        // lost or doubled.
        if (t->state->buffered >= kPauseBytes) {
            t->state->paused = true;
            hold = true;
        } else {
            t->state->chunks.emplace_back(data, n);
            t->state->buffered += n;
        }
    }
    if (hold) {
        // `held` belongs to the I/O thread, `paused` tells the reader to ask for a resume. The
        // reader may see `paused` before this line runs, but its resume is handled by the loop on
        // this same thread, after the callback has returned.
        t->held = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    t->wakeup->cv.notify_all();
    t->last_activity = Clock::now();
    return n;
}

// libcurl has no per-read time-out: this measures the silence since the last piece of data.
int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto* t = static_cast<Transfer*>(user);
    auto now = Clock::now();
    if (dlnow != t->last_dl || ulnow != t->last_ul) {
        t->last_dl = dlnow;
        t->last_ul = ulnow;
        t->last_activity = now;
    }
    // While the transfer is held, the silence comes from the slow reader and not from the server,
    // so it does not count.
    if (t->held) return 0;
    if (now - t->last_activity > t->read_timeout) {
        // The non-zero return makes libcurl abort with a callback error; this flag lets `finish`
        // report a time-out instead.
        t->timed_out = true;
        return 1;
    }
    return 0;
}

// Failures to resolve, connect, negotiate TLS or get through a proxy count as Connect. Others,
// such as a receive error in the middle of an answer, are Other. The time-out code here is
// libcurl's own; silence found by on_progress is handled in `finish` before this is called.
HttpFailure::Class classify(CURLcode code) {
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            return HttpFailure::Class::Timeout;
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_USE_SSL_FAILED:
        case CURLE_PROXY:
            return HttpFailure::Class::Connect;
        default:
            return HttpFailure::Class::Other;
    }
}

// Refuses control characters, tab included, because a line break in a value would begin another
// header. The unsigned type keeps bytes from 0x80 up from turning negative, so UTF-8 text passes.
bool valid_header_value(std::string_view value) {
    for (unsigned char c : value) {
        if (c < 0x20 || c == 0x7F) return false;
    }
    return true;
}

}  // namespace

struct HttpClient::Impl {
    CURLM* multi = nullptr;
    std::thread thread;

    std::mutex mutex;  // guards the three queues and `stopping`
    std::vector<std::unique_ptr<Transfer>> to_add;
    std::vector<std::uint64_t> to_abandon;
    std::vector<std::uint64_t> to_resume;
    bool stopping = false;

    std::atomic<std::uint64_t> next_id{1};
    std::unordered_map<std::uint64_t, std::unique_ptr<Transfer>> running;  // I/O thread only

    // curl_multi_wakeup may be called from any thread, unlike the rest of the multi interface. A
    // wake that comes before the poll has begun makes the next poll return at once, so no queued
    // work is overlooked.
    void wake() { curl_multi_wakeup(multi); }

    void finish(Transfer& t, CURLcode code) {
        std::optional<HttpFailure> failure;
        // Checked before the result code, which in this case only says that a callback aborted.
        if (t.timed_out) {
            failure = HttpFailure{
                HttpFailure::Class::Timeout,
                fmt::format("operation timed out: no data received for {} ms", t.read_timeout.count())};
        } else if (code != CURLE_OK) {
            std::string detail = t.error[0] ? std::string(t.error) : std::string(curl_easy_strerror(code));
            while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.pop_back();
            failure = HttpFailure{classify(code), std::move(detail)};
        }
        long status = 0;
        curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
        t.publish([&](TransferState& s) {
            if (!s.status && status >= 200 && !failure) s.status = status;
            // A finished transfer gets either a failure or the end mark. Chunks still in the
            // buffer stay there for the reader.
            if (failure) {
                s.failure = std::move(failure);
            } else {
                s.ended = true;
            }
        });
    }

    // An unknown id is normal: a transfer that has finished is dropped here and abandoned once
    // more when its HttpTransfer is destroyed. The handle leaves the multi handle before the
    // erase, as the erase cleans it up.
    void drop(std::uint64_t id) {
        auto it = running.find(id);
        if (it == running.end()) return;
        curl_multi_remove_handle(multi, it->second->easy);
        running.erase(it);
    }

    // Each round empties the queues, applies them, lets libcurl work, collects finished transfers
    // and then sleeps in the poll.
    void loop() {
        for (;;) {
            std::vector<std::unique_ptr<Transfer>> adds;
            std::vector<std::uint64_t> abandons, resumes;
            bool stop;
            {
                // The queues are swapped out so that the lock is not held during libcurl calls or
                // while results are published. Callers of post then wait only briefly.
                std::lock_guard lock(mutex);
                adds.swap(to_add);
                abandons.swap(to_abandon);
                resumes.swap(to_resume);
                stop = stopping;
            }
            for (auto id : abandons) drop(id);
            // A transfer abandoned before it was added never starts.
            for (auto& t : adds) {
                if (std::find(abandons.begin(), abandons.end(), t->id) != abandons.end()) continue;
                // The silence is measured from here, so time spent in the queue does not count
                // towards the read time-out.
                t->last_activity = Clock::now();
                CURLMcode added = curl_multi_add_handle(multi, t->easy);
                if (added != CURLM_OK) {
                    std::string detail = curl_multi_strerror(added);
                    t->publish([&](TransferState& s) {
                        s.failure = HttpFailure{HttpFailure::Class::Other, detail};
                    });
                    // The transfer is freed with `adds` at the end of the round; the reader still
                    // sees the failure, because the state is shared.
                    continue;
                }
                auto id = t->id;
                running.emplace(id, std::move(t));
            }
            for (auto id : resumes) {
                auto it = running.find(id);
                if (it == running.end() || !it->second->held) continue;
                // Both fields are set before the unpause, since curl_easy_pause can call on_write
                // at once, and that call may hold the transfer again. Clearing `held` afterwards
                // would wipe out the new pause.
                it->second->held = false;
                it->second->last_activity = Clock::now();
                curl_easy_pause(it->second->easy, CURLPAUSE_CONT);
            }
            // The check comes after the queues are applied, so a transfer queued just before the
            // stop is in `running` and gets its shutdown failure below.
            if (stop) break;

            int still_running = 0;
            curl_multi_perform(multi, &still_running);
            int left = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
                if (msg->msg != CURLMSG_DONE) continue;
                Transfer* t = nullptr;
                curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &t);
                // The result is copied out because `msg` is no longer valid once drop has removed
                // the handle. `finish` has to run first, as drop destroys the transfer.
                CURLcode code = msg->data.result;
                if (t) {
                    finish(*t, code);
                    drop(t->id);
                }
            }
            // The poll wakes for socket activity, libcurl's own timers and curl_multi_wakeup; the
            // cap keeps the read time-out checks going while a transfer is silent.
            curl_multi_poll(multi, nullptr, 0, running.empty() ? 1000 : 200, nullptr);
        }
        // Each transfer still running gets a failure, otherwise its reader would wait for an end
        // that does not come.
        for (auto& [id, t] : running) {
            curl_multi_remove_handle(multi, t->easy);
            t->publish([](TransferState& s) {
                s.failure = HttpFailure{HttpFailure::Class::Other, "HTTP client shut down"};
            });
        }
        running.clear();
    }
};

HttpTransfer::HttpTransfer(std::shared_ptr<HttpClient> client, std::shared_ptr<Wakeup> wakeup,
                           std::uint64_t id)
    : client_(std::move(client)),
      wakeup_(std::move(wakeup)),
      state_(std::make_shared<TransferState>()),
      id_(id) {}

HttpTransfer::~HttpTransfer() {
    if (client_) client_->abandon(id_);
}

// The caller must hold the Wakeup mutex, since the callbacks change the same fields under it.
// Chunks are moved out, while `ended` and `failure` stay set and show up again in later calls.
TransferState HttpTransfer::take_locked() {
    TransferState taken;
    taken.status = state_->status;
    taken.content_type = state_->content_type;
    taken.chunks.swap(state_->chunks);
    taken.ended = state_->ended;
    taken.failure = state_->failure;
    state_->buffered = 0;
    // The status is news only once.
    if (state_->status) state_->status.reset();
    bool resume = state_->paused;
    state_->paused = false;
    // This takes the client's mutex while the Wakeup mutex is held. The opposite order must not
    // occur anywhere, or the two threads could block each other.
    if (resume) client_->resume(id_);
    return taken;
}

HttpClient::HttpClient(HttpClientConfig config) : config_(config), impl_(std::make_unique<Impl>()) {}

std::expected<std::shared_ptr<HttpClient>, std::string> HttpClient::create(HttpClientConfig config) {
    if (auto ready = shell::init_http(); !ready) return std::unexpected(std::move(ready.error()));

    std::shared_ptr<HttpClient> client(new HttpClient(config));
    client->impl_->multi = curl_multi_init();
    if (!client->impl_->multi)
        return std::unexpected(std::string("libcurl multi handle could not be created"));
    try {
        client->impl_->thread = std::thread([impl = client->impl_.get()] {
            // An exception that left the thread function would end the whole process, so it is
            // logged here.
            try {
                impl->loop();
            } catch (const std::exception& e) {
                VLOG_ERROR("ai::client", "http client thread failed: {}", e.what());
            } catch (...) {
                VLOG_ERROR("ai::client", "http client thread failed");
            }
        });
    } catch (const std::system_error& e) {
        curl_multi_cleanup(client->impl_->multi);
        // The null pointer makes the destructor return early instead of cleaning up the same
        // handle again.
        client->impl_->multi = nullptr;
        return std::unexpected(std::string(e.what()));
    }
    return client;
}

// The order matters: set the flag, wake the loop, join, and only then free the multi handle, which
// the thread uses until it ends.
HttpClient::~HttpClient() {
    if (!impl_ || !impl_->multi) return;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->wake();
    if (impl_->thread.joinable()) impl_->thread.join();
    impl_->to_add.clear();
    curl_multi_cleanup(impl_->multi);
}

void HttpClient::abandon(std::uint64_t id) {
    {
        std::lock_guard lock(impl_->mutex);
        // During shutdown the loop removes all its transfers itself, so the request can be
        // skipped.
        if (impl_->stopping) return;
        impl_->to_abandon.push_back(id);
    }
    impl_->wake();
}

void HttpClient::resume(std::uint64_t id) {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->to_resume.push_back(id);
    }
    impl_->wake();
}

// Returns once the transfer is queued, before any network traffic. Errors returned here come from
// the preparation; later ones arrive through the TransferState.
std::expected<std::unique_ptr<HttpTransfer>, HttpFailure> HttpClient::post(HttpRequest request,
                                                                           std::shared_ptr<Wakeup> wakeup) {
    for (const auto& header : request.headers) {
        if (!valid_header_value(header.value)) {
            // Never echo the value: it may be the key.
            return std::unexpected(
                HttpFailure{HttpFailure::Class::Other,
                            fmt::format("builder error: invalid value for header `{}`", header.name)});
        }
    }
    auto t = std::make_unique<Transfer>();
    t->id = impl_->next_id.fetch_add(1);
    t->easy = curl_easy_init();
    if (!t->easy)
        return std::unexpected(
            HttpFailure{HttpFailure::Class::Other, "libcurl easy handle could not be created"});
    t->wakeup = wakeup;
    t->read_timeout = config_.read_timeout;
    t->body = std::move(request.body);
    for (const auto& header : request.headers) {
        t->headers = curl_slist_append(t->headers, fmt::format("{}: {}", header.name, header.value).c_str());
    }
    // libcurl would otherwise add "Expect: 100-continue" to large bodies and wait for the interim head.
    t->headers = curl_slist_append(t->headers, "Expect:");

    shell::HttpOptions options;
    options.url = std::move(request.url);
    options.protocols = "http,https";
    options.connect_timeout_ms = static_cast<long>(config_.connect_timeout.count());
    // libcurl is given pointers into the Transfer from here on, so the body has to be in its final
    // place already.
    options.post_body = &t->body;
    options.headers = t->headers;
    options.on_header = on_header;
    options.header_data = t.get();
    options.on_body = on_write;
    options.body_data = t.get();
    options.on_progress = on_progress;
    options.progress_data = t.get();
    options.error_buffer = t->error;
    options.private_data = t.get();
    shell::configure_http(t->easy, options);

    // The handle and its state are made before the queueing, because the I/O thread may publish as
    // soon as the transfer is in `to_add`.
    auto handle = std::make_unique<HttpTransfer>(shared_from_this(), std::move(wakeup), t->id);
    t->state = handle->state_;
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->stopping)
            return std::unexpected(HttpFailure{HttpFailure::Class::Other, "HTTP client shut down"});
        impl_->to_add.push_back(std::move(t));
    }
    impl_->wake();
    return handle;
}

namespace {

struct StatusPhrase {
    long status;
    std::string_view phrase;
};

constexpr StatusPhrase kReasonPhrases[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

// A status that is not in the table gives an empty view, which status_text uses as its sign to
// write the number alone.
std::string_view reason_phrase(long status) {
    for (const StatusPhrase& known : kReasonPhrases) {
        if (known.status == status) return known.phrase;
    }
    return {};
}

}  // namespace

// 404 gives "404 Not Found"; 299 is not listed and gives "299".
std::string status_text(long status) {
    const std::string_view phrase = reason_phrase(status);
    if (phrase.empty()) return std::to_string(status);
    return fmt::format("{} {}", status, phrase);
}

}  // namespace varnex_lib::ai
