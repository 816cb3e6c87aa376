// The key commands against the real Secret Service: the private gnome-keyring of the desktop
// harness, under an identifier of the tests' own, so that the program's own entry is never touched.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/credentials.hpp"
#include "src/ai/keys.hpp"
#include "tests/support/ai_log.hpp"
#include "tests/support/desktop_harness.hpp"

namespace varnex_lib::ai {
namespace {

constexpr const char* kKey = "sk-test-keychain-7c2e91";
constexpr const char* kTestIdentifier = "dev.varnex.tests.keychain";

// The identifier chosen in SetUp holds until TearDown, so the key calls in between work on the
// tests' own entry. Deleting that entry at both ends means no case sees a key left by another or
// by a run that was cut short.
class KeychainTest : public ::testing::Test {
  protected:
    void SetUp() override {
        VARNEX_REQUIRE_DESKTOP();
        unsetenv("OPENAI_API_KEY");
        platform::set_credential_store(nullptr);
        set_app_identifier(kTestIdentifier);
        // GoogleTest runs TearDown even when SetUp returned early. The flag then keeps TearDown
        // from deleting a key while the program's own identifier may still be set. It goes up
        // before the assertion, so a failed delete still gets the identifier put back.
        ready = true;
        ASSERT_TRUE(ai_delete_key());
    }
    void TearDown() override {
        unsetenv("OPENAI_API_KEY");
        if (ready) {
            // The delete must come before the identifier is put back, or it would hit the
            // program's own entry.
            EXPECT_TRUE(ai_delete_key());
            set_app_identifier(std::string(kDefaultAppIdentifier));
        }
        EXPECT_FALSE(varnex_test::mentions(log, kKey)) << varnex_test::dump(log);
    }
    varnex::log::Capture log;
    bool ready = false;
};

TEST_F(KeychainTest, StoreLookUpAndRemove) {
    EXPECT_EQ(ai_key_source().error(),
              AiError(AiErrorKind::MissingKey,
                      "Kein OpenAI-API-Schlüssel hinterlegt. Bitte in den Einstellungen eingeben."));
    // The blanks and the newline around the key are cut off before it is stored: both the resolved
    // key and the raw entry below must equal the bare kKey.
    EXPECT_EQ(ai_set_key(std::string("  ") + kKey + "\n"), KeySource::Keychain);
    EXPECT_EQ(ai_key_source(), KeySource::Keychain);
    auto key = resolve_api_key();
    ASSERT_TRUE(key);
    EXPECT_EQ(key->key, kKey);
    EXPECT_EQ(key->source, KeySource::Keychain);
    // The entry sits under the application identifier and the fixed user name.
    auto stored = platform::credential_store()->get_password(kTestIdentifier, "openai-api-key");
    EXPECT_EQ(stored, std::string(kKey));

    EXPECT_TRUE(ai_delete_key());
    // Deleting an entry that is already gone counts as success, which SetUp relies on too.
    EXPECT_TRUE(ai_delete_key());
    EXPECT_EQ(ai_key_source().error().kind, AiErrorKind::MissingKey);
}

TEST_F(KeychainTest, EnvironmentWinsOverTheStoredKey) {
    ASSERT_TRUE(ai_set_key(kKey));
    setenv("OPENAI_API_KEY", "sk-test-environment", 1);
    EXPECT_EQ(ai_key_source(), KeySource::Environment);
    const auto key = resolve_api_key();
    ASSERT_TRUE(key) << key.error().message;
    EXPECT_EQ(key->key, "sk-test-environment");
    EXPECT_EQ(key->source, KeySource::Environment);
    // A variable that is set but blank still shuts out the keychain: the key stored above is
    // there, yet the answer is an error and not that key.
    setenv("OPENAI_API_KEY", " \t", 1);
    const auto blank = ai_key_source();
    ASSERT_FALSE(blank) << "a blank variable gave a key from " << key_source_to_json(*blank);
    EXPECT_EQ(blank.error(), AiError(AiErrorKind::MissingKey,
                                     "Die Umgebungsvariable OPENAI_API_KEY ist gesetzt, aber leer."));
}

TEST_F(KeychainTest, StoredBlankSecretIsAnEmptyKey) {
    // Written straight to the store, past ai_set_key, to get a blank entry in place. Its message
    // differs from the one for no entry at all.
    ASSERT_TRUE(platform::credential_store()->set_password(kTestIdentifier, "openai-api-key", "  "));
    EXPECT_EQ(
        ai_key_source().error(),
        AiError(AiErrorKind::MissingKey,
                "Der API-Schlüssel im Schlüsselbund ist leer. Bitte in den Einstellungen neu eingeben."));
}

}  // namespace
}  // namespace varnex_lib::ai
