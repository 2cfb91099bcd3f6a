#pragma once
// The agents' managed links during an account import: after the import, every agent and library
// skill whose intent the snapshot enables has a link in the agent's skill directory pointing at
// the artifact of the skill's imported content, and no other managed link remains.
//
// The work is one record (`Entries`) kept in the import journal under "entries":
//  - `prepare` plans it from the stored managed entries, the snapshot's enabled intents and the
//    device session, touching nothing;
//  - `apply` creates the directories the links need, stages and publishes every change, and
//    reports the record once the folders are made and the links staged, before any is
//    published (what a crash leaves before that is under names the rollback claims);
//  - `validate_applied` and `write` run inside the import's commit transaction;
//  - `finish`, `rollback` and `pending_cleanup` after the commit, after a failure, and at
//    start-up recovery. Each tolerates work already done, so recovery can run it again.
//
// Agents and users may change their skill directories at any moment: every phase checks the
// homes and roots again before acting, entry identities are compared at planning and after
// applying, and a directory is removed only while it is empty and still the one created.
//
// Stored form (compact JSON, keys in this order):
//   {"targets":[EntryTarget],"directories":[OwnedDirectory],"forgotten_relations":[[agent,key]],
//    "problems":[SnapshotDeviceProblem]}
//   EntryTarget {"skill_key","entry":AgentEntryPlan,"hash","change","before_target"}
//   change {"Keep":identity} | {"Create":EntryCreation} | {"Replace":Replacement} |
//          {"Remove":EntryBackup or null}
// Reading ignores unknown keys; "forgotten_relations" and "before_target" may be absent.
//
// Takes no lock: the import holds the mutation lock; planning takes the connection lock for its
// two queries only, `validate_applied` and `write` run on the commit transaction's connection.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/agent-contracts/entry_plan.hpp"
#include "orvane/base/error.hpp"
#include "agents/entry_steps.hpp"
#include "orvane/persistence/snapshot/apply.hpp"
#include "snapshot/snapshot_error.hpp"
#include "orvane/persistence/state/state_error.hpp"
#include "snapshot/records.hpp"
#include "orvane/persistence/state/managed_storage.hpp"
#include "orvane/sqlite/connection.hpp"
#include "orvane/snapshot-format/model.hpp"
#include "orvane/sync-contracts/import.hpp"
#include "orvane/sync-contracts/port.hpp"

namespace orvane::persistence::snapshot::snapshot_import::entries {

using agents::EntryBackup;
using agents::EntryCreation;
using state::EntryIdentity;
using agents::OwnedDirectory;
using agents::Replacement;

// What the import does to one managed link.
struct EntryChange {
  struct Keep {
    state::EntryIdentity identity;
    friend bool operator==(const Keep&, const Keep&) = default;
  };
  struct Create {
    EntryCreation creation;
    friend bool operator==(const Create&, const Create&) = default;
  };
  struct Replace {
    Replacement replacement;
    friend bool operator==(const Replace&, const Replace&) = default;
  };
  // With a backup when an entry exists and is moved aside; none when nothing is on disk.
  struct Remove {
    std::optional<EntryBackup> backup;
    friend bool operator==(const Remove&, const Remove&) = default;
  };

  std::variant<Keep, Create, Replace, Remove> value;

  friend bool operator==(const EntryChange&, const EntryChange&) = default;
};

struct EntryTarget {
  // The skill's name key.
  std::string skill_key;
  // Where the link is, with the artifact it points to after the import.
  agent_contracts::AgentEntryPlan entry;
  // The content hash behind the link after the import (for a removed link, its stored hash).
  std::string hash;
  EntryChange change;
  // The artifact the link pointed to before; none for links the import adds.
  std::optional<std::filesystem::path> before_target;

  friend bool operator==(const EntryTarget&, const EntryTarget&) = default;
};

struct Entries {
  // In planning order: stored entries by agent id and name key, then requested links.
  std::vector<EntryTarget> targets;
  // Folders the links need, parents first.
  std::vector<OwnedDirectory> directories;
  // (agent id, skill key) application relations without a managed entry that the import drops.
  std::vector<std::pair<std::string, std::string>> forgotten_relations;
  // Objects this device cannot apply (object kind "skill").
  std::vector<sync_contracts::SnapshotDeviceProblem> problems;

  friend bool operator==(const Entries&, const Entries&) = default;
};

// Called with the record once the folders are made and every change is staged (or one of them
// failed), before anything is published; its failure stops `apply`.
using Progress = std::function<base::Result<void, SnapshotApplyError>(const Entries&)>;

// The plan. Failures: "snapshot_import_device_conflict" (a link or root that is not as recorded
// or not safe, two links at one path, a device plan that does not fit), "state_failed" (stored
// rows that do not fit, a skill without content hash), "agent_extension_inactive", "busy".
// With the skills' ids (`skill_ids`, by name key) every link the import makes leads straight to
// the skill's working folder; without them it leads into the store and is carried over after.
base::Result<Entries, SnapshotApplyError> prepare(const state::ManagedStorage& storage, std::string_view mutation_id,
                                                  const snapshot_format::model::AccountSnapshot& target,
                                                  const records::ArtifactHashes& hashes,
                                                  const sync_contracts::SnapshotDeviceSession& device,
                                                  const records::CenterIds* skill_ids = nullptr);

// Every file step that fails is "snapshot_import_device_conflict"; the progress callback's
// failure is returned as it is.
base::Result<void, SnapshotApplyError> apply(Entries& entries, const Progress& progress,
                                             const StepObserver& observer = {},
                                             const base::FileSystem& files = state::real_files());

// The disk is as `apply` left it; else "snapshot_import_device_conflict".
base::Result<void, SnapshotApplyError> validate_applied(const Entries& entries,
                                                        const base::FileSystem& files = state::real_files());

// Replaces the `managed_entries` and `agent_applications` rows of the targets and drops the
// forgotten relations, inside the caller's transaction, after the library records.
std::expected<void, SnapshotError> write(const Entries& entries, sqlite::Connection& connection);

// After the commit: the staging, swapped-out and backup leftovers go. "state_incomplete".
base::Result<void, SnapshotApplyError> finish(const Entries& entries,
                                              const base::FileSystem& files = state::real_files());
// After a failure: every change undone, last first, then the owned directories. "state_incomplete".
base::Result<void, SnapshotApplyError> rollback(const Entries& entries,
                                                const base::FileSystem& files = state::real_files());
// Whether a leftover of `finish` is still on disk; an existence test that fails gives its text.
std::expected<bool, SnapshotError> pending_cleanup(const Entries& entries,
                                                 const base::FileSystem& files = state::real_files());
// The same check in two halves, for a caller that keeps the names and looks again later: the
// names a leftover of `finish` would have, in the order the check looks at them, and the look.
std::vector<std::filesystem::path> cleanup_leftovers(const Entries& entries);
std::expected<bool, SnapshotError> any_present(const std::vector<std::filesystem::path>& leftovers,
                                               const base::FileSystem& files = state::real_files());

std::expected<nlohmann::ordered_json, SnapshotError> to_json(const Entries& entries);
// The same record as compact text, each target's part written on a few threads.
std::expected<std::string, SnapshotError> to_text(const Entries& entries);
std::expected<Entries, SnapshotError> entries_from_json(const nlohmann::ordered_json& value);

}  // namespace orvane::persistence::snapshot::snapshot_import::entries

namespace orvane::persistence::snapshot::snapshot_import::entries::directories {

// Adds every folder from the home down to the root that does not exist yet (the home itself
// when it is missing). Fails with the root check's text or "unsafe Agent root".
std::expected<void, SnapshotError> missing(const std::filesystem::path& home, const std::filesystem::path& root,
                                         std::set<std::filesystem::path>& found,
                                         const base::FileSystem& files = state::real_files());

// Creates the one folder (not its parents) and records its identity; a folder already there is
// "Agent root changed before publication".
std::expected<void, SnapshotError> create(OwnedDirectory& directory,
                                        const base::FileSystem& files = state::real_files());

// Removes the folder only while it is empty and still the one created (or none was recorded:
// the process stopped before it could record it). A folder someone filled or replaced stays,
// and that is success: the rollback goes on without it.
std::expected<void, SnapshotError> rollback(const OwnedDirectory& directory,
                                          const base::FileSystem& files = state::real_files());

}  // namespace orvane::persistence::snapshot::snapshot_import::entries::directories
