/*
 * Tells Wayland from X11 by two variables, read through the caller's lookup function.
 */
#include "src/app/session.hpp"

#include <cstring>

namespace varnex_lib::session {

DisplaySession display_session(const std::function<const char*(const char*)>& env) {
    const char* wayland = env("WAYLAND_DISPLAY");
    // An empty value counts as unset, so XDG_SESSION_TYPE still gets its say.
    if (wayland && *wayland) return DisplaySession::Wayland;
    const char* type = env("XDG_SESSION_TYPE");
    if (type && std::strcmp(type, "wayland") == 0) return DisplaySession::Wayland;
    return DisplaySession::X11;
}

std::string_view session_name(DisplaySession session) {
    return session == DisplaySession::Wayland ? "wayland" : "x11";
}

}  // namespace varnex_lib::session
