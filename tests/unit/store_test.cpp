/*
 * Exercises the stores from loading through changes to saving, first through Stores directly and
 * then through the commands a page calls. Both fixtures use the program's real writer, so the
 * checks on file bytes cover the store and the writer together. Changes arrive through a callback
 * and are collected in a vector, which lets a test count what was announced. A file that cannot be
 * read loads as an empty store, and the writer refuses empty stores; together these two rules keep
 * such a file from being overwritten.
 */
#include "shell/facilities/store.hpp"

#include <unistd.h>

#include <algorithm>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "shell/file.hpp"

#include "src/settings/store_file.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using shell::store::Change;
using shell::store::Stores;

// Counts what lies directly in the folder, so a forgotten temporary file shows up whatever its
// name is.
std::size_t entries_of(const fs::path& dir) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Stores in a fresh data folder, written by the program's writer, with every change recorded.
struct StoresFixture : ::testing::Test {
    fs::path dir =
        fs::temp_directory_path() / ("varnex-stores-" + std::to_string(::getpid()) + "-" +
                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::vector<Change> changes;
    std::unique_ptr<Stores> stores;

    void SetUp() override {
        fs::remove_all(dir);
        fs::create_directories(dir);
        make_stores();
    }
    void TearDown() override { fs::remove_all(dir); }
    // A new process: nothing loaded yet.
    void make_stores() {
        // Three parts are plugged in: where the data folder is, how a store becomes text, and who
        // hears of changes. The lambdas capture this, which is sound because the fixture owns the
        // stores. Recorded changes are kept when the stores are replaced.
        stores = std::make_unique<Stores>([this] { return std::expected<fs::path, std::string>(dir); },
                                          varnex_lib::settings::serialize_store,
                                          [this](const Change& c) { changes.push_back(c); });
    }
    void write(const std::string& name, const std::string& bytes) {
        // Replaces the whole file behind the store's back, as another program would.
        std::ofstream(dir / name, std::ios::binary) << bytes;
    }
    shell::store::ResourceId load(const std::string& name) {
        auto rid = stores->load(name, {});
        // Records a failure without ending the test, so a value must still be returned; 0 then
        // stands in for the id.
        EXPECT_TRUE(rid.has_value()) << (rid ? "" : rid.error());
        return rid.value_or(0);
    }
};

TEST_F(StoresFixture, OneStorePerFileSharedByEveryHandle) {
    write("settings.json", R"({"settings": {"version": 1}})");
    auto main_rid = load("settings.json");
    auto overlay_rid = load("settings.json");
    // The same name gives the same id, so a change made through one handle is visible through the
    // other.
    EXPECT_EQ(main_rid, overlay_rid);
    EXPECT_EQ(stores->find("settings.json"), main_rid);
    EXPECT_EQ(stores->find("other.json"), std::nullopt);

    ASSERT_TRUE(stores->set(main_rid, "settings", json{{"version", 2}}));
    EXPECT_EQ(stores->get(overlay_rid, "settings").value(), json({{"version", 2}}));
    ASSERT_EQ(changes.size(), 1u);
    // Ids start at 1 in a new Stores, and dump sorts the keys, which makes the text stable enough
    // to compare.
    EXPECT_EQ(shell::store::change_payload(changes[0]).dump(),
              R"({"exists":true,"key":"settings","resourceId":1,"value":{"version":2}})");

    EXPECT_EQ(stores->erase(main_rid, "settings").value(), true);
    // Erasing a missing key succeeds with false and announces nothing, so the count below stays at
    // two: one set and one erase.
    EXPECT_EQ(stores->erase(main_rid, "settings").value(), false);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_FALSE(changes[1].exists);
    EXPECT_TRUE(changes[1].value.is_null());
    // The outer value means that the store was found, the inner nullopt that the key was not.
    EXPECT_EQ(stores->get(overlay_rid, "settings").value(), std::nullopt);
}

TEST_F(StoresFixture, EveryOperationOnTheSameStore) {
    // No file exists here, so the store begins with its defaults alone.
    auto rid = stores->load("s.json", {.defaults = {{"d", 1}}}).value();
    ASSERT_TRUE(stores->set(rid, "b", "two"));
    ASSERT_TRUE(stores->set(rid, "a", json::array({3})));
    // Keys come in the order of insertion, with the default first; sorted order would put "a" in
    // front.
    EXPECT_EQ(stores->keys(rid).value(), (std::vector<std::string>{"d", "b", "a"}));
    EXPECT_EQ(stores->values(rid).value(), (std::vector<json>{1, "two", json::array({3})}));
    EXPECT_EQ(stores->length(rid).value(), 3u);
    EXPECT_TRUE(stores->has(rid, "a").value());

    // Reset returns to the defaults, whereas clear below removes them too.
    ASSERT_TRUE(stores->reset(rid));
    EXPECT_EQ(stores->keys(rid).value(), (std::vector<std::string>{"d"}));
    ASSERT_TRUE(stores->clear(rid));
    EXPECT_EQ(stores->length(rid).value(), 0u);

    // The only store has id 1, so adding 7 asks for 8.
    EXPECT_EQ(stores->get(rid + 7, "a").error(), "store resource 8 not found");
}

TEST_F(StoresFixture, SavesWithTheWriterAndReloadsFromDisk) {
    auto rid = load("settings.json");
    ASSERT_TRUE(stores->set(rid, "settings", json{{"ai", {{"model", "gpt-5-mini"}}}}));
    ASSERT_TRUE(stores->save(rid));
    EXPECT_EQ(read_bytes(dir / "settings.json"),
              "{\n  \"settings\": {\n    \"ai\": {\n      \"model\": \"gpt-5-mini\"\n    }\n  }\n}");
    for (const auto& entry : fs::directory_iterator(dir))
        EXPECT_EQ(entry.path().filename(), "settings.json") << "no temporary file is left behind";

    write("settings.json", R"({"settings": 5, "extra": true})");
    // Drops the change from the earlier set, so the two counted below come from the reload: a new
    // value for "settings" and the added "extra".
    changes.clear();
    ASSERT_TRUE(stores->reload(rid));
    EXPECT_EQ(stores->get(rid, "settings").value(), json(5));
    EXPECT_EQ(changes.size(), 2u);

    write("settings.json", "{broken");
    // The text has to be parsed completely before the held entries are replaced, or the old value
    // would be lost here.
    EXPECT_FALSE(stores->reload(rid).has_value());
    EXPECT_EQ(stores->get(rid, "settings").value(), json(5)) << "a failed reload keeps the store";
}

// The guard of the settings file: what the program cannot read it never writes over.
TEST_F(StoresFixture, UnreadableFilesStayByteIdentical) {
    // A good file made larger than any of ours (sparse: the zeros cost no disk) is not read either.
    std::string too_large = "{\"settings\": {\"version\": 1}}";
    // The valid text is padded with null bytes to one byte over the read limit, so its size is
    // enough to have it refused.
    too_large.resize(shell::kMaxReadBytes + 1, '\0');
    // Broken or nested text, a top level that is no object, wrong encoding and a byte order mark
    // all take the same path as the oversized file.
    const std::string cases[] = {
        "{\"settings\": {\"version\": 1}", "[1, 2]", "\xFF\xFE{}", "\"text\"",
        "\xEF\xBB\xBF{\"settings\": {}}",
        // nested far deeper than anything the program writes
        "{\"settings\": " + std::string(200'000, '[') + std::string(200'000, ']') + "}", too_large};
    for (const auto& bytes : cases) {
        make_stores();
        // Only the part before the first null byte is written, and resize_file then extends the
        // file with zeros. Cases without a null byte give npos, and substr takes them whole.
        const std::size_t head = bytes.find('\0');
        write("settings.json", bytes.substr(0, head));
        if (head != std::string::npos) fs::resize_file(dir / "settings.json", bytes.size());
        auto rid = load("settings.json");
        // Loading itself succeeds. The store is merely empty, which is what makes the save below
        // fail.
        EXPECT_EQ(stores->length(rid).value(), 0u);

        auto saved = stores->save(rid);
        ASSERT_FALSE(saved.has_value());
        EXPECT_EQ(saved.error(),
                  "Failed to serialize store. empty store not written (its file was missing or unreadable "
                  "when opened)");
        // The save at exit has to leave the file alone as well, not only the explicit one.
        stores->save_changed();
        EXPECT_EQ(read_bytes(dir / "settings.json"), bytes);
    }
}

// A save the next start could not read is refused: the file keeps the settings it had.
TEST_F(StoresFixture, WritesNothingItCouldNotReadBack) {
    // Builds entries whose file is exactly the given number of bytes long. The store is first
    // serialized with an empty text to measure everything around it, and the rest is filled with
    // x, each of which is one byte in the file.
    const auto settings_of = [](std::size_t bytes) {
        const auto frame = varnex_lib::settings::serialize_store({{"settings", {{"text", ""}}}});
        return shell::store::Entries{{"settings", {{"text", std::string(bytes - frame->size(), 'x')}}}};
    };
    auto rid = load("settings.json");
    for (const auto& [key, value] : settings_of(shell::kMaxReadBytes))
        ASSERT_TRUE(stores->set(rid, key, value));
    ASSERT_TRUE(stores->save(rid));
    const std::string at_limit = read_bytes(dir / "settings.json");
    ASSERT_EQ(at_limit.size(), shell::kMaxReadBytes);
    // New stores force a real read from disk; the old ones would answer from memory.
    make_stores();
    rid = load("settings.json");
    EXPECT_EQ(stores->entries(rid).value(), settings_of(shell::kMaxReadBytes)) << "read back whole";

    for (const auto& [key, value] : settings_of(shell::kMaxReadBytes + 1))
        ASSERT_TRUE(stores->set(rid, key, value));
    auto saved = stores->save(rid);
    ASSERT_FALSE(saved);
    // The limit is 8388608 bytes, so 8388609 is the smallest size that must be refused.
    EXPECT_EQ(saved.error(), (dir / "settings.json").string() +
                                 " not written: 8388609 bytes, more than the 8 MiB a store file may hold");
    // The refused entries are still held and still unsaved, so the exit path tries them again and
    // must refuse them too.
    stores->save_changed();
    EXPECT_EQ(read_bytes(dir / "settings.json"), at_limit);
    EXPECT_EQ(entries_of(dir), 1u) << "no temporary file is left behind";
}

TEST_F(StoresFixture, AtExitOnlyChangedStoresAreWritten) {
    // A file the program reads but did not change keeps its own formatting.
    const std::string foreign = "{\"settings\":{\"version\":9},   \"x\":1}";
    write("settings.json", foreign);
    write("other.json", R"({"k": 1})");
    load("settings.json");
    auto other = load("other.json");
    ASSERT_TRUE(stores->set(other, "k", 2));
    stores->save_changed();
    EXPECT_EQ(read_bytes(dir / "settings.json"), foreign);
    EXPECT_EQ(read_bytes(dir / "other.json"), "{\n  \"k\": 2\n}");

    // A set of the value already held is no change.
    write("other.json", R"({"k":2})");
    make_stores();
    other = load("other.json");
    ASSERT_TRUE(stores->set(other, "k", 2));
    stores->save_changed();
    EXPECT_EQ(read_bytes(dir / "other.json"), R"({"k":2})");
}

TEST_F(StoresFixture, StoreNamesArePlainNamesInTheDataFolder) {
    // Path separators of both systems, a drive prefix, the dot names and an embedded null are
    // refused. The length 3 keeps the byte after the null in the last name.
    for (const std::string& name : std::vector<std::string>{"", ".", "..", "../settings.json", "a/b", "a\\b",
                                                            "/tmp/x.json", "C:x", std::string("a\0b", 3)}) {
        auto rid = stores->load(name, {});
        ASSERT_FALSE(rid.has_value()) << name;
        EXPECT_TRUE(rid.error().starts_with("invalid store file name ")) << rid.error();
    }
    EXPECT_EQ(stores->resolve("settings.json").value(), dir / "settings.json");
}

}  // namespace

namespace {

// The page commands, called as the shell calls them after the permission check.
struct StoreCommands : ::testing::Test {
    fs::path dir = fs::temp_directory_path() / ("varnex-store-commands-" + std::to_string(::getpid()));
    shell::store::StoreFacility facility{varnex_lib::settings::serialize_store};
    std::vector<Change> changes;

    void SetUp() override {
        // The folder is removed but not created, so saving also has to work for a data folder that
        // did not exist at the start.
        fs::remove_all(dir);
        facility.set_up([this] { return std::expected<fs::path, std::string>(dir); },
                        [this](const Change& c) { changes.push_back(c); });
    }
    void TearDown() override { fs::remove_all(dir); }

    // "resolved <json>" or "rejected <json>".
    std::string call(const std::string& command, json args) {
        std::string out;
        auto invoke =
            shell::make_test_invoke("store:" + command, "main", std::move(args), [&](shell::Answer a) {
                out = (a.kind == shell::Answer::Kind::Rejected ? "rejected " : "resolved ") + a.value.dump();
            });
        facility.commands().at(command)(std::move(invoke));
        return out;
    }
};

TEST_F(StoreCommands, TheFourteenCommands) {
    // Each of the fourteen is called at least once below, and the order matters because they share
    // one store.
    EXPECT_EQ(facility.commands().size(), 14u);
    EXPECT_EQ(call("get_store", {{"path", "settings.json"}}), "resolved null");
    EXPECT_EQ(call("load", {{"path", "settings.json"},
                            {"options", {{"autoSave", false}, {"defaults", json::object()}}}}),
              "resolved 1");
    EXPECT_EQ(call("load", {{"path", "settings.json"}}), "resolved 1");
    EXPECT_EQ(call("get_store", {{"path", "settings.json"}}), "resolved 1");
    // The second element says whether the key exists, which tells a missing key from a stored
    // null.
    EXPECT_EQ(call("get", {{"rid", 1}, {"key", "settings"}}), "resolved [null,false]");
    EXPECT_EQ(call("set", {{"rid", 1}, {"key", "settings"}, {"value", {{"version", 1}}}}), "resolved null");
    EXPECT_EQ(call("get", {{"rid", 1}, {"key", "settings"}}), R"(resolved [{"version":1},true])");
    EXPECT_EQ(call("has", {{"rid", 1}, {"key", "settings"}}), "resolved true");
    EXPECT_EQ(call("keys", {{"rid", 1}}), R"(resolved ["settings"])");
    EXPECT_EQ(call("values", {{"rid", 1}}), R"(resolved [{"version":1}])");
    EXPECT_EQ(call("entries", {{"rid", 1}}), R"(resolved [["settings",{"version":1}]])");
    EXPECT_EQ(call("length", {{"rid", 1}}), "resolved 1");
    EXPECT_EQ(call("save", {{"rid", 1}}), "resolved null");
    EXPECT_EQ(read_bytes(dir / "settings.json"), "{\n  \"settings\": {\n    \"version\": 1\n  }\n}");
    // The file was written just before, so the reload finds nothing different and announces
    // nothing.
    EXPECT_EQ(call("reload", {{"rid", 1}}), "resolved null");
    EXPECT_EQ(call("delete", {{"rid", 1}, {"key", "settings"}}), "resolved true");
    EXPECT_EQ(call("reset", {{"rid", 1}}), "resolved null");
    EXPECT_EQ(call("clear", {{"rid", 1}}), "resolved null");
    EXPECT_EQ(
        call("save", {{"rid", 1}}),
        R"x(rejected "Failed to serialize store. empty store not written (its file was missing or unreadable when opened)")x");
    // One change from set and one from delete. Reset and clear then met a store that was already
    // empty and added none.
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(shell::store::change_payload(changes[1]).dump(),
              R"({"exists":false,"key":"settings","resourceId":1,"value":null})");
}

TEST_F(StoreCommands, ArgumentsThatCannotBeRead) {
    EXPECT_EQ(
        call("load", json::object()),
        R"(rejected "invalid args `path` for command `store:load`: command store:load missing required key path")");
    // A number given as text is rejected, not converted, and the message names the argument, the
    // command and the expected type.
    EXPECT_EQ(
        call("get", {{"rid", "1"}, {"key", "k"}}),
        R"(rejected "invalid args `rid` for command `store:get`: invalid type: string \"1\", expected u64")");
    // Well-formed arguments with an unknown id get past the reading step and fail in the store,
    // hence the different message.
    EXPECT_EQ(call("get", {{"rid", 9}, {"key", "k"}}), R"(rejected "store resource 9 not found")");
    EXPECT_TRUE(call("load", {{"path", "../x.json"}}).starts_with("rejected \"invalid store file name"));
}

}  // namespace
