#pragma once
// The Responses API request: the JSON body, the POST with the key, and the mapping of failed
// statuses and network failures to AiError.
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "src/ai/error.hpp"
#include "src/ai/events.hpp"
#include "src/ai/http.hpp"
#include "src/ai/keys.hpp"
#include "src/ai/request.hpp"

namespace varnex_lib::ai {

// The compact body with its members in bytewise key order, or invalidInput.
[[nodiscard]] std::expected<std::string, AiError> build_request_body(const AiRequest& request);

// An error body is read up to this many bytes and the rest is dropped: OpenAI's error bodies are a
// few hundred bytes, and only the start of anything else is shown.
inline constexpr std::size_t kErrorBodyLimitBytes = 64 * 1024;

AiError map_http_error(long status, KeySource source, std::string_view body);
std::string extract_error_message(const nlohmann::json* error_value, std::string_view body);
AiError map_network_error(const HttpFailure& failure);

// A successful response is read as a stream only when it says it is one ("text/event-stream", with
// or without parameters, in any case).
[[nodiscard]] bool is_event_stream(std::string_view content_type);
// A successful response that is no event stream (an HTML page of a proxy, a JSON object): `api`
// with the status and the start of the body.
AiError map_not_a_stream(long status, std::string_view body);

// The POST of a built body to "{base_url}/responses" with the key as bearer token.
HttpRequest responses_request(std::string_view base_url, const ApiKey& key, std::string body);

}  // namespace varnex_lib::ai
