/*
 * Builds the text of a Content-Security-Policy header from a map of directives. compose_csp_header
 * works on a copy, extends script-src unless that is frozen or there are no hashes, and then joins
 * the directives. The two helpers treat a source list as words separated by single spaces.
 */
#include "manifest/csp.hpp"

#include <algorithm>

namespace varnex::manifest {
namespace {

// Compares whole sources, so a hash that is merely part of a longer entry does not count as
// present.
bool has_source(std::string_view sources, std::string_view source) {
    std::size_t start = 0;
    while (start < sources.size()) {
        const auto end = std::min(sources.find(' ', start), sources.size());
        if (sources.substr(start, end - start) == source) return true;
        start = end + 1;
    }
    return false;
}

void append_source(std::string& sources, std::string_view source) {
    if (!sources.empty()) sources += ' ';
    sources += source;
}

}  // namespace

std::string insert_csp_directive(CspDirectives& csp, std::string name, std::string sources) {
    // A failed try_emplace does not consume sources, which is why it can still be assigned below.
    auto [it, inserted] = csp.try_emplace(std::move(name), std::move(sources));
    if (inserted) return {};
    std::string old = std::move(it->second);
    it->second = std::move(sources);
    return old;
}

std::string compose_csp_header(const CspDirectives& csp, std::span<const std::string> no_modify,
                               std::span<const std::string> script_hashes) {
    CspDirectives served = csp;
    const std::string script_src = "script-src";
    const bool frozen = std::find(no_modify.begin(), no_modify.end(), script_src) != no_modify.end();
    if (!frozen && !script_hashes.empty()) {
        // Creates the directive if the policy has none. With 'self' data: and one hash 'sha256-A'
        // the result is 'self' data: 'sha256-A'; a hash listed twice is added once.
        auto& sources = served[script_src];
        if (!has_source(sources, "'self'")) sources = sources.empty() ? "'self'" : "'self' " + sources;
        for (const auto& hash : script_hashes)
            if (!has_source(sources, hash)) append_source(sources, hash);
    }
    std::string header;
    for (const auto& [name, sources] : served) {
        if (!header.empty()) header += "; ";
        header += name;
        if (!sources.empty()) header += " " + sources;
    }
    return header;
}

}  // namespace varnex::manifest
