#include "src/common/text.hpp"

#include <string>

#include <gtest/gtest.h>

namespace {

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

}  // namespace
