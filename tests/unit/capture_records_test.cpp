/*
 * Checks how JSON from the page becomes the capture records: rectangles, first questions and
 * follow-ups with their earlier turns. Each record may come as an object with its fields in any
 * order or as an array in a fixed order, and a refused one yields an exact error text. The readers
 * only judge form and type; whether a region is empty or a text is blank is left to later steps.
 * The last test hands the readers a list of repeated keys as well, since a parsed value no longer
 * shows them.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "src/capture/capture_records.hpp"
#include "tests/support/json_text.hpp"

namespace {

using namespace varnex_lib::capture;
using nlohmann::json;

TEST(CaptureRecords, RectReader) {
    // A row with a rect must be read to that value; one without must fail with the given error.
    struct Case {
        const char* json;
        std::optional<Rect> rect;
        const char* error;
    };
    // 4294967295 is the largest u32 and passes, and one more is refused. 1e2 is a whole number,
    // but its exponent makes the JSON parser store a floating point value, so it is refused as
    // 100.0. When x and height are both missing, x is named, so fields are looked for in the order
    // of the record and not of the text. A height of 0 is accepted here.
    const Case cases[] = {
        {R"({"height":4,"x":1,"extra":true,"width":3,"y":2})", Rect{1, 2, 3, 4}, ""},
        {R"([1,2,3,4])", Rect{1, 2, 3, 4}, ""},
        {R"({"x":0,"y":0,"width":4294967295,"height":0})", Rect{0, 0, 4294967295u, 0}, ""},
        {R"({"y":2,"width":3})", std::nullopt, "missing field `x`"},
        {R"({"x":1,"y":2,"width":3})", std::nullopt, "missing field `height`"},
        {R"({"x":4294967296,"y":2,"width":3,"height":4})", std::nullopt,
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"x":"1","y":2,"width":3,"height":4})", std::nullopt, "invalid type: string \"1\", expected u32"},
        {R"({"x":1e2,"y":2,"width":3,"height":4})", std::nullopt,
         "invalid type: floating point `100.0`, expected u32"},
        {R"([1,2,3,4,5])", std::nullopt, "invalid length 5, expected struct Rect with 4 elements"},
        {R"("rect")", std::nullopt, "invalid type: string \"rect\", expected struct Rect"},
    };
    for (const Case& c : cases) {
        const auto got = read_rect(json::parse(c.json));
        if (c.rect) {
            // Stops the test on failure, because the next line dereferences the result.
            ASSERT_TRUE(got) << c.json << ": " << got.error();
            EXPECT_EQ(*got, *c.rect);
        } else {
            ASSERT_FALSE(got) << c.json;
            EXPECT_EQ(got.error(), c.error) << c.json;
        }
    }
    // A plain nlohmann::json sorts its keys and would print height first. The expected text
    // therefore needs rect_json to keep the order x, y, width, height.
    EXPECT_EQ(rect_json({10, 20, 300, 200}).dump(), R"({"x":10,"y":20,"width":300,"height":200})");
}

TEST(CaptureRecords, AskRequest) {
    // A null region means no region, and the blanks around the model name must come through
    // untouched.
    const auto full = read_capture_ask_request(json::parse(
        R"({"instructions":"I","model":" m ","reasoningEffort":"low","captureId":7,"region":null})"));
    ASSERT_TRUE(full);
    EXPECT_EQ(full->capture_id, 7u);
    EXPECT_EQ(full->region, std::nullopt);
    EXPECT_EQ(full->model, " m ");
    // The array form fixes the order: captureId, region, model, reasoningEffort, instructions. The
    // region inside it may be an array as well.
    const auto array = read_capture_ask_request(json::parse(R"([3,[1,2,3,4],"m","high","I"])"));
    ASSERT_TRUE(array);
    EXPECT_EQ(array->region, (Rect{1, 2, 3, 4}));
    struct Case {
        const char* json;
        const char* error;
    };
    // The second row lacks both region and reasoningEffort, and only the latter is reported, so
    // region may be left out. A fault inside the region comes out with the rectangle's own
    // message, without naming the region. The array form has no optional places: four elements are
    // refused, even with null for the region.
    const Case cases[] = {
        {R"({"instructions":"I"})", "missing field `captureId`"},
        {R"({"captureId":1,"instructions":"I","model":"m"})", "missing field `reasoningEffort`"},
        {R"({"captureId":-1,"model":"m","reasoningEffort":"r","instructions":"I"})",
         "invalid value: integer `-1`, expected u64"},
        {R"({"captureId":1,"model":5,"reasoningEffort":"r","instructions":"I"})",
         "invalid type: integer `5`, expected a string"},
        {R"({"captureId":1,"region":{"x":1},"model":"m","reasoningEffort":"r","instructions":"I"})",
         "missing field `y`"},
        {R"([1,null,"m","r"])", "invalid length 4, expected struct CaptureAskRequest with 5 elements"},
    };
    // Each row must be one the reader refuses, since error() may be called only on a failed
    // result.
    for (const Case& c : cases)
        EXPECT_EQ(read_capture_ask_request(json::parse(c.json)).error(), c.error) << c.json;
}

TEST(CaptureRecords, FollowUpRequestAndTurns) {
    // The three turns show the accepted forms: question left out, question null, and an array of
    // question and answer. The first two both give a turn without a question.
    const auto got = read_capture_follow_up_request(json::parse(
        R"({"captureId":2,"model":"m","reasoningEffort":"r","instructions":"I","question":"  warum? ",
            "history":[{"answer":"a1"},{"question":null,"answer":"a2"},["q3","a3"]]})"));
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->question, "  warum? ");
    EXPECT_EQ(got->history, (std::vector<Turn>{{std::nullopt, "a1"}, {std::nullopt, "a2"}, {"q3", "a3"}}));
    struct Case {
        const char* json;
        const char* error;
    };
    // The question of the request itself may not be null, unlike that of an earlier turn. An empty
    // object does not pass for an empty history, and a turn given as an array needs both places,
    // even if the question is null.
    const Case cases[] = {
        {R"({"captureId":2,"model":"m","reasoningEffort":"r","instructions":"I","question":"q"})",
         "missing field `history`"},
        {R"({"captureId":2,"model":"m","reasoningEffort":"r","instructions":"I","history":[],"question":null})",
         "invalid type: null, expected a string"},
        {R"({"captureId":2,"model":"m","reasoningEffort":"r","instructions":"I","history":[{"question":"q"}],"question":"q"})",
         "missing field `answer`"},
        {R"({"captureId":2,"model":"m","reasoningEffort":"r","instructions":"I","history":{},"question":"q"})",
         "invalid type: map, expected a sequence"},
        {R"({"captureId":2,"model":"m","reasoningEffort":"r","instructions":"I","history":[[1]],"question":"q"})",
         "invalid length 1, expected struct Turn with 2 elements"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(read_capture_follow_up_request(json::parse(c.json)).error(), c.error) << c.json;
    }
}

// A field given twice is refused wherever its record sits; a key the record ignores may repeat.
TEST(CaptureRecords, FieldsGivenTwiceAreRefused) {
    using Reader = std::function<std::string(const varnex_test::JsonText&)>;
    // Wraps a reader so that it gets the parsed value together with the keys the text repeated.
    // The value alone would not do: nlohmann::json keeps one entry per key, so {"x":1,"x":1} looks
    // like {"x":1} once parsed.
    auto error_of = [](auto read) -> Reader {
        return [read](const varnex_test::JsonText& text) {
            auto got = read(text.value(), text.repeated());
            return got ? std::string() : got.error();
        };
    };
    const Reader rect = error_of([](const json& v, const auto& r) { return read_rect(v, r); });
    const Reader ask = error_of([](const json& v, const auto& r) { return read_capture_ask_request(v, r); });
    const Reader follow_up =
        error_of([](const json& v, const auto& r) { return read_capture_follow_up_request(v, r); });
    // The fields both requests share, without a closing brace, so that a row can put its own
    // fields before it. The row "instructions twice" gets its second instructions from here.
    const std::string rest = R"("model":"m","reasoningEffort":"r","instructions":"I")";
    // Repeats are looked for before values: with x of the wrong type and y given twice, y is
    // reported, and with x twice and the rest missing, it is the repeat of x. Nested records are
    // checked at their own place, so a width repeated inside the region or an answer repeated in
    // the second turn is found as well. Keys the record does not know may repeat at either level.
    const struct {
        const char* name;
        // Refers to one of the readers declared above, which live until the test ends.
        const Reader& read;
        std::string json;
        std::string error;  // empty: accepted
    } cases[] = {
        {"x twice", rect, R"({"x":1,"x":1,"y":2,"width":3,"height":4})", "duplicate field `x`"},
        {"height twice, the last key", rect, R"({"x":1,"y":2,"width":3,"height":4,"height":5})",
         "duplicate field `height`"},
        {"the repeat comes before a wrong value", rect, R"({"x":"1","y":2,"y":2,"width":3,"height":4})",
         "duplicate field `y`"},
        {"the repeat comes before a missing field", rect, R"({"x":1,"x":1})", "duplicate field `x`"},
        {"an ignored key twice", rect, R"({"x":1,"y":2,"width":3,"height":4,"z":0,"z":1})", ""},
        {"captureId twice", ask, R"({"captureId":1,"captureId":2,)" + rest + "}",
         "duplicate field `captureId`"},
        {"region twice", ask, R"({"captureId":1,"region":null,"region":[1,2,3,4],)" + rest + "}",
         "duplicate field `region`"},
        {"a field of the region twice", ask,
         R"({"captureId":1,"region":{"x":0,"y":0,"width":1,"height":1,"width":2},)" + rest + "}",
         "duplicate field `width`"},
        {"the region of the array form", ask, R"([1,{"x":0,"x":0,"y":0,"width":1,"height":1},"m","r","I"])",
         "duplicate field `x`"},
        {"instructions twice", ask, R"({"captureId":1,"instructions":"J",)" + rest + "}",
         "duplicate field `instructions`"},
        {"question twice", follow_up,
         R"({"captureId":1,"history":[],"question":"a","question":"b",)" + rest + "}",
         "duplicate field `question`"},
        {"history twice", follow_up,
         R"({"captureId":1,"history":[],"history":[],"question":"a",)" + rest + "}",
         "duplicate field `history`"},
        {"the answer of a later turn twice", follow_up,
         R"({"captureId":1,"history":[{"answer":"a"},{"answer":"b","answer":"c"}],"question":"q",)" + rest +
             "}",
         "duplicate field `answer`"},
        {"the question of a turn twice", follow_up,
         R"({"captureId":1,"history":[{"question":null,"question":"p","answer":"a"}],"question":"q",)" +
             rest + "}",
         "duplicate field `question`"},
        {"an ignored key of a turn twice", follow_up,
         R"({"captureId":1,"history":[{"answer":"a","id":1,"id":2}],"question":"q",)" + rest + "}", ""},
    };
    for (const auto& c : cases) {
        // Built from the text and not from a parsed value, because the repeats can be seen only
        // there.
        const varnex_test::JsonText text(c.json);
        EXPECT_EQ(c.read(text), c.error) << c.name;
    }
}

}  // namespace
