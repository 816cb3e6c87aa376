/*
 * Gives an AiError its text forms: a JSON object, a line of kind and message, and a debug form.
 * Each takes the kind's name from one table indexed by the enum's number.
 */
#include "src/ai/error.hpp"

#include <fmt/format.h>
#include <array>

#include "src/common/text.hpp"

namespace varnex_lib::ai {

namespace {

struct KindNames {
    std::string_view variant;
    std::string_view json;
};

// The rows follow the numbers of AiErrorKind: Network is 6 and stands seventh. A new kind needs
// its row at the same position and a larger array size, otherwise at() throws std::out_of_range.
constexpr std::array<KindNames, 10> kKindNames{{
    {"MissingKey", "missingKey"},
    {"Keychain", "keychain"},
    {"Unauthorized", "unauthorized"},
    {"RateLimited", "rateLimited"},
    {"QuotaExceeded", "quotaExceeded"},
    {"ImageTooLarge", "imageTooLarge"},
    {"Network", "network"},
    {"Aborted", "aborted"},
    {"InvalidInput", "invalidInput"},
    {"Api", "api"},
}};

}  // namespace

std::string_view variant_name(AiErrorKind kind) {
    return kKindNames.at(static_cast<std::size_t>(kind)).variant;
}
std::string_view json_name(AiErrorKind kind) {
    return kKindNames.at(static_cast<std::size_t>(kind)).json;
}

void append_ai_error_json(std::string& out, const AiError& error) {
    out += R"({"kind":")";
    // The name goes in unescaped, since the table holds plain letters only; the message can hold
    // anything and is quoted.
    out += json_name(error.kind);
    out += R"(","message":)";
    append_quoted(out, error.message, Quoting::Json);
    out += '}';
}

std::string ai_error_to_json(const AiError& error) {
    std::string out;
    // Only a size hint: escapes in the message can make the result longer.
    out.reserve(32 + error.message.size());
    append_ai_error_json(out, error);
    return out;
}

std::string write_ai_error(const AiError& error) {
    return fmt::format("{}: {}", variant_name(error.kind), error.message);
}

std::string debug_ai_error(const AiError& error) {
    return fmt::format("AiError {{ kind: {}, message: {} }}", variant_name(error.kind),
                       quoted(error.message, Quoting::DebugVisible));
}

std::string image_too_large_message() {
    return fmt::format(
        "Das Bild ist zu groß für die KI (Grenze {} MB). Bitte einen kleineren Ausschnitt wählen.",
        kImageLimitMib);
}

}  // namespace varnex_lib::ai
