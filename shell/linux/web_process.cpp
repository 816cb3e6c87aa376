// A web process can end under its pages: the engine crashes, the kernel's out-of-memory killer
// picks it, someone kills it. Every page it served then shows nothing and hears nothing. The pages
// are loaded again, in a new process; a page whose process keeps ending is left empty instead of
// being reloaded in a loop, and the program is told either way.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <fmt/ranges.h>
#include <spdlog/spdlog.h>

#include "shell/linux/toolkit.hpp"

namespace shell::detail {

namespace {

using Clock = std::chrono::steady_clock;

// Three ends within a minute: the fault is not passing, and each reload would only feed it.
constexpr std::size_t kEndsBeforeGivingUp = 3;
constexpr std::chrono::seconds kEndsWindow{60};

std::string reason_text(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
        case WEBKIT_WEB_PROCESS_CRASHED:
            return "it crashed";
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
            return "it went over its memory limit";
        case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
            return "it was ended on request";
    }
    return fmt::format("reason {}", static_cast<int>(reason));
}

}  // namespace

struct WebProcessWatch {
    struct Ended {
        std::string label;
        std::string reason;
    };
    // The pages whose process ended since the loop last turned. The pages of one process hear of
    // its end one after the other; they are handled together, once all have heard.
    std::vector<Ended> pending;
    guint source = 0;
    // When the process of each page ended lately, within kEndsWindow.
    std::map<std::string, std::deque<Clock::time_point>, std::less<>> ends;
};

namespace {

std::string page_list(const std::vector<std::string>& labels) {
    return fmt::format("'{}'", fmt::join(labels, "', '"));
}

void handle_ended(AppImpl& app) {
    WebProcessWatch& watch = *app.web_processes;
    watch.source = 0;
    const auto ended = std::exchange(watch.pending, {});
    const auto now = Clock::now();
    std::map<std::string, std::vector<std::string>> by_reason;
    std::vector<std::string> reload, abandon;
    for (const auto& [label, reason] : ended) {
        by_reason[reason].push_back(label);
        auto& times = watch.ends[label];
        while (!times.empty() && now - times.front() >= kEndsWindow) times.pop_front();
        times.push_back(now);
        (times.size() >= kEndsBeforeGivingUp ? abandon : reload).push_back(label);
    }
    for (const auto& [reason, labels] : by_reason)
        spdlog::warn("the web process of the pages {} ended: {}", page_list(labels), reason);
    if (!abandon.empty())
        spdlog::error("the web process ended {} times within {} s; the pages {} are not loaded again",
                      kEndsBeforeGivingUp, kEndsWindow.count(), page_list(abandon));
    if (!reload.empty()) spdlog::info("loading the pages {} again", page_list(reload));

    // A view that comes back after a crash gets a process of its own; new views made as relatives
    // of one another share one again, as at the start.
    WebKitWebView* related = nullptr;
    {
        std::lock_guard lock(app.windows_mutex);
        for (const auto& [label, window] : app.windows) {
            const bool ended_too =
                std::ranges::any_of(ended, [&](const auto& e) { return e.label == label; });
            if (!ended_too && window->webview && window->webview->view && !window->destroyed) {
                related = window->webview->view;
                break;
            }
        }
    }
    for (const std::string& label : reload) {
        auto window = app.find_window(label);
        if (!window || window->destroyed || !window->webview || !window->webview->view) continue;
        renew_webview(app, *window, related);
        if (!related) related = window->webview->view;
        app.window_event(label, WindowEvent::Kind::PageReloaded);
    }
    for (const std::string& label : abandon) {
        auto window = app.find_window(label);
        if (!window || window->destroyed) continue;
        app.window_event(label, WindowEvent::Kind::PageLost);
    }
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* window = static_cast<WindowImpl*>(data);
    auto app = window->app.lock();
    if (!app || window->destroyed || !window->webview || window->webview->view != view) return;
    // At once, not when the loop turns: no event is queued for the dead document, no capture
    // takes it for listening, and no request goes on for an answer that it would never show.
    window->webview->end_document();
    if (!app->web_processes) app->web_processes = std::make_shared<WebProcessWatch>();
    WebProcessWatch& watch = *app->web_processes;
    watch.pending.push_back({window->label, reason_text(reason)});
    if (watch.source) return;
    auto* weak = new std::weak_ptr<AppImpl>(app);
    watch.source = g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer data) -> gboolean {
            if (auto app = static_cast<std::weak_ptr<AppImpl>*>(data)->lock()) handle_ended(*app);
            return G_SOURCE_REMOVE;
        },
        weak, [](gpointer data) { delete static_cast<std::weak_ptr<AppImpl>*>(data); });
}

}  // namespace

void watch_web_process(WebKitWebView* view, WindowImpl& window) {
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &window);
}

}  // namespace shell::detail

namespace shell {

std::expected<void, Error> Window::show_text_instead_of_page(const std::string& text) {
    auto& w = *impl_;
    if (w.destroyed) return std::unexpected(Error(fmt::format("window '{}' is gone", w.label)));
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(w.window));
    if (child && GTK_IS_LABEL(child)) {
        gtk_label_set_text(GTK_LABEL(child), text.c_str());
        return {};
    }
    if (child) {
        // The dead view is kept, not destroyed: the shell's pointers to it stay good for as long as
        // the window lives.
        g_object_set_data_full(G_OBJECT(w.window), "varnex-lost-page", g_object_ref(child), g_object_unref);
        gtk_container_remove(GTK_CONTAINER(w.window), child);
    }
    static GtkCssProvider* const style = [] {
        GtkCssProvider* css = gtk_css_provider_new();
        // Light text on the pages' own dark background, which the window keeps.
        gtk_css_provider_load_from_data(css, "label { color: #e4e4e7; font-size: 13pt; }", -1, nullptr);
        return css;
    }();
    GtkWidget* label = gtk_label_new(text.c_str());
    gtk_style_context_add_provider(gtk_widget_get_style_context(label), GTK_STYLE_PROVIDER(style),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
    gtk_widget_set_margin_start(label, 32);
    gtk_widget_set_margin_end(label, 32);
    gtk_container_add(GTK_CONTAINER(w.window), label);
    gtk_widget_show(label);
    return {};
}

}  // namespace shell
