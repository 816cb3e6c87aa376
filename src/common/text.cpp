#include "src/common/text.hpp"

#include <fmt/format.h>
#include <array>
#include <cstdint>
#include <utility>

namespace varnex_lib {

bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

bool is_control(char32_t c) {
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

char32_t next_scalar(std::string_view text, std::size_t& pos) {
    auto b = static_cast<unsigned char>(text[pos]);
    if (b < 0x80) {
        ++pos;
        return b;
    }
    int len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
    char32_t c = b & (0x7F >> len);
    for (int i = 1; i < len && pos + i < text.size(); ++i) {
        c = (c << 6) | (static_cast<unsigned char>(text[pos + i]) & 0x3F);
    }
    pos += len;
    return c;
}

namespace {

// Length of the white-space character at the start of `t`, 0 when there is none. It reads bytes, not
// scalar values, so a broken sequence is never taken for white space and never read past.
std::size_t space_at_start(std::string_view t) {
    const auto b = [&](std::size_t i) { return i < t.size() ? static_cast<unsigned char>(t[i]) : 0u; };
    if ((b(0) >= 0x09 && b(0) <= 0x0D) || b(0) == 0x20) return 1;
    if (b(0) == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
    if (b(0) == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;
    if (b(0) == 0xE2 && b(1) == 0x80 && (b(2) <= 0x8A || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF))
        return b(2) >= 0x80 ? 3 : 0;
    if (b(0) == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;
    if (b(0) == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;
    return 0;
}

// Length of the white-space character at the end of `t`, 0 when there is none.
std::size_t space_at_end(std::string_view t) {
    for (std::size_t n = 1; n <= 3 && n <= t.size(); ++n) {
        if (space_at_start(t.substr(t.size() - n)) == n) return n;
    }
    return 0;
}

}  // namespace

std::string_view trim_unicode(std::string_view text) {
    while (std::size_t n = space_at_start(text)) text.remove_prefix(n);
    while (std::size_t n = space_at_end(text)) text.remove_suffix(n);
    return text;
}

bool contains_white_space_or_control(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        char32_t c = next_scalar(text, pos);
        if (is_unicode_white_space(c) || is_control(c)) return true;
    }
    return false;
}

std::size_t count_scalars(std::string_view text) {
    std::size_t n = 0;
    for (unsigned char b : text) n += (b & 0xC0) != 0x80;
    return n;
}

std::string_view first_scalars(std::string_view text, std::size_t n) {
    std::size_t pos = 0;
    for (std::size_t i = 0; i < n && pos < text.size(); ++i) next_scalar(text, pos);
    return text.substr(0, pos);
}

std::string cut_scalars(std::string_view text, std::size_t n) {
    std::string valid = utf8_lossy(text);
    std::string_view kept = first_scalars(valid, n);
    if (kept.size() == valid.size()) return valid;
    return std::string(kept) + "…";
}

namespace {

struct Utf8Fault {
    std::size_t index;
    int length;  // 0: the text ends inside the sequence
};

// Finds the first invalid sequence with the lengths that a strict decoder reports: the number of
// bytes that form the longest invalid prefix of a sequence (1 to 3), or 0 for a cut-off sequence.
std::optional<Utf8Fault> find_utf8_fault(std::string_view s) {
    const std::size_t n = s.size();
    std::size_t i = 0;
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    auto cont = [](unsigned char b) { return (b & 0xC0) == 0x80; };
    while (i < n) {
        unsigned char b = at(i);
        if (b < 0x80) {
            ++i;
            continue;
        }
        int width = (b >= 0xC2 && b <= 0xDF)   ? 2
                    : (b >= 0xE0 && b <= 0xEF) ? 3
                    : (b >= 0xF0 && b <= 0xF4) ? 4
                                               : 0;
        if (width == 0) return Utf8Fault{i, 1};
        if (i + 1 >= n) return Utf8Fault{i, 0};
        unsigned char b1 = at(i + 1);
        bool second_ok;
        if (width == 3) {
            second_ok = b == 0xE0   ? (b1 >= 0xA0 && b1 <= 0xBF)
                        : b == 0xED ? (b1 >= 0x80 && b1 <= 0x9F)
                                    : cont(b1);
        } else if (width == 4) {
            second_ok = b == 0xF0   ? (b1 >= 0x90 && b1 <= 0xBF)
                        : b == 0xF4 ? (b1 >= 0x80 && b1 <= 0x8F)
                                    : cont(b1);
        } else {
            second_ok = cont(b1);
        }
        if (!second_ok) return Utf8Fault{i, 1};
        for (int k = 2; k < width; ++k) {
            if (i + k >= n) return Utf8Fault{i, 0};
            if (!cont(at(i + k))) return Utf8Fault{i, k};
        }
        i += width;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> utf8_error(std::string_view bytes) {
    auto fault = find_utf8_fault(bytes);
    if (!fault) return std::nullopt;
    if (fault->length == 0) return fmt::format("incomplete utf-8 byte sequence from index {}", fault->index);
    return fmt::format("invalid utf-8 sequence of {} bytes from index {}", fault->length, fault->index);
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        auto fault = find_utf8_fault(bytes);
        if (!fault) {
            out.append(bytes);
            break;
        }
        out.append(bytes.substr(0, fault->index));
        out.append("\xEF\xBF\xBD");
        std::size_t skip =
            fault->length == 0 ? bytes.size() - fault->index : static_cast<std::size_t>(fault->length);
        bytes.remove_prefix(fault->index + skip);
    }
    return out;
}

namespace {

// Characters besides the controls that print as nothing one can read, or as another text: the
// format characters (soft hyphen, zero-width and direction marks, bidirectional embeddings and
// isolates, word joiners, byte order mark, tags, …), the separators other than the blank, private
// use and the noncharacters. From Unicode 15.1; characters still unassigned print as they are.
bool is_not_printable(char32_t c) {
    constexpr std::pair<char32_t, char32_t> ranges[] = {
        // Format characters (Cf).
        {0xAD, 0xAD},
        {0x600, 0x605},
        {0x61C, 0x61C},
        {0x6DD, 0x6DD},
        {0x70F, 0x70F},
        {0x890, 0x891},
        {0x8E2, 0x8E2},
        {0x180E, 0x180E},
        {0x200B, 0x200F},
        {0x202A, 0x202E},
        {0x2060, 0x2064},
        {0x2066, 0x206F},
        {0xFEFF, 0xFEFF},
        {0xFFF9, 0xFFFB},
        {0x110BD, 0x110BD},
        {0x110CD, 0x110CD},
        {0x13430, 0x1343F},
        {0x1BCA0, 0x1BCA3},
        {0x1D173, 0x1D17A},
        {0xE0001, 0xE0001},
        {0xE0020, 0xE007F},
        // Separators other than the blank (Zs, Zl, Zp).
        {0xA0, 0xA0},
        {0x1680, 0x1680},
        {0x2000, 0x200A},
        {0x2028, 0x2029},
        {0x202F, 0x202F},
        {0x205F, 0x205F},
        {0x3000, 0x3000},
        // Private use (Co) and the noncharacters of the Basic Multilingual Plane.
        {0xE000, 0xF8FF},
        {0xFDD0, 0xFDEF},
        {0xF0000, 0x10FFFF},
    };
    // The last two code points of every plane are noncharacters.
    if ((c & 0xFFFE) == 0xFFFE) return true;
    for (const auto& [first, last] : ranges) {
        if (c >= first && c <= last) return true;
    }
    return false;
}

// The short escape of an ASCII character, empty when it has none.
std::string_view short_escape(char c, Quoting quoting) {
    const bool json = quoting == Quoting::Json;
    switch (c) {
        case '"':
            return "\\\"";
        case '\\':
            return "\\\\";
        case '\n':
            return "\\n";
        case '\r':
            return "\\r";
        case '\t':
            return "\\t";
        case '\b':
            return json ? "\\b" : "";
        case '\f':
            return json ? "\\f" : "";
        case '\0':
            return json ? "" : "\\0";
        default:
            return "";
    }
}

// `text` is valid UTF-8 for the forms that decode it (Json, DebugVisible).
void append_escaped(std::string& out, std::string_view text, Quoting quoting) {
    static constexpr char hex[] = "0123456789abcdef";
    for (std::size_t pos = 0; pos < text.size();) {
        const auto b = static_cast<unsigned char>(text[pos]);
        if (b >= 0x80) {
            if (quoting != Quoting::DebugVisible) {
                out += static_cast<char>(b);
                ++pos;
                continue;
            }
            const std::size_t start = pos;
            const char32_t c = next_scalar(text, pos);
            if (is_control(c) || is_not_printable(c)) {
                out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
            } else {
                out.append(text, start, pos - start);
            }
            continue;
        }
        ++pos;
        if (const auto escape = short_escape(static_cast<char>(b), quoting); !escape.empty()) {
            out += escape;
        } else if (b < 0x20 && quoting == Quoting::Json) {
            out += "\\u00";
            out += hex[b >> 4];
            out += hex[b & 0xF];
        } else if (b < 0x20 || (b == 0x7F && quoting != Quoting::Json)) {
            out += fmt::format("\\u{{{:x}}}", b);
        } else {
            out += static_cast<char>(b);
        }
    }
}

}  // namespace

void append_quoted(std::string& out, std::string_view text, Quoting quoting) {
    out += '"';
    if (quoting != Quoting::Debug && find_utf8_fault(text)) {
        append_escaped(out, utf8_lossy(text), quoting);
    } else {
        append_escaped(out, text, quoting);
    }
    out += '"';
}

std::string quoted(std::string_view text, Quoting quoting) {
    std::string out;
    out.reserve(text.size() + 2);
    append_quoted(out, text, quoting);
    return out;
}

}  // namespace varnex_lib
