#pragma once
// The journal row of one account import (kind "import_account_snapshot"): what the import
// places (every distinct content of the target as an artifact, the agents' links, the native
// subagent files) and how far it got, so that recovery can finish a committed import or undo a
// prepared one after a crash.
//
// Stored form: compact JSON in the row's payload, keys in this order:
//   {"target_digest", "artifacts":[{"key","descriptor":StagedArtifact,"existed"}],
//    "hashes":{skill key: content hash}, "entries": entries record, "native": record or null,
//    "git_executable": path or null, "versions": [{"previous_ref","version"}] or null,
//    "skill_ids":{skill key: id}}
// Reading ignores unknown keys; "target_digest", "artifacts" and "hashes" are required, a
// missing "entries" reads as empty and a missing or null "native", "git_executable" or
// "versions" as none, a missing "skill_ids" as empty (its links lead into the store).
//
// The target's skills get their ids when the import is planned (a skill the library has keeps
// its own), so that each link is made once, straight to the skill's working folder, seeded
// from the artifact before the links; the commit writes the skills under these ids.
//
// Versions are recorded once the import committed, as taking a skill in records them: each
// imported skill without a version of its content gets a "baseline" commit in `versions.git`. The
// commits are written beside the publish, from the target's own files (the skills' ids are chosen
// when the import is planned), and named by nothing until the import committed; the prepared
// commits are stored in the committed row before any row or ref is written, so recovery of a
// committed row finishes them; without a git executable no version is recorded.
//
// Artifact staging names are the mutation id, "-" and the index of the skill (over all target
// skills in key order) that first used the content. Every step of `finish` and `rollback`
// tolerates work already done. Nothing here takes the mutation lock: the import (or recovery)
// holds it; row statements take the connection lock for one unit of work each.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/base/thread_start.hpp"
#include "orvane/catalog/model.hpp"
#include "snapshot/snapshot_error.hpp"
#include "orvane/persistence/state/staged_artifact.hpp"
#include "orvane/persistence/state/state_error.hpp"
#include "snapshot/entries.hpp"
#include "snapshot/native.hpp"
#include "snapshot/records.hpp"
#include "orvane/persistence/snapshot/snapshot_capture.hpp"
#include "orvane/sync-contracts/import.hpp"

namespace orvane::persistence::snapshot::snapshot_import::journal {

struct Artifact {
  // The first target skill (in key order) with this content.
  std::string key;
  state::StagedArtifact descriptor;
  // The final directory existed already when the journal was prepared: a rollback keeps it.
  bool existed = false;

  friend bool operator==(const Artifact&, const Artifact&) = default;
};

// One version an import records: the skill's ref before it and the prepared commit.
struct ImportVersion {
  std::optional<std::string> previous_ref;
  catalog::model::PreparedIngestVersion version;

  friend bool operator==(const ImportVersion&, const ImportVersion&) = default;
};

// The versions of an import prepared beside its publish: the skills they were prepared for (id
// and content hash, in the journal's key order) and the versions, or the failure to prepare them.
struct VersionsAhead {
  std::vector<std::pair<std::string, std::string>> skills;
  base::Result<std::vector<ImportVersion>, SnapshotApplyError> prepared;
};

struct Journal {
  std::string target_digest;
  std::vector<Artifact> artifacts;
  records::ArtifactHashes hashes;
  entries::Entries entries;
  std::optional<native::NativeImport> native;
  std::optional<std::filesystem::path> git;
  // None until the versions are prepared, after the commit.
  std::optional<std::vector<ImportVersion>> versions;
  // The id of every target skill, by name key.
  records::CenterIds skill_ids;

  // Plans the whole import; writes nothing. "snapshot_invalid" for a target that does not
  // validate or encode; the entries' and native planning's failures as they are.
  static base::Result<Journal, SnapshotApplyError> prepare(const state::ManagedStorage& storage,
                                                           std::string_view mutation_id,
                                                           const sync_contracts::SnapshotImportPlan& plan,
                                                           const snapshot_capture::CapturedSnapshot& captured,
                                                           const sync_contracts::SnapshotDeviceSession& device);

  // Stages and commits every artifact, then applies the links and the native files, storing
  // the journal in the row after every reported step.
  base::Result<void, SnapshotApplyError> publish(const state::ManagedStorage& storage, std::string_view mutation_id,
                                                 const sync_contracts::SnapshotImportPlan& plan,
                                                 const StepObserver& observer = {});

  // Inside the commit transaction: the native part's installation rows.
  std::expected<void, SnapshotError> write_native(sqlite::Connection& connection) const;
  // The native files are as published; else "snapshot_import_device_conflict".
  base::Result<void, SnapshotApplyError> validate_native_files(const base::FileSystem& files) const;

  // Before the publish: the versions of the skills `record_versions` will record, prepared from
  // the target's files where it names them on a thread of their own (git runs while the
  // artifacts are written, and reads none of them). None without a git executable, or for a
  // target with a file above what an import stream takes in (those are read from the store).
  std::unique_ptr<base::Beside<VersionsAhead>> versions_ahead(
      const state::ManagedStorage& storage, const snapshot_format::model::AccountSnapshot& target) const;

  // After the commit, before `finish`: prepares the versions (storing them in the committed
  // row), inserts their rows and moves the refs; every step tolerates work already done.
  // With `written`, the snapshot this import staged its artifacts from (the commit has just
  // read every skill's content and matched it to its hash), the contents are neither measured
  // nor read again: the versions take the snapshot's bytes. With `ahead`, those prepared
  // beside the publish are taken when they were made for the skills the commit wrote (their
  // failure is then the versions' failure). "state_incomplete".
  base::Result<void, SnapshotApplyError> record_versions(
      const state::ManagedStorage& storage, std::string_view mutation_id,
      const snapshot_format::model::AccountSnapshot* written = nullptr, VersionsAhead* ahead = nullptr);
  // After the commit: leftovers go, final directories stay. "state_incomplete".
  base::Result<void, SnapshotApplyError> finish(const state::ManagedStorage& storage) const;
  // After a failure: native files, links, then artifacts (last first) undone; an artifact
  // made by this import goes unless a record refers to it. "state_incomplete".
  base::Result<void, SnapshotApplyError> rollback(const state::ManagedStorage& storage) const;

  // The entries' device problems, then the native part's.
  std::vector<sync_contracts::SnapshotDeviceProblem> problems() const;

  friend bool operator==(const Journal&, const Journal&) = default;
};

std::expected<std::string, SnapshotError> serialize(const Journal& journal);
std::expected<Journal, SnapshotError> read(std::string_view payload);

// Inserts the row as "prepared".
base::Result<void, SnapshotApplyError> save(const state::ManagedStorage& storage, std::string_view mutation_id,
                                            const Journal& journal);
// Rewrites the payload of the row while it is "prepared"; any other count of changed rows is
// "state_incomplete".
base::Result<void, SnapshotApplyError> update(const state::ManagedStorage& storage, std::string_view mutation_id,
                                              const Journal& journal);
// "UPDATE mutations SET state=?1 WHERE id=?2 AND kind=?3" for "completed" or "rolled_back".
base::Result<void, SnapshotApplyError> set_state(const state::ManagedStorage& storage, std::string_view mutation_id,
                                                 state::JournalState state);

}  // namespace orvane::persistence::snapshot::snapshot_import::journal

namespace orvane::persistence::snapshot::snapshot_import {

inline constexpr std::string_view recovery_required_text = "account import recovery required";
inline constexpr std::string_view invalid_journal_text = "invalid account import journal";

// For a completed row: whether some leftover is still on disk. "invalid account import journal"
// for a payload that does not read, or the text of an existence test that failed.
std::expected<bool, SnapshotError> pending_cleanup(const state::ManagedStorage& storage, std::string_view payload);

}  // namespace orvane::persistence::snapshot::snapshot_import
