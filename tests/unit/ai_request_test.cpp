/*
 * Checks the steps that turn the page's input into a request: recognising an image by its first
 * bytes, coding Base64 both ways, and reading the JSON record. Most tests are tables of inputs
 * with the exact result or error text. The size limit appears twice, in bytes for the image and in
 * characters for its Base64 text, and both are tested right at the edge.
 */
#include <gtest/gtest.h>

#include "src/ai/request.hpp"
#include "tests/support/json_text.hpp"

namespace varnex_lib::ai {
namespace {

// Pads with zero bytes up to size; a size below the text's length cuts nothing off. Zero bytes
// inside the text survive only if the view was made with an explicit length.
std::vector<std::uint8_t> bytes_of(std::string_view text, std::size_t size = 0) {
    std::vector<std::uint8_t> out(text.begin(), text.end());
    if (size > out.size()) out.resize(size, 0);
    return out;
}

const std::string kPng("\x89PNG\r\n\x1a\n", 8);

TEST(CheckImage, SignaturesAndSize) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        const char* mime;  // nullptr: refused
        AiErrorKind kind;
    };
    // A signature alone is enough, nothing behind it is needed. WebP takes twelve bytes: "RIFF",
    // four bytes that may be zero here, and "WEBP"; eleven are refused. Those literals carry their
    // length because they would otherwise end at the first zero. The limit itself is still
    // allowed, one byte more is not, and the padded rows keep a valid PNG start so that only the
    // size can decide.
    const Case cases[] = {
        {bytes_of(kPng), "image/png", {}},
        {bytes_of("\xFF\xD8\xFF"), "image/jpeg", {}},
        {bytes_of(std::string_view("RIFF\0\0\0\0WEBP", 12)), "image/webp", {}},
        {bytes_of(""), nullptr, AiErrorKind::InvalidInput},
        {bytes_of(std::string_view("RIFF\0\0\0\0WEB", 11)), nullptr, AiErrorKind::InvalidInput},
        {bytes_of("GIF89a"), nullptr, AiErrorKind::InvalidInput},
        {bytes_of(kPng.substr(0, 7)), nullptr, AiErrorKind::InvalidInput},
        {bytes_of(kPng, kImageLimitBytes), "image/png", {}},
        {bytes_of(kPng, kImageLimitBytes + 1), nullptr, AiErrorKind::ImageTooLarge},
    };
    for (const auto& c : cases) {
        auto result = check_image(c.bytes);
        if (c.mime) {
            ASSERT_TRUE(result) << c.bytes.size();
            EXPECT_EQ(result->mime, c.mime);
            EXPECT_EQ(result->bytes.size(), c.bytes.size());
        } else {
            ASSERT_FALSE(result) << c.bytes.size();
            EXPECT_EQ(result.error().kind, c.kind);
            EXPECT_EQ(result.error().message, c.kind == AiErrorKind::ImageTooLarge
                                                  ? "Das Bild ist zu groß für die KI (Grenze 20 MB). Bitte "
                                                    "einen kleineren Ausschnitt wählen."
                                                  : "Bildformat nicht unterstützt (PNG, JPEG oder WebP).");
        }
    }
}

TEST(Base64, RoundTripsEveryTailLength) {
    // Lengths 0 to 7 meet each remainder of a division by three more than once, and with it no
    // padding, one "=" and two. The values run past 255 and wrap, 0xF0 + 3 * 7 giving 0x05, so
    // high and low bytes both occur.
    for (std::size_t n = 0; n < 8; ++n) {
        std::vector<std::uint8_t> data;
        for (std::size_t i = 0; i < n; ++i) data.push_back(static_cast<std::uint8_t>(0xF0 + i * 7));
        std::string text = base64_encode(data);
        EXPECT_EQ(text.size() % 4, 0u);
        auto back = base64_decode(text);
        ASSERT_TRUE(back) << text << ": " << back.error();
        EXPECT_EQ(*back, data);
    }
    // "Man" fills the group "TWFu"; the single "n" left over gives "bg" and two padding
    // characters.
    EXPECT_EQ(base64_encode(bytes_of("Mann")), "TWFubg==");
}

TEST(Base64, DecoderFailures) {
    // A wrong symbol is reported before a wrong length: "TW Fu" has five characters but names the
    // blank. The length is named only when one character is left over, as in "TWFub"; missing "="
    // is a padding error. Unused bits of the last symbol must be zero: "E" is 000100 and may stand
    // before one "=", "F" is 000101 and may not. Before "==" four bits are unused, so "R", 010001,
    // fails.
    const std::pair<const char*, const char*> cases[] = {
        {"TWFu\nTWFu", "Invalid symbol 10, offset 4."},
        {"TW Fu", "Invalid symbol 32, offset 2."},
        {"TW=u", "Invalid symbol 61, offset 2."},
        {"TWFu=", "Invalid symbol 61, offset 4."},
        {"T", "Invalid input length: 1"},
        {"TWFub", "Invalid input length: 5"},
        {"TWE", "Invalid padding"},
        {"TW=", "Invalid padding"},
        {"TQ=", "Invalid padding"},
        {"TWE=", nullptr},
        {"TWF=", "Invalid last symbol 70, offset 2."},
        {"TWG=", "Invalid last symbol 71, offset 2."},
        {"TR==", "Invalid last symbol 82, offset 1."},
        {"", nullptr},
    };
    for (const auto& [text, error] : cases) {
        auto result = base64_decode(text);
        if (error) {
            ASSERT_FALSE(result) << text;
            EXPECT_EQ(result.error(), error) << text;
        } else {
            EXPECT_TRUE(result) << text;
        }
    }
}

TEST(Base64, SizeBoundary) {
    // 20,971,520 bytes are 6,990,506 groups of three and two bytes over, which makes 6,990,507
    // groups of four characters.
    EXPECT_EQ(kImageBase64Limit, 27'962'028u);
    // 27,962,028 characters with one "=" hold exactly the limit; without padding one byte more.
    std::string text(kImageBase64Limit, 'A');
    text[kImageBase64Limit - 1] = '=';
    auto limit = base64_decode(text);
    ASSERT_TRUE(limit);
    EXPECT_EQ(limit->size(), 20'971'520u);
    text[kImageBase64Limit - 1] = 'A';
    auto over = base64_decode(text);
    // The decoder has no limit of its own; turning away the extra byte is left to check_image.
    ASSERT_TRUE(over);
    EXPECT_EQ(over->size(), 20'971'521u);
}

TEST(AskRequestReader, ReadsAndRefuses) {
    using nlohmann::json;
    // An unknown field is ignored, and null for the optional image means the same as leaving it
    // out.
    auto ok = read_ask_request(json::parse(
        R"({"model":"m","instructions":"i","reasoningEffort":"low","imageBase64":null,"text":"q","extra":1})"));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->model, "m");
    EXPECT_EQ(ok->instructions, "i");
    EXPECT_EQ(ok->reasoning_effort, "low");
    EXPECT_FALSE(ok->image_base64);
    EXPECT_EQ(ok->text, "q");
    // A key the record does not know may repeat.
    const varnex_test::JsonText extra(
        R"({"model":"m","instructions":"i","reasoningEffort":"e","x":1,"x":2})");
    // A parsed object holds each key once, so the repeated ones have to be handed over separately.
    EXPECT_TRUE(read_ask_request(extra.value(), extra.repeated()));

    // With several fields missing, model is named first. A duplicate is reported even when a
    // required field is missing, as the last row shows, and a null counts as the first occurrence
    // of text. Null is refused for instructions, although the optional fields accept it.
    const std::pair<const char*, const char*> cases[] = {
        {R"({})", "missing field `model`"},
        {R"({"model":"m","instructions":"i"})", "missing field `reasoningEffort`"},
        {R"({"model":"m","reasoningEffort":"e"})", "missing field `instructions`"},
        {R"({"model":5,"instructions":"i","reasoningEffort":"e"})",
         "invalid type: integer `5`, expected a string"},
        {R"({"model":"m","instructions":"i","reasoningEffort":"e","text":true})",
         "invalid type: boolean `true`, expected a string"},
        {R"({"model":"m","instructions":null,"reasoningEffort":"e"})",
         "invalid type: null, expected a string"},
        {R"("x")", R"(invalid type: string "x", expected struct AskRequest)"},
        {R"(null)", "invalid type: null, expected struct AskRequest"},
        {R"([1])", "invalid type: sequence, expected struct AskRequest"},
        {R"(2.0)", "invalid type: floating point `2.0`, expected struct AskRequest"},
        {R"({"model":"m","instructions":"i","reasoningEffort":"e","model":"n"})", "duplicate field `model`"},
        {R"({"model":"m","instructions":"i","reasoningEffort":"e","text":null,"text":"q"})",
         "duplicate field `text`"},
        {R"({"model":"m","instructions":"i","imageBase64":"","reasoningEffort":"e","imageBase64":""})",
         "duplicate field `imageBase64`"},
        {R"({"model":"m","reasoningEffort":"e","reasoningEffort":"f"})", "duplicate field `reasoningEffort`"},
    };
    for (const auto& [text, message] : cases) {
        const varnex_test::JsonText read(text);
        auto result = read_ask_request(read.value(), read.repeated());
        ASSERT_FALSE(result) << text;
        EXPECT_EQ(result.error(), message) << text;
    }
}

}  // namespace
}  // namespace varnex_lib::ai
