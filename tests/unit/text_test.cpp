#include "src/common/text.hpp"

#include <string>

#include <gtest/gtest.h>

namespace {

using varnex_lib::Quoting;
using varnex_lib::trim_unicode;

TEST(TrimUnicode, RemovesWhiteSpaceAtBothEndsOnly) {
    struct Case {
        std::string text, trimmed;
    };
    const Case cases[] = {
        {"", ""},
        {" \t\n\v\f\r", ""},
        {"  Ctrl+Shift+A \n", "Ctrl+Shift+A"},
        {"a b", "a b"},
        // U+0085, U+00A0, U+1680, U+2000, U+200A, U+2028, U+2029, U+202F, U+205F, U+3000 around text.
        {"\u0085\u00A0\u1680\u2000\u200Aa\u2028\u2029\u202F\u205F\u3000", "a"},
        {"\u3000a\u00A0b\u3000", "a\u00A0b"},
        // Look-alikes that are no White_Space: U+200B, U+180E, U+FEFF, U+2060, U+00AD.
        {"\u200Ba\u180E", "\u200Ba\u180E"},
        {"\uFEFFa\u2060\u00AD", "\uFEFFa\u2060\u00AD"},
        {"\u00E4 ", "\u00E4"},
        // Broken sequences are no white space, and nothing is read past the text.
        {" \xE2\x80", "\xE2\x80"},
        {"\xE0\x89", "\xE0\x89"},
        {"a\xC9", "a\xC9"},
        {"\xF0", "\xF0"},
        {"\x80\x89 ", "\x80\x89"},
        {"\xC0\xA0"
         "a",
         "\xC0\xA0"
         "a"},  // an overlong space
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        EXPECT_EQ(trim_unicode(c.text), c.trimmed);
    }
}

// One text through each form: where they part is what each reader of the form relies on.
TEST(Quoted, EachFormEscapesItsOwnSet) {
    using namespace std::string_literals;
    const std::string text = "a\"\\\n\r\t\b\f\x01\x7f"s + '\0' + "\xC2\x85\u200B\xFF\u00E4";
    struct Case {
        Quoting quoting;
        std::string written;
    };
    const Case cases[] = {
        {Quoting::Json, R"("a\"\\\n\r\t\b\f\u0001)"s + "\x7f" + R"(\u0000)" + "\xC2\x85\u200B\uFFFD\u00E4\""},
        {Quoting::Debug, R"("a\"\\\n\r\t\u{8}\u{c}\u{1}\u{7f}\0)"s + "\xC2\x85\u200B\xFF\u00E4\""},
        {Quoting::DebugVisible, R"("a\"\\\n\r\t\u{8}\u{c}\u{1}\u{7f}\0\u{85}\u{200b})"s + "\uFFFD\u00E4\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.quoting));
        EXPECT_EQ(varnex_lib::quoted(text, c.quoting), c.written);
        std::string appended = "x";
        varnex_lib::append_quoted(appended, text, c.quoting);
        EXPECT_EQ(appended, "x" + c.written);
    }
}

}  // namespace
