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

// Characters that a debug form escapes although they are not control characters: soft hyphen,
// zero-width and direction marks, line and paragraph separators, word joiners, byte order mark.
bool is_invisible_format(char32_t c) {
    return c == 0xAD || (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) ||
           (c >= 0x2060 && c <= 0x2064) || c == 0xFEFF;
}

}  // namespace

std::string_view variant_name(AiErrorKind kind) {
    return kKindNames.at(static_cast<std::size_t>(kind)).variant;
}
std::string_view json_name(AiErrorKind kind) {
    return kKindNames.at(static_cast<std::size_t>(kind)).json;
}

void append_ai_error_json(std::string& out, const AiError& error) {
    out += R"({"kind":")";
    out += json_name(error.kind);
    out += R"(","message":)";
    append_json_string(out, error.message);
    out += '}';
}

std::string ai_error_to_json(const AiError& error) {
    std::string out;
    out.reserve(32 + error.message.size());
    append_ai_error_json(out, error);
    return out;
}

std::string write_ai_error(const AiError& error) {
    return fmt::format("{}: {}", variant_name(error.kind), error.message);
}

std::string debug_ai_error(const AiError& error) {
    std::string message = utf8_lossy(error.message);
    std::string quoted = "\"";
    for (std::size_t pos = 0; pos < message.size();) {
        std::size_t start = pos;
        char32_t c = next_scalar(message, pos);
        switch (c) {
            case '"':
                quoted += "\\\"";
                break;
            case '\\':
                quoted += "\\\\";
                break;
            case '\t':
                quoted += "\\t";
                break;
            case '\r':
                quoted += "\\r";
                break;
            case '\n':
                quoted += "\\n";
                break;
            case 0:
                quoted += "\\0";
                break;
            default:
                if (is_control(c) || is_invisible_format(c)) {
                    quoted += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
                } else {
                    quoted.append(message, start, pos - start);
                }
        }
    }
    quoted += '"';
    return fmt::format("AiError {{ kind: {}, message: {} }}", variant_name(error.kind), quoted);
}

std::string image_too_large_message() {
    return fmt::format(
        "Das Bild ist zu groß für die KI (Grenze {} MB). Bitte einen kleineren Ausschnitt wählen.",
        kImageLimitMib);
}

}  // namespace varnex_lib::ai
