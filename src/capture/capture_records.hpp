#pragma once
// The JSON arguments of capture_ask and capture_follow_up, and the Rect they share with the
// selection result.

#include <optional>
#include <string>
#include <vector>

#include "src/capture/capture_json.hpp"
#include "src/capture/capture_state.hpp"

namespace varnex_lib::capture {

struct Turn {
    std::optional<std::string> question;
    std::string answer;
    friend bool operator==(const Turn&, const Turn&) = default;
};

struct CaptureAskRequest {
    CaptureId capture_id = 0;
    std::optional<Rect> region;
    std::string model;
    std::string reasoning_effort;
    std::string instructions;
};

struct CaptureFollowUpRequest {
    CaptureId capture_id = 0;
    std::string model;
    std::string reasoning_effort;
    std::string instructions;
    std::vector<Turn> history;
    std::string question;
};

// `repeated`: the table of the document that `value` sits in, for its objects' repeated keys.
json_read::Read<Rect> read_rect(const json_read::Json& value,
                                const shell::RepeatedKeys& repeated = shell::no_repeated_keys());
json_read::Read<Turn> read_turn(const json_read::Json& value,
                                const shell::RepeatedKeys& repeated = shell::no_repeated_keys());
json_read::Read<CaptureAskRequest> read_capture_ask_request(
    const json_read::Json& value, const shell::RepeatedKeys& repeated = shell::no_repeated_keys());
json_read::Read<CaptureFollowUpRequest> read_capture_follow_up_request(
    const json_read::Json& value, const shell::RepeatedKeys& repeated = shell::no_repeated_keys());

// {"x":…,"y":…,"width":…,"height":…} in that order.
nlohmann::ordered_json rect_json(const Rect& rect);

}  // namespace varnex_lib::capture
