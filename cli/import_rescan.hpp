#pragma once
// After an import (a backup, a cloud restore or resolution, a sync that applied the cloud state)
// every source is saved but not scanned; the answer says under "sourceRescan" which were scanned
// at once and which still need a scan, and why (`bootstrap::rescan_imported_sources`).

#include "output.hpp"

namespace orvane::bootstrap {
class Runtime;
}

namespace orvane::cli {

// The answer unchanged when it is a failure or no source waits for a scan; else with
// "sourceRescan" added to its data.
CommandResult with_imported_sources_scanned(bootstrap::Runtime& runtime, CommandResult answer);

}  // namespace orvane::cli
