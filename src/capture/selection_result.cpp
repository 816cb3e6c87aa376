// Text, JSON and reader forms of SelectionResult.
#include <fmt/format.h>
#include <array>

#include "src/capture/capture_records.hpp"
#include "src/capture/selection.hpp"
#include "src/common/text.hpp"

namespace varnex_lib::selection {

// Cancelled is the one alternative left after the two get_if tests, so the last line needs no
// test. The doubled braces print as single ones. The message goes through Debug quoting, so a line
// break in it prints as \n and the text stays on one line: a"b gives Failed { message: "a\"b" }.
std::string debug_selection_result(const SelectionResult& result) {
    if (const auto* selected = std::get_if<Selected>(&result)) {
        return fmt::format("Selected {{ rect: {} }}", capture::debug_rect(selected->rect));
    }
    if (const auto* failed = std::get_if<Failed>(&result)) {
        return fmt::format("Failed {{ message: {} }}", quoted(failed->message, Quoting::Debug));
    }
    return "Cancelled";
}

// The ordered JSON type keeps insertion order, so "kind" is written first. read_selection_result
// accepts these names and members, so a renamed key has to change in both.
nlohmann::ordered_json selection_result_json(const SelectionResult& result) {
    nlohmann::ordered_json out;
    if (const auto* selected = std::get_if<Selected>(&result)) {
        out["kind"] = "selected";
        out["rect"] = capture::rect_json(selected->rect);
    } else if (const auto* failed = std::get_if<Failed>(&result)) {
        out["kind"] = "failed";
        out["message"] = failed->message;
    } else {
        out["kind"] = "cancelled";
    }
    return out;
}

// Accepts an object with a "kind" member, or an array whose first element is the kind, as in
// ["failed", "text"]. Bad input comes back as an error text.
capture::json_read::Read<SelectionResult> read_selection_result(const nlohmann::json& value,
                                                                const shell::RepeatedKeys& repeated) {
    using capture::json_read::duplicate_field;
    using capture::json_read::first_repeated;
    using capture::json_read::invalid_type;
    using capture::json_read::read_string;
    constexpr const char* variants = "one of `selected`, `cancelled`, `failed`";
    // The numbers 0, 1 and 2 are used below to index `names`, to pick the member key and to choose
    // the branch in `make`, so they must change together.
    auto variant_of = [&](const nlohmann::json& kind) -> capture::json_read::Read<int> {
        if (!kind.is_string()) return std::unexpected(invalid_type(kind, "variant identifier"));
        const auto& name = kind.get_ref<const std::string&>();
        if (name == "selected") return 0;
        if (name == "cancelled") return 1;
        if (name == "failed") return 2;
        return std::unexpected(fmt::format("unknown variant `{}`, expected {}", name, variants));
    };
    // `member` is dereferenced for variants 0 and 2, so callers must have found it first; for
    // cancelled it is not touched and may be null.
    auto make = [&repeated](int variant,
                            const nlohmann::json* member) -> capture::json_read::Read<SelectionResult> {
        if (variant == 0) {
            auto rect = capture::read_rect(*member, repeated);
            if (!rect) return std::unexpected(std::move(rect.error()));
            return Selected{*rect};
        }
        if (variant == 2) {
            auto message = read_string(*member);
            if (!message) return std::unexpected(std::move(message.error()));
            return Failed{std::move(*message)};
        }
        return Cancelled{};
    };
    if (value.is_array()) {
        if (value.empty()) {
            return std::unexpected("invalid length 0, expected internally tagged enum SelectionResult");
        }
        auto variant = variant_of(value[0]);
        if (!variant) return std::unexpected(std::move(variant.error()));
        // The middle entry stays empty because a wrong length for cancelled gets its own message
        // below.
        static constexpr const char* names[] = {"struct variant SelectionResult::Selected with 1 element", "",
                                                "struct variant SelectionResult::Failed with 1 element"};
        // The wanted size counts the kind itself, while the message counts only what follows it:
        // ["failed"] has size 1 instead of 2 and reports "invalid length 0".
        const std::size_t wanted = *variant == 1 ? 1 : 2;
        if (value.size() != wanted) {
            if (*variant == 1)
                return std::unexpected(
                    fmt::format("invalid length {}, expected 0 elements", value.size() - 1));
            return std::unexpected(
                fmt::format("invalid length {}, expected {}", value.size() - 1, names[*variant]));
        }
        return make(*variant, wanted == 2 ? &value[1] : nullptr);
    }
    if (!value.is_object())
        return std::unexpected(invalid_type(value, "internally tagged enum SelectionResult"));
    // A parsed object holds one value per key, so a repetition shows only in the `repeated` table
    // and must be looked up there before the value is used.
    if (auto twice = first_repeated(value, repeated, std::array{"kind"}))
        return std::unexpected(duplicate_field(*twice));
    const auto kind = value.find("kind");
    if (kind == value.end()) return std::unexpected("missing field `kind`");
    auto variant = variant_of(*kind);
    if (!variant) return std::unexpected(std::move(variant.error()));
    // Cancelled has no members, so the object form ignores extra keys here, while the array form
    // refuses extra elements.
    if (*variant == 1) return Cancelled{};
    const char* key = *variant == 0 ? "rect" : "message";
    if (auto twice = first_repeated(value, repeated, std::array{key}))
        return std::unexpected(duplicate_field(*twice));
    const auto member = value.find(key);
    if (member == value.end()) return std::unexpected(fmt::format("missing field `{}`", key));
    return make(*variant, &*member);
}

}  // namespace varnex_lib::selection
