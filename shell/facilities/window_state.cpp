/*
 * Saves the placement of windows to a JSON file and applies it when a window with the same label
 * is created again. Creation reads the file, remembers the entry in known_ and applies the parts
 * that the flags select. Saving starts from what the file holds, overlays the windows that are
 * open and writes the whole document back, so the windows must still exist when the exit hook
 * runs. Labels on the skip list are neither restored nor saved.
 */
#include "shell/facilities/window_state.hpp"

#include <cstring>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "log/log.hpp"
#include "shell/app.hpp"
#include "shell/file.hpp"
#include "shell/json_reader.hpp"

namespace shell::facilities {
namespace {

constexpr std::string_view kTarget = "shell::window_state";

// Reads one member into out and leaves out untouched when it returns false, so a caller's default
// survives a missing or unusable value. Fractional numbers are refused too, even 800.0.
template <class T>
bool take(const nlohmann::json& obj, const char* key, T& out) {
    auto it = obj.find(key);
    if (it == obj.end()) return false;
    if constexpr (std::is_same_v<T, bool>) {
        if (!it->is_boolean()) return false;
        out = it->get<bool>();
    } else {
        // A size or place out of its type's range is no saved state, not a wrapped-around one.
        if (it->is_number_unsigned()) {
            auto v = it->get<std::uint64_t>();
            // An x of 3000000000 is refused here, since a 32-bit signed value ends at 2147483647.
            if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return false;
            out = static_cast<T>(v);
        } else if (it->is_number_integer()) {
            // The parser stores negative numbers as signed, so this branch sees them: a width of
            // -5 is below the unsigned minimum of 0 and is refused, while an x of -5 passes.
            auto v = it->get<std::int64_t>();
            if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
                v > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
                return false;
            out = static_cast<T>(v);
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string write_window_states(const WindowStates& states) {
    // The ordered type keeps the members of each entry in the order written below instead of
    // sorting them by name.
    nlohmann::ordered_json doc = nlohmann::ordered_json::object();
    for (const auto& [label, s] : states) {
        doc[label] = {{"width", s.width},
                      {"height", s.height},
                      {"x", s.x},
                      {"y", s.y},
                      {"maximized", s.maximized},
                      {"visible", s.visible},
                      {"decorated", s.decorated},
                      {"fullscreen", s.fullscreen}};
    }
    return doc.dump();
}

WindowStates read_window_states(std::string_view text) {
    WindowStates out;
    const auto doc = read_json(text).value_or(nlohmann::json());
    if (!doc.is_object()) return out;
    for (auto& [label, value] : doc.items()) {
        if (!value.is_object()) continue;
        WindowState s;
        // Size and place are all required: one bad value drops this window's entry, while the
        // other windows are still read.
        bool ok = take(value, "width", s.width) && take(value, "height", s.height) && take(value, "x", s.x) &&
                  take(value, "y", s.y);
        if (!ok) continue;
        // The switches are optional, so their results are ignored and a missing one keeps the
        // default from WindowState.
        take(value, "maximized", s.maximized);
        take(value, "visible", s.visible);
        take(value, "decorated", s.decorated);
        take(value, "fullscreen", s.fullscreen);
        out[label] = s;
    }
    return out;
}

std::expected<void, std::string> save_window_states(const std::filesystem::path& file,
                                                    const WindowStates& states) {
    auto written = write_file_atomically(file, write_window_states(states));
    if (written) return {};
    // Only a failed rename is reported with the system's reason; other failures get a general
    // text.
    if (written.error().kind == FileError::Kind::Rename)
        return std::unexpected(fmt::format("{}: {}", file.string(), std::strerror(written.error().error)));
    return std::unexpected(fmt::format("{}: write failed", file.string()));
}

// Intersects the window with each monitor in turn. On a 1920x1080 monitor at 0,0, a window at
// 1900,0 that is 800 wide spans 1900 to 1920 and counts as visible; at x 1920 left equals right
// and it does not. A strip of one pixel is enough.
bool position_on_screen(const WindowState& s, const std::vector<Monitor>& monitors) {
    for (const Monitor& m : monitors) {
        std::int64_t left = std::max<std::int64_t>(s.x, m.position.x);
        std::int64_t top = std::max<std::int64_t>(s.y, m.position.y);
        // The sums are made in 64 bits because x plus width can exceed 32 bits. A size of 0 counts
        // as 1, as otherwise such a window could never overlap anything.
        std::int64_t right = std::min<std::int64_t>(std::int64_t(s.x) + std::max<std::uint32_t>(s.width, 1),
                                                    std::int64_t(m.position.x) + m.size.width);
        std::int64_t bottom = std::min<std::int64_t>(std::int64_t(s.y) + std::max<std::uint32_t>(s.height, 1),
                                                     std::int64_t(m.position.y) + m.size.height);
        if (left < right && top < bottom) return true;
    }
    return false;
}

// The flags limit both what is restored and what is updated on saving.
WindowStateFacility::WindowStateFacility(std::set<std::string> skip, std::uint32_t flags)
    : Facility("window-state"), skip_(std::move(skip)), flags_(flags) {}

std::expected<std::filesystem::path, std::string> WindowStateFacility::file(App& app) const {
    auto dir = app.app_data_dir();
    if (!dir) return std::unexpected(dir.error().message);
    return *dir / kWindowStateFile;
}

// Each early return leaves the window as it was configured: skipped label, no data folder,
// unreadable file or no entry. Failures of the individual window calls are ignored, so one refused
// setting does not stop the rest.
void WindowStateFacility::on_window_created(App& app, Window& window) {
    if (skip_.contains(window.label())) return;
    auto path = file(app);
    if (!path) return;
    auto text = read_file(*path);
    if (!text || !text->has_value()) return;
    auto states = read_window_states(**text);
    auto it = states.find(window.label());
    if (it == states.end()) return;
    const WindowState& s = it->second;
    // The whole entry is kept, including parts whose flag is off, so that save can write those
    // back unchanged.
    known_[window.label()] = s;

    if (flags_ & kStateDecorations) (void)window.set_decorations(s.decorated);
    // A size of 0 means that none was recorded, as happens when a window without an earlier state
    // is saved while maximized.
    if ((flags_ & kStateSize) && s.width > 0 && s.height > 0) (void)window.set_size({s.width, s.height});
    // Without a monitor list the place cannot be checked, so it is not applied.
    if (flags_ & kStatePosition) {
        auto monitors = app.monitors();
        if (monitors && position_on_screen(s, *monitors)) (void)window.set_position({s.x, s.y});
    }
    if ((flags_ & kStateMaximized) && s.maximized) (void)window.set_maximized(true);
    if ((flags_ & kStateFullscreen) && s.fullscreen) (void)window.set_fullscreen(true);
    if ((flags_ & kStateVisible) && !s.visible) {
        // The shell shows a configured window after this hook; hide it once that has happened.
        std::string label = window.label();
        // The task holds the label rather than the window reference, because the window may be
        // gone by the time it runs; the lookup then finds nothing.
        app.post_main([app, label]() {
            if (auto w = app.window(label)) (void)w->hide();
        });
    }
}

// Merges into the file's content, so windows not open now keep their entries. A file that cannot
// be read counts as empty.
std::expected<void, std::string> WindowStateFacility::save(App& app) {
    auto path = file(app);
    if (!path) return std::unexpected(path.error());
    WindowStates states;
    if (auto text = read_file(*path); text && text->has_value()) states = read_window_states(**text);
    // Windows on the skip list are never kept, even when an older file had them.
    std::erase_if(states, [&](const auto& entry) { return skip_.contains(entry.first); });
    for (Window& w : app.windows()) {
        if (skip_.contains(w.label())) continue;
        // Starts from the state restored at creation, or from defaults. A window restored at
        // 800x600 and maximized at exit is thus saved as 800x600 with maximized set.
        WindowState s = known_.contains(w.label()) ? known_[w.label()] : WindowState{};
        // Both are asked for regardless of the flags, because they also decide whether size and
        // place may be recorded below.
        bool maximized = w.is_maximized().value_or(false);
        bool fullscreen = w.is_fullscreen().value_or(false);
        if (flags_ & kStateMaximized) s.maximized = maximized;
        if (flags_ & kStateFullscreen) s.fullscreen = fullscreen;
        // A failed query counts as visible, and likewise as decorated below, so that a window is
        // not hidden or stripped by an error.
        if (flags_ & kStateVisible) s.visible = w.is_visible().value_or(true);
        if (flags_ & kStateDecorations) s.decorated = w.is_decorated().value_or(true);
        // A maximized or full-screen window keeps the size and place it returns to.
        if (!maximized && !fullscreen) {
            if (flags_ & kStateSize) {
                // If the query fails, the size from the starting state stays; the same holds for
                // the place.
                if (auto size = w.inner_size()) {
                    s.width = size->width;
                    s.height = size->height;
                }
            }
            if (flags_ & kStatePosition) {
                if (auto pos = w.outer_position()) {
                    s.x = pos->x;
                    s.y = pos->y;
                }
            }
        }
        states[w.label()] = s;
    }
    return save_window_states(*path, states);
}

// The hook has no result to return, so a failed save is only logged and the exit goes on.
void WindowStateFacility::on_exit(App& app, int code) {
    if (auto saved = save(app); !saved)
        varnex::log::error(kTarget, "window state not saved: {}", saved.error());
}

}  // namespace shell::facilities
