#pragma once
// Helpers of the updater tests: a scratch folder and minisign key pairs made by the real `minisign`
// tool, so the verifier is checked against signatures it did not write itself.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace varnex_test {

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

std::string read_text(const std::filesystem::path& path);
std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path);
void write_text(const std::filesystem::path& path, std::string_view text);
std::string base64(std::string_view bytes);

// Runs a shell command line; its exit status.
int run_command(const std::string& command_line);

class MinisignKey {
  public:
    // A fresh, unencrypted key pair inside `dir`, named `name`.
    MinisignKey(const std::filesystem::path& dir, std::string_view name);
    std::string public_file() const { return read_text(public_path_); }
    std::string public_base64() const { return base64(public_file()); }
    // The .minisig text of `file`: prehashed by default, the legacy form on request.
    std::string sign(const std::filesystem::path& file, bool legacy = false,
                     std::string_view trusted_comment = "timestamp:1 file:update") const;

  private:
    std::filesystem::path public_path_;
    std::filesystem::path secret_path_;
};

}  // namespace varnex_test
