// The bounded reader of outside JSON and the body and header rules of the shell's command calls.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "shell/ipc.hpp"
#include "shell/json_reader.hpp"

namespace {

using shell::kJsonDepthLimit;

// Wraps `inside` in `depth` arrays: nested(2, "1") is `[[1]]`, and with nothing inside the
// innermost array is empty.
std::string nested(std::size_t depth, std::string_view inside = "") {
    return std::string(depth, '[') + std::string(inside) + std::string(depth, ']');
}

TEST(JsonReader, DepthTable) {
    const std::string limit_deep = nested(kJsonDepthLimit);
    // One object more than the limit allows. An opening `{"k":` takes 5 characters, so the brace
    // over the limit stands at column 5 * limit + 1; with a limit of 2 it would be the third
    // brace, at column 11.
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
    // Both readers get the same text and must agree, down to the wording of the error.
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
        // The parser names no place for a number beyond a double's range: it is where the number ends.
        {"1e999", "number overflow parsing '1e999' at line 1 column 5"},
        {"[0,\n -1E400, 1]", "number overflow parsing '-1E400' at line 2 column 7"},
    };
    for (const auto& c : cases) {
        auto read = shell::read_json(c.text);
        ASSERT_FALSE(read) << c.text;
        EXPECT_EQ(read.error(), c.error);
    }
    // Messages of other exceptions stay as they are.
    EXPECT_EQ(shell::json_error_message(std::runtime_error("plain")), "plain");
    // The library's bracketed prefix with the exception name and number is cut off, and the plain
    // message is left.
    EXPECT_EQ(shell::json_error_message(std::runtime_error("[json.exception.type_error.302] type must be "
                                                           "string")),
              "type must be string");
}

// Every object of `value` that repeats a key, by its JSON pointer, with the keys it repeats.
std::map<std::string, std::vector<std::string>> repeats_of(const shell::json& value,
                                                           const shell::RepeatedKeys& repeated,
                                                           const std::string& at = "") {
    std::map<std::string, std::vector<std::string>> found;
    // An entry is made only for an object with repeats, so a document without any gives an empty
    // map. The root has the empty path.
    if (const auto keys = repeated.of(value); !keys.empty()) found[at].assign(keys.begin(), keys.end());
    if (value.is_object()) {
        // `member` refers to the element inside `value`. It must not become a copy, for which the
        // table would report no repeats. The paths do not escape `/` or `~` in keys, which is
        // enough for the keys used here.
        for (const auto& [key, member] : value.items())
            found.merge(repeats_of(member, repeated, at + "/" + key));
    } else if (value.is_array()) {
        // Array elements are named by index, so the second element of "l" is found under "/l/1".
        for (std::size_t i = 0; i < value.size(); ++i)
            found.merge(repeats_of(value[i], repeated, at + "/" + std::to_string(i)));
    }
    return found;
}

TEST(JsonReader, NotesTheKeysThatEachObjectRepeats) {
    using Repeats = std::map<std::string, std::vector<std::string>>;
    const struct {
        const char* name;
        std::string text;
        Repeats repeats;
    } cases[] = {
        {"no key twice", R"({"a":1,"b":{"a":2}})", {}},
        {"a key twice", R"({"a":1,"a":2})", {{"", {"a"}}}},
        {"in the order of the text, each time again",
         R"({"b":1,"a":1,"b":2,"a":2,"b":3})",
         {{"", {"b", "a", "b"}}}},
        {"nested objects and array elements",
         R"({"r":{"x":1,"x":2},"l":[{"y":0},{"y":0,"y":1}]})",
         {{"/r", {"x"}}, {"/l/1", {"y"}}}},
        {"keys compared as decoded", R"({"x":1,"\u0078":2})", {{"", {"x"}}}},
        // The objects of a replaced value are gone; a later object in their storage repeats nothing.
        {"a replaced value takes its objects' entries with it",
         R"({"a":{"x":1,"x":1,"n":{"m":1,"m":1}},"a":{"y":1,"n":{"m":1}},"b":[{"k":1}]})",
         {{"", {"a"}}}},
        {"a top-level array", R"([{"k":1,"k":2},[{"k":3}]])", {{"/0", {"k"}}}},
    };
    for (const auto& c : cases) {
        // A fresh table for each document, so that entries of an earlier case cannot be mistaken
        // for this one's.
        shell::RepeatedKeys repeated;
        auto read = shell::read_json(c.text, repeated);
        ASSERT_TRUE(read) << c.name << ": " << read.error();
        EXPECT_EQ(repeats_of(*read, repeated), c.repeats) << c.name;
        // The document is the one every reader of the program builds: the later of two values holds.
        EXPECT_EQ(*read, nlohmann::json::parse(c.text)) << c.name;
        // A copy of an object is not the object the table knows.
        EXPECT_TRUE(repeated.of(shell::json(*read)).empty()) << c.name;
    }
    // The second "a" comes before the trailing comma that makes the text invalid. A failed read
    // must leave the table empty and not keep what it had noted up to then.
    shell::RepeatedKeys repeated;
    EXPECT_FALSE(shell::read_json(R"({"a":1,"a":2,})", repeated));
    EXPECT_TRUE(repeated.empty());
}

TEST(IpcBody, SizeAndDepthAreCheckedBeforeTheCommandSeesIt) {
    // Takes the characters as they are, with no terminating zero, so the size of a body is the
    // length of its text.
    auto bytes = [](std::string_view text) { return shell::Bytes(text.begin(), text.end()); };
    const std::string too_large =
        "the arguments of command echo are larger than " + std::to_string(shell::kIpcBodyLimit) + " bytes";
    // One fixed text for syntax and depth errors alike; the position that read_json reports does
    // not appear in this answer.
    const std::string invalid = "invalid JSON arguments for command echo";
    // The largest legitimate body: a Base64 image at the limit inside an object.
    const std::string big = "{\"image\":\"" + std::string(shell::kIpcBodyLimit - 12, 'A') + "\"}";
    // The frame `{"image":"` and `"}` takes 12 characters, so `big` is exactly as long as the
    // limit. The space added to it is valid JSON, so size alone can refuse that body, with 413 and
    // not 400. The object around "a" is a level of its own: limit - 1 arrays inside it are
    // allowed, and one more is not. Bytes bodies have the size rule but are not parsed.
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
        auto args = shell::ipc_args("echo", c.content_type, c.body);
        if (c.status == 0) {
            ASSERT_TRUE(args) << c.name << ": " << args.error().text;
            // The content type decides which kind of payload the command gets. For JSON, the
            // object check also covers the empty body, which has to arrive as an object and not as
            // null.
            if (c.content_type == "application/octet-stream") {
                ASSERT_TRUE(std::holds_alternative<shell::Bytes>(args->payload)) << c.name;
                EXPECT_EQ(std::get<shell::Bytes>(args->payload).size(), size) << c.name;
            } else {
                ASSERT_TRUE(std::holds_alternative<shell::json>(args->payload)) << c.name;
                EXPECT_TRUE(std::get<shell::json>(args->payload).is_object()) << c.name;
            }
        } else {
            ASSERT_FALSE(args) << c.name;
            EXPECT_EQ(args.error().status, c.status) << c.name;
            EXPECT_EQ(args.error().text, c.text) << c.name;
        }
    }
    // The message can also be had without a body, and must be the same as the one from ipc_args.
    EXPECT_EQ(shell::ipc_too_large("echo").text, too_large);
}

TEST(IpcChannelsHeader, ReadsIdsAndRefusesAnythingElse) {
    // Becomes "0,1,2," and so on, with a comma after the last id. Without that comma the list
    // holds exactly the allowed number of ids; with "99" put after it, it holds one more.
    std::string many;
    std::vector<std::uint64_t> limit_ids;
    for (std::size_t i = 0; i < shell::kChannelsPerCallLimit; ++i) {
        many += std::to_string(i) + ",";
        limit_ids.push_back(i);
    }
    const std::string at_limit = many.substr(0, many.size() - 1);
    // 18446744073709551615 is the largest 64-bit id and is read, while the number after it is
    // refused instead of wrapping to 0. Spaces around an id are skipped, but an empty item is an
    // error wherever it stands, so an empty header is refused and does not mean "no channels".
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
    // One bad item refuses the whole header: "7,,8" does not give 7 and 8.
    for (const auto& c : cases) {
        auto ids = shell::ipc_channels_header("ai_ask", c.value);
        if (!c.ids.empty()) {
            ASSERT_TRUE(ids) << c.name << ": " << ids.error().text;
            EXPECT_EQ(*ids, c.ids) << c.name;
        } else {
            ASSERT_FALSE(ids) << c.name;
            EXPECT_EQ(ids.error().status, 400) << c.name;
            // Only the start of the message is fixed here; the reason after it may differ from
            // case to case.
            EXPECT_TRUE(ids.error().text.starts_with("invalid channel announcement for command ai_ask: "))
                << c.name << ": " << ids.error().text;
        }
    }
}

}  // namespace
