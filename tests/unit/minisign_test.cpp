/*
 * Checks the parsing of public keys and signatures and the verification built on them, using keys
 * and signatures that the MinisignKey helper produces. The suite creates one directory, two key
 * pairs and one artefact before its first test and shares them among all tests. Tampering happens
 * on copies in memory, so the shared artefact stays as it was signed. A verification needs a
 * parsed key, a parsed signature and the artefact's bytes, and each step reports failure through
 * its result.
 */
#include "shell/facilities/minisign.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "tests/support/updater_fixtures.hpp"

namespace {

using shell::minisign::parse_public_key;
using shell::minisign::parse_signature;
using shell::minisign::verify;
using varnex_test::MinisignKey;
using varnex_test::TempDir;

// One key pair that signs, one that does not, and an artefact signed in both forms.
class MinisignTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The directory comes first because both keys are created under its path.
        dir_ = new TempDir();
        signer_ = new MinisignKey(dir_->path(), "signer");
        stranger_ = new MinisignKey(dir_->path(), "stranger");
        // The literal is split because \x would otherwise take the following E as another hex
        // digit. The explicit length of 17 is one byte for \x7f and 16 for the text with its
        // newline, so the whole artefact has 4113 bytes.
        varnex_test::write_text(*dir_ / "artefact", std::string("\x7f"
                                                                "ELF new program\n",
                                                                17) +
                                                        std::string(4096, 'x'));
    }
    // Releases in reverse order, so the directory outlives the keys that were made in it.
    static void TearDownTestSuite() {
        delete stranger_;
        delete signer_;
        delete dir_;
    }
    // Reads the file anew on each call, so a test may change the returned bytes without affecting
    // another.
    static std::vector<std::uint8_t> artefact() { return varnex_test::read_bytes(*dir_ / "artefact"); }

    // Static because GoogleTest creates a new fixture object for each test, while the suite's
    // setup and teardown run without one.
    static TempDir* dir_;
    static MinisignKey* signer_;
    static MinisignKey* stranger_;
};
TempDir* MinisignTest::dir_ = nullptr;
MinisignKey* MinisignTest::signer_ = nullptr;
MinisignKey* MinisignTest::stranger_ = nullptr;

// One key must parse alike as the whole file, as the Base64 form and as the bare key line.
TEST_F(MinisignTest, PublicKeyFormsAgree) {
    auto file = parse_public_key(signer_->public_file());
    ASSERT_TRUE(file) << file.error();
    auto encoded = parse_public_key(signer_->public_base64());
    ASSERT_TRUE(encoded) << encoded.error();
    auto text = signer_->public_file();
    auto line_start = text.find('\n') + 1;
    // Takes the second line without its newline, dropping the comment line above it.
    auto bare = parse_public_key(text.substr(line_start, text.find('\n', line_start) - line_start));
    ASSERT_TRUE(bare) << bare.error();
    EXPECT_EQ(file->key, encoded->key);
    EXPECT_EQ(file->key, bare->key);
    EXPECT_EQ(file->key_id, bare->key_id);
    // The tool names the key by the id the verifier reads.
    EXPECT_NE(text.find(shell::minisign::key_id_text(file->key_id)), std::string::npos);
}

TEST_F(MinisignTest, RejectsMalformedKeysAndSignatures) {
    for (const char* key : {"", "not base64 !", "RWQ=", "dW50cnVzdGVkIGNvbW1lbnQ6IHgK"}) {
        EXPECT_FALSE(parse_public_key(key)) << key;
    }
    auto good = signer_->sign(*dir_ / "artefact");
    auto cut = good.substr(0, good.find("trusted comment:"));
    for (const std::string& signature : {std::string(), std::string("   "), cut, std::string("RUQ=")}) {
        EXPECT_FALSE(parse_signature(signature)) << signature;
    }
}

struct Case {
    const char* name;
    bool legacy;
    bool other_key;
    bool flip_byte;
    // Replaces the text of the trusted comment after signing; nullopt leaves it as signed.
    std::optional<std::string> trusted_comment_edit;
    // Otherwise a part of the expected message, so the test also tells which check refused the
    // file.
    const char* error;  // nullptr: verifies
};

TEST_F(MinisignTest, VerifiesOnlyTheUntouchedSignedFile) {
    const Case cases[] = {
        {"prehashed good", false, false, false, std::nullopt, nullptr},
        {"legacy good", true, false, false, std::nullopt, nullptr},
        {"prehashed flipped byte", false, false, true, std::nullopt, "passt nicht"},
        {"legacy flipped byte", true, false, true, std::nullopt, "passt nicht"},
        {"prehashed other key", false, true, false, std::nullopt, "fremden Schlüssel"},
        {"legacy other key", true, true, false, std::nullopt, "fremden Schlüssel"},
        {"prehashed edited comment", false, false, false, "timestamp:2 file:update", "Kommentar"},
        {"legacy edited comment", true, false, false, "timestamp:1 file:update ", "Kommentar"},
    };
    auto key = parse_public_key(signer_->public_base64());
    ASSERT_TRUE(key);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The key used for verifying is the signer's throughout; only the signing side changes.
        auto text = (c.other_key ? stranger_ : signer_)->sign(*dir_ / "artefact", c.legacy);
        if (c.trusted_comment_edit) {
            // The search starts after the first line because "untrusted comment: " contains the
            // same words. The 17 is the length of "trusted comment: ", which leaves start at the
            // comment's own text.
            auto start = text.find("trusted comment: ", text.find('\n')) + 17;
            text.replace(start, text.find('\n', start) - start, *c.trusted_comment_edit);
        }
        // Manifests carry the signature file in Base64; both forms must read the same.
        auto signature = parse_signature(varnex_test::base64(text));
        ASSERT_TRUE(signature) << signature.error();
        ASSERT_TRUE(parse_signature(text));
        EXPECT_EQ(signature->prehashed, !c.legacy);
        auto data = artefact();
        // Flips the lowest bit of one byte in the middle: index 2056 of 4113, where an x becomes a
        // y. The length stays the same.
        if (c.flip_byte) data[data.size() / 2] ^= 0x01;
        auto result = verify(*key, *signature, data);
        if (c.error) {
            ASSERT_FALSE(result);
            EXPECT_NE(result.error().find(c.error), std::string::npos) << result.error();
        } else {
            EXPECT_TRUE(result) << result.error();
        }
    }
}

// A stranger's signature relabelled with the signer's key id must still fail.
TEST_F(MinisignTest, ForgedKeyIdDoesNotHelp) {
    auto key = parse_public_key(signer_->public_file());
    auto signature = parse_signature(stranger_->sign(*dir_ / "artefact"));
    ASSERT_TRUE(key && signature);
    // With matching ids the comparison of ids can no longer refuse it, so the refusal has to come
    // from checking the signature itself.
    signature->key_id = key->key_id;
    EXPECT_FALSE(verify(*key, *signature, artefact()));
}

}  // namespace
