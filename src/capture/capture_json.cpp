/*
 * Checks parsed JSON values against the expected type and range and words each failure in one
 * style. The scalar readers return a value or a message; read_record runs a table of Field entries
 * whose readers store into the caller's object. It stops at the first failure, and fields read
 * before that stay written, so the caller may use its object only after success.
 */
#include "src/capture/capture_json.hpp"

#include <fmt/format.h>

namespace varnex_lib::capture::json_read {

std::string describe(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return fmt::format("boolean `{}`", value.get<bool>());
        case Json::value_t::number_unsigned:
            return fmt::format("integer `{}`", value.get<std::uint64_t>());
        case Json::value_t::number_integer:
            return fmt::format("integer `{}`", value.get<std::int64_t>());
        case Json::value_t::number_float: {
            std::string text = fmt::format("{}", value.get<double>());
            // Keeps a whole-valued float from looking like an integer: 5 becomes 5.0, while 1e+20
            // has its exponent and nan and inf their "n", so they stay as they are.
            if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
            return fmt::format("floating point `{}`", text);
        }
        case Json::value_t::string:
            // Dumping the text as JSON adds the quotes and escapes inner ones, so a"b is shown as
            // "a\"b".
            return "string " + Json(value.get<std::string>()).dump();
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        default:
            return "value";
    }
}

std::string invalid_type(const Json& value, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe(value), expected);
}

namespace {

template <class T>
Read<T> read_unsigned(const Json& value, std::string_view name, std::uint64_t max) {
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        // Compared before the cast, which would otherwise wrap: 4294967296 read as u32 is refused
        // instead of turning into 0.
        if (number > max)
            return std::unexpected(fmt::format("invalid value: {}, expected {}", describe(value), name));
        return static_cast<T>(number);
    }
    // Also true for unsigned numbers, so the branch above has to come first. The parser stores
    // non-negative integers as unsigned, so a signed one from parsed text is negative: -1 is an
    // invalid value, while 1.5 falls through to an invalid type.
    if (value.is_number_integer()) {
        if (value.get<std::int64_t>() >= 0) return static_cast<T>(value.get<std::int64_t>());
        return std::unexpected(fmt::format("invalid value: {}, expected {}", describe(value), name));
    }
    return std::unexpected(invalid_type(value, name));
}

}  // namespace

Read<std::uint64_t> read_u64(const Json& value) {
    return read_unsigned<std::uint64_t>(value, "u64", UINT64_MAX);
}

Read<std::uint32_t> read_u32(const Json& value) {
    return read_unsigned<std::uint32_t>(value, "u32", UINT32_MAX);
}

Read<std::string> read_string(const Json& value) {
    if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
    return value.get<std::string>();
}

std::string duplicate_field(std::string_view key) {
    return fmt::format("duplicate field `{}`", key);
}

std::expected<void, std::string> read_record(const Json& value, std::string_view record_name,
                                             const std::vector<Field>& fields,
                                             const shell::RepeatedKeys& repeated) {
    const std::string expected = fmt::format("struct {}", record_name);
    // In array form position replaces the key and `required` plays no part: every reader is
    // called, so an optional field needs a placeholder its reader accepts. A Turn may be [null,
    // "a"], but ["a"] fails on its length.
    if (value.is_array()) {
        if (value.size() != fields.size()) {
            return std::unexpected(fmt::format("invalid length {}, expected {} with {} elements",
                                               value.size(), expected, fields.size()));
        }
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (auto read = fields[i].read(value[i]); !read) return read;
        }
        return {};
    }
    if (!value.is_object()) return std::unexpected(invalid_type(value, expected));
    std::vector<std::string_view> keys;
    keys.reserve(fields.size());
    for (const Field& field : fields) keys.emplace_back(field.key);
    // A parsed object holds just one value per key, so a repetition can be seen only in the table
    // recorded beside it.
    if (auto twice = first_repeated(value, repeated, keys)) return std::unexpected(duplicate_field(*twice));
    // Goes by the order of the field table, not of the text, so with two wrong values the earlier
    // table entry is the one reported.
    for (const Field& field : fields) {
        const auto found = value.find(field.key);
        if (found == value.end()) continue;
        if (auto read = field.read(*found); !read) return read;
    }
    // Runs after all present fields were read: for a Rect, {"y":"a"} reports the type of y
    // although x, earlier in the table, is missing.
    for (const Field& field : fields) {
        if (field.required && !value.contains(field.key)) {
            return std::unexpected(fmt::format("missing field `{}`", field.key));
        }
    }
    return {};
}

}  // namespace varnex_lib::capture::json_read
