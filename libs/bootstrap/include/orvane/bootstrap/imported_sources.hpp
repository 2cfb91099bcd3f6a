#pragma once
// After an import (a backup, a cloud restore or resolution, a sync that applied the cloud state)
// every source of the library is saved but not scanned: "failed", "source_restore_scan_required",
// no candidates. Those whose folder is on this device are scanned at once; the others are named
// with why, so that both programs can say which sources still need a scan.

#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace orvane::bootstrap {

class Runtime;

// {"scanned": [source ids], "required": [{"sourceId", "name", "locator", "cause", "reason"}]},
// or nothing when no source waits for a scan. `cause` is "folder_missing" (the saved folder is not
// on this device), "scan_needed" (a source that is not a folder of this device: scan it by hand)
// or "scan_failed" (the scan ran and failed); `reason` says it in English, naming the folder.
// `refresh_hint` ends the "scan_needed" reason with how the caller's program starts a scan; "<id>"
// in it stands for the source's id.
std::optional<nlohmann::ordered_json> rescan_imported_sources(Runtime& runtime, std::string_view refresh_hint);

}  // namespace orvane::bootstrap
