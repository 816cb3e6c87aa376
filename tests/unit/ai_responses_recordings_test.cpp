// Streams as the Responses API sent them, recorded by others: each must end as the reader promises,
// however its bytes are cut into chunks.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/ai/responses.hpp"
#include "tests/support/outside_data.hpp"

namespace varnex_lib::ai {
namespace {

// One recorded event a line; the API sends each as "event: <type>" and "data: <the line>".
std::string body_of(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string body, line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        body += "event: " + nlohmann::json::parse(line).at("type").get<std::string>() + "\n";
        body += "data: " + line + "\n\n";
    }
    return body;
}

struct Replay {
    std::vector<std::string> messages;  // JSON texts sent to the page
    StreamResult result = std::string();
    bool decided = false;
    bool operator==(const Replay&) const = default;
};

template <class NextLength>
Replay replay(std::string_view body, NextLength next_length) {
    Replay run;
    SseReader reader([&run](std::string json) -> std::expected<void, std::string> {
        run.messages.push_back(std::move(json));
        return {};
    });
    while (!body.empty()) {
        const std::size_t n = std::min(body.size(), next_length());
        if (auto result = reader.feed(body.substr(0, n))) {
            run.result = std::move(*result);
            run.decided = true;
            return run;
        }
        body.remove_prefix(n);
    }
    run.result = reader.end_of_body();
    return run;
}

struct Recording {
    const char* file;
    // An answer: its length in bytes, how it begins and how it ends.
    std::size_t bytes = 0;
    std::string begins, ends;
    // Otherwise the error.
    std::optional<AiError> error = std::nullopt;
};

TEST(SseReader, RecordedStreamsEndAsTheirServerMeantInAnyChunkSplit) {
    const auto folder = varnex_test::outside_data("responses-streams");
    if (!folder)
        GTEST_SKIP() << "no recorded streams: shared/testdata/responses-streams not found above "
                     << VARNEX_SOURCE_DIR << " (set VARNEX_TESTDATA_DIR to the testdata folder)";

    const AiError empty(AiErrorKind::Api, "Die KI hat eine leere Antwort geliefert.");
    const Recording recordings[] = {
        {"openai-code-interpreter-tool.1.chunks.txt", 600,
         "Here\u2019s a simulation of rolling two fair six-sided dice", "(JSON, Excel, etc.)."},
        {"openai-compaction.1.chunks.txt", 3515, "### Testing strategies: unit vs integration vs E2E",
         "pyramid and a minimal set of E2E flows."},
        {"openai-error-null-code.chunks.txt", 0, "", "",
         AiError(AiErrorKind::Api,
                 "OpenAI meldet einen Fehler: An error occurred while processing the request.")},
        // The error event decides; the response.failed behind it is not read.
        {"openai-error.1.chunks.txt", 0, "", "",
         AiError(
             AiErrorKind::QuotaExceeded,
             "Das OpenAI-Kontingent ist aufgebraucht (429). Bitte Abrechnung/Guthaben des Kontos prüfen.")},
        {"openai-issue-11239.1.chunks.txt", 0, "", "", empty},
        {"openai-issue-11239.2.chunks.txt", 45, "Verification code for issue-11239 is blue-42.",
         "is blue-42."},
        {"openai-mcp-tool.1.chunks.txt", 1280, "Yes \u2014 I searched the web.",
         "detailed breakdown (by borough/district)?"},
        // Both messages' text, the commentary's and the final answer's, one after the other.
        {"openai-phase.1.chunks.txt", 25, "Got itHere are a few **AI", "Got itHere are a few **AI"},
        // The reasoning summary's deltas are not the answer.
        {"openai-reasoning-encrypted-content-gpt-5-4-split.1.chunks.txt", 483,
         "Taqueria La Cumbre and El Farolito", "rather than a settled one-person invention."},
        {"openai-refusal.1.chunks.txt", 45, "I'm very sorry, but I can't assist with that.", "with that."},
        {"openai-response-failed-only.1.chunks.txt", 0, "", "",
         AiError(AiErrorKind::RateLimited,
                 "Zu viele Anfragen an OpenAI (429). Bitte kurz warten und erneut versuchen.")},
        {"openai-web-search-tool.1.chunks.txt", 3673, "I checked today\u2019s tech headlines",
         "pull out more details now?"},
    };
    // Every recording of the folder has its expectation here.
    std::set<std::string> listed, present;
    for (const Recording& r : recordings) listed.insert(r.file);
    for (const auto& entry : std::filesystem::directory_iterator(*folder))
        if (entry.path().extension() == ".txt") present.insert(entry.path().filename());
    EXPECT_EQ(present, listed);

    for (const Recording& r : recordings) {
        SCOPED_TRACE(r.file);
        const std::string body = body_of(*folder / r.file);
        ASSERT_FALSE(body.empty());

        const Replay whole = replay(body, [&] { return body.size(); });
        EXPECT_TRUE(whole.decided);
        if (r.error) {
            ASSERT_FALSE(whole.result) << *whole.result;
            EXPECT_EQ(whole.result.error().message, r.error->message);
            EXPECT_EQ(whole.result.error().kind, r.error->kind);
        } else {
            ASSERT_TRUE(whole.result) << whole.result.error().message;
            const std::string& answer = *whole.result;
            EXPECT_EQ(answer.size(), r.bytes);
            EXPECT_TRUE(answer.starts_with(r.begins)) << answer.substr(0, 80);
            EXPECT_TRUE(answer.ends_with(r.ends))
                << answer.substr(answer.size() - std::min<std::size_t>(80, answer.size()));
            // The page was sent the answer piece by piece, nothing else.
            std::string forwarded;
            for (const std::string& message : whole.messages) {
                const auto event = nlohmann::json::parse(message);
                ASSERT_EQ(event.at("type"), "delta") << message;
                forwarded += event.at("text").get<std::string>();
            }
            EXPECT_EQ(forwarded, answer);
        }

        EXPECT_EQ(replay(body, [] { return std::size_t{1}; }), whole) << "byte by byte";
        for (std::uint32_t seed = 1; seed <= 8; ++seed) {
            std::mt19937 random(seed);
            // Short pieces cut inside lines and characters, long ones carry several events.
            std::uniform_int_distribution<std::size_t> length(1, seed % 2 ? 40 : 5000);
            EXPECT_EQ(replay(body, [&] { return length(random); }), whole) << "seed " << seed;
        }
    }
}

}  // namespace
}  // namespace varnex_lib::ai
