/*
 * Feeds accelerator texts to parse_shortcut and checks what comes back: the canonical text and the
 * id on success, the exact error text on failure. The first two tests walk tables, so a new
 * spelling or error needs only a row. The last compares ids and whole results, because two
 * spellings of one combination must count as the same shortcut. Nothing is registered here, so the
 * tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <set>

#include "shell/facilities/global_shortcut.hpp"

using shell::facilities::parse_shortcut;

TEST(GlobalShortcutParse, AcceptedTextsAndTheirCanonicalForm) {
    struct Case {
        const char* text;
        const char* canonical;
    };
    // Canonical texts list modifiers as shift, control, alt, super, whatever order was typed, and
    // name each once: "super+meta+cmd+command+F24" becomes "super+F24".
    const Case cases[] = {
        {"CommandOrControl+Shift+1", "shift+control+Digit1"},
        {"CommandOrControl+Shift+2", "shift+control+Digit2"},
        {"CommandOrControl+Shift+Space", "shift+control+Space"},
        {"CommandOrControl+Shift+Enter", "shift+control+Enter"},
        {"  Ctrl + Shift + 9  ", "shift+control+Digit9"},
        // White space in the Unicode sense around the tokens: no-break, thin, ideographic, line ends.
        {"Ctrl\u00A0+\u00A0Shift\u2009+\u30009", "shift+control+Digit9"},
        {"\u202FAlt\u2028+\tF5\u00A0\u0085", "alt+F5"},
        {"shift+ctrl+digit9", "shift+control+Digit9"},
        {"CMDORCTRL+a", "control+KeyA"},
        {"CmdOrControl+KeyZ", "control+KeyZ"},
        {"CommandOrCtrl+Tab", "control+Tab"},
        {"Alt+Option+F5", "alt+F5"},
        {"super+meta+cmd+command+F24", "super+F24"},
        {"Control+Alt+Super+Shift+Delete", "shift+control+alt+super+Delete"},
        {"Escape", "Escape"},
        {"esc", "Escape"},
        {"Shift+ESC", "shift+Escape"},
        {"Return", "Enter"},
        {"up", "ArrowUp"},
        {"ArrowLeft", "ArrowLeft"},
        {"Ctrl+-", "control+Minus"},
        {"Ctrl+Num5", "control+Numpad5"},
    };
    for (const Case& c : cases) {
        auto parsed = parse_shortcut(c.text);
        ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
        EXPECT_EQ(parsed->canonical(), c.canonical) << c.text;
    }
}

TEST(GlobalShortcutParse, ParserErrorTexts) {
    // Starts with the quote that closes the echoed hotkey, so a row supplies only the text before
    // it.
    const std::string invalid_tail =
        "\", an hotkey should have the modifiers first and only one main key, for example: \"Shift + Alt + "
        "K\"";
    struct Case {
        const char* text;
        std::string error;
    };
    // Errors quote the text after outer trimming but keep the inside as typed: " Ctrl+Shift+ "
    // loses its outer spaces, while a no-break space between two plus signs stays.
    const Case cases[] = {
        {"", "Found empty token while parsing hotkey: "},
        {"Ctrl++1", "Found empty token while parsing hotkey: Ctrl++1"},
        {" Ctrl+Shift+ ", "Found empty token while parsing hotkey: Ctrl+Shift+"},
        {"\u00A0Ctrl+\u00A0+1\u3000", "Found empty token while parsing hotkey: Ctrl+\u00A0+1"},
        // A zero-width space is no white space: it stays part of its token.
        {"Ctrl+\u200BShift+1",
         "Couldn't recognize \"\u200BShift\" as a valid key for hotkey, if you feel like it should be, "
         "please "
         "report it to the makers of the shortcut service"},
        {"Ctrl+A+B", "Invalid hotkey format: \"Ctrl+A+B" + invalid_tail},
        {"A+Shift", "Invalid hotkey format: \"A+Shift" + invalid_tail},
        {"Shift+Ctrl", "Invalid hotkey format: \"Shift+Ctrl" + invalid_tail},
    };
    for (const Case& c : cases) {
        auto parsed = parse_shortcut(c.text);
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_EQ(parsed.error(), c.error) << c.text;
    }
    auto unknown = parse_shortcut("Ctrl+Blorp");
    ASSERT_FALSE(unknown);
    EXPECT_NE(unknown.error().find("\"Blorp\""), std::string::npos) << unknown.error();
}

TEST(GlobalShortcutParse, IdsAreEqualExactlyForEqualCombinations) {
    EXPECT_EQ(parse_shortcut("CommandOrControl+Shift+1")->id, parse_shortcut("shift + ctrl + Digit1")->id);
    EXPECT_EQ(*parse_shortcut("Esc"), *parse_shortcut("ESCAPE"));
    std::set<std::uint32_t> ids;
    // Eight different combinations must give eight ids. The set drops repeats, so a single
    // collision would leave seven; the digit row's 1 and the numpad's 1 count as separate keys.
    for (const char* t :
         {"Ctrl+1", "Shift+1", "Ctrl+Shift+1", "1", "Ctrl+2", "Alt+1", "Super+1", "Ctrl+Numpad1"}) {
        ids.insert(parse_shortcut(t)->id);
    }
    EXPECT_EQ(ids.size(), 8u);
}
