#pragma once
// The failure record of the AI client: a kind for the pages and a complete German message.
#include <cstdint>
#include <string>
#include <string_view>

namespace varnex_lib::ai {

enum class AiErrorKind : std::uint8_t {
    MissingKey = 0,
    Keychain = 1,
    Unauthorized = 2,
    RateLimited = 3,
    QuotaExceeded = 4,
    ImageTooLarge = 5,
    Network = 6,
    Aborted = 7,
    InvalidInput = 8,
    Api = 9,
};

std::string_view variant_name(AiErrorKind kind);  // "MissingKey"
std::string_view json_name(AiErrorKind kind);     // "missingKey"

struct [[nodiscard]] AiError {
    AiErrorKind kind;
    std::string message;

    AiError(AiErrorKind k, std::string m) : kind(k), message(std::move(m)) {}
    friend bool operator==(const AiError&, const AiError&) = default;
};

// {"kind":"…","message":"…"}, members in this order, compact.
std::string ai_error_to_json(const AiError& error);
void append_ai_error_json(std::string& out, const AiError& error);
// "MissingKey: Kein OpenAI-API-Schlüssel hinterlegt. …"
std::string write_ai_error(const AiError& error);
// AiError { kind: Network, message: "HTTP-Client nicht verfügbar: …" }
std::string debug_ai_error(const AiError& error);

// The image limit in MiB that the size messages name.
inline constexpr int kImageLimitMib = 20;
std::string image_too_large_message();

}  // namespace varnex_lib::ai
