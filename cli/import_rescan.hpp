#pragma once
// After an import (a backup, a cloud restore or resolution, a sync that applied the cloud state)
// every source of the library is saved but not scanned: "failed", "source_restore_scan_required",
// no candidates. Those whose folder is on this device are scanned at once; the answer says so
// under "sourceRescan": {"scanned": [source ids], "required": [{"sourceId", "name", "locator",
// "reason"}]}, the second list naming each source still to be scanned and why.

#include "orvane/bootstrap/runtime.hpp"
#include "output.hpp"

namespace orvane::cli {

// The answer unchanged when it is a failure or no source waits for a scan; else with
// "sourceRescan" added to its data.
CommandResult with_imported_sources_scanned(bootstrap::Runtime& runtime, CommandResult answer);

}  // namespace orvane::cli
