// The bounded reader of outside JSON and the body and header rules of the shell's command calls.
#include <gtest/gtest.h>

#include "shell/ipc.hpp"
#include "shell/json_reader.hpp"

namespace {

using shell::kJsonDepthLimit;

std::string nested(std::size_t depth, std::string_view inside = "") {
    return std::string(depth, '[') + std::string(inside) + std::string(depth, ']');
}

TEST(JsonReader, DepthTable) {
    const std::string limit_deep = nested(kJsonDepthLimit);
    const std::string objects = [] {
        std::string s;
        for (std::size_t i = 0; i < kJsonDepthLimit + 1; ++i) s += "{\"k\":";
        s += "1";
        for (std::size_t i = 0; i < kJsonDepthLimit + 1; ++i) s += "}";
        return s;
    }();
    const struct {
        const char* name;
        std::string text;
        std::string error;  // empty: read
    } cases[] = {
        {"at the limit", limit_deep, ""},
        {"one over the limit", nested(kJsonDepthLimit + 1),
         "recursion limit exceeded at line 1 column " + std::to_string(kJsonDepthLimit + 1)},
        {"objects count as arrays do", objects,
         "recursion limit exceeded at line 1 column " + std::to_string(5 * kJsonDepthLimit + 1)},
        {"200000 deep", nested(200'000),
         "recursion limit exceeded at line 1 column " + std::to_string(kJsonDepthLimit + 1)},
        {"200000 deep and never closed", std::string(200'000, '{'),
         "recursion limit exceeded at line 1 column " + std::to_string(kJsonDepthLimit + 1)},
        {"brackets in strings do not count", "[\"" + std::string(1000, '[') + std::string(1000, '{') + "\"]",
         ""},
        {"an escaped quote does not end the string", "[\"\\\"" + std::string(1000, '[') + "\\\\\\\"\"]", ""},
        {"the line of the bracket over the limit", "[\n" + nested(kJsonDepthLimit, "1") + "\n]",
         "recursion limit exceeded at line 2 column " + std::to_string(kJsonDepthLimit)},
        {"siblings do not add up",
         "[" + limit_deep.substr(1, limit_deep.size() - 2) + "," +
             limit_deep.substr(1, limit_deep.size() - 2) + "]",
         ""},
        // Stray closers are a syntax error, not room for more depth.
        {"stray closers earn nothing", std::string(500, ']') + nested(kJsonDepthLimit + 1),
         "recursion limit exceeded at line 1 column " + std::to_string(500 + kJsonDepthLimit + 1)},
    };
    for (const auto& c : cases) {
        auto json = shell::read_json(c.text);
        auto ordered = shell::read_ordered_json(c.text);
        if (c.error.empty()) {
            EXPECT_TRUE(json) << c.name << ": " << json.error();
            EXPECT_TRUE(ordered) << c.name;
        } else {
            ASSERT_FALSE(json) << c.name;
            EXPECT_EQ(json.error(), c.error) << c.name;
            ASSERT_FALSE(ordered) << c.name;
            EXPECT_EQ(ordered.error(), c.error) << c.name;
        }
    }
}

TEST(JsonReader, SyntaxErrorsReadAsTextWithTheirPosition) {
    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        {"[1,]",
         "syntax error while parsing value - unexpected ']'; expected '[', '{', or a literal at line 1 "
         "column 4"},
        {"{\n\"a\" 1}",
         "syntax error while parsing object separator - unexpected number literal; expected ':' "
         "at line 2 column 5"},
        {"",
         "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal at "
         "line 1 column 1"},
    };
    for (const auto& c : cases) {
        auto read = shell::read_json(c.text);
        ASSERT_FALSE(read) << c.text;
        EXPECT_EQ(read.error(), c.error);
    }
    // Messages of other exceptions stay as they are.
    EXPECT_EQ(shell::json_error_message(std::runtime_error("plain")), "plain");
    EXPECT_EQ(shell::json_error_message(std::runtime_error("[json.exception.type_error.302] type must be "
                                                           "string")),
              "type must be string");
}

TEST(IpcBody, SizeAndDepthAreCheckedBeforeTheCommandSeesIt) {
    auto bytes = [](std::string_view text) { return shell::Bytes(text.begin(), text.end()); };
    const std::string too_large =
        "the arguments of command echo are larger than " + std::to_string(shell::kIpcBodyLimit) + " bytes";
    const std::string invalid = "invalid JSON arguments for command echo";
    // The largest legitimate body: a Base64 image at the limit inside an object.
    const std::string big = "{\"image\":\"" + std::string(shell::kIpcBodyLimit - 12, 'A') + "\"}";
    const struct {
        const char* name;
        std::string content_type;
        shell::Bytes body;
        int status;  // 0: accepted
        std::string text;
    } cases[] = {
        {"empty body is an empty object", "application/json", {}, 0, ""},
        {"arguments at the depth limit", "application/json",
         bytes("{\"a\":" + nested(kJsonDepthLimit - 1) + "}"), 0, ""},
        {"arguments one level too deep", "application/json", bytes("{\"a\":" + nested(kJsonDepthLimit) + "}"),
         400, invalid},
        {"200000 deep", "application/json", bytes(nested(200'000)), 400, invalid},
        {"not JSON", "application/json", bytes("{"), 400, invalid},
        {"exactly at the size limit", "application/json", bytes(big), 0, ""},
        {"one byte over the size limit", "application/json", bytes(big + " "), 413, too_large},
        {"bytes at the size limit", "application/octet-stream", shell::Bytes(shell::kIpcBodyLimit, 7), 0, ""},
        {"bytes over the size limit", "application/octet-stream", shell::Bytes(shell::kIpcBodyLimit + 1, 7),
         413, too_large},
    };
    for (const auto& c : cases) {
        const std::size_t size = c.body.size();
        auto payload = shell::ipc_payload("echo", c.content_type, c.body);
        if (c.status == 0) {
            ASSERT_TRUE(payload) << c.name << ": " << payload.error().text;
            if (c.content_type == "application/octet-stream") {
                EXPECT_EQ(std::get<shell::Bytes>(*payload).size(), size) << c.name;
            } else {
                EXPECT_TRUE(std::get<shell::json>(*payload).is_object()) << c.name;
            }
        } else {
            ASSERT_FALSE(payload) << c.name;
            EXPECT_EQ(payload.error().status, c.status) << c.name;
            EXPECT_EQ(payload.error().text, c.text) << c.name;
        }
    }
    EXPECT_EQ(shell::ipc_too_large("echo").text, too_large);
}

TEST(IpcChannelsHeader, ReadsIdsAndRefusesAnythingElse) {
    std::string many;
    std::vector<std::uint64_t> limit_ids;
    for (std::size_t i = 0; i < shell::kChannelsPerCallLimit; ++i) {
        many += std::to_string(i) + ",";
        limit_ids.push_back(i);
    }
    const std::string at_limit = many.substr(0, many.size() - 1);
    const struct {
        const char* name;
        std::string value;
        std::vector<std::uint64_t> ids;  // empty: refused
    } cases[] = {
        {"one id", "7", {7}},
        {"two ids with spaces", " 7 , 18446744073709551615", {7, 18446744073709551615ull}},
        {"as many ids as allowed", at_limit, limit_ids},
        {"one id too many", many + "99", {}},
        {"empty", "", {}},
        {"an empty item", "7,,8", {}},
        {"a trailing comma", "7,", {}},
        {"a sign", "+7", {}},
        {"a negative id", "-7", {}},
        {"a fraction", "7.5", {}},
        {"beyond 64 bits", "18446744073709551616", {}},
        {"a reference instead of an id", "__CHANNEL__:7", {}},
    };
    for (const auto& c : cases) {
        auto ids = shell::ipc_channels_header("ai_ask", c.value);
        if (!c.ids.empty()) {
            ASSERT_TRUE(ids) << c.name << ": " << ids.error().text;
            EXPECT_EQ(*ids, c.ids) << c.name;
        } else {
            ASSERT_FALSE(ids) << c.name;
            EXPECT_EQ(ids.error().status, 400) << c.name;
            EXPECT_TRUE(ids.error().text.starts_with("invalid channel announcement for command ai_ask: "))
                << c.name << ": " << ids.error().text;
        }
    }
}

}  // namespace
