#pragma once
// Text rules shared by the modules: Unicode white space, control characters, UTF-8 checks and the
// JSON string form that events, errors and the store files are written in.
#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace varnex_lib {

// Unicode White_Space: U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000.
[[nodiscard]] bool is_unicode_white_space(char32_t c);
// U+0000..U+001F and U+007F..U+009F.
[[nodiscard]] bool is_control(char32_t c);

// Leading and trailing Unicode white space removed. Bytes that are no valid UTF-8 are never white
// space.
std::string_view trim_unicode(std::string_view text);
[[nodiscard]] bool contains_white_space_or_control(std::string_view text);
std::size_t count_scalars(std::string_view text);
// The first `n` scalar values of valid UTF-8 text.
std::string_view first_scalars(std::string_view text, std::size_t n);

// Outside text put into a message: at most `n` scalar values (invalid UTF-8 replaced), followed by
// "…" when something was cut off.
std::string cut_scalars(std::string_view text, std::size_t n);

// Nothing when `bytes` is valid UTF-8, otherwise the decoder's description of the first fault:
// "invalid utf-8 sequence of {} bytes from index {}" or "incomplete utf-8 byte sequence from index {}".
std::optional<std::string> utf8_error(std::string_view bytes);
// Each invalid sequence becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The forms a text is put in double quotes in.
enum class Quoting {
    // A JSON string: \" \\ \b \f \n \r \t, other characters below U+0020 as \u00xx (lower-case hex),
    // everything else as UTF-8. Invalid UTF-8 is written as U+FFFD.
    Json,
    // The way the program shows a name or message in its texts: \" \\ \n \r \t \0, other bytes below
    // 0x20 and 0x7F as \u{x} (lower-case hex, no leading zeros), every other byte as it is.
    Debug,
    // Debug over the text with invalid UTF-8 written as U+FFFD, where also the C1 controls and the
    // other characters that print as nothing one can read become \u{x}: the format characters
    // (among them the direction marks, embeddings and isolates U+202A..U+202E and U+2066..U+2069),
    // the separators other than the blank, private use and the noncharacters.
    DebugVisible,
};
// Appends `text` in double quotes, escaped the way `quoting` says.
void append_quoted(std::string& out, std::string_view text, Quoting quoting);
std::string quoted(std::string_view text, Quoting quoting);

// Decodes one scalar value at `pos` of valid UTF-8 and advances `pos`.
char32_t next_scalar(std::string_view text, std::size_t& pos);

}  // namespace varnex_lib
