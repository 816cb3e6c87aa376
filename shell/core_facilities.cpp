// The shell's own page commands: events ("event:*"), application information ("app:*") and the
// calling page's own window ("window:*"). Window commands act on the caller's window only.
#include <spdlog/spdlog.h>

#include "shell/app_impl.hpp"
#include "shell/args.hpp"

namespace shell::detail {

namespace {

json to_json(PhysicalPosition p) {
    // Each inner pair starts with a string, so the JSON library builds an object from the list and
    // not an array of arrays: a position of 10, 20 becomes {"x": 10, "y": 20}.
    return {{"x", p.x}, {"y", p.y}};
}
json to_json(PhysicalSize s) {
    return {{"width", s.width}, {"height", s.height}};
}

json to_json(const Monitor& m) {
    // A monitor without a name still gets the key, with null as its value. Both branches are
    // wrapped in json because the conditional needs one common type.
    return {{"name", m.name ? json(*m.name) : json(nullptr)},
            {"position", to_json(m.position)},
            {"size", to_json(m.size)},
            {"workArea", {{"position", to_json(m.work_area_position)}, {"size", to_json(m.work_area_size)}}},
            {"scaleFactor", m.scale_factor}};
}

// Looks the page up anew by the caller's window label. The result can be null, so a caller has to
// check it before use.
std::shared_ptr<PageState> caller_page(const Invoke& call) {
    return call.app().impl()->find_page(call.window_label());
}

// Event names as pages may use them: letters, digits, '-', '/', ':' and '_'.
bool valid_event_name(std::string_view name) {
    // The loop below would accept an empty name, as it would find no bad character in it.
    if (name.empty()) return false;
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '/' || c == ':' || c == '_'))
            return false;
    return true;
}

// Reads and checks the "event" argument. On false the call has already been rejected, so the
// handler must return without answering again.
bool take_event_name(Invoke& call, std::string& out) {
    if (!take(call, "event", out)) return false;
    if (!valid_event_name(out)) {
        call.reject(fmt::format("invalid event name `{}`", out));
        return false;
    }
    return true;
}

// Listeners are kept in the calling page's PageState and not here, so listen and unlisten affect
// just the caller, while emit and emit_to go through the App to reach other pages.
class EventFacility final : public Facility {
  public:
    EventFacility() : Facility("event") {
        add_command("listen", [](Invoke&& call) {
            std::string event;
            std::uint64_t id = 0;
            // The arguments are read left to right and reading stops at the first failure, so a
            // call with two bad arguments is rejected once.
            if (!take_event_name(call, event) || !take(call, "handler", id)) return;
            auto page = caller_page(call);
            if (!page) return call.reject(std::string("the calling page is gone"));
            page->add_listener(event, id);
            // The page's own handler id is the answer; unlisten finds the listener by the same
            // number, passed as "eventId", together with the event name.
            call.resolve(id);
        });
        add_command("unlisten", [](Invoke&& call) {
            std::string event;
            std::uint64_t id = 0;
            if (!take_event_name(call, event) || !take(call, "eventId", id)) return;
            // With the page gone there is no listener left to remove, so this still counts as
            // success, unlike in listen.
            if (auto page = caller_page(call)) page->remove_listener(event, id);
            call.resolve(nullptr);
        });
        add_command("emit", [](Invoke&& call) {
            std::string event;
            if (!take_event_name(call, event)) return;
            const json* payload = call.json_payload();
            // contains has to come first: operator[] on a const json must not be used with a
            // missing key. A call without JSON or without this member sends null.
            json value = payload && payload->contains("payload") ? (*payload)["payload"] : json(nullptr);
            call.app().emit_all(event, value);
            call.resolve(nullptr);
        });
        add_command("emit_to", [](Invoke&& call) {
            std::string event, target;
            if (!take_event_name(call, event) || !take(call, "target", target)) return;
            const json* payload = call.json_payload();
            json value = payload && payload->contains("payload") ? (*payload)["payload"] : json(nullptr);
            auto sent = call.app().emit_to(target, event, value);
            // An unknown target label reaches the calling page as a rejection, whereas emit has no
            // delivery result to report.
            if (!sent) return call.reject(sent.error());
            call.resolve(nullptr);
        });
    }
};

class AppInfoFacility final : public Facility {
  public:
    AppInfoFacility() : Facility("app") {
        add_command("name", [](Invoke&& call) { call.resolve(call.app().context().package.name); });
        add_command("version", [](Invoke&& call) { call.resolve(call.app().context().config.version); });
        add_command("identifier",
                    [](Invoke&& call) { call.resolve(call.app().context().config.identifier); });
    }
};

// on_own_window picks one of these overloads by the operation's result type. A new result type
// needs its own overload; an integer, for instance, would be ambiguous between bool and double.
json to_json_value(bool v) {
    return v;
}
json to_json_value(double v) {
    return v;
}
json to_json_value(PhysicalPosition v) {
    return to_json(v);
}
json to_json_value(PhysicalSize v) {
    return to_json(v);
}
// No monitor is a valid answer and becomes null, not a rejection.
json to_json_value(const std::optional<Monitor>& m) {
    return m ? to_json(*m) : json(nullptr);
}

// Runs `op` on the caller's window and answers with its result (null for void).
template <class Op>
void on_own_window(Invoke& call, Op op) {
    // The label comes from the call itself and not from an argument, which is what keeps a page to
    // its own window.
    auto window = call.app().window(call.window_label());
    if (!window) return call.reject(fmt::format("window '{}' not found", call.window_label()));
    // The operation must return a std::expected whose error is an Error, since its message becomes
    // the rejection text.
    auto result = op(*window);
    if (!result) return call.reject(result.error().message);
    // The branch has to be chosen at compile time: a void result has no value that could be passed
    // to to_json_value.
    if constexpr (std::is_void_v<typename decltype(result)::value_type>)
        call.resolve(nullptr);
    else
        call.resolve(to_json_value(*result));
}

class WindowFacility final : public Facility {
  public:
    WindowFacility() : Facility("window") {
        add_command("show", [](Invoke&& call) { on_own_window(call, [](Window& w) { return w.show(); }); });
        add_command("hide", [](Invoke&& call) { on_own_window(call, [](Window& w) { return w.hide(); }); });
        add_setter("set_ignore_cursor_events", &Window::set_ignore_cursor_events);
        add_setter("set_focusable", &Window::set_focusable);
        add_setter("set_content_protected", &Window::set_content_protected);
        add_command("is_visible",
                    [](Invoke&& call) { on_own_window(call, [](Window& w) { return w.is_visible(); }); });
        add_command("scale_factor",
                    [](Invoke&& call) { on_own_window(call, [](Window& w) { return w.scale_factor(); }); });
        add_command("inner_position",
                    [](Invoke&& call) { on_own_window(call, [](Window& w) { return w.inner_position(); }); });
        add_command("outer_position",
                    [](Invoke&& call) { on_own_window(call, [](Window& w) { return w.outer_position(); }); });
        add_command("inner_size",
                    [](Invoke&& call) { on_own_window(call, [](Window& w) { return w.inner_size(); }); });
        add_command("outer_size",
                    [](Invoke&& call) { on_own_window(call, [](Window& w) { return w.outer_size(); }); });
        add_command("current_monitor", [](Invoke&& call) {
            on_own_window(call, [](Window& w) { return w.current_monitor(); });
        });
        add_command("cursor_position", [](Invoke&& call) {
            // The position is asked of the App, so the caller's window is not looked up here.
            auto position = call.app().cursor_position();
            if (!position) return call.reject(position.error().message);
            call.resolve(to_json(*position));
        });
        add_command("monitor_from_point", [](Invoke&& call) {
            // Doubles accept whole and fractional numbers alike, so 10 and 10.5 both pass here.
            double x = 0, y = 0;
            if (!take(call, "x", x) || !take(call, "y", y)) return;
            auto monitor = call.app().monitor_from_point(x, y);
            if (!monitor) return call.reject(monitor.error().message);
            call.resolve(to_json_value(*monitor));
        });
        add_command("set_position", [](Invoke&& call) {
            // Integers are read strictly: 10.5 is rejected, and so is 3000000000, which lies above
            // the i32 maximum of 2147483647. Negative coordinates pass.
            std::int32_t x = 0, y = 0;
            if (!take(call, "x", x) || !take(call, "y", y)) return;
            on_own_window(call, [&](Window& w) { return w.set_position({x, y}); });
        });
        add_command("set_shape", [](Invoke&& call) {
            WindowShape shape;
            // Each field's own type decides which numbers are accepted. The window is touched only
            // after all five values were read, so a bad one leaves its shape as it was.
            if (!take(call, "x", shape.x) || !take(call, "y", shape.y) || !take(call, "width", shape.width) ||
                !take(call, "height", shape.height) || !take(call, "radius", shape.radius))
                return;
            on_own_window(call, [&](Window& w) { return w.set_shape(shape); });
        });
        add_command("set_size", [](Invoke&& call) {
            // Unsigned, so a width of -1 is rejected with "invalid value: integer `-1`, expected
            // u32" before the window is looked up.
            std::uint32_t width = 0, height = 0;
            if (!take(call, "width", width) || !take(call, "height", height)) return;
            on_own_window(call, [&](Window& w) { return w.set_size({width, height}); });
        });
    }

  private:
    // Registers a command that passes its boolean "value" argument to the given Window member. The
    // handler outlives this function, so it captures the member pointer by copy; the inner lambda
    // may capture by reference because on_own_window runs it before returning.
    void add_setter(std::string name, std::expected<void, Error> (Window::*setter)(bool)) {
        add_command(std::move(name), [setter](Invoke&& call) {
            bool value = false;
            if (!take(call, "value", value)) return;
            on_own_window(call, [&](Window& w) { return (w.*setter)(value); });
        });
    }
};

}  // namespace

// Builds new facilities on every call and hands their ownership to the caller.
std::vector<std::unique_ptr<Facility>> core_facilities() {
    std::vector<std::unique_ptr<Facility>> out;
    out.push_back(std::make_unique<EventFacility>());
    out.push_back(std::make_unique<AppInfoFacility>());
    out.push_back(std::make_unique<WindowFacility>());
    return out;
}

}  // namespace shell::detail
