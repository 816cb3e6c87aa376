#pragma once
// Verification of minisign signatures (the format of the `minisign` tool): the signer's key id, the
// Ed25519 signature over the file (legacy "Ed") or over its BLAKE2b-512 hash (prehashed "ED"), and
// the global signature over that signature and the trusted comment. Failure texts are German: they
// reach the user under the update status.
#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace shell::minisign {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
    KeyId key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct Signature {
    bool prehashed = true;  // "ED": the signature covers the BLAKE2b-512 hash of the file
    KeyId key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

// Accepts a public-key file's text, that text in Base64 (the form the configuration carries), or the
// bare key line ("RW…").
[[nodiscard]] std::expected<PublicKey, std::string> parse_public_key(std::string_view text);

// Accepts a signature file's text or that text in Base64 (the form a release manifest carries).
[[nodiscard]] std::expected<Signature, std::string> parse_signature(std::string_view text);

// Checks everything a signature claims; success only when the key id matches, the file signature
// holds and the trusted comment is the signed one.
[[nodiscard]] std::expected<void, std::string> verify(const PublicKey& key, const Signature& signature,
                                                      std::span<const std::uint8_t> data);

// The part that needs no file: the key id matches and the trusted comment is the signed one. After
// it, `signature.trusted_comment` can be believed.
[[nodiscard]] std::expected<void, std::string> verify_trusted_comment(const PublicKey& key,
                                                                      const Signature& signature);

// `verify` over the whole content of the open file `fd`, read from its start. A prehashed signature
// is checked while the file is read in pieces; the legacy form needs the whole file at once and
// maps it rather than copying it.
[[nodiscard]] std::expected<void, std::string> verify_file(const PublicKey& key, const Signature& signature,
                                                           int fd);

// The key id as the minisign tool prints it (upper-case hex).
std::string key_id_text(const KeyId& id);

}  // namespace shell::minisign
