// The answer-stream reader, fed one body in several chunk splits: whole, byte by byte, and in
// uneven pieces. Whatever the bytes, the reader ends with an answer or an error; an answer is
// exactly the deltas it forwarded; and a stream of valid UTF-8 reads the same however it arrives.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/ai/responses.hpp"
#include "src/common/text.hpp"
#include "tests/fuzz/fuzz_support.hpp"

namespace {

using varnex_lib::ai::SseReader;
using varnex_lib::ai::StreamResult;

struct Outcome {
    std::vector<std::string> messages;
    StreamResult result = std::string();
};

template <class NextLength>
Outcome read_stream(std::string_view body, NextLength next_length) {
    Outcome out;
    SseReader reader([&out](std::string json) -> std::expected<void, std::string> {
        out.messages.push_back(std::move(json));
        return {};
    });
    std::optional<StreamResult> decided;
    while (!body.empty() && !decided) {
        const std::size_t n = std::min(body.size(), next_length());
        decided = reader.feed(body.substr(0, n));
        body.remove_prefix(n);
    }
    out.result = decided ? std::move(*decided) : reader.end_of_body();
    return out;
}

bool same(const Outcome& a, const Outcome& b) {
    return a.messages == b.messages && a.result == b.result;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_log();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body = fuzz::text(data, size);

    const Outcome whole = read_stream(body, [&] { return body.size(); });
    const Outcome bytes = read_stream(body, [] { return std::size_t{1}; });
    std::uint32_t seed = 2166136261u;
    for (std::uint8_t b : body) seed = (seed ^ b) * 16777619u;
    const Outcome pieces = read_stream(body, [&] {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        return std::size_t{1} + seed % 97;
    });

    for (const Outcome* run : {&whole, &bytes, &pieces}) {
        if (!run->result) continue;
        std::string forwarded;
        for (const std::string& message : run->messages) {
            const auto event = nlohmann::json::parse(message);
            if (event.at("type") == "delta") forwarded += event.at("text").get<std::string>();
        }
        FUZZ_CHECK(forwarded == *run->result);
    }
    // A line that is not UTF-8 drops what its chunk had queued, so only valid streams must agree.
    if (!varnex_lib::utf8_error(body)) {
        FUZZ_CHECK(same(whole, bytes));
        FUZZ_CHECK(same(whole, pieces));
    }
    return 0;
}
