// A store file (settings.json) as the store facility reads it, and the program's writer of it:
// whatever loads must write out into bytes that load back as the same store.
#include <cstdint>

#include "shell/facilities/store.hpp"
#include "src/settings/store_file.hpp"
#include "tests/fuzz/fuzz_support.hpp"

namespace {

using shell::store::Entries;
using shell::store::Stores;

// A fresh facility's view of the file: the store reads "<data dir>/<name>", here the input file.
std::optional<Entries> load(const fuzz::InputFile& file) {
    const std::string& path = file.path();
    const auto slash = path.rfind('/');
    Stores stores(
        [dir = path.substr(0, slash)]() -> std::expected<std::filesystem::path, std::string> { return dir; },
        {}, {});
    auto rid = stores.load(path.substr(slash + 1), {});
    FUZZ_CHECK(rid.has_value());
    auto entries = stores.entries(*rid);
    FUZZ_CHECK(entries.has_value());
    return *entries;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_log();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz::InputFile file;
    file.write(fuzz::text(data, size));
    const auto entries = load(file);
    if (!entries || entries->empty()) return 0;

    const auto bytes = varnex_lib::settings::serialize_store(*entries);
    FUZZ_CHECK(bytes.has_value());
    file.write(*bytes);
    FUZZ_CHECK(load(file) == entries);

    const auto plain = shell::store::default_writer(*entries);
    FUZZ_CHECK(plain.has_value());
    file.write(*plain);
    FUZZ_CHECK(load(file) == entries);
    return 0;
}
