/*
 * Supplies scratch directories, whole-file reads and writes, and signing keys for tests. Signing
 * is handed to an external tool through the shell: the constructor of the key class writes a key
 * pair to disk, a later call signs a file with the secret half, and the signature file is read
 * back as text. The key object holds paths and no key material, so the directory it was given has
 * to outlast it. A failed key generation or signing throws.
 */
#include "tests/support/updater_fixtures.hpp"

#include <sodium.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace varnex_test {

TempDir::TempDir() {
    // mkdtemp replaces the six X characters in place, so the pattern has to be a writable string
    // of its own.
    std::string pattern = (std::filesystem::temp_directory_path() / "varnex-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor, which
    // would end the process.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
    auto text = read_text(path);
    return {text.begin(), text.end()};
}

void write_text(const std::filesystem::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string base64(std::string_view bytes) {
    if (sodium_init() < 0) throw std::runtime_error("sodium_init failed");
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    // The encoded length counts the terminating NUL, so the string is cut there: 3 input bytes
    // give a 5-byte buffer and 4 characters.
    out.resize(out.find('\0'));
    return out;
}

int run_command(const std::string& command_line) {
    int status = std::system(command_line.c_str());
    // A command killed by a signal has no exit code and yields -1, which callers comparing with
    // zero treat as a failure.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {
std::string shell_quote(const std::filesystem::path& path) {
    return "'" + path.string() + "'";
}
}  // namespace

MinisignKey::MinisignKey(const std::filesystem::path& dir, std::string_view name)
    : public_path_(dir / (std::string(name) + ".pub")), secret_path_(dir / (std::string(name) + ".key")) {
    // -W leaves the secret key without a password, so sign() can run without a prompt; -f replaces
    // an existing pair of the same name.
    auto command = "minisign -G -W -f -p " + shell_quote(public_path_) + " -s " + shell_quote(secret_path_) +
                   " >/dev/null";
    if (run_command(command) != 0) throw std::runtime_error("minisign -G failed (is minisign installed?)");
}

std::string MinisignKey::sign(const std::filesystem::path& file, bool legacy,
                              std::string_view trusted_comment) const {
    // The two forms get different file names, so signing one file both ways leaves both signatures
    // on disk.
    auto signature = file.string() + (legacy ? ".legacy.minisig" : ".minisig");
    auto command = "minisign -S " + std::string(legacy ? "-l " : "") + "-s " + shell_quote(secret_path_) +
                   " -m " + shell_quote(file) + " -x " + shell_quote(signature) + " -t '" +
                   std::string(trusted_comment) + "' >/dev/null";
    if (run_command(command) != 0) throw std::runtime_error("minisign -S failed");
    return read_text(signature);
}

}  // namespace varnex_test
