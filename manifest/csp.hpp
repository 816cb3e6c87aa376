#pragma once
// The Content-Security-Policy header served with every HTML page.
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace varnex::manifest {

using CspDirectives = std::unordered_map<std::string, std::string>;

// Inserts or replaces one directive; returns the sources it replaced, "" when it was new.
std::string insert_csp_directive(CspDirectives& csp, std::string name, std::string sources);

// Completes the configured policy for one HTML page: "script-src" gets "'self'" (unless present)
// and the script hashes in the order given (the asset table's sorted order); every directive on
// the no-modify list is served exactly as configured. Directives are joined with "; " in the map's
// order, which nothing may depend on.
std::string compose_csp_header(const CspDirectives& csp, std::span<const std::string> no_modify,
                               std::span<const std::string> script_hashes);

}  // namespace varnex::manifest
