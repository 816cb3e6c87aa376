#pragma once
// TEMPORARY: the settings module's header takes this file's place; until then start-up registers
// the managed state under its type name.
namespace varnex_lib::shortcuts {

class ShortcutFailures {};

}  // namespace varnex_lib::shortcuts
