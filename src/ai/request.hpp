#pragma once
// What the AI commands hand to the request driver, the image check, Base64, and the reader of the
// `ai_ask` argument record.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/json_reader.hpp"
#include "src/ai/error.hpp"

namespace varnex_lib::ai {

inline constexpr std::size_t kImageLimitBytes = 20 * 1024 * 1024;
// The padded Base64 length of a kImageLimitBytes image.
inline constexpr std::size_t kImageBase64Limit = (kImageLimitBytes + 2) / 3 * 4;

struct ImageInput {
    std::vector<std::uint8_t> bytes;
    std::string_view mime;  // "image/png", "image/jpeg" or "image/webp"
};

struct AiTurn {
    std::string answer;
    std::optional<std::string> question;
};

struct AiRequest {
    std::string model;
    std::string reasoning_effort;
    std::string instructions;
    std::vector<AiTurn> history;
    std::optional<std::string> text;
    std::optional<ImageInput> image;
};

// Size first, then the leading bytes; the image itself is not decoded.
[[nodiscard]] std::expected<ImageInput, AiError> check_image(std::vector<std::uint8_t> bytes);

// Standard alphabet, padded, no line breaks.
std::string base64_encode(const std::uint8_t* data, std::size_t size);
// The length of the Base64 text of `size` bytes, and that text written to `out` (that many chars).
constexpr std::size_t base64_length(std::size_t size) {
    return (size + 2) / 3 * 4;
}
void base64_encode_to(const std::uint8_t* data, std::size_t size, char* out);
inline std::string base64_encode(const std::vector<std::uint8_t>& bytes) {
    return base64_encode(bytes.data(), bytes.size());
}
// Strict standard Base64 with canonical padding. Fails with the decoder's text, e.g.
// "Invalid symbol 10, offset 4.".
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text);

// The JSON argument "request" of `ai_ask`.
struct AskRequest {
    std::string model;
    std::string instructions;
    std::optional<std::string> image_base64;
    std::optional<std::string> text;
    std::string reasoning_effort;
};

// Fails with the record reader's message: "duplicate field `model`", "missing field `model`",
// "invalid type: integer `5`, expected a string", "invalid type: null, expected struct AskRequest".
// `repeated`: the table of the document that `value` sits in.
[[nodiscard]] std::expected<AskRequest, std::string> read_ask_request(
    const nlohmann::json& value, const shell::RepeatedKeys& repeated = shell::no_repeated_keys());

}  // namespace varnex_lib::ai
