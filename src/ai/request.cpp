/*
 * Checks an image by size and signature, converts bytes to and from Base64, and turns a JSON value
 * into an AskRequest. Encoder and decoder share one alphabet, from which the decode table is
 * derived at compile time. The functions keep no state between calls, and the ones that can refuse
 * input return the reason as the error of a std::expected.
 */
#include "src/ai/request.hpp"

#include <fmt/format.h>
#include <array>
#include <cstring>

#include "shell/args.hpp"
#include "src/common/text.hpp"

namespace varnex_lib::ai {

// A page sends the image as Base64 inside a call's arguments; the shell's body limit must let the
// largest allowed image through, with megabytes to spare for the texts around it.
static_assert(shell::kIpcBodyLimit >= kImageBase64Limit + 4 * 1024 * 1024);

std::expected<ImageInput, AiError> check_image(std::vector<std::uint8_t> bytes) {
    // The limit is inclusive: 20,971,520 bytes pass, one more fails.
    if (bytes.size() > kImageLimitBytes)
        return std::unexpected(AiError(AiErrorKind::ImageTooLarge, image_too_large_message()));
    // The length test comes first, so an empty or short image gives false instead of a read past
    // its end.
    auto starts = [&bytes](std::string_view prefix, std::size_t offset = 0) {
        return bytes.size() >= offset + prefix.size() &&
               std::memcmp(bytes.data() + offset, prefix.data(), prefix.size()) == 0;
    };
    std::string_view mime;
    if (starts(std::string_view("\x89PNG\r\n\x1a\n", 8))) {
        mime = "image/png";
    } else if (starts("\xFF\xD8\xFF")) {
        mime = "image/jpeg";
    } else if (bytes.size() >= 12 && starts("RIFF") && starts("WEBP", 8)) {
        // RIFF is a container for other formats too, so the tag at offset 8 decides. Bytes 4 to 7
        // hold a length and are not looked at.
        mime = "image/webp";
    } else {
        return std::unexpected(
            AiError(AiErrorKind::InvalidInput, "Bildformat nicht unterstützt (PNG, JPEG oder WebP)."));
    }
    // `mime` views a string literal, so it stays valid wherever the result goes.
    return ImageInput{std::move(bytes), mime};
}

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> make_decode_table() {
    std::array<std::int8_t, 256> table{};
    // 0 is the value of 'A', so unknown bytes need a mark of their own. '=' gets -1 too, which is
    // why base64_decode sets the padding aside first.
    for (auto& v : table) v = -1;
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    return table;
}
constexpr auto kDecode = make_decode_table();

}  // namespace

std::string base64_encode(const std::uint8_t* data, std::size_t size) {
    std::string out;
    // base64_encode_to writes through a bare pointer, so the string must have its full length
    // beforehand.
    out.resize(base64_length(size));
    base64_encode_to(data, size, out.data());
    return out;
}

// Packs three bytes into 24 bits and cuts them into four 6-bit indexes: "Man" is 0x4D616E, giving
// 19, 22, 5, 46 and so "TWFu". `o` must have room for base64_length(size) chars; no terminator is
// written.
void base64_encode_to(const std::uint8_t* data, std::size_t size, char* o) {
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        std::uint32_t v = (std::uint32_t(data[i]) << 16) | (std::uint32_t(data[i + 1]) << 8) | data[i + 2];
        *o++ = kAlphabet[v >> 18];
        *o++ = kAlphabet[(v >> 12) & 63];
        *o++ = kAlphabet[(v >> 6) & 63];
        *o++ = kAlphabet[v & 63];
    }
    // One or two bytes are left. The missing ones count as zero bits and '=' fills the group: "M"
    // is 0x4D0000, giving 19 and 16, so "TQ==".
    if (std::size_t rest = size - i) {
        std::uint32_t v = std::uint32_t(data[i]) << 16;
        if (rest == 2) v |= std::uint32_t(data[i + 1]) << 8;
        *o++ = kAlphabet[v >> 18];
        *o++ = kAlphabet[(v >> 12) & 63];
        *o++ = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        *o++ = '=';
    }
}

std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text) {
    const std::size_t len = text.size();
    // Padding is only allowed as the unbroken tail of the text.
    std::size_t data_len = len;
    while (data_len > 0 && text[data_len - 1] == '=') --data_len;
    // A '=' before the tail fails here as well: "TQ=A" reports symbol 61 at offset 2. Past this
    // loop every lookup is 0 to 63, so the casts below never see -1.
    for (std::size_t i = 0; i < data_len; ++i) {
        auto b = static_cast<unsigned char>(text[i]);
        if (kDecode[b] < 0) return std::unexpected(fmt::format("Invalid symbol {}, offset {}.", b, i));
    }
    const std::size_t pad = len - data_len;
    // A single leftover symbol carries 6 bits, too few for a byte, and no padding can complete it.
    // The message gives the length with padding included.
    if (data_len % 4 == 1) return std::unexpected(fmt::format("Invalid input length: {}", len));
    // Two leftover symbols need two '=', three need one. After a complete group 4 - 0 is 4, which
    // `pad` cannot be here, so padding there fails: "TWFu=" reports symbol 61 at offset 4, while
    // "TQ" and "TQ=" end as invalid padding.
    if (len % 4 != 0 || pad > 2 || (pad != 0 && pad != 4 - data_len % 4)) {
        if (data_len % 4 == 0 && pad > 0 && pad <= 2 && data_len > 0) {
            // Padding after a complete group: the first "=" is the offending symbol.
            return std::unexpected(fmt::format("Invalid symbol {}, offset {}.", int('='), data_len));
        }
        return std::unexpected(std::string("Invalid padding"));
    }

    std::vector<std::uint8_t> out;
    // An upper bound: padding makes it up to two bytes too large, so push_back never reallocates.
    out.reserve((len + 3) / 4 * 3);
    std::size_t i = 0;
    for (; i + 4 <= data_len; i += 4) {
        std::uint32_t v = (std::uint32_t(kDecode[static_cast<unsigned char>(text[i])]) << 18) |
                          (std::uint32_t(kDecode[static_cast<unsigned char>(text[i + 1])]) << 12) |
                          (std::uint32_t(kDecode[static_cast<unsigned char>(text[i + 2])]) << 6) |
                          std::uint32_t(kDecode[static_cast<unsigned char>(text[i + 3])]);
        out.push_back(static_cast<std::uint8_t>(v >> 16));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
        out.push_back(static_cast<std::uint8_t>(v));
    }
    // The remainder is 2 or 3, since 1 was refused above. Two symbols hold 12 bits for one byte,
    // three hold 18 bits for two.
    if (std::size_t rest = data_len - i) {
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < rest; ++k)
            v |= std::uint32_t(kDecode[static_cast<unsigned char>(text[i + k])]) << (18 - 6 * k);
        // Bits of the last symbol that carry no data must be zero.
        std::uint32_t unused = rest == 2 ? (v & 0xFFFF) : (v & 0xFF);
        // Without this check "TQ==" and "TR==" would decode to the same byte. In "TR==" the 17 of
        // 'R' leaves 0x1000 in the low bits, so symbol 82 at offset 1 is reported.
        if (unused != 0) {
            auto last = static_cast<unsigned char>(text[data_len - 1]);
            return std::unexpected(fmt::format("Invalid last symbol {}, offset {}.", last, data_len - 1));
        }
        out.push_back(static_cast<std::uint8_t>(v >> 16));
        if (rest == 3) out.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    return out;
}

std::expected<AskRequest, std::string> read_ask_request(const nlohmann::json& value,
                                                        const shell::RepeatedKeys& repeated) {
    if (!value.is_object()) {
        return std::unexpected(shell::invalid_type(value, "struct AskRequest"));
    }
    // A JSON object keeps one value per key, so `value` no longer shows a repetition; the table
    // does. Repeated keys that the record does not know are let through.
    for (const std::string& key : repeated.of(value)) {
        if (key == "model" || key == "instructions" || key == "imageBase64" || key == "text" ||
            key == "reasoningEffort")
            return std::unexpected(fmt::format("duplicate field `{}`", key));
    }
    AskRequest request;
    // Presence is tracked apart from the text, because an empty string counts as given.
    bool has_model = false, has_instructions = false, has_effort = false;
    auto text_of = [](const nlohmann::json& v) -> std::expected<std::string, std::string> {
        if (!v.is_string()) return std::unexpected(shell::invalid_type(v, "a string"));
        return v.get<std::string>();
    };
    // Unknown keys are skipped. The object iterates in key order, so of several members with a
    // wrong type the alphabetically first is reported.
    for (const auto& [key, member] : value.items()) {
        if (key == "model" || key == "instructions" || key == "reasoningEffort") {
            auto text = text_of(member);
            if (!text) return std::unexpected(text.error());
            if (key == "model") {
                request.model = std::move(*text);
                has_model = true;
            } else if (key == "instructions") {
                request.instructions = std::move(*text);
                has_instructions = true;
            } else {
                request.reasoning_effort = std::move(*text);
                has_effort = true;
            }
        } else if (key == "imageBase64" || key == "text") {
            std::optional<std::string> optional;
            // For these two members null means the same as absent, while an empty string stays a
            // present value. In the required members null fails as a wrong type.
            if (!member.is_null()) {
                auto text = text_of(member);
                if (!text) return std::unexpected(text.error());
                optional = std::move(*text);
            }
            (key == "text" ? request.text : request.image_base64) = std::move(optional);
        }
    }
    // With several members missing, the order of these checks decides which one is named.
    if (!has_model) return std::unexpected(std::string("missing field `model`"));
    if (!has_effort) return std::unexpected(std::string("missing field `reasoningEffort`"));
    if (!has_instructions) return std::unexpected(std::string("missing field `instructions`"));
    return request;
}

}  // namespace varnex_lib::ai
