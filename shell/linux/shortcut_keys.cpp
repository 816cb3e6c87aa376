// Accelerator texts: the modifier words, the key table (W3C code names and the words that mean
// them) and the parser. The X11 side lives in global_shortcut.cpp.
#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <vector>

#include <X11/XF86keysym.h>
#include <X11/keysym.h>
#include <fmt/format.h>

#include "shell/facilities/global_shortcut.hpp"
#include "shell/facilities/shortcut_keys.hpp"

namespace shell::facilities {
namespace {

// Upper-cases byte by byte for the case-blind matching in find_key and parse_shortcut. The cast to
// unsigned char matters: std::toupper is undefined for the negative values that bytes of non-ASCII
// text take where char is signed.
std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// The Unicode white space characters in UTF-8. Each begins with a byte that cannot continue
// another character, so one found at either end of a text is that character.
constexpr std::array<std::string_view, 25> kWhiteSpace = {
    "\t",     "\n",     "\v",     "\f",     "\r",     " ",      "\u0085", "\u00A0", "\u1680",
    "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008",
    "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000",
};

// Leading and trailing Unicode white space removed, as around the whole text so around each token.
std::string_view trim_white_space(std::string_view s) {
    // Both lambdas hold s by reference, so each round of the loops below tests the text as already
    // shortened. They give the byte length of the space found, which is 2 or 3 for the non-ASCII
    // ones; zero ends the loop.
    const auto at_start = [&s] {
        for (std::string_view space : kWhiteSpace)
            if (s.starts_with(space)) return space.size();
        return std::size_t{0};
    };
    const auto at_end = [&s] {
        for (std::string_view space : kWhiteSpace)
            if (s.ends_with(space)) return space.size();
        return std::size_t{0};
    };
    while (const std::size_t n = at_start()) s.remove_prefix(n);
    while (const std::size_t n = at_end()) s.remove_suffix(n);
    return s;
}

// The order of the entries matters: make_shortcut derives a shortcut's id from the entry's
// position, so inserting or moving an entry changes the ids of those after it. Aliases must be in
// upper case, because find_key compares them as they stand with the upper-cased word.
std::vector<KeyEntry> build_table() {
    std::vector<KeyEntry> t;
    for (char c = 'A'; c <= 'Z'; ++c) {
        // The X keysyms of the letters are consecutive, and the lower-case ones are used: 'C'
        // gives the code "KeyC", the alias "C" and XK_a + 2, which is XK_c.
        t.push_back(
            {fmt::format("Key{}", c), {std::string(1, c)}, static_cast<unsigned long>(XK_a + (c - 'A'))});
    }
    for (char c = '0'; c <= '9'; ++c) {
        t.push_back(
            {fmt::format("Digit{}", c), {std::string(1, c)}, static_cast<unsigned long>(XK_0 + (c - '0'))});
    }
    for (int n = 1; n <= 24; ++n) {
        // No alias is needed where the code is itself the word to write: "f5" finds "F5" because
        // find_key upper-cases both sides.
        t.push_back({fmt::format("F{}", n), {}, static_cast<unsigned long>(XK_F1 + (n - 1))});
    }
    for (int n = 0; n <= 9; ++n) {
        t.push_back(
            {fmt::format("Numpad{}", n), {fmt::format("NUM{}", n)}, static_cast<unsigned long>(XK_KP_0 + n)});
    }
    const KeyEntry named[] = {
        {"Space", {}, XK_space},
        {"Enter", {"RETURN"}, XK_Return},
        {"Tab", {}, XK_Tab},
        {"Escape", {"ESC"}, XK_Escape},
        {"Backspace", {}, XK_BackSpace},
        {"Delete", {"DEL"}, XK_Delete},
        {"Insert", {}, XK_Insert},
        {"Home", {}, XK_Home},
        {"End", {}, XK_End},
        {"PageUp", {}, XK_Page_Up},
        {"PageDown", {}, XK_Page_Down},
        {"ArrowUp", {"UP"}, XK_Up},
        {"ArrowDown", {"DOWN"}, XK_Down},
        {"ArrowLeft", {"LEFT"}, XK_Left},
        {"ArrowRight", {"RIGHT"}, XK_Right},
        {"Minus", {"-"}, XK_minus},
        {"Equal", {"="}, XK_equal},
        {"BracketLeft", {"["}, XK_bracketleft},
        {"BracketRight", {"]"}, XK_bracketright},
        {"Backslash", {"\\"}, XK_backslash},
        {"Semicolon", {";"}, XK_semicolon},
        {"Quote", {"'"}, XK_apostrophe},
        {"Backquote", {"`"}, XK_grave},
        {"Comma", {","}, XK_comma},
        {"Period", {"."}, XK_period},
        {"Slash", {"/"}, XK_slash},
        {"NumpadAdd", {"NUMADD"}, XK_KP_Add},
        {"NumpadSubtract", {"NUMSUBTRACT"}, XK_KP_Subtract},
        {"NumpadMultiply", {"NUMMULTIPLY"}, XK_KP_Multiply},
        {"NumpadDivide", {"NUMDIVIDE"}, XK_KP_Divide},
        {"NumpadDecimal", {"NUMDECIMAL"}, XK_KP_Decimal},
        {"NumpadEnter", {"NUMENTER"}, XK_KP_Enter},
        {"NumpadEqual", {"NUMEQUAL"}, XK_KP_Equal},
        {"CapsLock", {}, XK_Caps_Lock},
        {"NumLock", {}, XK_Num_Lock},
        {"ScrollLock", {}, XK_Scroll_Lock},
        {"PrintScreen", {"PRINT"}, XK_Print},
        {"Pause", {}, XK_Pause},
        {"ContextMenu", {"MENU"}, XK_Menu},
        {"AudioVolumeUp", {"VOLUMEUP"}, XF86XK_AudioRaiseVolume},
        {"AudioVolumeDown", {"VOLUMEDOWN"}, XF86XK_AudioLowerVolume},
        {"AudioVolumeMute", {"VOLUMEMUTE"}, XF86XK_AudioMute},
        {"MediaPlayPause", {"MEDIAPLAYPAUSE"}, XF86XK_AudioPlay},
        {"MediaStop", {}, XF86XK_AudioStop},
        {"MediaTrackNext", {"MEDIANEXTTRACK"}, XF86XK_AudioNext},
        {"MediaTrackPrevious", {"MEDIAPREVTRACK"}, XF86XK_AudioPrev},
    };
    t.insert(t.end(), std::begin(named), std::end(named));
    return t;
}

// Gives the modifier bit of a word that the caller has already upper-cased, or 0 when it is no
// modifier. Several words share a bit: COMMANDORCONTROL means Control here, while COMMAND alone
// means Super.
std::uint32_t modifier_word(std::string_view upper_word) {
    static constexpr std::pair<std::string_view, std::uint32_t> words[] = {
        {"SHIFT", kShift},
        {"ALT", kAlt},
        {"OPTION", kAlt},
        {"CONTROL", kControl},
        {"CTRL", kControl},
        {"SUPER", kSuper},
        {"META", kSuper},
        {"CMD", kSuper},
        {"COMMAND", kSuper},
        {"COMMANDORCONTROL", kControl},
        {"COMMANDORCTRL", kControl},
        {"CMDORCTRL", kControl},
        {"CMDORCONTROL", kControl},
    };
    for (auto& [w, m] : words) {
        if (w == upper_word) return m;
    }
    return 0;
}

}  // namespace

// Built on first use and kept unchanged for the process, so pointers from find_key stay valid and
// the positions behind the ids stay put.
const std::vector<KeyEntry>& key_table() {
    static const std::vector<KeyEntry> table = build_table();
    return table;
}

// Matches a code or an alias without regard to case, so "k", "keyk" and "KeyK" all find the same
// entry; null when nothing matches.
const KeyEntry* find_key(std::string_view word) {
    std::string u = upper(word);
    for (const KeyEntry& e : key_table()) {
        if (upper(e.code) == u) return &e;
        for (const std::string& alias : e.aliases) {
            if (alias == u) return &e;
        }
    }
    return nullptr;
}

// Modifiers come out in one fixed order whatever order they were written in: "Alt+Shift+K" and
// "shift+alt+k" both yield "shift+alt+KeyK".
std::string Shortcut::canonical() const {
    std::string out;
    if (mods & kShift) out += "shift+";
    if (mods & kControl) out += "control+";
    if (mods & kAlt) out += "alt+";
    if (mods & kSuper) out += "super+";
    out += key;
    return out;
}

// Takes the exact code from the table, case included: "KeyK" is found, but "keyk" and the alias
// "K" are not.
std::expected<Shortcut, std::string> make_shortcut(std::uint32_t mods, std::string_view code) {
    const auto& table = key_table();
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (table[i].code == code) {
            // Unknown bits are dropped first, so that they reach neither the stored modifiers nor
            // the id.
            mods &= (kShift | kControl | kAlt | kSuper);
            // The id holds the modifiers from bit 16 up and the one-based table position below:
            // KeyK at index 10 gives a low half of 11. Equal combinations thus get equal ids, and
            // no id is 0.
            return Shortcut{mods, table[i].code, (mods << 16) | static_cast<std::uint32_t>(i + 1)};
        }
    }
    return std::unexpected(fmt::format("unknown key code \"{}\"", code));
}

// Splits the text at each '+' and expects modifiers in any order, then exactly one key. "Ctrl +
// Shift + K" passes; "Shift", "K+Shift" and "A+B" get the format error. A repeated modifier does
// no harm, as its bit is merely set again.
std::expected<Shortcut, std::string> parse_shortcut(std::string_view text) {
    text = trim_white_space(text);
    std::uint32_t mods = 0;
    const KeyEntry* key = nullptr;
    auto invalid = [&] {
        return std::unexpected(
            fmt::format("Invalid hotkey format: \"{}\", an hotkey should have the modifiers first and only "
                        "one main key, for "
                        "example: \"Shift + Alt + K\"",
                        text));
    };
    std::size_t start = 0;
    while (true) {
        std::size_t plus = text.find('+', start);
        std::string_view token =
            trim_white_space(text.substr(start, plus == std::string_view::npos ? text.npos : plus - start));
        // Catches an empty text, "Shift+" and "A++B". It also means that the '+' character cannot
        // name a key.
        if (token.empty())
            return std::unexpected(fmt::format("Found empty token while parsing hotkey: {}", text));
        if (std::uint32_t m = modifier_word(upper(token)); m != 0) {
            if (key) return invalid();
            mods |= m;
        } else {
            // Tested before the lookup, so a second key word gets the format error even when the
            // word is unknown.
            if (key) return invalid();
            key = find_key(token);
            if (!key) {
                return std::unexpected(
                    fmt::format("Couldn't recognize \"{}\" as a valid key for hotkey, if you feel like it "
                                "should be, please report "
                                "it to the makers of the shortcut service",
                                token));
            }
        }
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    if (!key) return invalid();
    return make_shortcut(mods, key->code);
}

}  // namespace shell::facilities
