#pragma once
// System-wide keyboard shortcuts over X11: accelerator texts ("CommandOrControl+Shift+1") parsed into
// a modifier set and a W3C UI Events key code ("Digit1"), grabbed on the root window, and delivered
// as pressed/released events on the main thread.
//
// Threads: every member of GlobalShortcut may be called from any thread. Calls from another thread
// are carried out on the main thread (the thread that created the service, which runs the GTK main
// loop) and wait for it; on the main thread they run at once. Handlers always run on the main thread.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace shell::facilities {

enum Modifier : std::uint32_t {
    kShift = 1u << 0,
    kControl = 1u << 1,
    kAlt = 1u << 2,
    kSuper = 1u << 3,
};

// A parsed accelerator. Two texts that mean the same combination give equal shortcuts.
struct Shortcut {
    std::uint32_t mods = 0;  // Modifier flags
    std::string key;  // W3C code name: "Digit1", "KeyA", "Space", "Enter", "Escape", "F5", "ArrowUp", …
    std::uint32_t id = 0;  // derived from mods and key; equal exactly when both are equal

    // "shift+control+Digit1": present modifiers in the order shift, control, alt, super, then the key.
    std::string canonical() const;
    friend bool operator==(const Shortcut&, const Shortcut&) = default;
};

// Parses an accelerator: tokens joined by "+", modifiers first and exactly one key last; blanks
// around tokens are ignored; words match regardless of case. "CommandOrControl" and its spellings
// mean control. Errors are the parser's texts:
//   Found empty token while parsing hotkey: {text}
//   Invalid hotkey format: "{text}", an hotkey should have the modifiers first and only one main key, …
//   Couldn't recognize "{word}" as a valid key for hotkey … (an unknown key word)
[[nodiscard]] std::expected<Shortcut, std::string> parse_shortcut(std::string_view text);

// The shortcut for a modifier set and a W3C key code name; nothing when the name is unknown.
[[nodiscard]] std::expected<Shortcut, std::string> make_shortcut(std::uint32_t mods, std::string_view code);

enum class ShortcutState { Pressed, Released };

struct ShortcutEvent {
    std::uint32_t id;
    ShortcutState state;
};

using ShortcutHandler = std::function<void(const Shortcut&, const ShortcutEvent&)>;

class GlobalShortcut {
  public:
    // Creates the service on the main thread, after GTK is initialised on an X11 display.
    GlobalShortcut();
    ~GlobalShortcut();
    GlobalShortcut(const GlobalShortcut&) = delete;
    GlobalShortcut& operator=(const GlobalShortcut&) = delete;

    // Grabs the combination (with every NumLock/CapsLock variant, all or none). The handler, when
    // given, is called on every press and release; an auto-repeating held key is one press.
    // Errors: "HotKey already registered: {canonical}" when this service holds it already;
    // "Unable to register hotkey: {canonical}: …" when the X server refuses (another program holds
    // it: "… is already taken by another program"), or the key has no key code on this keyboard.
    [[nodiscard]] std::expected<void, std::string> register_shortcut(const Shortcut& shortcut,
                                                                     ShortcutHandler handler = {});

    // Releases the combination and forgets its handler. Releasing one that is not registered
    // fails with "HotKey not registered: {canonical}".
    [[nodiscard]] std::expected<void, std::string> unregister_shortcut(const Shortcut& shortcut);

    // True when this service holds the combination (by id).
    [[nodiscard]] bool is_registered(const Shortcut& shortcut) const;

    // Releases everything this service holds.
    void unregister_all();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace shell::facilities
