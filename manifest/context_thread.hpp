#pragma once
// Builds the application context on a thread of its own with an 8 MiB stack, as start-up needs
// it: the generated construction is one very large function.
#include <expected>
#include <functional>
#include <string>

#include "manifest/context.hpp"

namespace varnex::manifest {

struct [[nodiscard]] ContextThreadError {
    enum class Kind { ThreadNotCreated, Panicked };
    Kind kind;
    std::string message;  // one line, for standard error
};

using ContextBuilder = std::function<AppContext()>;

// Runs `build` on the context thread and waits for it. An exception inside becomes Panicked.
[[nodiscard]] std::expected<AppContext, ContextThreadError> run_context_thread(
    const ContextBuilder& build = [] { return build_app_context(); });

// The start-up form: the context, or the error's one line on standard error and exit code 101.
AppContext context_or_exit(const ContextBuilder& build = [] { return build_app_context(); });

}  // namespace varnex::manifest
