#pragma once
// The commands of the Discover page: providers and saved sources, the long source operations
// (add, discover, refresh, remove) and their status, preview and cancellation, candidate
// decisions and name conflicts, a source's web address and local folder, and the descriptions
// that agents write or translate. Every record that can carry a provider's message is answered
// in its public form.
//
// Checks that need no runtime (the provider id, the refresh target, the removal confirmation)
// come before the lease, so they answer the same before the runtime is open.

#include "orvane/desktop/commands.hpp"

namespace orvane::desktop {

void add_discovery_commands(CommandTable& table);

}  // namespace orvane::desktop
