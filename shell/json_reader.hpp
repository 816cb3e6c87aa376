#pragma once
// The one reader of JSON that comes from outside the process: pages, files, servers and sockets.
// The parser itself keeps its own stack, but copying, comparing and writing a value recurse once per
// level of nesting, so a deep enough document would end the process far from where it was read.
// Input nested deeper than the limit is refused before it is parsed.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace shell {

// Arrays and objects inside one another. The program's own documents nest a few levels; a store
// entry sits one level below the file's top and one below a command's arguments, so the same limit
// admits everything one reader can hand to another.
inline constexpr std::size_t kJsonDepthLimit = 128;

struct JsonPosition {
    std::size_t line = 1;    // from 1
    std::size_t column = 1;  // from 1, in bytes
};

// Where `text` first opens an array or object deeper than `limit`, counting brackets outside
// strings only; nothing when it stays within. One pass, whatever the text is (valid JSON or not).
std::optional<JsonPosition> json_too_deep(std::string_view text, std::size_t limit = kJsonDepthLimit);

// The reader's message for input nested too deep: "recursion limit exceeded at line {} column {}".
std::string json_depth_message(JsonPosition at);

// A parser's failure as people read it: nlohmann's "[json.exception.parse_error.101] parse error
// at line 1, column 2: …" becomes "… at line 1 column 2"; other exceptions give their text.
std::string json_error_message(const std::exception& e);

// Reads one JSON document from outside: the depth check, then the parser. On failure the message
// as above ("… at line L column C").
[[nodiscard]] std::expected<nlohmann::json, std::string> read_json(std::string_view text,
                                                                   std::size_t depth_limit = kJsonDepthLimit);
// The same, keeping the members of every object in the order the text has them.
[[nodiscard]] std::expected<nlohmann::ordered_json, std::string> read_ordered_json(
    std::string_view text, std::size_t depth_limit = kJsonDepthLimit);

}  // namespace shell
