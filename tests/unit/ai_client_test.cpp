/*
 * Checks how a question, its history and an image become a request body, and how failed requests
 * become messages for the user. The builders and mappers are called directly and their results
 * compared as exact strings, so key order, spacing and wording are all part of what is fixed.
 * Small cases share one minimal image, while a separate table builds images of chosen sizes to
 * vary the base64 padding and the texts around the image. The last tests cover status phrases and
 * the URL and headers of the outgoing request.
 */
#include <gtest/gtest.h>

#include "src/ai/client.hpp"

namespace varnex_lib::ai {
namespace {

// The eight PNG signature bytes alone pass check_image, so no real picture is needed. They encode
// to the 12 characters iVBORw0KGgo=, with one padding sign because 8 leaves a remainder of 2 when
// divided by 3.
ImageInput png() {
    auto image = check_image({0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'});
    return std::move(*image);
}

TEST(RequestBody, GoldenWithImageAndTwoTurns) {
    // A history entry holds the answer first and then the question that led to it, while the body
    // sends the question before the answer. Blanks around the model and the questions are expected
    // to be trimmed. The image goes to the first user message, although the newest question is Q3.
    AiRequest request{" gpt-5-mini ", "low", "Sei knapp.", {{"A1", "Q1"}, {"A\"2\"", " Q2 "}}, "Q3\n", png()};
    auto body = build_request_body(request);
    ASSERT_TRUE(body) << body.error().message;
    // Keys are in alphabetical order at each level, so "content" comes before "role" and "input"
    // before "instructions". Answers are sent back as output_text, questions as input_text.
    EXPECT_EQ(
        *body,
        R"({"input":[)"
        R"({"content":[{"text":"Q1","type":"input_text"},{"image_url":"data:image/png;base64,iVBORw0KGgo=","type":"input_image"}],"role":"user"},)"
        R"({"content":[{"text":"A1","type":"output_text"}],"role":"assistant"},)"
        R"({"content":[{"text":"Q2","type":"input_text"}],"role":"user"},)"
        R"({"content":[{"text":"A\"2\"","type":"output_text"}],"role":"assistant"},)"
        R"({"content":[{"text":"Q3","type":"input_text"}],"role":"user"}],)"
        R"("instructions":"Sei knapp.","model":"gpt-5-mini","reasoning":{"effort":"low"},"store":false,"stream":true})");
}

TEST(RequestBody, ShapesAndRefusals) {
    // Exactly one of body and error is set in each row, and the loop below picks its checks by
    // whether body is null.
    struct Case {
        const char* name;
        AiRequest request;
        const char* body;   // nullptr: refused
        const char* error;  // the invalidInput message
    };
    // A blank question is dropped when an image opens the conversation, even if it contains the
    // non-ASCII space U+2003. After a history the image belongs to the first turn, so a blank new
    // question leaves nothing to send and is refused. By the same rule a first turn may lack a
    // question if there is an image, but a later turn may not.
    Case cases[] = {
        {"image alone",
         {"m", "", "", {}, std::nullopt, png()},
         R"({"input":[{"content":[{"image_url":"data:image/png;base64,iVBORw0KGgo=","type":"input_image"}],"role":"user"}],"instructions":"","model":"m","reasoning":{"effort":""},"store":false,"stream":true})",
         nullptr},
        {"blank question with image",
         {"m", "e", "i", {}, " \xE2\x80\x83 ", png()},
         R"({"input":[{"content":[{"image_url":"data:image/png;base64,iVBORw0KGgo=","type":"input_image"}],"role":"user"}],"instructions":"i","model":"m","reasoning":{"effort":"e"},"store":false,"stream":true})",
         nullptr},
        {"text alone",
         {"m", "e", "i", {}, "Was?", std::nullopt},
         R"({"input":[{"content":[{"text":"Was?","type":"input_text"}],"role":"user"}],"instructions":"i","model":"m","reasoning":{"effort":"e"},"store":false,"stream":true})",
         nullptr},
        {"blank model", {" \t", "e", "i", {}, "q", std::nullopt}, nullptr, "Kein Modell eingestellt."},
        {"nothing to send",
         {"m", "e", "i", {}, std::nullopt, std::nullopt},
         nullptr,
         "Weder Bild noch Text zum Senden vorhanden."},
        {"blank new question after history",
         {"m", "e", "i", {{"a", "q"}}, "  ", png()},
         nullptr,
         "Weder Bild noch Text zum Senden vorhanden."},
        {"later turn without question",
         {"m", "e", "i", {{"a", "q"}, {"b", std::nullopt}}, "n", png()},
         nullptr,
         "Verlauf enthält eine Runde ohne Bild und ohne Frage."},
        {"first turn without image or question",
         {"m", "e", "i", {{"a", " "}}, "n", std::nullopt},
         nullptr,
         "Verlauf enthält eine Runde ohne Bild und ohne Frage."},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto body = build_request_body(c.request);
        if (c.body) {
            // ASSERT leaves the test on failure, so the body is not dereferenced when the builder
            // returned an error.
            ASSERT_TRUE(body) << body.error().message;
            EXPECT_EQ(*body, c.body);
        } else {
            ASSERT_FALSE(body);
            // Compares kind and message together, so the right text under another kind still
            // fails.
            EXPECT_EQ(body.error(), AiError(AiErrorKind::InvalidInput, c.error));
        }
    }
}

// The image's URL is written into the body apart from the JSON writer; the body must still be the
// writer's own bytes: dumping the parsed body again gives it back unchanged.
TEST(RequestBody, ImageUrlIsTheWritersOwnBytesWhateverTheTextsAround) {
    // Looks like an image part whose URL is still empty. Placed in the user's texts, it checks
    // that the real URL goes into the real part and not into a lookalike; inside a JSON string its
    // quotes are escaped.
    const std::string fake_part = R"({"image_url":"","type":"input_image"})";
    // The three large sizes cover each base64 ending: 300000 divides by 3 and needs no padding,
    // 300001 leaves one byte and ends in two signs, 300002 leaves two bytes and ends in one. The
    // last two rows use small images and put the fake part, a backslash and lone braces into the
    // instructions, questions and answers.
    const struct {
        const char* name;
        std::vector<std::uint8_t> signature;
        const char* mime;
        std::size_t size;
        std::optional<std::string> question;
        std::vector<AiTurn> history;
        std::string instructions;
    } cases[] = {
        {"png, size a multiple of 3",
         {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'},
         "image/png",
         300'000,
         std::nullopt,
         {},
         "i"},
        {"jpeg, one byte over", {0xFF, 0xD8, 0xFF}, "image/jpeg", 300'001, "Was steht da?", {}, "i"},
        {"webp, two bytes over",
         {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'},
         "image/webp",
         300'002,
         std::nullopt,
         {},
         "i"},
        {"texts that hold the empty part",
         {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'},
         "image/png",
         9,
         fake_part,
         {},
         fake_part + "\\" + fake_part},
        {"image in the first turn, fake parts later",
         {0xFF, 0xD8, 0xFF},
         "image/jpeg",
         1000,
         "n " + fake_part,
         {{fake_part, "q"}, {"a", fake_part + "{"}},
         "{"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> bytes(c.size);
        // The i / 251 term shifts the pattern, so it does not simply repeat every 256 bytes: index
        // 0 gives 0, while index 256 gives 1792 + 1, which is 1 as a byte. A chunk written twice
        // or out of order would therefore show.
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
        // Written over the pattern so that check_image recognises the format. Each size must be at
        // least as long as its signature; the tightest row has 9 bytes for 8.
        std::copy(c.signature.begin(), c.signature.end(), bytes.begin());
        // The expected URL comes from base64_encode, so this test proves the prefix and the
        // placement rather than the encoding itself.
        const std::string url = std::string("data:") + c.mime + ";base64," + base64_encode(bytes);
        auto image = check_image(bytes);
        ASSERT_TRUE(image);
        AiRequest request{"m", "low", c.instructions, c.history, c.question, std::move(*image)};
        auto body = build_request_body(request);
        ASSERT_TRUE(body) << body.error().message;
        const auto parsed = nlohmann::json::parse(*body);
        // dump() writes compact text with sorted keys, so a stray space, a misplaced key or a
        // different escape makes the two strings differ.
        EXPECT_EQ(parsed.dump(), *body);
        const auto& content = parsed["input"][0]["content"];
        // The image is the last part of the first message: behind the question if there is one,
        // otherwise alone.
        const auto& part = content.back();
        EXPECT_EQ(part["type"], "input_image");
        EXPECT_EQ(part["image_url"], url);
        EXPECT_EQ(parsed["instructions"], c.instructions);
        // With a history the first message carries the oldest question instead of c.question, so
        // the comparison would not apply.
        if (c.question && c.history.empty()) EXPECT_EQ(content[0]["text"], *c.question);
    }
}

TEST(RequestBody, InvalidUtf8IsReplacedNotFatal) {
    // 0xFF and 0xFE cannot occur in UTF-8, and 0xC3 opens a two-byte character that is cut short.
    // The effort is compared in detail, where U+FFFD appears as EF BF BD; the other two fields
    // have to get through without failing the build.
    AiRequest request{"m", "e\xFF", "i\xC3", {{"a\xFE", "q"}}, "x", std::nullopt};
    auto body = build_request_body(request);
    ASSERT_TRUE(body);
    EXPECT_NE(body->find("\"effort\":\"e\xEF\xBF\xBD\""), std::string::npos) << *body;
}

TEST(MapHttpError, Table) {
    // Leading blanks and a final newline make trimming visible, and the umlauts sit before the cut
    // so that counting bytes gives a different result from counting characters.
    std::string html = "  <html><body>" + std::string(150, 'x') + "Fehlerseite mit Ümläuten äöü " +
                       std::string(100, 'y') + "</body></html>\n";
    // The first 200 scalar values of the trimmed page, umlauts counting one each.
    std::string trimmed = html.substr(2);
    // The cut falls inside the run of y: 12 characters of tags, 150 x and 29 of German text make
    // 191, so 9 y complete the 200. With five two-byte umlauts this takes 205 bytes. The final
    // newline lies beyond the cut and needs no trimming here.
    std::string expected_html;
    {
        std::size_t count = 0, i = 0;
        while (count < 200) {
            unsigned char b = trimmed[i];
            // The lead byte tells the length of the character: Ü starts with 0xC3 and takes 2
            // bytes. This holds because i moves by whole characters and so stays on a lead byte.
            std::size_t len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
            expected_html += trimmed.substr(i, len);
            i += len;
            ++count;
        }
    }
    // Status and error code choose the kind. A 401 stays Unauthorized even with a quota code in
    // its body, and the key source changes its wording. A 413 needs no readable body, while a 400
    // needs the code image_too_large. A 429 counts as a rate limit unless the code says
    // insufficient_quota. Codes are matched with case: MODEL_NOT_FOUND gets the general message.
    struct Case {
        long status;
        KeySource source;
        std::string body;
        AiErrorKind kind;
        std::string message;
    };
    const std::string too_large =
        "Das Bild ist zu groß für die KI (Grenze 20 MB). Bitte einen kleineren Ausschnitt wählen.";
    const std::string quota =
        "Das OpenAI-Kontingent ist aufgebraucht (429). Bitte Abrechnung/Guthaben des Kontos prüfen.";
    // The description is error.message when that is a string, even an empty one. Otherwise the
    // trimmed body is used, cut at 200 characters without a mark, and a blank body gives "keine
    // Beschreibung". A long error.message is cut at 1000 characters and gets an ellipsis, which
    // the row with 1001 letters checks right at the limit.
    const Case cases[] = {
        {401, KeySource::Environment, R"({"error":{"code":"insufficient_quota"}})", AiErrorKind::Unauthorized,
         "OpenAI hat den API-Schlüssel aus der Umgebungsvariable OPENAI_API_KEY abgelehnt (401). Bitte die "
         "Variable "
         "korrigieren oder entfernen."},
        {401, KeySource::Keychain, "", AiErrorKind::Unauthorized,
         "OpenAI hat den API-Schlüssel aus dem Schlüsselbund abgelehnt (401). Bitte in den Einstellungen neu "
         "eingeben."},
        {413, KeySource::Keychain, "<html>too big</html>", AiErrorKind::ImageTooLarge, too_large},
        {400, KeySource::Keychain, R"({"error":{"code":"image_too_large","message":"m"}})",
         AiErrorKind::ImageTooLarge, too_large},
        {429, KeySource::Keychain, R"({"error":{"code":"insufficient_quota","message":"m"}})",
         AiErrorKind::QuotaExceeded, quota},
        {429, KeySource::Keychain, R"({"error":{"code":"rate_limit_exceeded"}})", AiErrorKind::RateLimited,
         "Zu viele Anfragen an OpenAI (429). Bitte kurz warten und erneut versuchen."},
        {429, KeySource::Keychain, "", AiErrorKind::RateLimited,
         "Zu viele Anfragen an OpenAI (429). Bitte kurz warten und erneut versuchen."},
        {404, KeySource::Keychain,
         R"({"error":{"code":"model_not_found","message":"The model `x` does not exist"}})", AiErrorKind::Api,
         "OpenAI kennt das Modell nicht (404): The model `x` does not exist Bitte das Modell in den "
         "Einstellungen prüfen."},
        {404, KeySource::Keychain, R"({"error":{"code":"MODEL_NOT_FOUND","message":"m"}})", AiErrorKind::Api,
         "OpenAI meldet Fehler 404: m"},
        {500, KeySource::Keychain, R"({"error":{"message":"Serverfehler \"intern\""}})", AiErrorKind::Api,
         "OpenAI meldet Fehler 500: Serverfehler \"intern\""},
        {500, KeySource::Keychain, R"({"error":{"message":""}})", AiErrorKind::Api,
         "OpenAI meldet Fehler 500: "},
        {502, KeySource::Keychain, "", AiErrorKind::Api, "OpenAI meldet Fehler 502: keine Beschreibung"},
        {503, KeySource::Keychain, " \n ", AiErrorKind::Api, "OpenAI meldet Fehler 503: keine Beschreibung"},
        {500, KeySource::Keychain, R"({"error":"plain"})", AiErrorKind::Api,
         R"(OpenAI meldet Fehler 500: {"error":"plain"})"},
        {502, KeySource::Keychain, html, AiErrorKind::Api, "OpenAI meldet Fehler 502: " + expected_html},
        {500, KeySource::Keychain, R"({"error":{"message":")" + std::string(5000, 'e') + R"("}})",
         AiErrorKind::Api, "OpenAI meldet Fehler 500: " + std::string(1000, 'e') + "…"},
        {404, KeySource::Keychain,
         R"({"error":{"code":"model_not_found","message":")" + std::string(1001, 'e') + R"("}})",
         AiErrorKind::Api,
         "OpenAI kennt das Modell nicht (404): " + std::string(1000, 'e') +
             "… Bitte das Modell in den Einstellungen prüfen."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(map_http_error(c.status, c.source, c.body), AiError(c.kind, c.message)) << c.status;
    }
}

TEST(MapNetworkError, ReasonsByClass) {
    // The failure class chooses the reason in brackets, and the detail text is carried to the end
    // of the message unchanged.
    const std::pair<HttpFailure::Class, const char*> cases[] = {
        {HttpFailure::Class::Timeout, "Zeitüberschreitung"},
        {HttpFailure::Class::Connect, "Verbindung fehlgeschlagen"},
        {HttpFailure::Class::Other, "Übertragung unterbrochen"},
    };
    for (const auto& [cls, reason] : cases) {
        EXPECT_EQ(map_network_error({cls, "detail"}),
                  AiError(AiErrorKind::Network, std::string("Keine Verbindung zu OpenAI (") + reason +
                                                    "). Bitte Netzwerk prüfen. Details: detail"));
    }
}

TEST(HttpStatusText, NumberAndStandardReasonPhrase) {
    // The unassigned codes lie inside and outside the usual ranges, which shows that 420 or 599
    // does not borrow a general phrase from its class.
    const std::pair<long, const char*> cases[] = {
        {100, "100 Continue"},
        {200, "200 OK"},
        {226, "226 IM Used"},
        {308, "308 Permanent Redirect"},
        {404, "404 Not Found"},
        {407, "407 Proxy Authentication Required"},
        {418, "418 I'm a teapot"},
        {425, "425 Too Early"},
        {451, "451 Unavailable For Legal Reasons"},
        {503, "503 Service Unavailable"},
        {507, "507 Insufficient Storage"},
        {511, "511 Network Authentication Required"},
        // No standard phrase: the number alone, with no blank after it.
        {306, "306"},
        {420, "420"},
        {509, "509"},
        {599, "599"},
        {999, "999"},
    };
    for (const auto& [status, text] : cases) EXPECT_EQ(status_text(status), text);
}

TEST(ResponsesRequest, UrlAndHeaders) {
    // The base has no trailing slash, the same form loopback_base_address returns, so "/responses"
    // can be joined to it directly.
    auto request = responses_request("https://api.openai.com/v1", ApiKey{"sk-1", KeySource::Keychain}, "{}");
    EXPECT_EQ(request.url, "https://api.openai.com/v1/responses");
    // Has to stop the test on a mismatch, because the lines below index both headers.
    ASSERT_EQ(request.headers.size(), 2u);
    EXPECT_EQ(request.headers[0].name, "Authorization");
    EXPECT_EQ(request.headers[0].value, "Bearer sk-1");
    EXPECT_EQ(request.headers[1].name, "Content-Type");
    EXPECT_EQ(request.headers[1].value, "application/json");
}

}  // namespace
}  // namespace varnex_lib::ai
