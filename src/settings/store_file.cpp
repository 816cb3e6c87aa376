#include "src/settings/store_file.hpp"

#include <sys/stat.h>

#include <fmt/format.h>
#include <cerrno>
#include <cstring>

#include "src/common/log.hpp"
#include "src/common/text.hpp"

namespace varnex_lib::settings {
namespace {

// Store texts come from parsed JSON and are valid UTF-8; the shared writer escapes them as the
// JSON dump does.
void append_escaped(std::string& out, std::string_view text) {
    append_quoted(out, text, Quoting::Json);
}

void append_indent(std::string& out, int level) {
    out.append(static_cast<std::size_t>(level) * 2, ' ');
}

void append_value(std::string& out, const nlohmann::json& value, int level) {
    using T = nlohmann::json::value_t;
    switch (value.type()) {
        case T::object: {
            if (value.empty()) {
                out += "{}";
                return;
            }
            out += '{';
            bool first = true;
            // nlohmann's object is a std::map: iteration is already in byte order of the keys.
            for (const auto& [key, member] : value.items()) {
                out += first ? "\n" : ",\n";
                first = false;
                append_indent(out, level + 1);
                append_escaped(out, key);
                out += ": ";
                append_value(out, member, level + 1);
            }
            out += '\n';
            append_indent(out, level);
            out += '}';
            return;
        }
        case T::array: {
            if (value.empty()) {
                out += "[]";
                return;
            }
            out += '[';
            bool first = true;
            for (const auto& element : value) {
                out += first ? "\n" : ",\n";
                first = false;
                append_indent(out, level + 1);
                append_value(out, element, level + 1);
            }
            out += '\n';
            append_indent(out, level);
            out += ']';
            return;
        }
        case T::string:
            append_escaped(out, value.get_ref<const std::string&>());
            return;
        // Integers, shortest round-trip floats, the three words.
        default:
            out += value.dump();
            return;
    }
}

bool is_plain_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    // A NUL would cut the name short at the system call and test another file than the one named.
    return name.find_first_of(std::string_view("/:\\\0", 4)) == std::string_view::npos;
}

}  // namespace

std::expected<std::string, std::string> serialize_store(const shell::store::Entries& contents) {
    if (contents.empty()) {
        VLOG_ERROR("store_file",
                   "refusing to write an empty store: its file was missing or unreadable when opened (#27)");
        return std::unexpected(std::string(EMPTY_STORE_ERROR));
    }
    std::string out = "{";
    bool first = true;
    for (const auto& [key, value] : contents) {
        out += first ? "\n" : ",\n";
        first = false;
        out += "  ";
        append_escaped(out, key);
        out += ": ";
        append_value(out, value, 1);
    }
    out += "\n}";
    return out;
}

std::expected<std::optional<std::string>, std::string> existing_store_file(std::string_view name,
                                                                           const ResolveStorePath& resolve) {
    if (!is_plain_name(name)) {
        return std::unexpected(fmt::format("kein einfacher Dateiname: {}", quoted(name, Quoting::Debug)));
    }
    auto path = resolve(name);
    if (!path) return std::unexpected(path.error());

    struct stat attributes {};
    if (::stat(path->c_str(), &attributes) == 0) return lossy_utf8(path->native());
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) return std::nullopt;
    // Something may be there that we may not look at: answering "absent" would let the page
    // write its defaults over it.
    if (error == EACCES) return lossy_utf8(path->native());
    return std::unexpected(std::string(std::strerror(error)));
}

std::string lossy_utf8(std::string_view bytes) {
    return utf8_lossy(bytes);
}

}  // namespace varnex_lib::settings
