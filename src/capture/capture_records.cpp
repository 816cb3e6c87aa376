/*
 * Converts the JSON arguments of the capture commands into records. Each record reader fills a
 * local record through a table of fields given to read_record, and finish then returns that record
 * or the error. Nested readers receive the same `repeated` table, so keys given twice inside a
 * region or a history turn are found too. The table's readers write into the local record by
 * reference and must not outlive it; here each table lives only for the call.
 */
#include "src/capture/capture_records.hpp"

namespace varnex_lib::capture {

using json_read::Field;
using json_read::Json;
using json_read::Read;

namespace {

// Wraps a typed reader as a Field, so that readers with different result types fit into one table.
// The target is held by reference and assigned only when the reader succeeds; otherwise it keeps
// its default.
template <class T, class Reader>
Field field(const char* key, bool required, T& target, Reader reader) {
    return {key, required, [&target, reader](const Json& value) -> std::expected<void, std::string> {
                auto read = reader(value);
                if (!read) return std::unexpected(std::move(read.error()));
                target = std::move(*read);
                return {};
            }};
}

// Callers pass the record with std::move so that T is the plain record type; from an lvalue T
// would be deduced as a reference, which std::expected cannot hold. On an error the partly filled
// record is dropped.
template <class T>
Read<T> finish(std::expected<void, std::string> read, T&& value) {
    if (!read) return std::unexpected(std::move(read.error()));
    return std::move(value);
}

// An explicit null gives the same result as a missing key, for which this reader is not called and
// the field keeps its empty default.
Read<std::optional<Rect>> read_optional_rect(const Json& value, const shell::RepeatedKeys& repeated) {
    if (value.is_null()) return std::optional<Rect>{};
    auto rect = read_rect(value, repeated);
    if (!rect) return std::unexpected(std::move(rect.error()));
    return std::optional<Rect>{*rect};
}

// Null means no text, whereas an empty string stays a present value.
Read<std::optional<std::string>> read_optional_string(const Json& value) {
    if (value.is_null()) return std::optional<std::string>{};
    auto text = json_read::read_string(value);
    if (!text) return std::unexpected(std::move(text.error()));
    return std::optional<std::string>{std::move(*text)};
}

// One bad turn fails the whole history with that turn's message, which does not say which turn it
// was. The number of turns is not limited here but in follow_up_request.
Read<std::vector<Turn>> read_history(const Json& value, const shell::RepeatedKeys& repeated) {
    if (!value.is_array()) return std::unexpected(json_read::invalid_type(value, "a sequence"));
    std::vector<Turn> turns;
    turns.reserve(value.size());
    for (const Json& entry : value) {
        auto turn = read_turn(entry, repeated);
        if (!turn) return std::unexpected(std::move(turn.error()));
        turns.push_back(std::move(*turn));
    }
    return turns;
}

}  // namespace

// The field order also defines the array form: [10, 20, 300, 200] is x 10, y 20, width 300, height
// 200. Only type and 32-bit range are checked here, so a width of 0 is read like any other.
Read<Rect> read_rect(const Json& value, const shell::RepeatedKeys& repeated) {
    Rect rect;
    auto read = json_read::read_record(
        value, "Rect",
        {field("x", true, rect.x, json_read::read_u32), field("y", true, rect.y, json_read::read_u32),
         field("width", true, rect.width, json_read::read_u32),
         field("height", true, rect.height, json_read::read_u32)},
        repeated);
    return finish(std::move(read), std::move(rect));
}

// The question may be missing because capture_ask sends its image without one: {"answer":"a"} is a
// complete turn.
Read<Turn> read_turn(const Json& value, const shell::RepeatedKeys& repeated) {
    Turn turn;
    auto read = json_read::read_record(value, "Turn",
                                       {field("question", false, turn.question, read_optional_string),
                                        field("answer", true, turn.answer, json_read::read_string)},
                                       repeated);
    return finish(std::move(read), std::move(turn));
}

// The region reader needs a lambda because a Field reader receives only the value, while the
// nested Rect also needs the `repeated` table.
Read<CaptureAskRequest> read_capture_ask_request(const Json& value, const shell::RepeatedKeys& repeated) {
    CaptureAskRequest request;
    auto read = json_read::read_record(
        value, "CaptureAskRequest",
        {field("captureId", true, request.capture_id, json_read::read_u64),
         field("region", false, request.region,
               [&repeated](const Json& region) { return read_optional_rect(region, repeated); }),
         field("model", true, request.model, json_read::read_string),
         field("reasoningEffort", true, request.reasoning_effort, json_read::read_string),
         field("instructions", true, request.instructions, json_read::read_string)},
        repeated);
    return finish(std::move(read), std::move(request));
}

// The history key is required, but an empty array satisfies it. A blank question is accepted here
// as well and refused later by follow_up_request.
Read<CaptureFollowUpRequest> read_capture_follow_up_request(const Json& value,
                                                            const shell::RepeatedKeys& repeated) {
    CaptureFollowUpRequest request;
    auto read = json_read::read_record(
        value, "CaptureFollowUpRequest",
        {field("captureId", true, request.capture_id, json_read::read_u64),
         field("model", true, request.model, json_read::read_string),
         field("reasoningEffort", true, request.reasoning_effort, json_read::read_string),
         field("instructions", true, request.instructions, json_read::read_string),
         field("history", true, request.history,
               [&repeated](const Json& history) { return read_history(history, repeated); }),
         field("question", true, request.question, json_read::read_string)},
        repeated);
    return finish(std::move(read), std::move(request));
}

// Uses ordered_json because the plain json type sorts its keys, which would put height and width
// before x and y.
nlohmann::ordered_json rect_json(const Rect& rect) {
    nlohmann::ordered_json out;
    out["x"] = rect.x;
    out["y"] = rect.y;
    out["width"] = rect.width;
    out["height"] = rect.height;
    return out;
}

}  // namespace varnex_lib::capture
