#pragma once
// Reading a command's arguments by key, with the texts the pages get when one cannot be read:
// "invalid args `{key}` for command `{command}`: {reason}".
#include <fmt/format.h>
#include <concepts>
#include <cstdint>
#include <expected>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "shell/ipc.hpp"

namespace shell {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);

// The reader's reason for a value of the wrong JSON kind ("invalid type: string \"7\", expected u64").
std::string invalid_type(const json& value, std::string_view expected);

namespace detail {

template <class T>
constexpr std::string_view int_name() {
    if constexpr (std::is_same_v<T, std::uint64_t>)
        return "u64";
    else if constexpr (std::is_same_v<T, std::int64_t>)
        return "i64";
    else if constexpr (std::is_same_v<T, std::uint32_t>)
        return "u32";
    else if constexpr (std::is_same_v<T, std::int32_t>)
        return "i32";
    else if constexpr (std::is_same_v<T, std::uint16_t>)
        return "u16";
    else if constexpr (std::is_same_v<T, std::int16_t>)
        return "i16";
    else if constexpr (std::is_same_v<T, std::uint8_t>)
        return "u8";
    else
        return "integer";
}

}  // namespace detail

// Strict integer reading: JSON integers only (no 2.0, no "7"), in range of T. The reason text on
// failure, without the invalid-args frame.
template <std::integral T>
requires(!std::is_same_v<T, bool>) std::expected<T, std::string> read_integer(const json& value) {
    constexpr auto name = detail::int_name<T>();
    if (value.is_number_unsigned()) {
        auto v = value.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
            return std::unexpected(fmt::format("invalid value: integer `{}`, expected {}", v, name));
        return static_cast<T>(v);
    }
    if (value.is_number_integer()) {
        auto v = value.get<std::int64_t>();
        if constexpr (std::is_unsigned_v<T>) {
            if (v < 0)
                return std::unexpected(fmt::format("invalid value: integer `{}`, expected {}", v, name));
        } else {
            if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
                v > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
                return std::unexpected(fmt::format("invalid value: integer `{}`, expected {}", v, name));
        }
        return static_cast<T>(v);
    }
    return std::unexpected(invalid_type(value, name));
}

// The argument `key` of the call where the payload holds it, so that a record's reader can ask the
// call's repeated keys about it. On failure the whole rejection text (with the invalid-args frame).
[[nodiscard]] std::expected<const json*, std::string> arg_in_place(const Invoke& call, std::string_view key);

// The argument `key` of the call as T: integers (strict, as above), bool, std::string, json.
// On failure the whole rejection text (with the invalid-args frame).
template <class T>
[[nodiscard]] std::expected<T, std::string> arg(const Invoke& call, std::string_view key) {
    auto found = arg_in_place(call, key);
    if (!found) return std::unexpected(std::move(found.error()));
    const json& value = **found;
    if constexpr (std::is_same_v<T, json>) {
        return value;
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!value.is_boolean())
            return std::unexpected(invalid_args(key, call.command(), invalid_type(value, "a boolean")));
        return value.get<bool>();
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (!value.is_string())
            return std::unexpected(invalid_args(key, call.command(), invalid_type(value, "a string")));
        return value.get<std::string>();
    } else if constexpr (std::is_same_v<T, double>) {
        if (!value.is_number())
            return std::unexpected(invalid_args(key, call.command(), invalid_type(value, "f64")));
        return value.get<double>();
    } else {
        static_assert(std::is_integral_v<T>, "unsupported argument type");
        auto v = read_integer<T>(value);
        if (!v) return std::unexpected(invalid_args(key, call.command(), v.error()));
        return *v;
    }
}

// Reads the argument into `out`, or rejects the call with the reason; false when it rejected.
template <class T>
[[nodiscard]] bool take(Invoke& call, std::string_view key, T& out) {
    auto value = arg<T>(call, key);
    if (!value) {
        call.reject(value.error());
        return false;
    }
    out = std::move(*value);
    return true;
}

// A channel argument: a missing key gets the invalid-args text, a value that is no channel of the
// calling page the shell's channel text alone.
[[nodiscard]] std::expected<std::shared_ptr<Channel>, std::string> channel_arg(const Invoke& call,
                                                                               std::string_view key);

}  // namespace shell
