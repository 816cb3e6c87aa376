// The updater against a real HTTPS server on loopback, with artefacts signed by the minisign tool.
// The "installed program" is a small script in a scratch folder, never the build's own program.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>

#include "shell/facilities/updater.hpp"
#include "shell/facilities/updater_client.hpp"
#include "shell/ipc.hpp"
#include "tests/support/updater_fixtures.hpp"
#include "tests/support/updater_https_server.hpp"

namespace {

using shell::updater::DownloadEvent;
using shell::updater::Release;
using shell::updater::Updater;
using shell::updater::UpdaterOptions;
using shell::updater::UpdaterSettings;
using varnex_test::HttpsServer;
using varnex_test::MinisignKey;
using varnex_test::TempDir;

// Publishes a manifest and an artefact on a local server, lets an Updater or the UpdaterFacility
// check and download them, and then looks at the program file. The two scripts print their
// version, so running the installed file tells which one is in place. SetUp makes the certificate,
// server, signing key and old program, and the helpers need it to have run. publish() sets the
// replies for manifest and artefact; a test that wants a different artefact reply calls serve()
// after it. Refusals are checked by a piece of the error text and by expect_program_untouched().
constexpr const char* kOldProgram = "#!/bin/sh\necho 0.1.4\n";
constexpr const char* kNewProgram = "#!/bin/sh\necho 0.2.0\n";

// Runs the file through the shell and collects its standard output. The quotes keep a path with
// spaces in one piece. If the pipe cannot be opened the result is empty, which matches no expected
// version.
std::string output_of(const std::filesystem::path& program) {
    std::string output;
    if (FILE* pipe = ::popen(("'" + program.string() + "'").c_str(), "r")) {
        char buffer[256];
        while (auto n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
        ::pclose(pipe);
    }
    return output;
}

std::string release_manifest(const std::string& version, const std::string& url,
                             const std::string& signature) {
    nlohmann::json manifest = {{"version", version},
                               {"notes", "Fehlerbehebungen"},
                               {"pub_date", "2026-12-01T10:00:00Z"},
                               {"platforms", {{"linux-x86_64", {{"url", url}}}}}};
    // Without a signature the field is left out altogether rather than written as an empty string;
    // the "missing signature" case depends on it.
    if (!signature.empty()) manifest["platforms"]["linux-x86_64"]["signature"] = signature;
    return manifest.dump();
}

// Each test gets a fresh fixture, with its own folder, server and key. The updater under test is
// told that it is version 0.1.4, whatever the program file holds, so 0.2.0 counts as newer even
// after an install.
class UpdaterFlowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The certificate comes first because the server is built with it.
        certificate_ = varnex_test::TestCertificate::make(scratch_.path());
        server_.emplace(certificate_);
        signer_.emplace(scratch_.path(), "signer");
        // A folder for the program alone: counting its entries then shows whether an update left
        // something behind. Keys, certificate and artefact stay outside it.
        std::filesystem::create_directory(install_dir());
        varnex_test::write_text(program(), kOldProgram);
        // Needed for output_of to run the script, and the mode that an installed update is
        // expected to have as well.
        ASSERT_EQ(::chmod(program().c_str(), 0755), 0);
        // signature() signs this file, while publish() takes the artefact as a string. A test that
        // changes one has to change the other, or the signature no longer fits.
        varnex_test::write_text(scratch_ / "artefact", kNewProgram);
    }

    std::filesystem::path install_dir() const { return scratch_ / "installed"; }
    std::filesystem::path program() const { return install_dir() / "varnex"; }

    // Hands over the test certificate as the authority to accept and points the install at the
    // scratch script. Limits and times keep their defaults unless a test sets them.
    UpdaterOptions options() const {
        UpdaterOptions options;
        options.program_name = "varnex";
        options.ca_file = certificate_.certificate.string();
        options.install_target = program();
        return options;
    }
    Updater updater(const std::string& endpoint, const std::string& pubkey) const {
        return Updater(UpdaterSettings{{endpoint}, pubkey},
                       shell::updater::parse_release_version("0.1.4").value(), options());
    }
    // Returned by pointer so that a test can destroy the facility midway and look at what remains.
    std::unique_ptr<shell::facilities::UpdaterFacility> facility() const {
        return std::make_unique<shell::facilities::UpdaterFacility>(
            UpdaterSettings{{server_->url("/latest.json")}, signer_->public_base64()},
            shell::updater::parse_release_version("0.1.4").value(), options());
    }
    Updater updater() const { return updater(server_->url("/latest.json"), signer_->public_base64()); }

    // Publishes `artefact` with `signature` (Base64 of the .minisig text, or empty for none).
    void publish(const std::string& version, const std::string& artefact, const std::string& signature) {
        // The manifest names /varnex on the same server. Serving a path again replaces its reply,
        // so publish() may be called repeatedly within a test.
        server_->serve("/latest.json", {200, release_manifest(version, server_->url("/varnex"), signature)});
        server_->serve("/varnex", {200, artefact});
    }
    // The artefact's signature as a release is signed: its version and platform in the trusted comment.
    std::string signature(bool legacy = false) const {
        // The comment says 0.2.0 whatever version is published. The older releases in
        // SameOrOlderVersionIsNoUpdate can use it all the same, since they are never downloaded.
        return varnex_test::base64(signer_->sign(scratch_ / "artefact", legacy, comment("0.2.0")));
    }
    // The form the updater compares with the manifest: comment("0.2.0") gives "varnex 0.2.0
    // linux-x86_64".
    static std::string comment(std::string_view version, std::string_view platform = "linux-x86_64") {
        return "varnex " + std::string(version) + " " + std::string(platform);
    }

    void expect_program_untouched() const {
        EXPECT_EQ(varnex_test::read_text(program()), kOldProgram);
        // The distance from the iterator to its end is the number of entries in the folder; the
        // program itself is the one.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(install_dir()), {}), 1)
            << "a temporary file was left beside the program";
    }

    // Declared first, so it is destroyed last and outlives the server and the key, which are made
    // from files or paths inside it.
    TempDir scratch_;
    varnex_test::TestCertificate certificate_;
    // Both are empty until SetUp, which has the certificate and the folder they need.
    std::optional<HttpsServer> server_;
    std::optional<MinisignKey> signer_;
};

TEST_F(UpdaterFlowTest, SignedReleaseInstallsWithProgress) {
    // Large enough to arrive, be written and be hashed in many pieces.
    const std::string artefact = std::string(kNewProgram) + "# " + std::string(300'000, 'x') + "\n";
    // The padding is a shell comment, so the script still runs and prints 0.2.0. The file has to
    // be written before signature() is called below.
    varnex_test::write_text(scratch_ / "artefact", artefact);
    // minisign signs either the file itself (legacy) or a hash of it (prehashed); both forms must
    // install.
    for (bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy signature" : "prehashed signature");
        // The first round has replaced the program. Without putting the old one back, the second
        // would pass even if it installed nothing.
        varnex_test::write_text(program(), kOldProgram);
        publish("0.2.0", artefact, signature(legacy));
        auto checker = updater();
        auto found = checker.check(std::chrono::milliseconds(5000));
        ASSERT_TRUE(found) << found.error();
        // Two layers: the outer result fails when the check itself failed, the inner optional is
        // empty when there is nothing newer.
        ASSERT_TRUE(found->has_value());
        EXPECT_EQ((*found)->version.to_string(), "0.2.0");
        EXPECT_EQ((*found)->notes, "Fehlerbehebungen");

        std::vector<DownloadEvent> events;
        auto installed =
            checker.download_and_install(**found, [&](const DownloadEvent& e) { events.push_back(e); });
        ASSERT_TRUE(installed) << installed.error();

        // Started, at least one Progress and Finished.
        ASSERT_GE(events.size(), 3u);
        EXPECT_EQ(events.front().kind, DownloadEvent::Kind::Started);
        EXPECT_EQ(events.front().content_length, artefact.size());
        EXPECT_EQ(events.back().kind, DownloadEvent::Kind::Finished);
        std::uint64_t received = 0;
        // From 1 to size - 2, so the first and the last event, checked above, are left out. With
        // five events it visits 1, 2 and 3.
        for (std::size_t i = 1; i + 1 < events.size(); ++i) {
            EXPECT_EQ(events[i].kind, DownloadEvent::Kind::Progress);
            received += events[i].chunk_length;
        }
        // Each event carries the length of its own piece, not a running total, so they must add up
        // to the whole: 21 bytes of script, 2 for "# ", 300,000 of padding and the line end,
        // 300,024 together.
        EXPECT_EQ(received, artefact.size());

        EXPECT_EQ(varnex_test::read_text(program()), artefact);
        EXPECT_EQ(output_of(program()), "0.2.0\n");
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(install_dir()), {}), 1)
            << "the downloaded file is the program now, nothing beside it";
        struct stat st {};
        ASSERT_EQ(::stat(program().c_str(), &st), 0);
        // The mask drops the file type and keeps the permissions with setuid, setgid and sticky.
        // The new file must be executable like the old one and carry none of those three.
        EXPECT_EQ(st.st_mode & 07777, 0755u);
    }
}

// A server that does not announce the size still delivers the whole artefact; the page then shows
// no progress bar.
TEST_F(UpdaterFlowTest, UnknownLengthAndFallbackEndpoint) {
    publish("0.2.0", kNewProgram, signature());
    // Replaces the artefact reply set by publish(); the false leaves the length unannounced.
    server_->serve("/varnex", {200, kNewProgram, false});
    // Nothing is served under /missing.json, so the check has to move on to the second endpoint.
    auto checker = Updater(UpdaterSettings{{server_->url("/missing.json"), server_->url("/latest.json")},
                                           signer_->public_base64()},
                           shell::updater::parse_release_version("0.1.4").value(), options());
    auto found = checker.check(std::chrono::milliseconds(5000));
    ASSERT_TRUE(found) << found.error();
    ASSERT_TRUE(found->has_value()) << "the second endpoint answers when the first does not";
    std::vector<DownloadEvent> events;
    ASSERT_TRUE(checker.download_and_install(**found, [&](const DownloadEvent& e) { events.push_back(e); }));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().kind, DownloadEvent::Kind::Started);
    // The length must be absent, not 0, so that the page can tell unknown from empty.
    EXPECT_FALSE(events.front().content_length.has_value());
    EXPECT_EQ(output_of(program()), "0.2.0\n");
}

TEST_F(UpdaterFlowTest, SameOrOlderVersionIsNoUpdate) {
    // Equal, older, and a release candidate, which semantic versioning places before its own
    // 0.1.4.
    for (const char* version : {"0.1.4", "0.1.3", "0.1.4-rc.2"}) {
        publish(version, kNewProgram, signature());
        auto found = updater().check(std::chrono::milliseconds(5000));
        // Nothing newer is a successful check with an empty result, not an error.
        ASSERT_TRUE(found) << version << ": " << found.error();
        EXPECT_FALSE(found->has_value()) << version;
    }
    // The check reads the manifest only; the artefact must not be requested for it.
    EXPECT_EQ(server_->requests("/varnex"), 0);
    expect_program_untouched();
}

TEST_F(UpdaterFlowTest, BadSignaturesNeverInstall) {
    // A second valid key pair. Its signature fits the artefact but does not come from the key that
    // the updater was given.
    MinisignKey stranger(scratch_.path(), "stranger");
    auto artefact = scratch_ / "artefact";
    // Kept as plain minisign text, before Base64, so that the comment in it can be edited.
    auto good_text = signer_->sign(artefact, false, comment("0.2.0"));
    auto edited_comment = good_text;
    // 12 is the length of "varnex 0.2.0". The trusted comment is itself signed, so the artefact's
    // signature still fits and the error must be about the comment.
    edited_comment.replace(edited_comment.find("varnex 0.2.0"), 12, "varnex 0.2.1");
    std::string flipped = kNewProgram;
    // The last character before the line end: '0' becomes '1', so the script would run and print
    // 0.2.1. Length and syntax give nothing away; only the signature can.
    flipped[flipped.size() - 2] ^= 0x01;
    // A genuine earlier release: the installed program itself, signed as 0.1.4 was.
    auto old_build = scratch_ / "old-build";
    varnex_test::write_text(old_build, kOldProgram);
    // Signs with the right key, so that file and signature agree and only what the trusted comment
    // says can be the reason for refusal.
    auto signed_as = [&](const std::filesystem::path& file, std::string_view trusted_comment) {
        return varnex_test::base64(signer_->sign(file, false, trusted_comment));
    };

    // error is a piece of the message that gives the reason, so a case refused for a different
    // reason fails.
    struct Case {
        const char* name;
        std::string artefact;
        std::string signature;
        const char* error;
    } cases[] = {
        {"flipped byte", flipped, varnex_test::base64(good_text), "passt nicht"},
        {"other key", kNewProgram, varnex_test::base64(stranger.sign(artefact, false, comment("0.2.0"))),
         "fremden Schlüssel"},
        {"edited trusted comment", kNewProgram, varnex_test::base64(edited_comment), "Kommentar"},
        {"missing signature", kNewProgram, "", "fehlt"},
        {"garbage signature", kNewProgram, "bm8gc2lnbmF0dXJl", "keine minisign-Signatur"},
        {"newer manifest version, older signed file", kOldProgram, signed_as(old_build, comment("0.1.4")),
         "gilt nicht für v0.2.0 auf linux-x86_64, sondern für „varnex 0.1.4 linux-x86_64“"},
        {"signed for another platform", kNewProgram, signed_as(artefact, comment("0.2.0", "windows-x86_64")),
         "gilt nicht für v0.2.0"},
        {"signed for another program", kNewProgram, signed_as(artefact, "othertool 0.2.0 linux-x86_64"),
         "gilt nicht für v0.2.0"},
        {"signed without a version", kNewProgram, signed_as(artefact, "timestamp:1 file:varnex"),
         "gilt nicht für v0.2.0"},
        {"version with more after it", kNewProgram, signed_as(artefact, comment("0.2.0") + " beta"),
         "gilt nicht für v0.2.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        publish("0.2.0", c.artefact, c.signature);
        auto checker = updater();
        auto found = checker.check(std::chrono::milliseconds(5000));
        // The check passes in every case, even with no signature at all: signatures are judged on
        // download_and_install, not before.
        ASSERT_TRUE(found && found->has_value());
        auto installed = checker.download_and_install(**found, {});
        ASSERT_FALSE(installed);
        // The opening words for an artefact that arrived and was turned down; a transfer that went
        // wrong says "Download fehlgeschlagen" instead.
        EXPECT_NE(installed.error().find("Update verworfen"), std::string::npos) << installed.error();
        EXPECT_NE(installed.error().find(c.error), std::string::npos) << installed.error();
        // Checked within the loop, since each case relies on the old program still being in place.
        expect_program_untouched();
    }
}

TEST_F(UpdaterFlowTest, FailedDownloadLeavesProgram) {
    publish("0.2.0", kNewProgram, signature());
    // Only the artefact is gone; the manifest stays good, so the check succeeds and the failure
    // falls in the download.
    server_->serve("/varnex", {404, "gone"});
    auto checker = updater();
    auto found = checker.check(std::chrono::milliseconds(5000));
    ASSERT_TRUE(found && found->has_value());
    bool started = false;
    // Set by an event of whatever kind, so the 404 page must cause none at all.
    auto installed = checker.download_and_install(**found, [&](const DownloadEvent&) { started = true; });
    ASSERT_FALSE(installed);
    EXPECT_NE(installed.error().find("HTTP 404"), std::string::npos) << installed.error();
    EXPECT_FALSE(started) << "an error page is no download";
    expect_program_untouched();
}

// A download is refused once it is larger than the limit, by its announced size or as it grows, once
// it takes longer than its deadline, once nothing has arrived for the stall time, and when it is
// redirected off HTTPS, to a server that would hand over the genuine artefact; what arrived is
// removed again.
TEST_F(UpdaterFlowTest, DownloadsOutsideTheirBoundsAreRefused) {
    // Serves the genuine artefact over plain HTTP. An updater that followed the redirect would
    // install it, so the failure can only come from refusing to leave HTTPS.
    auto plain = HttpsServer::plain();
    plain->serve("/varnex", {200, kNewProgram});
    // The first case announces one byte more than 256 MiB (268,435,457) though its body is tiny,
    // so the announcement alone must suffice. The second announces nothing and sends 21 + 4096 =
    // 4117 bytes against a limit of 4096, so the count has to be kept while receiving.
    struct Case {
        const char* name;
        HttpsServer::Reply artefact;
        // Left empty, this and the two times below keep the defaults of UpdaterOptions.
        std::optional<std::uint64_t> limit;
        std::optional<std::chrono::milliseconds> deadline;
        const char* error;
        // Last and with a default, so that the cases without a stall time can leave it out.
        std::optional<std::chrono::milliseconds> stall = std::nullopt;
    } cases[] = {
        {"announced size over the limit",
         {.body = kNewProgram, .announced_length = (256ull << 20) + 1},
         std::nullopt,
         std::nullopt,
         "Das Update ist größer als 256 MiB."},
        {"running size over the limit, size not announced",
         {.body = std::string(kNewProgram) + std::string(4096, '#'), .announce_length = false},
         4096,
         std::nullopt,
         "Das Update ist größer als 4096 Bytes."},
        {"slower than the deadline",
         {.body = kNewProgram, .pace = std::chrono::milliseconds(150)},
         std::nullopt,
         std::chrono::milliseconds(1000),
         "länger als 1 s gedauert"},
        {"no data for the stall time",
         {.body = kNewProgram, .stall_after = 5},
         std::nullopt,
         std::nullopt,
         "ins Stocken geraten (1 s lang keine Daten)",
         std::chrono::milliseconds(1000)},
        {"redirected to http://",
         {.status = 302, .location = plain->url("/varnex")},
         std::nullopt,
         std::nullopt,
         "nicht erreichbar"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        publish("0.2.0", kNewProgram, signature());
        // Must follow publish(), which would otherwise put the plain good artefact back.
        server_->serve("/varnex", c.artefact);
        // The local variable hides the member function of the same name, hence this->.
        auto options = this->options();
        if (c.limit) options.download_limit = *c.limit;
        if (c.deadline) options.download_deadline = *c.deadline;
        if (c.stall) options.download_stall = *c.stall;
        // Built by hand because the updater() helper always takes the unchanged options.
        Updater checker(UpdaterSettings{{server_->url("/latest.json")}, signer_->public_base64()},
                        shell::updater::parse_release_version("0.1.4").value(), options);
        auto found = checker.check(std::chrono::milliseconds(5000));
        // The bounds changed here are those of the download; the manifest must still be read
        // without trouble.
        ASSERT_TRUE(found && found->has_value());
        auto installed = checker.download_and_install(**found, {});
        ASSERT_FALSE(installed);
        EXPECT_NE(installed.error().find("Download fehlgeschlagen"), std::string::npos) << installed.error();
        EXPECT_NE(installed.error().find(c.error), std::string::npos) << installed.error();
        expect_program_untouched();
    }
}

TEST_F(UpdaterFlowTest, FailedChecksSayWhy) {
    varnex_test::SilentServer silent;
    // Followed, this redirect would find a newer release.
    auto plain = HttpsServer::plain();
    // The manifest is valid and newer, so an updater that followed the redirect would report an
    // update instead of failing.
    plain->serve("/latest.json", {200, release_manifest("0.2.0", plain->url("/varnex"), signature())});
    server_->serve("/to-http.json", {.status = 302, .location = plain->url("/latest.json")});
    // Cut off after the first key, so it cannot be parsed.
    server_->serve("/broken.json", {200, "{\"version\": "});
    // The notes alone are 1,048,576 bytes, exactly 1024 KiB, and the JSON around them takes the
    // body over the limit. It is well-formed, so size is the first thing wrong with it.
    server_->serve("/huge.json",
                   {200, "{\"version\": \"0.2.0\", \"notes\": \"" + std::string(1 << 20, 'x') + "\"}"});
    // The same body without an announced length: here the limit has to take effect while the
    // manifest arrives.
    server_->serve(
        "/huge-unannounced.json",
        {200, "{\"version\": \"0.2.0\", \"notes\": \"" + std::string(1 << 20, 'x') + "\"}", false});
    server_->serve("/error.json", {500, "oops"});
    auto key = signer_->public_base64();
    struct Case {
        const char* name;
        std::string endpoint;
        std::string pubkey;
        const char* error;
    } cases[] = {
        {"server that never answers", silent.url("/latest.json"), key, "Zeitüberschreitung"},
        {"unreadable manifest", server_->url("/broken.json"), key, "kein JSON-Objekt"},
        {"manifest over 1 MiB", server_->url("/huge.json"), key, "größer als 1024 KiB"},
        {"manifest growing past 1 MiB", server_->url("/huge-unannounced.json"), key, "größer als 1024 KiB"},
        {"server error", server_->url("/error.json"), key, "HTTP 500"},
        {"plain http", "http://127.0.0.1:1/latest.json", key, "https://"},
        {"redirected to http://", server_->url("/to-http.json"), key, "nicht erreichbar"},
        {"updating off", "", "", "ausgeschaltet"},
        {"unreadable key", server_->url("/latest.json"), "AAAA", "Schlüssel"},
        {"nobody listening", "https://127.0.0.1:1/latest.json", key, "nicht erreichbar"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty endpoint stands for settings without endpoints. The helper would instead make a
        // list holding one empty string, which is a different case.
        auto checker =
            c.endpoint.empty() ? Updater(UpdaterSettings{}, {}, {}) : updater(c.endpoint, c.pubkey);
        // Short, because the silent server uses up the whole time.
        auto found = checker.check(std::chrono::milliseconds(700));
        // The result itself must fail; a problem reported as "no update" would pass unnoticed by
        // the user.
        ASSERT_FALSE(found);
        EXPECT_NE(found.error().find(c.error), std::string::npos) << found.error();
    }
    expect_program_untouched();
}

TEST_F(UpdaterFlowTest, BuildWithoutEndpointNeverInstalls) {
    publish("0.2.0", kNewProgram, signature());
    // An enabled updater fetches a real release first, so that the disabled one below is refused
    // for being off and not for a bad argument.
    auto found = updater().check(std::chrono::milliseconds(5000));
    ASSERT_TRUE(found && found->has_value());
    // Settings without endpoint or key are what turns updating off.
    Updater off(UpdaterSettings{}, shell::updater::parse_release_version("0.1.4").value(), options());
    EXPECT_FALSE(off.enabled());
    auto installed = off.download_and_install(**found, {});
    ASSERT_FALSE(installed);
    EXPECT_NE(installed.error().find("ausgeschaltet"), std::string::npos);
    // Refused before the artefact was asked for, not after downloading it.
    EXPECT_EQ(server_->requests("/varnex"), 0);
    expect_program_untouched();
}

}  // namespace

namespace {

// The test certificate is trusted only where a test hands it over; the system store does not know it.
TEST_F(UpdaterFlowTest, UntrustedCertificateIsRefused) {
    publish("0.2.0", kNewProgram, signature());
    auto options = this->options();
    // The only difference from the options with which the other tests succeed.
    options.ca_file.clear();
    Updater untrusting(UpdaterSettings{{server_->url("/latest.json")}, signer_->public_base64()},
                       shell::updater::parse_release_version("0.1.4").value(), options);
    auto found = untrusting.check(std::chrono::milliseconds(5000));
    ASSERT_FALSE(found);
    // The same wording as for a server that does not answer: a failed TLS handshake counts as
    // unreachable.
    EXPECT_NE(found.error().find("nicht erreichbar"), std::string::npos) << found.error();
    expect_program_untouched();
}

}  // namespace

namespace {

// What one command gave back to the page: its final answer and the messages sent on the way.
struct Called {
    shell::Answer answer;
    std::vector<shell::json> messages;  // on the call's channel, in order
};

// Runs one command as a page would, with the answer and the channel messages collected in
// callbacks. These write to locals of this function, so the command has to answer before it
// returns; the check on answered makes sure of it.
Called call(shell::facilities::UpdaterFacility& facility, const std::string& command, shell::json args) {
    Called called;
    bool answered = false;
    auto invoke = shell::make_test_invoke(
        "updater:" + command, "main", std::move(args),
        [&](shell::Answer a) {
            called.answer = std::move(a);
            answered = true;
        },
        [&](std::uint64_t, const shell::json& message) { called.messages.push_back(message); });
    // The table is keyed by the bare name, such as "check"; the "updater:" prefix belongs to the
    // invoke only.
    facility.commands().at(command)(std::move(invoke));
    EXPECT_TRUE(answered) << command;
    return called;
}

// What a page sees: the handle of a check, then the events of download-and-install.
TEST_F(UpdaterFlowTest, FacilityHandsThePageAHandleAndItsProgress) {
    // owned keeps the facility alive; the reference gives the calls below a shorter name.
    auto owned = facility();
    auto& facility = *owned;

    publish("0.1.4", kNewProgram, signature());
    auto current = call(facility, "check", {{"timeout", 5000}});
    ASSERT_EQ(current.answer.kind, shell::Answer::Kind::Resolved) << current.answer.value;
    // Nothing newer resolves with null, so the page need not treat it as an error.
    EXPECT_TRUE(current.answer.value.is_null());

    // The same facility is asked again, so its second check must read the manifest anew.
    publish("0.2.0", kNewProgram, signature());
    auto checked = call(facility, "check", {{"timeout", 5000}});
    ASSERT_EQ(checked.answer.kind, shell::Answer::Kind::Resolved) << checked.answer.value;
    const auto& update = checked.answer.value;
    EXPECT_EQ(update["version"], "0.2.0");
    EXPECT_EQ(update["currentVersion"], "0.1.4");
    EXPECT_EQ(update["body"], "Fehlerbehebungen");
    EXPECT_EQ(update["date"], "2026-12-01T10:00:00Z");
    EXPECT_EQ(update["rawJson"]["version"], "0.2.0");
    // The handle that the page passes back to download or install this release.
    ASSERT_TRUE(update["rid"].is_number_unsigned());

    // The channel number is arbitrary: the callback in call() ignores it and collects the messages
    // of whichever channel.
    auto installed =
        call(facility, "download_and_install", {{"rid", update["rid"]}, {"onEvent", shell::channel_ref(7)}});
    ASSERT_EQ(installed.answer.kind, shell::Answer::Kind::Resolved) << installed.answer.value;
    ASSERT_GE(installed.messages.size(), 3u);
    // contentLength is 21, the size of the new script.
    EXPECT_EQ(
        installed.messages.front(),
        (shell::json{{"event", "Started"}, {"data", {{"contentLength", std::string(kNewProgram).size()}}}}));
    // Finished has no data member at all; an empty one would not compare equal.
    EXPECT_EQ(installed.messages.back(), (shell::json{{"event", "Finished"}}));
    std::uint64_t received = 0;
    for (std::size_t i = 1; i + 1 < installed.messages.size(); ++i) {
        EXPECT_EQ(installed.messages[i]["event"], "Progress");
        received += installed.messages[i]["data"]["chunkLength"].get<std::uint64_t>();
    }
    EXPECT_EQ(received, std::string(kNewProgram).size());
    EXPECT_EQ(output_of(program()), "0.2.0\n");
}

TEST_F(UpdaterFlowTest, FacilityReportsARejectedDownload) {
    auto owned = facility();
    auto& facility = *owned;
    std::string flipped = kNewProgram;
    // Turns '#' (0x23) into 0x03. The length stays the same, so the download completes and the
    // signature is what fails.
    flipped[0] ^= 0x20;
    publish("0.2.0", flipped, signature());
    auto checked = call(facility, "check", {{"timeout", 5000}});
    ASSERT_EQ(checked.answer.kind, shell::Answer::Kind::Resolved);
    // Separate download and install: nothing downloaded means nothing to install.
    auto early = call(facility, "install", {{"rid", checked.answer.value["rid"]}});
    // The handle is valid, but nothing has been downloaded under it yet.
    ASSERT_EQ(early.answer.kind, shell::Answer::Kind::Rejected);
    auto downloaded = call(facility, "download",
                           {{"rid", checked.answer.value["rid"]}, {"onEvent", shell::channel_ref(8)}});
    ASSERT_EQ(downloaded.answer.kind, shell::Answer::Kind::Rejected);
    EXPECT_NE(downloaded.answer.value.get<std::string>().find("Update verworfen"), std::string::npos);
    // A rejected artefact must not be kept as downloaded: installing afterwards gives the same
    // refusal as if the download had never been tried.
    auto after = call(facility, "install", {{"rid", checked.answer.value["rid"]}});
    ASSERT_EQ(after.answer.kind, shell::Answer::Kind::Rejected);
    EXPECT_NE(after.answer.value.get<std::string>().find("noch nicht heruntergeladen"), std::string::npos);
    expect_program_untouched();

    // A good artefact downloaded first and installed second.
    publish("0.2.0", kNewProgram, signature());
    // A new check for the new manifest, with its own handle; the one above belongs to the release
    // whose signature did not fit.
    checked = call(facility, "check", {{"timeout", 5000}});
    ASSERT_EQ(checked.answer.kind, shell::Answer::Kind::Resolved);
    // Copied out, because checked is assigned again further down.
    auto rid = checked.answer.value["rid"];
    ASSERT_EQ(call(facility, "download", {{"rid", rid}, {"onEvent", shell::channel_ref(9)}}).answer.kind,
              shell::Answer::Kind::Resolved);
    EXPECT_EQ(varnex_test::read_text(program()), kOldProgram) << "a download alone installs nothing";
    ASSERT_EQ(call(facility, "install", {{"rid", rid}}).answer.kind, shell::Answer::Kind::Resolved);
    EXPECT_EQ(output_of(program()), "0.2.0\n");

    // A download that is never installed is removed with the facility.
    varnex_test::write_text(program(), kOldProgram);
    // The facility still counts as 0.1.4 although 0.2.0 was installed above, so the release is
    // found once more.
    checked = call(facility, "check", {{"timeout", 5000}});
    ASSERT_EQ(checked.answer.kind, shell::Answer::Kind::Resolved);
    rid = checked.answer.value["rid"];
    ASSERT_EQ(call(facility, "download", {{"rid", rid}, {"onEvent", shell::channel_ref(10)}}).answer.kind,
              shell::Answer::Kind::Resolved);
    // Destroying the facility is the step under test. The check after it finds the old program and
    // a single entry in its folder, so neither an install nor a leftover file may come of it.
    owned.reset();
    expect_program_untouched();
}

}  // namespace
