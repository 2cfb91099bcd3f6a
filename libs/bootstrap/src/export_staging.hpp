#pragma once
// The staging folders of backup exports, as the runtime keeps track of them: each export records
// its staging folder in the data directory while it runs, and recovery takes away those that a
// killed export left.

#include <filesystem>
#include <string>
#include <vector>

namespace orvane::persistence::state {
class ManagedStorage;
}  // namespace orvane::persistence::state

namespace orvane::bootstrap {

// Where the backup exports of this data directory record their staging folders.
std::filesystem::path export_staging_records(const persistence::state::ManagedStorage& storage);

// Removes the staging folders of exports that are no longer running; a text (path and reason)
// for each one left in place.
std::vector<std::string> remove_abandoned_exports(const persistence::state::ManagedStorage& storage);

}  // namespace orvane::bootstrap
