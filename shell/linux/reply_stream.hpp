// The stream that carries a scheme reply's body to WebKit.
#pragma once

#include <gio/gio.h>

namespace shell::detail {

/** A stream over `bytes` (taken over) for a scheme reply; see reply_stream.cpp for why. */
GInputStream* reply_stream_new(GBytes* bytes);

}  // namespace shell::detail
