/*
 * Checks where the OpenAI key comes from, how it is stored and removed, and how it survives a
 * restart. The fixture puts a fake credential store in place of the platform's and clears the
 * environment variable, so a test decides for itself what each source holds. The variable is asked
 * first and the store only when it is unset. Failures are compared by kind and by the exact German
 * text. The restart test stands outside the fixture: it forks, because it alters the environment
 * and waits for a program that starts behind the forked child.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <fmt/format.h>

#include "shell/facilities/process.hpp"
#include "src/ai/keys.hpp"
#include "tests/support/ai_log.hpp"
#include "tests/support/fake_credentials.hpp"

namespace varnex_lib::ai {
namespace {

class KeysTest : public ::testing::Test {
  protected:
    // Resolution calls this again for each row, so it has to reset everything by itself: the
    // variable is cleared and a new, empty store replaces the one before.
    void SetUp() override {
        unsetenv("OPENAI_API_KEY");
        store = std::make_shared<varnex_test::FakeCredentialStore>();
        platform::set_credential_store(store);
    }
    // The environment belongs to the whole process, so a variable left set would reach the tests
    // that run after this one.
    void TearDown() override {
        unsetenv("OPENAI_API_KEY");
        platform::set_credential_store(nullptr);
    }
    // Writes straight to the fake, past the trimming and checks of ai_set_key, so a test can store
    // text with blanks around it. The account name must be the one ai_set_key uses. A failed
    // ASSERT leaves only this helper, not the calling test.
    void store_secret(const std::string& secret) {
        ASSERT_TRUE(store->set_password(app_identifier(), "openai-api-key", secret));
    }
    std::shared_ptr<varnex_test::FakeCredentialStore> store;
};

const char* kNoKey = "Kein OpenAI-API-Schlüssel hinterlegt. Bitte in den Einstellungen eingeben.";

TEST_F(KeysTest, Resolution) {
    // The field key decides which others are read: source when it is set, kind and message when it
    // is nullptr. The {} in the rows only fill the unread fields.
    struct Case {
        const char* env;     // nullptr: unset
        const char* stored;  // nullptr: nothing stored
        const char* key;     // nullptr: fails
        KeySource source;
        AiErrorKind kind;
        const char* message;
    };
    // Blanks around a key are trimmed, and the no-break space (C2 A0) counts as blank, so a store
    // holding only such characters is reported as empty, not as missing. In the last row FF can't
    // occur in UTF-8: the variable is refused and the stored key is not used instead.
    const Case cases[] = {
        {nullptr, nullptr, nullptr, {}, AiErrorKind::MissingKey, kNoKey},
        {nullptr, " sk-store\t", "sk-store", KeySource::Keychain, {}, nullptr},
        {nullptr,
         " \xC2\xA0 ",
         nullptr,
         {},
         AiErrorKind::MissingKey,
         "Der API-Schlüssel im Schlüsselbund ist leer. Bitte in den Einstellungen neu eingeben."},
        {"  sk-env \n", "sk-store", "sk-env", KeySource::Environment, {}, nullptr},
        // A set but blank variable blocks the store.
        {"   ",
         "sk-store",
         nullptr,
         {},
         AiErrorKind::MissingKey,
         "Die Umgebungsvariable OPENAI_API_KEY ist gesetzt, aber leer."},
        {"",
         "sk-store",
         nullptr,
         {},
         AiErrorKind::MissingKey,
         "Die Umgebungsvariable OPENAI_API_KEY ist gesetzt, aber leer."},
        {"sk-\xFF",
         "sk-store",
         nullptr,
         {},
         AiErrorKind::MissingKey,
         "Die Umgebungsvariable OPENAI_API_KEY ist gesetzt, aber kein gültiger Text."},
    };
    for (const auto& c : cases) {
        // gtest runs SetUp once per test, not per row. Without this call a nullptr row could
        // inherit the variable or the secret of an earlier one.
        SetUp();
        // The row with "" does get here, since an empty string is not a null pointer: set but
        // empty differs from unset.
        if (c.env) setenv("OPENAI_API_KEY", c.env, 1);
        if (c.stored) store_secret(c.stored);
        auto key = resolve_api_key();
        // Must agree with resolve_api_key in every row, with the same source or the same error.
        auto source = ai_key_source();
        if (c.key) {
            ASSERT_TRUE(key) << c.env << "/" << c.stored;
            EXPECT_EQ(key->key, c.key);
            EXPECT_EQ(key->source, c.source);
            EXPECT_EQ(source, c.source);
        } else {
            ASSERT_FALSE(key);
            EXPECT_EQ(key.error(), AiError(c.kind, c.message));
            EXPECT_EQ(source.error(), AiError(c.kind, c.message));
        }
    }
}

TEST_F(KeysTest, StoreFailureIsAKeychainError) {
    using platform::CredentialError;
    const std::pair<CredentialError, const char*> cases[] = {
        {{CredentialError::Kind::Other, "Couldn't access platform storage: no secret service"},
         "Couldn't access platform storage: no secret service"},
        // A store that never answered is named in the user's words, not the store's.
        {{CredentialError::Kind::NoAnswer, "No answer from the Secret Service"},
         "keine Antwort vom Schlüsselbund"},
    };
    for (const auto& [failure, reason] : cases) {
        // The failure stays in force for all three calls below. The variable is unset, so
        // resolving does get as far as the store.
        store->failure = failure;
        auto key = resolve_api_key();
        ASSERT_FALSE(key) << reason;
        EXPECT_EQ(key.error(),
                  AiError(AiErrorKind::Keychain,
                          fmt::format("Der Schlüsselbund des Systems ist nicht erreichbar: {}", reason)));
        // The text itself is acceptable, so the error can only come from the store, not from the
        // check for blanks.
        auto set = ai_set_key("sk-x");
        ASSERT_FALSE(set) << reason;
        EXPECT_EQ(set.error(),
                  AiError(AiErrorKind::Keychain,
                          fmt::format("Der Schlüssel konnte nicht im Schlüsselbund gespeichert werden: {}",
                                      reason)));
        auto removed = ai_delete_key();
        ASSERT_FALSE(removed) << reason;
        EXPECT_EQ(removed.error(),
                  AiError(AiErrorKind::Keychain,
                          fmt::format("Der Schlüssel konnte nicht aus dem Schlüsselbund entfernt werden: {}",
                                      reason)));
    }
}

TEST_F(KeysTest, SetKeyChecksTheText) {
    const char* kBad =
        "Der API-Schlüssel enthält Leer- oder Steuerzeichen. Bitte nur den Schlüssel einfügen.";
    // Outer blanks are trimmed before the check, so "   " counts as empty, while a blank inside
    // gives kBad. The literal with C2 A0 is split because the "a" would otherwise be read as part
    // of the hex escape. The NUL row needs its length of 5: without it the string would end at
    // "sk-a".
    const std::pair<std::string, const char*> refused[] = {
        {"   ", "Der API-Schlüssel ist leer."},
        {"", "Der API-Schlüssel ist leer."},
        {"sk a", kBad},
        {"sk\xC2\xA0"
         "a",
         kBad},
        {"sk\ta", kBad},
        {"sk\na", kBad},
        {std::string("sk-a\0", 5), kBad},
        {"sk-a\x7f", kBad},
    };
    for (const auto& [secret, message] : refused) {
        auto result = ai_set_key(secret);
        ASSERT_FALSE(result) << secret;
        EXPECT_EQ(result.error(), AiError(AiErrorKind::InvalidInput, message)) << secret;
    }
    // Has to come before the good key is stored below; it shows that none of the refused texts
    // reached the store.
    EXPECT_FALSE(store->stored(app_identifier(), "openai-api-key"));

    varnex::log::Capture log;
    auto stored = ai_set_key("  sk-good-key \n");
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, KeySource::Keychain);
    EXPECT_EQ(store->stored(app_identifier(), "openai-api-key"), "sk-good-key");
    EXPECT_TRUE(
        varnex_test::logged(log, varnex::log::Level::info, "varnex_lib::ai", "api key stored in keychain"));
    // The trimmed key is also part of the untrimmed input, so this search finds either form in the
    // log.
    EXPECT_FALSE(varnex_test::mentions(log, "sk-good-key"));
}

TEST_F(KeysTest, SetKeyAnswersTheSourceInForce) {
    setenv("OPENAI_API_KEY", "sk-env", 1);
    // The answer is the source that now applies, not the place written to: the variable still wins
    // over the key just stored.
    EXPECT_EQ(ai_set_key("sk-stored"), KeySource::Environment);
    setenv("OPENAI_API_KEY", " ", 1);
    // An error here does not mean that nothing was stored. The blank variable blocks resolving,
    // yet the new key has replaced the old one in the store.
    auto blocked = ai_set_key("sk-stored-2");
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().message, "Die Umgebungsvariable OPENAI_API_KEY ist gesetzt, aber leer.");
    EXPECT_EQ(store->stored(app_identifier(), "openai-api-key"), "sk-stored-2");
}

TEST_F(KeysTest, DeleteTwiceAnswersNullBothTimes) {
    store_secret("sk-x");
    varnex::log::Capture log;
    EXPECT_TRUE(ai_delete_key());
    // Nothing is left to remove by now, and that still counts as success.
    EXPECT_TRUE(ai_delete_key());
    EXPECT_FALSE(store->stored(app_identifier(), "openai-api-key"));
    EXPECT_TRUE(varnex_test::logged(log, varnex::log::Level::info, "varnex_lib::ai",
                                    "api key removed from keychain"));
    EXPECT_EQ(ai_key_source().error().message, kNoKey);
}

// The variable is taken out of the environment at start, so no process started later sees it, and
// the program's own restart gets it back as it was: blanks and all, set but empty too, and not at
// all when it was not set.
TEST(ApiKeyRestart, TakenVariableReachesOnlyTheRestartedProgram) {
    struct Case {
        const char* value;  // nullptr: unset
        const char* seen;   // what the restarted program finds
    };
    // The prefix keeps the last two rows apart: "set:" is a variable that exists but is empty,
    // "unset" one that does not exist.
    const Case cases[] = {
        {" sk-restart-4711 ", "set: sk-restart-4711 "},
        {"", "set:"},
        {nullptr, "unset"},
    };
    auto dir = std::filesystem::temp_directory_path() / ("varnex-key-restart-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    for (const auto& c : cases) {
        auto written = dir / "seen";
        // The file of the previous case would end the wait below at once, and its old text would
        // be compared.
        std::filesystem::remove(written);
        // The child changes its own copy of the environment and can exit at once, which the test
        // process itself could not do.
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (c.value)
                setenv("OPENAI_API_KEY", c.value, 1);
            else
                unsetenv("OPENAI_API_KEY");
            take_api_key_variable();
            // _exit skips the exit handlers and the buffered output copied from the parent, and
            // keeps the child from running on into the remaining tests.
            if (std::getenv("OPENAI_API_KEY")) _exit(2);
            // The shell writes under this name and then renames, so the waiting parent can't read
            // a half-written result.
            const std::string part = written.string() + ".part";
            bool ok = shell::facilities::start_after_exit(
                "/bin/sh",
                {"sh", "-c",
                 "{ if [ -n \"${OPENAI_API_KEY+set}\" ]; then printf 'set:%s' \"$OPENAI_API_KEY\"; "
                 "else printf unset; fi; } > " +
                     part + " && mv " + part + " " + written.string()},
                api_key_variable_for_restart());
            _exit(ok ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_EQ(WEXITSTATUS(status), 0) << "2: the variable stayed in the environment; 1: nothing started";
        // The shell is not a child of this process, so waitpid can't wait for it and the file is
        // polled instead. If it never appears, seen stays empty, which matches none of the
        // expected texts.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!std::filesystem::exists(written) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::ifstream in(written);
        std::string seen{std::istreambuf_iterator<char>(in), {}};
        EXPECT_EQ(seen, c.seen) << (c.value ? c.value : "unset");
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace varnex_lib::ai
