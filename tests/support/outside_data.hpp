#pragma once
// Test data from outside the project (recorded by others, kept beside the repository, never in
// it): the folder VARNEX_TESTDATA_DIR names, else the first "shared/testdata" found walking up
// from the source folder. Tests skip, saying so, when the folder is not there.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>

namespace varnex_test {

inline std::optional<std::filesystem::path> outside_data(std::string_view name) {
    namespace fs = std::filesystem;
    if (const char* chosen = std::getenv("VARNEX_TESTDATA_DIR"); chosen && *chosen) {
        fs::path folder = fs::path(chosen) / name;
        if (fs::is_directory(folder)) return folder;
        return std::nullopt;
    }
    std::error_code error;
    for (fs::path at = fs::weakly_canonical(VARNEX_SOURCE_DIR, error); !at.empty(); at = at.parent_path()) {
        fs::path folder = at / "shared" / "testdata" / name;
        if (fs::is_directory(folder, error)) return folder;
        if (at == at.parent_path()) break;
    }
    return std::nullopt;
}

}  // namespace varnex_test
