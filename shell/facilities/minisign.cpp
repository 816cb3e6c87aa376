/*
 * Parses minisign public keys and signatures from text into fixed-size fields and checks them with
 * libsodium. Both parsers first unwrap an optional Base64 layer, then pick lines by position,
 * decode them and demand exact byte counts before copying. The three verifying functions share one
 * order: the key id check first, which also initialises libsodium, then the file signature where
 * there is a file, and the trusted comment last. Failures come back as German text in the
 * unexpected value.
 */
#include "shell/facilities/minisign.hpp"

#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

namespace shell::minisign {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

// The static is initialised once, even with several threads calling. sodium_init returns 1 when
// the library was already set up, so only a negative value counts as failure.
bool sodium_ready() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
    // Four characters carry three bytes; the extra 3 covers the remainder that the division drops.
    // A 56-character key line gets 45 bytes of room for its 42.
    std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    // Given an end pointer, the decoder reports success even when it stops at a foreign character,
    // so the comparison with the end of the text is what rejects trailing garbage. Whitespace is
    // skipped.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \t\r\n", &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return std::nullopt;
    }
    out.resize(length);
    return out;
}

// The returned views point into the text, so its owner must outlive them. Blank lines keep their
// place, which the callers' fixed indexes rely on, but a final newline adds no extra line:
// "a\r\n\nb\n" gives "a", "" and "b".
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        // Without this break, npos + 1 would wrap to 0, nothing would be removed and the last line
        // would repeat forever.
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// The configuration and the release manifest carry whole files in Base64; a pasted file arrives as
// its text.
std::optional<std::string> file_text(std::string_view text) {
    if (text.starts_with(kUntrusted)) return std::string(text);
    auto decoded = base64_decode(text);
    if (!decoded) return std::nullopt;
    std::string decoded_text(decoded->begin(), decoded->end());
    // A bare key line is valid Base64 too and gets this far; its decoded bytes lack the comment
    // prefix, and the empty result sends parse_public_key to its fallback.
    if (!decoded_text.starts_with(kUntrusted)) return std::nullopt;
    return decoded_text;
}

std::expected<PublicKey, std::string> key_from_line(std::string_view line) {
    auto bytes = base64_decode(line);
    // 2 bytes of algorithm, 8 of key id and 32 of Ed25519 key make 42; the exact size keeps the
    // fixed offsets below in range.
    if (!bytes || bytes->size() != 42) {
        return std::unexpected("Der öffentliche Update-Schlüssel ist kein minisign-Schlüssel.");
    }
    if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
        return std::unexpected("Der öffentliche Update-Schlüssel nutzt ein unbekanntes Verfahren.");
    }
    PublicKey key;
    std::copy_n(bytes->begin() + 2, 8, key.key_id.begin());
    std::copy_n(bytes->begin() + 10, 32, key.key.begin());
    return key;
}

}  // namespace

std::string key_id_text(const KeyId& id) {
    // minisign prints the id as a little-endian number, without leading zeros.
    std::uint64_t number = 0;
    // Starts from the last byte because it is the most significant: the bytes 01 02 followed by
    // six zeros print as "201".
    for (auto it = id.rbegin(); it != id.rend(); ++it) number = number << 8 | *it;
    return fmt::format("{:X}", number);
}

std::expected<PublicKey, std::string> parse_public_key(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    if (auto file = file_text(text)) {
        auto lines = split_lines(*file);
        if (lines.size() < 2) {
            return std::unexpected("Der öffentliche Update-Schlüssel ist unvollständig.");
        }
        // The key sits on the second line, below the untrusted comment; further lines are ignored.
        return key_from_line(lines[1]);
    }
    return key_from_line(text);
}

std::expected<Signature, std::string> parse_signature(std::string_view text) {
    auto file = file_text(text);
    if (!file) return std::unexpected("Die Signatur des Updates ist keine minisign-Signatur.");
    auto lines = split_lines(*file);
    // Checking the prefix here also keeps the substr below within the line.
    if (lines.size() < 4 || !lines[2].starts_with(kTrusted)) {
        return std::unexpected("Die Signatur des Updates ist unvollständig.");
    }
    auto bytes = base64_decode(lines[1]);
    // 2 bytes of algorithm, 8 of key id and 64 of signature.
    if (!bytes || bytes->size() != 74) {
        return std::unexpected("Die Signatur des Updates ist unlesbar.");
    }
    Signature signature;
    // Only the case of the second letter tells the prehashed form from the legacy one.
    if ((*bytes)[0] == 'E' && (*bytes)[1] == 'D') {
        signature.prehashed = true;
    } else if ((*bytes)[0] == 'E' && (*bytes)[1] == 'd') {
        signature.prehashed = false;
    } else {
        return std::unexpected("Die Signatur des Updates nutzt ein unbekanntes Verfahren.");
    }
    std::copy_n(bytes->begin() + 2, 8, signature.key_id.begin());
    std::copy_n(bytes->begin() + 10, 64, signature.signature.begin());
    // Copied, since the lines view a local string. The prefix is left out because the global
    // signature covers only the text after it.
    signature.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    auto global = base64_decode(lines[3]);
    if (!global || global->size() != 64) {
        return std::unexpected("Die Signatur des Updates ist unlesbar.");
    }
    std::copy_n(global->begin(), 64, signature.global_signature.begin());
    return signature;
}

namespace {

constexpr std::string_view kFileMismatch = "Die Signatur passt nicht zur heruntergeladenen Datei.";

std::expected<void, std::string> check_key_id(const PublicKey& key, const Signature& signature) {
    if (!sodium_ready()) return std::unexpected("Die Signaturprüfung ist nicht verfügbar.");
    if (signature.key_id != key.key_id) {
        return std::unexpected(
            fmt::format("Das Update ist mit einem fremden Schlüssel signiert ({} statt {}).",
                        key_id_text(signature.key_id), key_id_text(key.key_id)));
    }
    return {};
}

std::expected<void, std::string> check_comment(const PublicKey& key, const Signature& signature) {
    // The signed message is the 64 signature bytes followed directly by the comment, so a
    // 20-character comment gives 84 bytes. This ties the comment to this one signature; one taken
    // from another signature fails.
    std::vector<std::uint8_t> signed_comment(signature.signature.begin(), signature.signature.end());
    signed_comment.insert(signed_comment.end(), signature.trusted_comment.begin(),
                          signature.trusted_comment.end());
    if (crypto_sign_verify_detached(signature.global_signature.data(), signed_comment.data(),
                                    signed_comment.size(), key.key.data()) != 0) {
        return std::unexpected("Der vertrauenswürdige Kommentar der Signatur ist verändert.");
    }
    return {};
}

bool signs(const PublicKey& key, const Signature& signature, std::span<const std::uint8_t> message) {
    return crypto_sign_verify_detached(signature.signature.data(), message.data(), message.size(),
                                       key.key.data()) == 0;
}

class Mapping {
  public:
    Mapping(int fd, std::size_t size) : size_(size) {
        // mmap refuses a length of zero, yet an empty file can be validly signed; ok() therefore
        // accepts size 0 and bytes() gives an empty span.
        if (size_ == 0) return;
        void* address = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
        // MAP_FAILED is not null, so it is translated: a null address with a nonzero size means
        // failure.
        if (address != MAP_FAILED) address_ = address;
    }
    ~Mapping() {
        if (address_) ::munmap(address_, size_);
    }
    // A copy would unmap the same range twice.
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    bool ok() const { return size_ == 0 || address_; }
    std::span<const std::uint8_t> bytes() const {
        if (!address_) return {};
        return {static_cast<const std::uint8_t*>(address_), size_};
    }

  private:
    void* address_ = nullptr;
    std::size_t size_;
};

}  // namespace

std::expected<void, std::string> verify(const PublicKey& key, const Signature& signature,
                                        std::span<const std::uint8_t> data) {
    if (auto ok = check_key_id(key, signature); !ok) return ok;
    bool file_ok;
    if (signature.prehashed) {
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
        crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
        file_ok = signs(key, signature, hash);
    } else {
        file_ok = signs(key, signature, data);
    }
    if (!file_ok) return std::unexpected(std::string(kFileMismatch));
    return check_comment(key, signature);
}

// The file signature serves here only as part of the signed bytes; success says nothing about a
// file.
std::expected<void, std::string> verify_trusted_comment(const PublicKey& key, const Signature& signature) {
    if (auto ok = check_key_id(key, signature); !ok) return ok;
    return check_comment(key, signature);
}

std::expected<void, std::string> verify_file(const PublicKey& key, const Signature& signature, int fd) {
    if (auto ok = check_key_id(key, signature); !ok) return ok;
    // Reads errno when called, so it must directly follow the failed call.
    const auto unreadable = [] {
        return std::unexpected(
            fmt::format("Die heruntergeladene Datei ist nicht lesbar ({}).", std::strerror(errno)));
    };
    bool file_ok;
    if (signature.prehashed) {
        // The descriptor may stand anywhere, such as at the end after writing; hashing from there
        // would miss content.
        if (::lseek(fd, 0, SEEK_SET) != 0) return unreadable();
        crypto_generichash_state state;
        // BLAKE2b mixes the output length into its state, so this length must equal the one given
        // to the final call.
        crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
        std::vector<std::uint8_t> buffer(1 << 16);
        while (true) {
            auto n = ::read(fd, buffer.data(), buffer.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return unreadable();
            }
            if (n == 0) break;
            crypto_generichash_update(&state, buffer.data(), static_cast<std::size_t>(n));
        }
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
        crypto_generichash_final(&state, hash.data(), hash.size());
        file_ok = signs(key, signature, hash);
    } else {
        struct stat file {};
        if (::fstat(fd, &file) != 0) return unreadable();
        // Maps from offset 0 whatever the descriptor's position, so this branch needs no lseek.
        // The mapping must live until signs has returned.
        Mapping mapping(fd, static_cast<std::size_t>(file.st_size));
        if (!mapping.ok()) return unreadable();
        file_ok = signs(key, signature, mapping.bytes());
    }
    if (!file_ok) return std::unexpected(std::string(kFileMismatch));
    return check_comment(key, signature);
}

}  // namespace shell::minisign
