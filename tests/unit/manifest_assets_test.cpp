/*
 * Compares the embedded pages with the files of the page build, and the served content security
 * policy with hashes computed afresh from those files. The table is asked in two ways: get takes
 * exact keys, while resolve tries several paths for a request and ends at the index page. The
 * policy is tested both as the application context serves it and as compose_csp_header builds it
 * from small inputs. Header text is parsed before it is compared, so the order of directives and
 * the spacing do not matter, but the order of sources within a directive does.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

#include "log/log.hpp"
#include "manifest/context.hpp"

using namespace varnex::manifest;
namespace fs = std::filesystem;

namespace {

// The built pages that the table embeds (another build folder's when this one reuses them).
const fs::path kDist = fs::path(VARNEX_UI_DIST);

// The stream buffer iterator copies raw bytes and skips no white space, which the byte comparison
// relies on. A file that cannot be opened gives an empty vector.
std::vector<std::uint8_t> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// "/assets/x.js" -> content of every file the page build produced.
std::map<std::string, std::vector<std::uint8_t>> built_files() {
    // Keys use forward slashes on any platform, as request paths do. A missing build folder makes
    // the directory iterator throw, so the test fails instead of passing with nothing compared.
    std::map<std::string, std::vector<std::uint8_t>> files;
    for (const auto& entry : fs::recursive_directory_iterator(kDist))
        if (entry.is_regular_file())
            files["/" + fs::relative(entry.path(), kDist).generic_string()] = read_file(entry.path());
    return files;
}

// Builds a hash source as a policy writes it, single quotes included. The 32-byte digest becomes
// 44 characters of standard, padded base64; the buffer length from libsodium also counts the
// closing zero that the std::string conversion needs.
std::string sha256_source(const std::vector<std::uint8_t>& content) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, content.data(), content.size());
    char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(b64) + "'";
}

// Directive name -> its sources, as a browser reads the header.
std::map<std::string, std::vector<std::string>> parse_policy(const std::string& header) {
    std::map<std::string, std::vector<std::string>> policy;
    std::size_t start = 0;
    // For "a b; c" the first round reads "a b" and the second " c". There find returns npos, which
    // is clamped to the header's length, so start ends one past it and the loop stops. A closing
    // ";" only adds an empty part, which yields no name.
    while (start <= header.size()) {
        auto end = std::min(header.find(';', start), header.size());
        std::istringstream words(header.substr(start, end - start));
        std::string name, source;
        if (words >> name) {
            // A browser ignores a repeated directive, so its sources would be lost without notice;
            // here a repeat fails the test.
            EXPECT_FALSE(policy.contains(name)) << "directive twice: " << name;
            auto& sources = policy[name];
            while (words >> source) sources.push_back(source);
        }
        start = end + 1;
    }
    return policy;
}

std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    return {std::istream_iterator<std::string>(in), {}};
}

// A log that keeps debug records for the length of one test.
struct DebugLog {
    DebugLog() {
        EXPECT_TRUE(varnex::log::install_log({.level = varnex::log::Level::debug, .to_stdout = false}));
    }
    // Runs also when an ASSERT leaves the test early, so the debug level does not leak into later
    // tests of the same process.
    ~DebugLog() { (void)varnex::log::install_log({}); }
};

}  // namespace

TEST(ManifestAssets, EveryBuiltFileIsServedByteIdenticalWithItsType) {
    const std::map<std::string, std::string> mime_by_extension = {
        {".html", "text/html"}, {".js", "text/javascript"}, {".css", "text/css"}, {".woff2", "font/woff2"}};
    const auto files = built_files();
    ASSERT_FALSE(files.empty());
    EmbeddedAssetTable table;
    for (const auto& [path, content] : files) {
        SCOPED_TRACE(path);
        auto found = table.get(path);
        ASSERT_TRUE(found) << found.error().message;
        EXPECT_EQ(found->path, path);
        EXPECT_TRUE(found->bytes == content) << "served bytes differ from the built file";
        // at() throws for an extension that is not in the map, so a new kind of file in the page
        // build needs its type added there.
        EXPECT_EQ(found->mime, mime_by_extension.at(fs::path(path).extension().string()));
    }
    // The loop above finds built files that the table lacks; comparing both sets of paths also
    // finds stored assets that were not built.
    std::set<std::string> stored;
    for (const auto& asset : embedded_assets()) stored.insert(std::string(asset.path));
    std::set<std::string> built;
    for (const auto& [path, content] : files) built.insert(path);
    EXPECT_EQ(stored, built) << "the table holds exactly the built files";
    for (auto page : {"/index.html", "/overlay.html", "/selection.html"}) EXPECT_TRUE(stored.contains(page));
}

TEST(ManifestAssets, RequestPathsResolveInServingOrder) {
    EmbeddedAssetTable table;
    // The script's path is taken from the table, so the test does not depend on how the page build
    // names its files.
    std::string script;
    for (const auto& asset : embedded_assets())
        if (asset.path.ends_with(".js")) script = std::string(asset.path);
    struct Case {
        std::string request;
        std::string served;
        bool fallback;
    };
    // An exact path wins, then the path with ".html" added; a missing leading slash is supplied,
    // and an empty request means the index page. "/../index.html" is not normalised: it counts as
    // unknown and gets the fallback page.
    const Case cases[] = {
        {"/index.html", "/index.html", false},
        {"/overlay.html", "/overlay.html", false},
        {"/selection", "/selection.html", false},
        {"/", "/index.html", false},
        {"", "/index.html", false},
        {"overlay", "/overlay.html", false},
        {script, script, false},
        {"/does-not-exist", "/index.html", true},
        {"/assets/", "/index.html", true},
        {"/assets/missing.js", "/index.html", true},
        {"/../index.html", "/index.html", true},
    };
    // The fallback is reported at debug level, which the log drops unless it is set that low, so
    // this must be in place before resolve is called.
    DebugLog debug;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        varnex::log::Capture capture;
        auto found = table.resolve(c.request);
        ASSERT_TRUE(found) << found.error().message;
        EXPECT_EQ(found->path, c.served);
        const auto records = capture.records();
        if (c.fallback) {
            ASSERT_EQ(records.size(), 1u);
            EXPECT_EQ(records[0].level, varnex::log::Level::debug);
            EXPECT_EQ(records[0].message, "Asset `" + c.request + "` not found; fallback to index.html");
        } else {
            EXPECT_TRUE(records.empty());
        }
    }
    // Unlike resolve, get neither falls back nor adds a slash: the same unknown path that was
    // served as the index page above is an error here.
    EXPECT_EQ(table.get("/does-not-exist").error().kind, AssetError::Kind::NotFound);
    EXPECT_EQ(table.get("index.html").error().kind, AssetError::Kind::NotFound) << "exact keys only";
}

TEST(ManifestAssets, DirectoryIndexAndCorruptAssets) {
    static const unsigned char docs[] = {0x0b, 0x05, 0x80, 0x3c, 0x70, 0x3e, 0x64, 0x6f,
                                         0x63, 0x73, 0x3c, 0x2f, 0x70, 0x3e, 0x03};  // "<p>docs</p>"
    static const unsigned char main[] = {0x0b, 0x05, 0x80, 0x3c, 0x70, 0x3e, 0x6d, 0x61,
                                         0x69, 0x6e, 0x3c, 0x2f, 0x70, 0x3e, 0x03};  // "<p>main</p>"
    static const unsigned char broken[] = {0xff, 0xff, 0xff, 0x00};
    // The last two numbers are the stored size and the size after decompression. "<p>main</p>" has
    // 11 bytes, so "/short.html", which holds the same data but claims 5, must be refused.
    static const EmbeddedAsset assets[] = {
        {"/broken.js", "text/javascript", broken, sizeof broken, 10},
        {"/docs/index.html", "text/html", docs, sizeof docs, 11},
        {"/index.html", "text/html", main, sizeof main, 11},
        {"/short.html", "text/html", main, sizeof main, 5},
    };
    EmbeddedAssetTable table(assets, {});
    const auto text = [](const AssetTable::Found& f) { return std::string(f.bytes.begin(), f.bytes.end()); };
    for (auto request : {"/docs", "/docs/"}) {
        auto found = table.resolve(request);
        ASSERT_TRUE(found) << request;
        EXPECT_EQ(found->path, "/docs/index.html");
        EXPECT_EQ(text(*found), "<p>docs</p>");
    }
    EXPECT_EQ(text(*table.resolve("/nowhere")), "<p>main</p>");
    // A stored asset that does not decompress to its size is an error, never the fallback page.
    for (auto request : {"/broken.js", "/short"}) {
        // "/short" reaches its asset only by way of "/short.html". The search must therefore go on
        // after NotFound alone; if it also went on after Corrupt, the index page would hide the
        // damage.
        auto found = table.resolve(request);
        ASSERT_FALSE(found) << request;
        EXPECT_EQ(found.error().kind, AssetError::Kind::Corrupt);
    }
}

TEST(ManifestAssets, ServedPolicyCarriesTheScriptHashes) {
    std::vector<std::string> expected_hashes;
    for (const auto& [path, content] : built_files())
        if (path.ends_with(".js")) expected_hashes.push_back(sha256_source(content));
    // The context hands out its hashes sorted, and the vectors are compared element by element, so
    // the expected ones are sorted too.
    std::sort(expected_hashes.begin(), expected_hashes.end());
    ASSERT_FALSE(expected_hashes.empty());

    const auto context = build_app_context();
    EXPECT_EQ(context.assets->script_hashes(), expected_hashes);
    const auto policy = parse_policy(context.html_csp_header());

    std::vector<std::string> script_src{"'self'"};
    script_src.insert(script_src.end(), expected_hashes.begin(), expected_hashes.end());
    EXPECT_EQ(policy.at("script-src"), script_src);
    EXPECT_EQ(policy.at("style-src"), (std::vector<std::string>{"'self'", "'unsafe-inline'"}));
    // With equal counts and each configured name looked up below, a directive that was added or
    // dropped on the way to the header is noticed.
    ASSERT_EQ(policy.size(), context.config.csp.size());
    for (const auto& [name, sources] : context.config.csp) {
        if (name != "script-src") {
            EXPECT_EQ(policy.at(name), words(sources)) << name;
        }
    }
}

TEST(ManifestAssets, ComposingThePolicy) {
    const std::vector<std::string> hashes{"'sha256-a'", "'sha256-b'"};
    struct Case {
        const char* name;
        CspDirectives csp;
        std::vector<std::string> no_modify;
        std::vector<std::string> hashes;
        std::map<std::string, std::vector<std::string>> served;
    };
    // The expected order is 'self', then the configured sources, then the hashes. With no hashes
    // the directive stays untouched, so 'none' is not joined by a 'self' that would contradict it.
    const Case cases[] = {
        {"'self' is not added twice",
         {{"script-src", "'self'"}},
         {},
         hashes,
         {{"script-src", {"'self'", "'sha256-a'", "'sha256-b'"}}}},
        {"'self' joins other sources",
         {{"script-src", "'wasm-unsafe-eval'"}},
         {},
         hashes,
         {{"script-src", {"'self'", "'wasm-unsafe-eval'", "'sha256-a'", "'sha256-b'"}}}},
        {"a missing script-src is created",
         {{"default-src", "'self'"}},
         {},
         hashes,
         {{"default-src", {"'self'"}}, {"script-src", {"'self'", "'sha256-a'", "'sha256-b'"}}}},
        {"no scripts, nothing added", {{"script-src", "'none'"}}, {}, {}, {{"script-src", {"'none'"}}}},
        {"a directive on the no-modify list is served as configured",
         {{"script-src", "'none'"}, {"style-src", "'self' 'unsafe-inline'"}},
         {"script-src", "style-src"},
         hashes,
         {{"script-src", {"'none'"}}, {"style-src", {"'self'", "'unsafe-inline'"}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_policy(compose_csp_header(c.csp, c.no_modify, c.hashes)), c.served);
    }
}
