/*
 * Turns an AiRequest into the JSON body and POST for the OpenAI Responses API, and turns failed
 * answers into AiError values with German messages for the user. A body starts in
 * build_request_body, which has request_body check the input and write the conversation, then puts
 * the image data in; responses_request wraps the finished text with its headers. On the way back,
 * map_network_error takes a request that failed in transport, map_http_error a status that reports
 * an error, and map_not_a_stream an answer of the wrong content type. The functions share no
 * mutable state, so their results depend on the arguments alone.
 */
#include "src/ai/client.hpp"

#include <fmt/format.h>

#include "shell/json_reader.hpp"
#include "src/ai/responses.hpp"
#include "src/common/text.hpp"

namespace varnex_lib::ai {

namespace {

AiError invalid(std::string message) {
    return AiError(AiErrorKind::InvalidInput, std::move(message));
}

nlohmann::json user_message(nlohmann::json content) {
    return nlohmann::json{{"content", std::move(content)}, {"role", "user"}};
}

}  // namespace

namespace {

// The body's image part as the JSON writer gives it when its URL is left empty.
constexpr std::string_view kEmptyImagePart = R"({"image_url":"","type":"input_image"})";
constexpr std::string_view kImagePartStart = R"({"image_url":")";

// Builds the content parts of one user message, text before image. An empty array means there was
// nothing to send, and request_body turns that into an InvalidInput error. An image counts as
// content even while its URL is left empty, so this check gives the same result in both modes.
nlohmann::json user_content(const std::optional<std::string>& question, const ImageInput* image,
                            bool url_left_empty) {
    nlohmann::json parts = nlohmann::json::array();
    if (question) {
        std::string text = utf8_lossy(*question);
        // The trimmed view points into `text`, which therefore has to outlive it. A question of
        // nothing but whitespace adds no part.
        std::string_view trimmed = trim_unicode(text);
        if (!trimmed.empty()) parts.push_back({{"text", std::string(trimmed)}, {"type", "input_text"}});
    }
    if (image) {
        std::string url = url_left_empty
                              ? std::string()
                              : fmt::format("data:{};base64,{}", image->mime, base64_encode(image->bytes));
        parts.push_back({{"image_url", std::move(url)}, {"type", "input_image"}});
    }
    return parts;
}

// Writes the whole conversation in order: a user and an assistant message for each earlier turn,
// then the new user message. Two earlier turns give five entries: user, assistant, user,
// assistant, user.
std::expected<std::string, AiError> request_body(const AiRequest& request, bool url_left_empty) {
    std::string model = utf8_lossy(request.model);
    std::string_view trimmed_model = trim_unicode(model);
    if (trimmed_model.empty()) return std::unexpected(invalid("Kein Modell eingestellt."));

    const ImageInput* image = request.image ? &*request.image : nullptr;
    nlohmann::json input = nlohmann::json::array();
    for (std::size_t i = 0; i < request.history.size(); ++i) {
        const AiTurn& turn = request.history[i];
        // The image belongs to the first user message only. With a history that is turn 0; without
        // one it is the new message built after the loop. The body thus holds one image at most,
        // which the search in build_request_body relies on.
        nlohmann::json parts = user_content(turn.question, i == 0 ? image : nullptr, url_left_empty);
        if (parts.empty())
            return std::unexpected(invalid("Verlauf enthält eine Runde ohne Bild und ohne Frage."));
        input.push_back(user_message(std::move(parts)));
        input.push_back(
            {{"content", nlohmann::json::array({{{"text", turn.answer}, {"type", "output_text"}}})},
             {"role", "assistant"}});
    }
    nlohmann::json parts =
        user_content(request.text, request.history.empty() ? image : nullptr, url_left_empty);
    if (parts.empty()) return std::unexpected(invalid("Weder Bild noch Text zum Senden vorhanden."));
    input.push_back(user_message(std::move(parts)));

    // `stream` has to stay true, because a successful answer is accepted only as an event stream.
    nlohmann::json body{
        {"input", std::move(input)},
        {"instructions", request.instructions},
        {"model", std::string(trimmed_model)},
        {"reasoning", {{"effort", request.reasoning_effort}}},
        {"store", false},
        {"stream", true},
    };
    // Texts from outside may hold invalid UTF-8: replaced, never a failure of the writer.
    return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

// The image's data URL is nearly all of a body (megabytes of Base64), and the JSON writer would
// go through it byte by byte looking for escapes that it never needs. So the body is written with
// an empty URL and the URL is written into its place, the Base64 straight into the body. The
// bytes are the writer's own: "data:", the MIME type (one of three fixed names), ";base64," and the
// Base64 alphabet hold nothing that JSON escapes. The empty part is found without doubt: inside a
// string the writer escapes every quote, so the part's bare quotes occur only where it wrote the
// part itself, and a body holds one image.
std::expected<std::string, AiError> build_request_body(const AiRequest& request) {
    if (!request.image) return request_body(request, false);
    // This pass makes all the input checks, so a bad request returns its error before any Base64
    // is produced.
    auto text = request_body(request, true);
    if (!text) return text;
    const std::size_t part = text->find(kEmptyImagePart);
    // Without the marker there is no place to insert the URL, so the body is written again in the
    // plain way with the full URL inside.
    if (part == std::string::npos) return request_body(request, false);
    const ImageInput& image = *request.image;
    // The offset lands between the two quotes of the empty URL. The start text is 14 characters
    // long, so a part found at 200 gives 214, the position of the closing quote.
    const std::size_t url_at = part + kImagePartStart.size();
    const std::string url_start = fmt::format("data:{};base64,", image.mime);
    const std::size_t encoded = base64_length(image.bytes.size());
    std::string body;
    // The sum is the exact final size, so the appends and the resize below do not reallocate a
    // body of several megabytes.
    body.reserve(text->size() + url_start.size() + encoded);
    body.append(*text, 0, url_at);
    body += url_start;
    const std::size_t base64_at = body.size();
    // The room must exist before the encoder writes into it, and data() is taken after the resize.
    // The encoder has to fill exactly `encoded` bytes, as the rest of the JSON follows directly.
    body.resize(base64_at + encoded);
    base64_encode_to(image.bytes.data(), image.bytes.size(), body.data() + base64_at);
    body.append(*text, url_at);
    return body;
}

// Prefers the string member "message" of the error object. When the pointer is null, the value is
// no object or the member is no string, the first 200 scalars of the trimmed body serve instead,
// and a blank body gives a fixed text.
std::string extract_error_message(const nlohmann::json* error_value, std::string_view body) {
    if (error_value && error_value->is_object()) {
        auto it = error_value->find("message");
        if (it != error_value->end() && it->is_string())
            return cut_scalars(utf8_lossy(it->get_ref<const std::string&>()), kMessageTextLimit);
    }
    std::string text = utf8_lossy(body);
    std::string_view trimmed = trim_unicode(text);
    if (trimmed.empty()) return "keine Beschreibung";
    return std::string(first_scalars(trimmed, 200));
}

// The order of the checks decides the kind: 401 first, then the image size, the quota, the rate
// limit, and Api for what is left.
AiError map_http_error(long status, KeySource source, std::string_view body) {
    // A body that is not JSON becomes a null value and leaves `error_value` null. The pointer
    // refers into `parsed`, which must live until the message has been extracted.
    const nlohmann::json parsed = shell::read_json(body).value_or(nlohmann::json());
    const nlohmann::json* error_value = nullptr;
    if (parsed.is_object()) {
        if (auto it = parsed.find("error"); it != parsed.end()) error_value = &*it;
    }
    // Stays unset when the body has no textual code; the comparisons below are then false and the
    // status alone decides.
    std::optional<std::string> code;
    if (error_value && error_value->is_object()) {
        if (auto it = error_value->find("code"); it != error_value->end() && it->is_string())
            code = it->get<std::string>();
    }

    if (status == 401) {
        return AiError(
            AiErrorKind::Unauthorized,
            source == KeySource::Environment
                ? "OpenAI hat den API-Schlüssel aus der Umgebungsvariable OPENAI_API_KEY abgelehnt (401). "
                  "Bitte die Variable korrigieren oder entfernen."
                : "OpenAI hat den API-Schlüssel aus dem Schlüsselbund abgelehnt (401). Bitte in den "
                  "Einstellungen neu eingeben.");
    }
    if (status == 413 || code == "image_too_large")
        return AiError(AiErrorKind::ImageTooLarge, image_too_large_message());
    // Has to come before the plain 429 check: a 429 with this code means used-up credit, and the
    // other message would tell the user to wait and retry.
    if (code == "insufficient_quota") {
        return AiError(
            AiErrorKind::QuotaExceeded,
            "Das OpenAI-Kontingent ist aufgebraucht (429). Bitte Abrechnung/Guthaben des Kontos prüfen.");
    }
    if (status == 429) {
        return AiError(AiErrorKind::RateLimited,
                       "Zu viele Anfragen an OpenAI (429). Bitte kurz warten und erneut versuchen.");
    }
    std::string message = extract_error_message(error_value, body);
    if (code == "model_not_found") {
        return AiError(
            AiErrorKind::Api,
            fmt::format(
                "OpenAI kennt das Modell nicht ({}): {} Bitte das Modell in den Einstellungen prüfen.",
                status, message));
    }
    return AiError(AiErrorKind::Api, fmt::format("OpenAI meldet Fehler {}: {}", status, message));
}

// The kind is Network for each failure class; the class only picks the reason in the message.
AiError map_network_error(const HttpFailure& failure) {
    std::string_view reason = failure.cls == HttpFailure::Class::Timeout   ? "Zeitüberschreitung"
                              : failure.cls == HttpFailure::Class::Connect ? "Verbindung fehlgeschlagen"
                                                                           : "Übertragung unterbrochen";
    return AiError(AiErrorKind::Network,
                   fmt::format("Keine Verbindung zu OpenAI ({}). Bitte Netzwerk prüfen. Details: {}", reason,
                               utf8_lossy(failure.description)));
}

// Compares the start of the value in ASCII lower case, then looks at the character after it.
// "Text/Event-Stream; charset=utf-8" passes, while "text/event-streaming" fails because an "i"
// follows the name.
bool is_event_stream(std::string_view content_type) {
    constexpr std::string_view kType = "text/event-stream";
    while (!content_type.empty() && (content_type.front() == ' ' || content_type.front() == '\t'))
        content_type.remove_prefix(1);
    if (content_type.size() < kType.size()) return false;
    for (std::size_t i = 0; i < kType.size(); ++i) {
        char c = content_type[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kType[i]) return false;
    }
    std::string_view rest = content_type.substr(kType.size());
    return rest.empty() || rest.front() == ';' || rest.front() == ' ' || rest.front() == '\t';
}

AiError map_not_a_stream(long status, std::string_view body) {
    // The null error value makes the message come from the start of the raw body, even if that
    // body is JSON.
    return AiError(AiErrorKind::Api,
                   fmt::format("OpenAI meldet Fehler {}: {}", status, extract_error_message(nullptr, body)));
}

// The slash is added here, so a base URL that ends in one would give a double slash. A key with
// control characters is refused later, in HttpClient::post.
HttpRequest responses_request(std::string_view base_url, const ApiKey& key, std::string body) {
    return HttpRequest{
        fmt::format("{}/responses", base_url),
        {{"Authorization", fmt::format("Bearer {}", key.key)}, {"Content-Type", "application/json"}},
        std::move(body)};
}

}  // namespace varnex_lib::ai
