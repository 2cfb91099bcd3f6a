#pragma once
// The commands of the settings page and the application's own information: reading and
// changing the settings, the update check, the language the front end shows, the feedback
// link, the product information, the presentation context and consented usage events; and
// `initialize_settings`, the front end's first command, which opens the runtime.

#include "orvane/desktop/commands.hpp"

namespace orvane::desktop {

void add_settings_commands(CommandTable& table);

}  // namespace orvane::desktop
