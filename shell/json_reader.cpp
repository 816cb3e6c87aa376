#include "shell/json_reader.hpp"

#include <fmt/format.h>

namespace shell {

std::optional<JsonPosition> json_too_deep(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    std::size_t line = 1;
    std::size_t line_start = 0;
    bool in_string = false;
    bool escaped = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n') {
            ++line;
            line_start = i + 1;
        }
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        switch (c) {
            case '"':
                in_string = true;
                break;
            case '[':
            case '{':
                if (++depth > limit) return JsonPosition{line, i - line_start + 1};
                break;
            case ']':
            case '}':
                // A stray closer is the parser's to refuse; it must not earn room for more openers.
                if (depth > 0) --depth;
                break;
            default:
                break;
        }
    }
    return std::nullopt;
}

std::string json_depth_message(JsonPosition at) {
    return fmt::format("recursion limit exceeded at line {} column {}", at.line, at.column);
}

namespace {

// Takes `word` off the front of `rest`; false (and `rest` unchanged) when it is not there.
bool take_word(std::string_view& rest, std::string_view word) {
    if (!rest.starts_with(word)) return false;
    rest.remove_prefix(word.size());
    return true;
}

// Takes a run of at least one character that `accept` allows off the front of `rest`.
template <class Accept>
std::optional<std::string_view> take_run(std::string_view& rest, Accept accept) {
    std::size_t n = 0;
    while (n < rest.size() && accept(rest[n])) ++n;
    if (n == 0) return std::nullopt;
    auto run = rest.substr(0, n);
    rest.remove_prefix(n);
    return run;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

template <class Json>
std::expected<Json, std::string> read(std::string_view text, std::size_t depth_limit) {
    if (auto deep = json_too_deep(text, depth_limit)) return std::unexpected(json_depth_message(*deep));
    try {
        return Json::parse(text);
    } catch (const std::exception& e) {
        return std::unexpected(json_error_message(e));
    }
}

}  // namespace

// The message quotes what the parser read of the bad token, so it is as long as the input allows:
// it is taken apart in one pass, never by a backtracking matcher.
std::string json_error_message(const std::exception& e) {
    const std::string what = e.what();
    std::string_view rest = what;
    if (!take_word(rest, "[json.exception.") ||
        !take_run(rest, [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; }) || !take_word(rest, ".") ||
        !take_run(rest, is_digit) || !take_word(rest, "] "))
        return what;
    const std::string_view message = rest;
    if (!take_word(rest, "parse error at line ")) return std::string(message);
    auto line = take_run(rest, is_digit);
    if (!line || !take_word(rest, ", column ")) return std::string(message);
    auto column = take_run(rest, is_digit);
    if (!column || !take_word(rest, ": ")) return std::string(message);
    return fmt::format("{} at line {} column {}", rest, *line, *column);
}

std::expected<nlohmann::json, std::string> read_json(std::string_view text, std::size_t depth_limit) {
    return read<nlohmann::json>(text, depth_limit);
}

std::expected<nlohmann::ordered_json, std::string> read_ordered_json(std::string_view text,
                                                                     std::size_t depth_limit) {
    return read<nlohmann::ordered_json>(text, depth_limit);
}

}  // namespace shell
