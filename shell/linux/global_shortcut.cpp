// Key grabs on the root window of GDK's own X connection, so that the events arrive in the GTK main
// loop through a GDK event filter and the X errors of a grab are caught with GDK's error trap.
#include "shell/facilities/global_shortcut.hpp"

#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <fmt/format.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>

#include "log/log.hpp"
#include "shell/facilities/shortcut_keys.hpp"
#include "shell/linux/unmanaged_window.hpp"

namespace shell::facilities {
namespace {

// A press is compared on these four bits alone. With Caps Lock on, Control and a key arrive as
// ControlMask | LockMask (4 | 2 = 6), and the mask cuts that back to 4, the value stored in the
// grab.
constexpr unsigned kRelevantMask = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

// The result must stay within kRelevantMask: the filter compares it for equality with an event
// state cut to that mask, so any further bit would keep the shortcut from matching.
unsigned x_mask(std::uint32_t mods) {
    unsigned m = 0;
    if (mods & kShift) m |= ShiftMask;
    if (mods & kControl) m |= ControlMask;
    if (mods & kAlt) m |= Mod1Mask;
    if (mods & kSuper) m |= Mod4Mask;
    return m;
}

// The server's modifier map has eight rows of max_keypermod key codes, and a row's index is its
// modifier's bit. Num Lock found in row 4 gives 1 << 4 = 16, which is Mod2Mask; 0 means that no
// row has it.
unsigned find_numlock_mask(Display* dpy) {
    unsigned mask = 0;
    KeyCode numlock = XKeysymToKeycode(dpy, XK_Num_Lock);
    XModifierKeymap* map = XGetModifierMapping(dpy);
    if (!map) return 0;
    for (int mod = 0; mod < 8; ++mod) {
        for (int k = 0; k < map->max_keypermod; ++k) {
            // Empty slots of the map hold 0, so without the test for 0 a keyboard that lacks Num
            // Lock would match them.
            if (numlock != 0 && map->modifiermap[mod * map->max_keypermod + k] == numlock) mask = 1u << mod;
        }
    }
    XFreeModifiermap(map);
    return mask;
}

// Key code and mask are kept as they were grabbed, for ungrab to name the same key again. The
// handler is shared so that a call under way keeps it alive when the entry is erased meanwhile.
struct Grab {
    Shortcut shortcut;
    KeyCode code = 0;
    unsigned mask = 0;
    std::shared_ptr<ShortcutHandler> handler;
    bool pressed = false;
};

}  // namespace

// Requests to the X server are made on the main thread, which register and unregister reach
// through on_main. The mutex guards the map alone and is let go before X requests and before
// handlers run, so a handler may itself register, unregister or ask about shortcuts.
struct GlobalShortcut::Impl {
    // The thread that constructs the object counts as the main one, so it has to be the thread
    // that runs the GTK loop.
    std::thread::id main_thread = std::this_thread::get_id();
    GdkDisplay* gdisplay = nullptr;
    Display* dpy = nullptr;
    Window root = 0;
    mutable std::mutex mutex;
    std::map<std::uint32_t, Grab> grabs;
    // One timer serves all held keys; 0 means that none is running.
    guint release_watch = 0;

    // X matches the modifiers of a grab exactly, so a shortcut needs a grab for each state of the
    // locks. With Num Lock on 16 and Caps Lock on 2, these are 0, 2, 16 and 18.
    std::vector<unsigned> variants() const {
        unsigned numlock = find_numlock_mask(dpy);
        std::vector<unsigned> v{0, LockMask};
        if (numlock != 0 && numlock != LockMask) {
            v.push_back(numlock);
            v.push_back(numlock | LockMask);
        }
        return v;
    }

    // Runs fn on the main thread and waits for it.
    template <class F>
    auto on_main(F fn) -> decltype(fn()) {
        using R = decltype(fn());
        // Waiting here for the loop would block the very thread that has to run the call.
        if (std::this_thread::get_id() == main_thread) return fn();
        struct Call {
            F fn;
            std::promise<R> done;
        };
        // The call lives on the heap and is freed by the main context's destroy notify, because
        // the wait below may give up before it has run. The future is taken first, as the call may
        // be gone once it is handed over.
        auto* call = new Call{std::move(fn), {}};
        auto future = call->done.get_future();
        g_main_context_invoke_full(
            nullptr, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                auto* c = static_cast<Call*>(data);
                try {
                    c->done.set_value(c->fn());
                } catch (...) {
                    // An exception must not pass through GLib's C frames; it travels in the
                    // promise and is thrown again by get() in the waiting thread.
                    c->done.set_exception(std::current_exception());
                }
                return G_SOURCE_REMOVE;
            },
            call, [](gpointer data) { delete static_cast<Call*>(data); });
        // Giving up does not withdraw the call: it stays queued and may still run after the caller
        // got this error.
        if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            return R(std::unexpected(std::string("receiving on a closed channel")));
        }
        return future.get();
    }

    std::expected<void, std::string> grab(const Shortcut& sc, ShortcutHandler handler) {
        {
            std::lock_guard lock(mutex);
            if (grabs.contains(sc.id))
                return std::unexpected(fmt::format("HotKey already registered: {}", sc.canonical()));
        }
        if (!dpy)
            return std::unexpected(
                fmt::format("Unable to register hotkey: {}: no X11 display", sc.canonical()));
        const KeyEntry* entry = find_key(sc.key);
        KeyCode code = entry ? XKeysymToKeycode(dpy, entry->keysym) : 0;
        // Both an unknown key and a keysym that no key carries end up as 0. That must not reach
        // XGrabKey, where 0 is AnyKey and would grab the whole keyboard.
        if (code == 0) {
            return std::unexpected(fmt::format(
                "Unable to register hotkey: {}: the key has no key code on this keyboard", sc.canonical()));
        }
        unsigned mask = x_mask(sc.mods);
        auto vars = variants();
        // X reports a failed grab later, not from XGrabKey itself. Popping the trap waits for the
        // server's answers, so the error of any variant is known before the shortcut is recorded.
        gdk_x11_display_error_trap_push(gdisplay);
        // With owner_events False the events are reported for the root window, which the filter
        // tests for. The asynchronous modes keep keyboard and pointer from freezing during the
        // grab.
        for (unsigned v : vars) XGrabKey(dpy, code, mask | v, root, False, GrabModeAsync, GrabModeAsync);
        int err = gdk_x11_display_error_trap_pop(gdisplay);
        if (err != 0) {
            // All or none: drop the variants that did get through (only this client's grabs go).
            gdk_x11_display_error_trap_push(gdisplay);
            for (unsigned v : vars) XUngrabKey(dpy, code, mask | v, root);
            gdk_x11_display_error_trap_pop_ignored(gdisplay);
            if (err == BadAccess) {
                return std::unexpected(fmt::format(
                    "Unable to register hotkey: {} is already taken by another program", sc.canonical()));
            }
            return std::unexpected(
                fmt::format("Unable to register hotkey: {}: X error {}", sc.canonical(), err));
        }
        std::lock_guard lock(mutex);
        Grab g;
        g.shortcut = sc;
        g.code = code;
        g.mask = mask;
        // An empty handler is stored as null, which call() skips; the shortcut is still grabbed
        // and its key events are still swallowed.
        if (handler) g.handler = std::make_shared<ShortcutHandler>(std::move(handler));
        grabs[sc.id] = std::move(g);
        return {};
    }

    std::expected<void, std::string> ungrab(const Shortcut& sc) {
        Grab g;
        {
            std::lock_guard lock(mutex);
            auto it = grabs.find(sc.id);
            if (it == grabs.end())
                return std::unexpected(fmt::format("HotKey not registered: {}", sc.canonical()));
            // The entry leaves the map before the X requests, so the lock need not be held during
            // them. If they fail, it is put back whole and the shortcut still counts as
            // registered.
            g = std::move(it->second);
            grabs.erase(it);
        }
        gdk_x11_display_error_trap_push(gdisplay);
        for (unsigned v : variants()) XUngrabKey(dpy, g.code, g.mask | v, root);
        int err = gdk_x11_display_error_trap_pop(gdisplay);
        if (err != 0) {
            std::lock_guard lock(mutex);
            grabs.emplace(sc.id, std::move(g));
            return std::unexpected(
                fmt::format("Unable to unregister hotkey: {}: X error {}", sc.canonical(), err));
        }
        return {};
    }

    // GDK_FILTER_CONTINUE leaves the event to GDK, GDK_FILTER_REMOVE swallows it. The lock covers
    // the lookup and the change of state; handler and shortcut are copied out, so the handler may
    // unregister its own shortcut.
    GdkFilterReturn filter(XEvent* ev) {
        if (ev->type != KeyPress && ev->type != KeyRelease) return GDK_FILTER_CONTINUE;
        // While one of the program's windows holds the keyboard, every key arrives there.
        if (ev->xkey.window != root && ev->xkey.window != detail::keyboard_holder())
            return GDK_FILTER_CONTINUE;
        std::shared_ptr<ShortcutHandler> handler;
        Shortcut shortcut;
        ShortcutState state;
        {
            std::lock_guard lock(mutex);
            Grab* hit = nullptr;
            if (ev->type == KeyPress) {
                unsigned mods = ev->xkey.state & kRelevantMask;
                for (auto& [id, g] : grabs) {
                    if (g.code == ev->xkey.keycode && g.mask == mods) hit = &g;
                }
                if (!hit) return GDK_FILTER_CONTINUE;
                // A held key repeats its press; the first press counts, the rest are dropped.
                if (hit->pressed) return GDK_FILTER_REMOVE;
                hit->pressed = true;
                state = ShortcutState::Pressed;
                if (!release_watch) release_watch = g_timeout_add(50, &Impl::watch_releases_cb, this);
            } else {
                for (auto& [id, g] : grabs) {
                    // A release is matched by key code and pressed state without the modifiers,
                    // since the user may let go of Control before the key.
                    if (g.code == ev->xkey.keycode && g.pressed) hit = &g;
                }
                if (!hit) return GDK_FILTER_CONTINUE;
                // The pressed state stays set here, so the press that follows with the same time
                // is dropped as a repeat too.
                if (is_repeat_release(ev)) return GDK_FILTER_REMOVE;
                hit->pressed = false;
                state = ShortcutState::Released;
            }
            handler = hit->handler;
            shortcut = hit->shortcut;
        }
        call(handler, shortcut, state);
        return GDK_FILTER_REMOVE;
    }

    // Exceptions of a handler end here, because the callers are callbacks run from GDK's and
    // GLib's C code.
    static void call(const std::shared_ptr<ShortcutHandler>& handler, const Shortcut& shortcut,
                     ShortcutState state) {
        if (!handler) return;
        try {
            (*handler)(shortcut, ShortcutEvent{shortcut.id, state});
        } catch (const std::exception& e) {
            varnex::log::error("shell::global_shortcut", "shortcut handler of {} failed: {}",
                               shortcut.canonical(), e.what());
        } catch (...) {
            varnex::log::error("shell::global_shortcut", "shortcut handler of {} failed",
                               shortcut.canonical());
        }
    }

    // Without detectable auto-repeat the server sends a release and a press with the same time for
    // every repeat; such a release is no release.
    bool is_repeat_release(XEvent* ev) {
        // XPeekEvent blocks on an empty queue, hence the count first. A release at time 5000
        // followed by a press of the same key at 5000 is a repeat; a press at 5080 makes it a real
        // release.
        if (XEventsQueued(dpy, QueuedAfterReading) == 0) return false;
        XEvent next;
        XPeekEvent(dpy, &next);
        return next.type == KeyPress && next.xkey.keycode == ev->xkey.keycode &&
               next.xkey.time == ev->xkey.time;
    }

    // A key's release goes where the keyboard is when it comes: to a window of the program's or
    // another program's that took the keyboard while the key was down (the program's selection
    // ending on that very key lets go of it). A key then looks held for good and its next press
    // like a repeat; so, while a shortcut's key is down, the keyboard's state is looked at, and a
    // key found up counts as released.
    gboolean watch_releases() {
        char keys[32] = {};
        XQueryKeymap(dpy, keys);
        std::vector<std::pair<std::shared_ptr<ShortcutHandler>, Shortcut>> released;
        bool held = false;
        {
            std::lock_guard lock(mutex);
            for (auto& [id, g] : grabs) {
                if (!g.pressed) continue;
                // XQueryKeymap fills 32 bytes with one bit for each of 256 key codes. Key code 38
                // is in byte 38 / 8 = 4, bit 38 % 8 = 6.
                if (keys[g.code / 8] & (1 << (g.code % 8))) {
                    held = true;
                    continue;
                }
                g.pressed = false;
                released.emplace_back(g.handler, g.shortcut);
            }
            // Cleared before the handlers run: the timer ends with this turn, and a press that
            // comes in from within a handler must start a new one.
            if (!held) release_watch = 0;
        }
        for (auto& [handler, shortcut] : released) call(handler, shortcut, ShortcutState::Released);
        return held ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
    }

    static gboolean watch_releases_cb(gpointer data) { return static_cast<Impl*>(data)->watch_releases(); }

    static GdkFilterReturn filter_cb(GdkXEvent* xev, GdkEvent*, gpointer data) {
        return static_cast<Impl*>(data)->filter(static_cast<XEvent*>(xev));
    }
};

// On a display other than X11 the pointers stay null and no filter is installed; registering then
// returns an error.
GlobalShortcut::GlobalShortcut() : impl_(std::make_unique<Impl>()) {
    GdkDisplay* display = gdk_display_get_default();
    if (display && GDK_IS_X11_DISPLAY(display)) {
        impl_->gdisplay = display;
        impl_->dpy = gdk_x11_display_get_xdisplay(display);
        impl_->root = DefaultRootWindow(impl_->dpy);
        Bool supported = False;
        // The answer in supported is not needed, as is_repeat_release recognises repeats on
        // servers that lack this mode.
        XkbSetDetectableAutoRepeat(impl_->dpy, True, &supported);
        gdk_window_add_filter(nullptr, &Impl::filter_cb, impl_.get());
    }
}

// Filter and timer both hold a plain pointer to Impl, so they have to be gone before it is freed.
// The timer may still run if a key was down when its shortcut was unregistered.
GlobalShortcut::~GlobalShortcut() {
    if (impl_->gdisplay) {
        unregister_all();
        gdk_window_remove_filter(nullptr, &Impl::filter_cb, impl_.get());
        if (impl_->release_watch) g_source_remove(impl_->release_watch);
    }
}

std::expected<void, std::string> GlobalShortcut::register_shortcut(const Shortcut& shortcut,
                                                                   ShortcutHandler handler) {
    return impl_->on_main([impl = impl_.get(), shortcut,
                           handler = std::move(handler)]() mutable -> std::expected<void, std::string> {
        return impl->grab(shortcut, std::move(handler));
    });
}

std::expected<void, std::string> GlobalShortcut::unregister_shortcut(const Shortcut& shortcut) {
    return impl_->on_main([impl = impl_.get(), shortcut]() -> std::expected<void, std::string> {
        return impl->ungrab(shortcut);
    });
}

// Answers from the map under the lock, without a trip to the main thread, and goes by the id
// alone.
bool GlobalShortcut::is_registered(const Shortcut& shortcut) const {
    std::lock_guard lock(impl_->mutex);
    return impl_->grabs.contains(shortcut.id);
}

void GlobalShortcut::unregister_all() {
    // The list is copied first because ungrab locks the same non-recursive mutex and erases from
    // the map being walked.
    std::vector<Shortcut> held;
    {
        std::lock_guard lock(impl_->mutex);
        for (auto& [id, g] : impl_->grabs) held.push_back(g.shortcut);
    }
    // A shortcut that fails to unregister stays in the map and does not keep the others from being
    // dropped.
    for (const Shortcut& s : held) (void)unregister_shortcut(s);
}

}  // namespace shell::facilities
