/*
 * Pins down the exact bytes the settings writer produces, and the checks that stand between a file
 * name from a caller and the file system. serialize_store either returns the full text or refuses
 * with an error, and existing_store_file separates three outcomes: an error, no such file, and a
 * path. The resolver passed to it stands for the data folder, which lets the tests see whether a
 * name got that far. Text that is not valid UTF-8 is covered at the end.
 */
#include "src/settings/store_file.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "log/log.hpp"

namespace {

using varnex_lib::settings::existing_store_file;
using varnex_lib::settings::serialize_store;
namespace fs = std::filesystem;

// Owns a folder named after the process and the running test. The destructor also runs when an
// ASSERT leaves the test early, so the folder does not outlive a failure.
struct TempDir {
    fs::path path;
    TempDir() {
        path = fs::temp_directory_path() / ("varnex-store-file-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
};

TEST(SerializeStore, WritesTheFixedLayoutByteForByte) {
    // Entries keeps the order of insertion, while nlohmann::json sorts object keys. That is why
    // "version" is written first here but comes out last inside "settings".
    shell::store::Entries contents;
    // Top level in the store's order ("settings" before "after"), nested objects by key.
    contents["settings"] = nlohmann::json::parse(R"({
        "version": 1,
        "ai": {"model": "gpt-5-mini"},
        "list": [1, 2.5, "tab\tquote\"back\\slash/", {}, [], null, true, false],
        "ctl": "\u0001\b\f\n\r é",
        "big": 1e100,
        "neg": -3
    })");
    contents["after"] = nlohmann::json::array();

    // Empty containers stay on one line, the slash is not escaped, é is written as its two raw
    // UTF-8 bytes, 1e100 gains a plus sign, and no newline follows the last brace.
    const std::string expected =
        "{\n"
        "  \"settings\": {\n"
        "    \"ai\": {\n"
        "      \"model\": \"gpt-5-mini\"\n"
        "    },\n"
        "    \"big\": 1e+100,\n"
        "    \"ctl\": \"\\u0001\\b\\f\\n\\r \xC3\xA9\",\n"
        "    \"list\": [\n"
        "      1,\n"
        "      2.5,\n"
        "      \"tab\\tquote\\\"back\\\\slash/\",\n"
        "      {},\n"
        "      [],\n"
        "      null,\n"
        "      true,\n"
        "      false\n"
        "    ],\n"
        "    \"neg\": -3,\n"
        "    \"version\": 1\n"
        "  },\n"
        "  \"after\": []\n"
        "}";
    auto bytes = serialize_store(contents);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(*bytes, expected);
}

TEST(SerializeStore, TheEightLineExampleAndReadBack) {
    shell::store::Entries contents;
    contents["settings"] = {{"version", 1}, {"ai", {{"model", "gpt-5-mini"}}}};
    auto bytes = serialize_store(contents);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(*bytes,
              "{\n  \"settings\": {\n    \"ai\": {\n      \"model\": \"gpt-5-mini\"\n    },\n"
              "    \"version\": 1\n  }\n}");
    EXPECT_EQ(nlohmann::json::parse(*bytes)["settings"], contents["settings"]);
}

TEST(SerializeStore, RefusesAnEmptyStoreAndLogsWhy) {
    // Has to exist before the call, because it is what collects the records checked below.
    varnex::log::Capture log;
    auto bytes = serialize_store({});
    ASSERT_FALSE(bytes.has_value());
    EXPECT_EQ(bytes.error(), "empty store not written (its file was missing or unreadable when opened)");
    auto records = log.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, varnex::log::Level::error);
    EXPECT_EQ(records[0].target, "varnex_lib::store_file");
    EXPECT_EQ(records[0].message,
              "refusing to write an empty store: its file was missing or unreadable when opened (#27)");
}

TEST(ExistingStoreFile, RefusesNamesThatAreNotPlain) {
    TempDir dir;
    // Set by the resolver, so it shows whether a refused name went any further.
    bool resolved = false;
    auto resolve = [&](std::string_view name) -> std::expected<fs::path, std::string> {
        resolved = true;
        return dir.path / std::string(name);
    };
    // The second field is the name as the message quotes it: a backslash appears doubled and a
    // null character as \0. The explicit length 14 keeps the part after the null, which a plain C
    // string would lose.
    const struct {
        std::string name;
        std::string shown;
    } cases[] = {
        {"..\\x", R"("..\\x")"},
        {"a/b", R"("a/b")"},
        {"C:x", R"("C:x")"},
        {"", R"("")"},
        {".", R"(".")"},
        {"..", R"("..")"},
        {std::string("set\0tings.json", 14), R"("set\0tings.json")"},
        {"/etc/passwd", R"("/etc/passwd")"},
    };
    for (const auto& c : cases) {
        auto answer = existing_store_file(c.name, resolve);
        ASSERT_FALSE(answer.has_value()) << c.shown;
        EXPECT_EQ(answer.error(), "kein einfacher Dateiname: " + c.shown);
    }
    EXPECT_FALSE(resolved) << "a refused name must never reach the file system";
}

TEST(ExistingStoreFile, AnswersNullBeforeAndThePathAfterTheFileExists) {
    TempDir dir;
    auto resolve = [&](std::string_view name) -> std::expected<fs::path, std::string> {
        return dir.path / std::string(name);
    };
    auto before = existing_store_file("settings.json", resolve);
    ASSERT_TRUE(before.has_value());
    // The outer value says the question was answered, the inner one that there is no file.
    EXPECT_FALSE(before->has_value());

    std::ofstream(dir.path / "settings.json") << "not json";
    // Taking all permissions from the file does not hide it, since looking it up needs only access
    // to the folder.
    fs::permissions(dir.path / "settings.json", fs::perms::none);
    auto after = existing_store_file("settings.json", resolve);
    ASSERT_TRUE(after.has_value());
    ASSERT_TRUE(after->has_value()) << "an unreadable file still exists";
    EXPECT_EQ(**after, (dir.path / "settings.json").string());
}

TEST(ExistingStoreFile, MissingFolderIsAbsentAndResolverErrorsPassThrough) {
    TempDir dir;
    std::ofstream(dir.path / "file") << "x";
    // The data folder is a file: the path below it cannot exist.
    auto under_file = existing_store_file("settings.json", [&](std::string_view name) {
        // A file in the place of a folder makes the lookup fail as "not a directory", which has to
        // count as absent and not as an error.
        return std::expected<fs::path, std::string>(dir.path / "file" / std::string(name));
    });
    ASSERT_TRUE(under_file.has_value());
    EXPECT_FALSE(under_file->has_value());

    auto no_folder = existing_store_file("settings.json", [](std::string_view) {
        return std::expected<fs::path, std::string>(std::unexpected("no home folder"));
    });
    ASSERT_FALSE(no_folder.has_value());
    EXPECT_EQ(no_folder.error(), "no home folder");
}

TEST(LossyUtf8, ReplacesEachIllFormedPartOnce) {
    // One replacement stands for the longest part that could still begin a valid sequence. E2 82
    // is such a beginning and gives one; after ED no A0 may follow, so ED, A0 and 80 give one
    // each. The literals with \xFF are split because the b would otherwise be read as a further
    // hex digit.
    const struct {
        std::string in, out;
    } cases[] = {
        {"plain/ä", "plain/ä"},
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"\xE2\x82", "\xEF\xBF\xBD"},                              // truncated sequence at the end
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate: no valid prefix
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) EXPECT_EQ(varnex_lib::settings::lossy_utf8(c.in), c.out);
}

}  // namespace
