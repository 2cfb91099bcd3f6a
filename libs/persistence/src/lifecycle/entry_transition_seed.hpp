#pragma once
// The first step of preparing a content change of a library skill: one transition per managed
// entry of the skill, telling whether the entry is still under the library's control (so that
// the change may move it to the new artifact) or was taken over by something else.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "agents/entry_steps.hpp"
#include "orvane/persistence/lifecycle/lifecycle_error.hpp"

namespace orvane::persistence::lifecycle {

// What the seed reads of one `managed_entries` row.
struct ManagedEntryRow {
  std::string agent_id;
  std::filesystem::path entry_path;
  std::filesystem::path expected_target_path;
  std::optional<std::string> entry_identity_json;
};

// One managed entry moved by a content change.
struct EntryTransition {
  std::string agent_id;
  std::filesystem::path entry_path;
  std::filesystem::path old_target;
  std::filesystem::path new_target;
  // The entry was verified as the library's own link (or an identical folder).
  bool controlled = false;
  std::optional<agents::Replacement> replacement;

  friend bool operator==(const EntryTransition&, const EntryTransition&) = default;
};

// One transition per row, in the rows' order. `controlled` holds only when the row expects the
// old artifact, the entry links to it (or is a folder with the same content), and the entry
// still has its recorded identity (a row without one passes). A check that fails because the
// entry is gone or unlike the library's makes the entry uncontrolled; one that the disk fails
// fails the seed with the system's text, since a link left behind for it would silently keep
// the old content while the rows name the new.
std::expected<std::vector<EntryTransition>, LifecycleError> seed_entry_transitions(const std::filesystem::path& old_artifact,
                                                    const std::filesystem::path& new_artifact,
                                                    const std::vector<ManagedEntryRow>& rows,
                                                    const base::FileSystem& files = state::real_files());

}  // namespace orvane::persistence::lifecycle
