#pragma once
// The one reader of JSON that comes from outside the process: pages, files, servers and sockets.
// The parser itself keeps its own stack, but copying, comparing and writing a value recurse once per
// level of nesting, so a deep enough document would end the process far from where it was read.
// Input nested deeper than the limit is refused before it is parsed.
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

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

// The keys that the objects of one parsed document give more than once. Where two members share a
// key the later value holds, as everywhere in the program; only the readers of records refuse such
// an object. An object is known by its storage, so the table answers for the document it was made
// with, read in place and left unchanged: a copy of an object repeats nothing.
class RepeatedKeys {
  public:
    // The keys that `value` gave again after their first member, in the order of the text; empty
    // when `value` is no object of the document or repeated nothing.
    [[nodiscard]] std::span<const std::string> of(const nlohmann::json& value) const;
    [[nodiscard]] bool empty() const { return keys_.empty(); }

    // Kept while the document is built: `object` repeated `key`, or `object` is gone.
    void add(const void* object, std::string key);
    void forget(const void* object);

  private:
    std::unordered_map<const void*, std::vector<std::string>> keys_;
};

// A table for values that come with none.
const RepeatedKeys& no_repeated_keys();

// Reads one JSON document from outside: the depth check, then the parser. On failure the message
// as above ("… at line L column C"), also for a failure the parser gives without its position (a
// number too large for a double).
[[nodiscard]] std::expected<nlohmann::json, std::string> read_json(std::string_view text,
                                                                   std::size_t depth_limit = kJsonDepthLimit);
// The same, noting in `repeated` which objects gave a key twice.
[[nodiscard]] std::expected<nlohmann::json, std::string> read_json(std::string_view text,
                                                                   RepeatedKeys& repeated,
                                                                   std::size_t depth_limit = kJsonDepthLimit);
// The same, keeping the members of every object in the order the text has them.
[[nodiscard]] std::expected<nlohmann::ordered_json, std::string> read_ordered_json(
    std::string_view text, std::size_t depth_limit = kJsonDepthLimit);

}  // namespace shell
