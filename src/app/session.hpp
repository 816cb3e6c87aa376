#pragma once
// Which kind of desktop session the program runs in. Under Wayland it reaches the screen through
// XWayland, with the limits that brings; the log and the main page say which.
#include <functional>
#include <string_view>

namespace varnex_lib::session {

enum class DisplaySession { X11, Wayland };

// Wayland when WAYLAND_DISPLAY is set and not empty, or XDG_SESSION_TYPE is "wayland".
DisplaySession display_session(const std::function<const char*(const char*)>& env);

// "x11" or "wayland": the answer of the command display_session.
std::string_view session_name(DisplaySession session);

inline constexpr std::string_view kWaylandNote =
    "Wayland session, running through XWayland: global shortcuts reach the program only while one of its "
    "windows has the focus, unless the compositor allows X11 grabs; captures show only X11 windows";

}  // namespace varnex_lib::session
