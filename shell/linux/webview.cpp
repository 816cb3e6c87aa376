// The pages' side of the shell: one shared web context, the asset scheme that serves the embedded
// pages under their content security policy, the IPC scheme that carries commands, and the
// delivery of channel messages and events into a page.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <spdlog/spdlog.h>

#include "manifest/csp.hpp"
#include "shell/linux/reply_stream.hpp"
#include "shell/linux/toolkit.hpp"

namespace shell::detail {

double text_scale() {
    GdkScreen* screen = gdk_screen_get_default();
    const double dpi = screen ? gdk_screen_get_resolution(screen) : -1;
    return dpi > 0 ? std::clamp(dpi / 96.0, 0.25, 8.0) : 1.0;
}

bool screen_shows_transparency() {
    // Without a compositing manager X shows an RGBA window's pixels as they are: what a
    // semi-transparent page paints piles up over its earlier frames. Such a window stays opaque.
    GdkScreen* screen = gdk_screen_get_default();
    return screen && gdk_screen_is_composited(screen) && gdk_screen_get_rgba_visual(screen);
}

void composite_view(WebKitSettings* settings, bool composited) {
    webkit_settings_set_hardware_acceleration_policy(
        settings,
        composited ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

void paint_view_background(WebKitWebView* view, bool see_through) {
    if (see_through) {
        const GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view, &clear);
    } else {
        const GdkRGBA dark{page_background.red / 255.0, page_background.green / 255.0,
                           page_background.blue / 255.0, 1};
        webkit_web_view_set_background_color(view, &dark);
    }
}

namespace {

const std::string kPagePrefix = std::string(kAssetOrigin) + "/";

bool is_own_page(const char* uri) {
    return uri && std::string_view(uri).starts_with(kPagePrefix);
}

std::string compose_policy(const varnex::manifest::AppContext& context) {
    auto hashes = context.assets->script_hashes();
    return varnex::manifest::compose_csp_header(context.config.csp,
                                                context.config.csp_dangerous_disable_modification, hashes);
}

void finish_bytes(WebKitURISchemeRequest* request, int status, const std::string& content_type, Bytes body,
                  const std::vector<std::pair<std::string, std::string>>& headers) {
    GBytes* bytes = g_bytes_new(body.data(), body.size());
    GInputStream* stream = reply_stream_new(g_bytes_ref(bytes));
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
    webkit_uri_scheme_response_set_status(response, status, nullptr);
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // The header list replaces the response's own, content type included.
    soup_message_headers_set_content_type(h, content_type.c_str(), nullptr);
    for (const auto& [name, value] : headers) soup_message_headers_append(h, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response, h);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

const std::vector<std::pair<std::string, std::string>>& ipc_headers() {
    static const std::vector<std::pair<std::string, std::string>> headers = {
        {"Access-Control-Allow-Origin", std::string(kAssetOrigin)},
        {"Access-Control-Allow-Methods", "POST"},
        {"Access-Control-Allow-Headers", fmt::format("Content-Type, {}", kChannelsHeader)},
        {"Cache-Control", "no-store"},
    };
    return headers;
}

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
    auto* app = static_cast<AppImpl*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::string wanted = path && *path ? path : "/";
    auto found = app->context.assets->resolve(wanted);
    if (!found) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s", found.error().message.c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    std::vector<std::pair<std::string, std::string>> headers;
    if (found->mime == "text/html")
        headers.emplace_back("Content-Security-Policy", compose_policy(app->context));
    finish_bytes(request, 200, found->mime, std::move(found->bytes), headers);
}

// Reads the body, but never more than one byte beyond `limit`: that is enough to refuse it.
Bytes read_body(WebKitURISchemeRequest* request, std::size_t limit) {
    Bytes body;
    GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
    if (!stream) return body;
    std::uint8_t chunk[16384];
    while (body.size() <= limit) {
        gssize n = g_input_stream_read(stream, chunk, sizeof chunk, nullptr, nullptr);
        if (n <= 0) break;
        body.insert(body.end(), chunk, chunk + n);
    }
    g_object_unref(stream);
    return body;
}

void reject_now(WebKitURISchemeRequest* request, int status, const std::string& text) {
    std::string body = json(text).dump(-1, ' ', false, json::error_handler_t::replace);
    finish_bytes(request, status, "application/json", Bytes(body.begin(), body.end()), ipc_headers());
}

void serve_ipc(WebKitURISchemeRequest* request, gpointer data) {
    auto* app = static_cast<AppImpl*>(data);
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (method && std::string_view(method) == "OPTIONS") {
        finish_bytes(request, 204, "text/plain", {}, ipc_headers());
        return;
    }
    // Only the program's own pages, in the program's own web views, may call commands.
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    auto page = view ? find_webview(*app, view) : nullptr;
    if (!page || !is_own_page(webkit_web_view_get_uri(view))) {
        spdlog::warn("IPC request from a page outside the app refused");
        reject_now(request, 403, "IPC is only open to the app's own pages");
        return;
    }
    if (!method || std::string_view(method) != "POST") {
        reject_now(request, 405, "IPC calls use POST");
        return;
    }
    const char* raw_path = webkit_uri_scheme_request_get_path(request);
    char* unescaped = g_uri_unescape_string(raw_path ? raw_path : "", nullptr);
    std::string command = unescaped ? unescaped : "";
    g_free(unescaped);
    if (command.starts_with("/")) command.erase(0, 1);

    std::string content_type;
    goffset declared = -1;
    std::expected<std::vector<std::uint64_t>, IpcRefusal> channels = std::vector<std::uint64_t>{};
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
        if (const char* ct = soup_message_headers_get_content_type(headers, nullptr)) content_type = ct;
        declared = soup_message_headers_get_content_length(headers);
        const std::string header(kChannelsHeader);
        if (const char* announced = soup_message_headers_get_one(headers, header.c_str()))
            channels = ipc_channels_header(command, announced);
    }
    if (!channels) {
        spdlog::warn("IPC channel announcement refused");
        reject_now(request, channels.error().status, channels.error().text);
        return;
    }
    // A body announced as too large is not read at all.
    std::expected<IpcArgs, IpcRefusal> args = std::unexpected(ipc_too_large(command));
    if (declared <= static_cast<goffset>(kIpcBodyLimit))
        args = ipc_args(command, content_type, read_body(request, kIpcBodyLimit));
    if (!args) {
        spdlog::warn("IPC arguments refused with status {}", args.error().status);
        reject_now(request, args.error().status, args.error().text);
        return;
    }

    auto state = std::make_shared<ResponderState>();
    state->command = command;
    // The answer ends the request on the main thread, with a reference of the request's own; once
    // the loop has gone, the request dies with the process.
    state->finish = [weak = app->weak_from_this(), request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)),
                     command](int status, std::string ctype, Bytes body) {
        auto app = weak.lock();
        if (!app) {
            spdlog::warn("command {} left without an answer", command);
            return;
        }
        auto task = [request, status, ctype = std::move(ctype), body = std::move(body)]() mutable {
            finish_bytes(request, status, ctype, std::move(body), ipc_headers());
            g_object_unref(request);
        };
        if (App(app).is_main_thread())
            task();
        else
            App(app).post_main(std::move(task));
    };
    Invoke call(std::make_shared<App>(app->handle()), command, page->label, std::move(args->payload),
                Responder(std::move(state)), page, std::move(*channels), std::move(args->repeated_keys));
    app->dispatch(std::move(call));
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        spdlog::warn("a page asked for a new window; refused");
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitURIRequest* req = webkit_navigation_action_get_request(
            webkit_navigation_policy_decision_get_navigation_action(nav));
        const char* uri = webkit_uri_request_get_uri(req);
        if (!is_own_page(uri)) {
            spdlog::warn("navigation away from the app's pages refused");
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    return FALSE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    // A new document: whatever the old one listened to is gone with it, and its channels end.
    static_cast<WebviewState*>(data)->end_document();
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
    return TRUE;  // the pages have no use for the browser's menu (reload, inspect)
}

}  // namespace

// How the script engine of the web process collects, read from its environment when the process
// starts (it inherits the program's). The pages live all day and each answer leaves a few MiB of
// garbage, much of it the elements of the answer before, whose memory outside the script heap
// goes with their script objects. On machines with 16 GB or more the engine lets its heap grow to
// some four times what lives before collecting, and its young-generation collections leave
// whatever outlived one collection until a full one, which comes only once the pages have been
// quiet for a while: from the 30th to the 240th of a run of quick answers the web process grew by
// up to 55 MiB, garbage of earlier answers. A heap that grows by half of what lives, collected
// whole each time, stays at the same size after hundreds of answers; such a collection holds the
// pages for some 13 ms, once every few answers, and long answers show as fast. A variable the user
// has set wins.
void tune_script_collection() {
    setenv("JSC_heapGrowthMaxIncrease", "0.5", 0);
    setenv("JSC_useGenerationalGC", "false", 0);
}

void init_web_context(AppImpl& app) {
    app.web_engine = std::make_shared<WebEngine>();
    app.web_engine->context = webkit_web_context_new();
    WebKitWebContext* context = app.web_engine->context;
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(context, std::string(kAssetScheme).c_str(), serve_asset, &app,
                                           nullptr);
    webkit_web_context_register_uri_scheme(context, std::string(kIpcScheme).c_str(), serve_ipc, &app,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAssetScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kIpcScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kIpcScheme).c_str());
}

std::vector<std::filesystem::path> web_data_dirs(AppImpl& app) {
    std::vector<std::filesystem::path> dirs;
    WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(app.web_engine->context);
    const char* base_data = webkit_website_data_manager_get_base_data_directory(data);
    const char* base_cache = webkit_website_data_manager_get_base_cache_directory(data);
    // The default manager names no folders of its own: the engine then keeps the data under the
    // program's name in the user's data and cache folders.
    const char* name = g_get_prgname();
    for (auto [dir, user_dir] :
         {std::pair{base_data, g_get_user_data_dir()}, std::pair{base_cache, g_get_user_cache_dir()}}) {
        if (dir && *dir == '/') {
            dirs.emplace_back(dir);
        } else if (name && *name && !std::strchr(name, '/') && user_dir && *user_dir == '/') {
            dirs.push_back(std::filesystem::path(user_dir) / name);
        }
    }
    return dirs;
}

namespace {

// A web view for the window's page, loading it. `related`: the view whose web process it shares;
// none: a process of its own.
WebKitWebView* make_view(AppImpl& app, WindowImpl& window, const WindowOptions& options,
                         WebKitWebView* related) {
    WebviewState* page = window.webview.get();
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // The page learns its own label from the shell, written as a JSON string literal.
    std::string script = fmt::format(
        "Object.defineProperty(window, '__VARNEX_WINDOW__', {{value: Object.freeze({{label: {}}}), "
        "writable: false, configurable: false}});",
        json(window.label).dump());
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
    for (const std::string& source : app.page_scripts) {
        user_script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, user_script);
        webkit_user_script_unref(user_script);
    }

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    composite_view(settings, window.rgba && screen_shows_transparency());
    if (const char* console = std::getenv("VARNEX_WEBVIEW_CONSOLE"); console && *console == '1')
        webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);

    GObject* object = related ? static_cast<GObject*>(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view",
                                                                   related, "user-content-manager", content,
                                                                   "settings", settings, nullptr))
                              : static_cast<GObject*>(g_object_new(
                                    WEBKIT_TYPE_WEB_VIEW, "web-context", app.web_engine->context,
                                    "user-content-manager", content, "settings", settings, nullptr));
    g_object_unref(content);
    g_object_unref(settings);
    auto* view = WEBKIT_WEB_VIEW(object);

    paint_view_background(view, window.rgba && screen_shows_transparency());
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), page);
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
    watch_web_process(view, window);

    std::string url = options.url;
    while (url.starts_with("/")) url.erase(0, 1);
    webkit_web_view_load_uri(view, (kPagePrefix + url).c_str());
    return view;
}

}  // namespace

GtkWidget* create_webview(AppImpl& app, WindowImpl& window, const WindowOptions& options) {
    auto page = std::make_shared<WebviewState>();
    page->label = window.label;
    window.webview = page;
    // All pages share one web process: the first view is every later view's relative.
    WebKitWebView* related = nullptr;
    {
        std::lock_guard lock(app.windows_mutex);
        for (auto& [label, other] : app.windows)
            if (other->webview && other->webview->view && !other->destroyed) {
                related = other->webview->view;
                break;
            }
    }
    page->view = make_view(app, window, options, related);
    return GTK_WIDGET(page->view);
}

void renew_webview(AppImpl& app, WindowImpl& window, WebKitWebView* related) {
    GtkWidget* old = GTK_WIDGET(window.webview->view);
    const bool focused = gtk_widget_has_focus(old);
    window.webview->view = make_view(app, window, window.options, related);
    GtkWidget* view = GTK_WIDGET(window.webview->view);
    // The window itself, or what holds the view below its cover.
    GtkContainer* holder = GTK_CONTAINER(gtk_widget_get_parent(old));
    gtk_container_remove(holder, old);  // its last reference
    gtk_container_add(holder, view);
    if (window.cover) watch_view_frames(window, view);
    gtk_widget_show(view);
    if (focused) gtk_widget_grab_focus(view);
}

// ---- delivery into pages ----

void PageState::add_listener(const std::string& event, std::uint64_t id) {
    {
        std::lock_guard lock(listeners_mutex_);
        listeners_[event].insert(id);
    }
    listeners_changed_.notify_all();
}

void PageState::remove_listener(std::string_view event, std::uint64_t id) {
    std::lock_guard lock(listeners_mutex_);
    auto it = listeners_.find(event);
    if (it == listeners_.end()) return;
    it->second.erase(id);
    if (it->second.empty()) listeners_.erase(it);
}

void PageState::clear_listeners() {
    {
        std::lock_guard lock(listeners_mutex_);
        listeners_.clear();
    }
    listeners_changed_.notify_all();  // a waiter for a closed page stops waiting
}

bool PageState::listens(std::string_view event) {
    std::lock_guard lock(listeners_mutex_);
    return listeners_.contains(event);
}

bool PageState::wait_listening(std::span<const std::string_view> events, std::chrono::milliseconds timeout) {
    std::unique_lock lock(listeners_mutex_);
    return listeners_changed_.wait_for(lock, timeout, [&] {
        return closed ||
               std::ranges::all_of(events, [&](std::string_view e) { return listeners_.contains(e); });
    }) && !closed;
}

void AppImpl::enqueue_event(const std::shared_ptr<PageState>& page, std::string_view event,
                            std::string_view payload_json) {
    std::string text = R"({"kind":"event","event":)";
    text +=
        nlohmann::ordered_json(event).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    text += R"(,"payload":)";
    text.append(payload_json);
    text.push_back('}');
    enqueue(page, OutMessage{std::string(event), std::move(text)});
}

void AppImpl::enqueue(const std::shared_ptr<PageState>& page, OutMessage message) {
    bool schedule = false;
    {
        std::lock_guard lock(page->outbox_mutex);
        page->outbox.push_back(std::move(message));
        if (!page->flush_scheduled) schedule = page->flush_scheduled = true;
    }
    if (schedule) {
        std::weak_ptr<PageState> weak = page;
        std::weak_ptr<AppImpl> self = weak_from_this();
        handle().post_main([weak, self]() {
            auto p = weak.lock();
            auto a = self.lock();
            if (p && a) a->flush(p);
        });
    }
}

namespace {

struct Delivery {
    std::weak_ptr<PageState> page;
    std::weak_ptr<AppImpl> app;
    std::uint64_t document = 0;
};

// The page has run a delivery (or its document or process has gone): what came meanwhile goes next.
void on_delivered(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Delivery> delivery(static_cast<Delivery*>(data));
    GError* error = nullptr;
    if (JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error))
        g_object_unref(value);
    if (error) g_error_free(error);
    auto page = delivery->page.lock();
    auto app = delivery->app.lock();
    if (!page || !app || page->document != delivery->document) return;
    page->delivering = false;
    bool waiting = false;
    {
        std::lock_guard lock(page->outbox_mutex);
        waiting = !page->outbox.empty() && !page->flush_scheduled;
    }
    if (waiting) app->flush(page);
}

}  // namespace

void AppImpl::flush(const std::shared_ptr<PageState>& page) {
    std::vector<OutMessage> batch;
    {
        std::lock_guard lock(page->outbox_mutex);
        page->flush_scheduled = false;
        if (page->delivering) return;  // on_delivered sends what waits
        batch.swap(page->outbox);
    }
    // Every page that messages are queued for was made by create_webview.
    WebKitWebView* view = static_cast<WebviewState&>(*page).view;
    if (page->closed || !view) return;
    std::string text = "[";
    for (auto& message : batch) {
        // Events reach a page only while it listens for them.
        if (!message.event.empty() && !page->listens(message.event)) continue;
        if (text.size() > 1) text.push_back(',');
        text += message.text;
    }
    if (text.size() == 1) return;
    text.push_back(']');
    // The texts were written by JSON writers; bytes that are not UTF-8 (system error texts) become
    // U+FFFD, as the string type of the call demands.
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
        gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
        text = valid;
        g_free(valid);
    }
    // The messages go in as an argument of a bridge function: data, never script source.
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&args, "{sv}", "batch", g_variant_new_string(text.c_str()));
    page->delivering = true;
    webkit_web_view_call_async_javascript_function(
        view, "return typeof window.__varnexDeliver === 'function' ? window.__varnexDeliver(batch) : false;",
        -1, g_variant_builder_end(&args), nullptr, nullptr, nullptr, on_delivered,
        new Delivery{page, weak_from_this(), page->document});
}

}  // namespace shell::detail

namespace shell {

std::expected<void, std::string> App::emit_to(std::string_view label, std::string_view event,
                                              const json& payload) {
    return emit_to_ordered(label, event, nlohmann::ordered_json(payload));
}

std::expected<void, std::string> App::emit_to_ordered(std::string_view label, std::string_view event,
                                                      const nlohmann::ordered_json& payload) {
    auto window = impl_->find_window(label);
    if (!window || window->destroyed || !window->webview)
        return std::unexpected(fmt::format("window '{}' not found", label));
    impl_->enqueue_event(window->webview, event,
                         payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    return {};
}

std::expected<void, std::string> App::emit_to_text(std::string_view label, std::string_view event,
                                                   std::string_view payload_json) {
    auto window = impl_->find_window(label);
    if (!window || window->destroyed || !window->webview)
        return std::unexpected(fmt::format("window '{}' not found", label));
    impl_->enqueue_event(window->webview, event, payload_json);
    return {};
}

App::Listening App::wait_for_listeners(std::string_view label, std::span<const std::string_view> events,
                                       std::chrono::milliseconds timeout) {
    auto window = impl_->find_window(label);
    if (!window || window->destroyed || !window->webview) return Listening::NoWindow;
    // The main thread registers the listeners: waiting there would only wait out the time.
    if (is_main_thread()) timeout = std::chrono::milliseconds(0);
    return window->webview->wait_listening(events, timeout) ? Listening::Yes : Listening::No;
}

void App::emit_all(std::string_view event, const json& payload) {
    std::vector<std::shared_ptr<detail::WebviewState>> pages;
    {
        std::lock_guard lock(impl_->windows_mutex);
        for (auto& [label, window] : impl_->windows)
            if (window->webview && !window->destroyed) pages.push_back(window->webview);
    }
    const std::string text = payload.dump(-1, ' ', false, json::error_handler_t::replace);
    for (auto& page : pages) impl_->enqueue_event(page, event, text);
}

}  // namespace shell
