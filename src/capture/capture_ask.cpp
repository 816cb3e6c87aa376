/*
 * Turns a question about a capture into one AI request and hands it, or the error that stopped it,
 * to ai::run_ai_request exactly once on each path. A first question crops its PNG from the stored
 * screenshot and keeps it in CaptureState under the capture id. A follow-up reads that kept PNG
 * back, so it works only after a first question for the same capture got that far.
 */
#include "src/capture/capture_ask.hpp"

#include <fmt/format.h>

#include "src/capture/region_image.hpp"
#include "src/common/log.hpp"
#include "src/common/text.hpp"
#include "src/common/trace.hpp"

namespace varnex_lib::capture {

namespace {

using ai::AiError;
using ai::AiErrorKind;

// AiTurn is filled by position with the answer first, the reverse of Turn's field order. The
// strings are moved out, so the given turns are spent afterwards.
std::vector<ai::AiTurn> ai_history(std::vector<Turn> turns) {
    std::vector<ai::AiTurn> history;
    history.reserve(turns.size());
    for (Turn& turn : turns) history.push_back({std::move(turn.answer), std::move(turn.question)});
    return history;
}

}  // namespace

void capture_ask(Host& app, ai::AiState& ai_state, CaptureAskRequest request, const ai::AiEventSink& events) {
    trace::step("ask", request.capture_id);
    auto key = ai::resolve_api_key();
    if (!key) return ai::run_ai_request(ai_state, events, std::unexpected(std::move(key.error())));

    // Holds a placeholder error until the task assigns the real result. The task captures locals
    // by reference, which holds up only because run_blocking waits for its end.
    std::expected<std::vector<std::uint8_t>, std::string> prepared = std::unexpected(std::string());
    auto ran = app.run_blocking("crop_region_png",
                                [&] { prepared = crop_region_png(app, request.capture_id, request.region); });
    if (!ran) {
        return ai::run_ai_request(
            ai_state, events,
            std::unexpected(
                AiError(AiErrorKind::Api, fmt::format("Bildaufbereitung abgestürzt: {}", ran.error()))));
    }
    // The task ran to its end but the crop was refused: that counts as invalid input, while a task
    // that broke off is reported above as an Api error.
    if (!prepared) {
        return ai::run_ai_request(
            ai_state, events,
            std::unexpected(AiError(AiErrorKind::InvalidInput, std::move(prepared.error()))));
    }
    trace::step("png", request.capture_id);
    VLOG_INFO("capture", "capture {}: sending region {} to the AI", request.capture_id,
              debug_rect(request.region));

    auto png = std::make_shared<const std::vector<std::uint8_t>>(std::move(*prepared));
    auto image = ai::check_image(*png);
    if (!image) return ai::run_ai_request(ai_state, events, std::unexpected(std::move(image.error())));
    // Kept only once check_image has accepted it, and before the request runs, so a follow-up can
    // find the image even when the first request fails.
    app.capture_state().keep_sent_region(request.capture_id, std::move(png));

    // The empty history and the nullopt stand where follow_up_request puts the earlier turns and
    // the question.
    ai::AiRequest ai_request{std::move(request.model),
                             std::move(request.reasoning_effort),
                             std::move(request.instructions),
                             {},
                             std::nullopt,
                             std::move(*image)};
    ai::run_ai_request(ai_state, events, ai::KeyedRequest{std::move(ai_request), std::move(*key)});
}

std::expected<ai::AiRequest, AiError> follow_up_request(CaptureState& state, CaptureFollowUpRequest request) {
    // JSON strings arrive as valid UTF-8, which the trim needs.
    if (trim_unicode(request.question).empty()) {
        return std::unexpected(AiError(AiErrorKind::InvalidInput, "Die Rückfrage ist leer."));
    }
    // Nine earlier turns plus the new question make ten, so a history of 9 passes and one of 10 is
    // refused with a message that names 10.
    if (request.history.size() > max_history_turns) {
        return std::unexpected(
            AiError(AiErrorKind::InvalidInput,
                    fmt::format("Höchstens {} Fragen je Aufnahme. Für weitere neu aufnehmen.",
                                max_history_turns + 1)));
    }
    auto region = state.clone_sent_region(request.capture_id);
    if (!region) return std::unexpected(AiError(AiErrorKind::InvalidInput, std::move(region.error())));
    VLOG_INFO("capture", "capture {}: follow-up after {} turn(s)", request.capture_id,
              request.history.size());

    auto image = ai::check_image(**region);
    // Gives up this call's share of the PNG as soon as it has been checked; the share in
    // CaptureState stays for the next follow-up.
    region->reset();
    if (!image) return std::unexpected(std::move(image.error()));
    return ai::AiRequest{std::move(request.model),        std::move(request.reasoning_effort),
                         std::move(request.instructions), ai_history(std::move(request.history)),
                         std::move(request.question),     std::move(*image)};
}

void capture_follow_up(CaptureState& state, ai::AiState& ai_state, CaptureFollowUpRequest request,
                       const ai::AiEventSink& events) {
    // The key comes first, so a missing key is reported even when the question is empty as well.
    auto key = ai::resolve_api_key();
    if (!key) return ai::run_ai_request(ai_state, events, std::unexpected(std::move(key.error())));
    auto ai_request = follow_up_request(state, std::move(request));
    if (!ai_request)
        return ai::run_ai_request(ai_state, events, std::unexpected(std::move(ai_request.error())));
    ai::run_ai_request(ai_state, events, ai::KeyedRequest{std::move(*ai_request), std::move(*key)});
}

}  // namespace varnex_lib::capture
