#pragma once
// The two commands that send a capture to the AI: capture_ask with the stored screenshot (whole or
// a region), capture_follow_up with the region image that capture_ask sent. Both end with the AI
// request driver and report every failure as an "error" event on the page's channel.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "src/ai/events.hpp"
#include "src/ai/mod.hpp"
#include "src/capture/capture_host.hpp"
#include "src/capture/capture_records.hpp"

namespace varnex_lib::capture {

// At most this many earlier turns go with a follow-up question: the first question and nine more.
inline constexpr std::size_t max_history_turns = 9;

void capture_ask(Host& app, ai::AiState& ai_state, CaptureAskRequest request, const ai::AiEventSink& events);
void capture_follow_up(CaptureState& state, ai::AiState& ai_state, CaptureFollowUpRequest request,
                       const ai::AiEventSink& events);
// What capture_follow_up checks once it has the key, and the request it then hands to the driver:
// the history and the question as the page sent them (the question's blanks are trimmed only when
// the message is built), with the region image that capture_ask sent.
[[nodiscard]] std::expected<ai::AiRequest, ai::AiError> follow_up_request(CaptureState& state,
                                                                          CaptureFollowUpRequest request);

}  // namespace varnex_lib::capture
