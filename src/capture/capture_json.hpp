#pragma once
// Readers for the JSON records that the pages send to the capture commands. Their messages follow
// one pattern ("missing field `x`", "invalid type: string \"a\", expected u32", …) that the
// dispatcher embeds in its invalid-args text.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/json_reader.hpp"

namespace varnex_lib::capture::json_read {

using Json = nlohmann::json;
template <class T>
using Read = std::expected<T, std::string>;

// How a value is named in a message: integer `5`, string "a", map, sequence, null, …
std::string describe(const Json& value);
std::string invalid_type(const Json& value, std::string_view expected);

[[nodiscard]] Read<std::uint64_t> read_u64(const Json& value);
[[nodiscard]] Read<std::uint32_t> read_u32(const Json& value);
[[nodiscard]] Read<std::string> read_string(const Json& value);

// One field of a record: its JSON key, whether it may be absent (then the reader is not called),
// and the reader that stores the value.
struct Field {
    const char* key;
    bool required;
    std::function<std::expected<void, std::string>(const Json&)> read;
};

// Reads an object (keys in any order, other keys ignored) or an array of exactly fields.size()
// values in field order. A field that the object gives twice is refused first ("duplicate field
// `x`", the first such in the text); then the present fields are read, then the first missing
// required field is reported, so a wrong value wins over a missing key as it does in a streaming
// reader. `repeated` is the table of the document that `value` sits in.
[[nodiscard]] std::expected<void, std::string> read_record(const Json& value, std::string_view record_name,
                                                           const std::vector<Field>& fields,
                                                           const shell::RepeatedKeys& repeated);

// The first of `keys` that `object` gives twice, in the order of the text.
template <class Keys>
std::optional<std::string_view> first_repeated(const Json& object, const shell::RepeatedKeys& repeated,
                                               const Keys& keys) {
    for (const std::string& key : repeated.of(object)) {
        for (const auto& wanted : keys) {
            if (key == wanted) return std::string_view(key);
        }
    }
    return std::nullopt;
}

std::string duplicate_field(std::string_view key);

}  // namespace varnex_lib::capture::json_read
