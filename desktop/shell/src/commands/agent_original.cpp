// Saved agent originals: previewing and restoring one in place of the library skill's managed
// link, and exporting a copy of one to a folder the user chose.
#include "runtime_call.hpp"

namespace orvane::desktop::commands {

void add_agent_original_commands(CommandTable&) {}

}  // namespace orvane::desktop::commands
