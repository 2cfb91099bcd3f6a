#pragma once
// The content-addressed store of library skill content, rooted at the data directory's
// `content` folder:
//
//   sha256/<hash>                     a published artifact (the skill's folders and files)
//   .staging/<operation id>           an artifact being staged
//   .removals/<operation id>          a published artifact moved aside by an unfinished removal
//   .file-modes/<hash>/modes.json     the logical modes of a published artifact
//   .file-modes/.staging/<op>/modes.json  the logical modes of a staged artifact
//
// A published artifact is read-only (files without write permission, folders 0555): agents
// link to the skills' working folders, never here. Deleting or moving one opens it up first.
// Folder names use the lowercase form of the hash: a hash given with upper-case digits names
// the same artifact. Every step is a separate call that the same call, or its undoing call,
// can repeat after a crash with the same `StagedArtifact` (callers keep it in their journals);
// only `stage` is not repeatable while its staging directory exists. A step whose paths are
// not exactly the store's own for its operation id and hash is refused before anything is
// touched. Staging flushes every file of the artifact and every folder of it (its own files
// only, never the whole file system); a commit flushes the folders it renamed into (`sha256`,
// `.file-modes`), so a published artifact survives a power cut.
//
// The store keeps nothing but its root and its file system and takes no lock; callers serialise work on the same
// artifact under the mutation lock. Failures are the `Artifact` case of `LibraryError`
// (texts below) or its `Io` case (the system error of the failed file operation).

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "orvane/base/error.hpp"
#include "orvane/base/file_system.hpp"
#include "orvane/content-contracts/content_bundle.hpp"
#include "orvane/content-contracts/file_content_bundle.hpp"
#include "orvane/content-contracts/library_error.hpp"
#include "orvane/persistence/state/content_health.hpp"
#include "orvane/persistence/state/staged_artifact.hpp"

namespace orvane::persistence::state {

struct LogicalModes;

using content_contracts::LibraryError;

class FileArtifactStore {
public:
  explicit FileArtifactStore(std::filesystem::path root,
                             std::shared_ptr<const base::FileSystem> file_system = base::real_file_system())
      : root_(std::move(root)), file_system_(std::move(file_system)) {}

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path final_path(std::string_view artifact_hash) const;
  std::filesystem::path staging_path(std::string_view operation_id) const;
  std::filesystem::path removal_path(std::string_view operation_id) const;
  std::filesystem::path published_modes_path(std::string_view artifact_hash) const;
  std::filesystem::path staged_modes_path(std::string_view operation_id) const;

  // Writes the bundle under `.staging/<operation id>` with its modes record; on failure both
  // are deleted again. Fails (Io) when that staging directory exists already.
  base::Result<StagedArtifact, LibraryError> stage(std::string_view operation_id,
                                                   const content_contracts::ContentBundle& bundle) const;
  // The same for content named by files: each file is copied from below the bundle's root
  // (FICLONE, else copy_file_range, else one buffer), never held in memory, after checking that
  // it is still in the state its digest was taken in, before and after the copy ("center
  // content changed during observation" otherwise). Links are refused on the way.
  base::Result<StagedArtifact, LibraryError> stage(std::string_view operation_id,
                                                   const content_contracts::FileContentBundle& bundle) const;
  // Publishes the modes record, then renames the staging directory into `sha256`. When the
  // same content is published already, the two modes records must agree and the staging
  // directory is deleted. A published artifact whose files no longer hash to its name (edited
  // in place, or holding a link) is set aside and deleted first, so the staged bytes take its
  // place; a modes record left without its artifact gives way to the staged one.
  base::Result<void, LibraryError> commit(const StagedArtifact& step) const;

  // A batch of ingests: each staged and committed without a flush of its own. The caller flushes
  // the stagings once after the last staging and before the first commit, and the folders the
  // commits renamed into once before the database names any of them.
  base::Result<StagedArtifact, LibraryError> stage_unflushed(std::string_view operation_id,
                                                             const content_contracts::ContentBundle& bundle) const;
  base::Result<StagedArtifact, LibraryError> stage_unflushed(std::string_view operation_id,
                                                             const content_contracts::FileContentBundle& bundle) const;
  // The same, each file owner-only when `owner_only_files` names its path (a copy's own modes,
  // such as a backup's, say nothing of the skill's).
  base::Result<StagedArtifact, LibraryError> stage_unflushed(std::string_view operation_id,
                                                             const content_contracts::FileContentBundle& bundle,
                                                             const std::set<std::string>& owner_only_files) const;
  base::Result<void, LibraryError> commit_unflushed(const StagedArtifact& step) const;
  // Every staging present (files, then folders) and its staged modes record.
  base::Result<void, LibraryError> flush_stagings() const;
  // The same for the stagings named, from what the batch wrote into each (its files' paths and
  // its folders, relative to it): none of them is walked again.
  struct WrittenStaging {
    std::string_view operation_id;
    std::vector<std::string> directories;
    std::vector<std::string_view> files;
  };
  base::Result<void, LibraryError> flush_stagings(const std::vector<WrittenStaging>& written) const;
  // The `sha256` and `.file-modes` folders.
  base::Result<void, LibraryError> flush_published() const;
  base::Result<void, LibraryError> rollback(const StagedArtifact& step) const;
  // Takes a committed step back to nothing: the artifact and both modes folders go.
  base::Result<void, LibraryError> cleanup_committed(const StagedArtifact& step) const;
  base::Result<void, LibraryError> remove(std::string_view artifact_hash) const;

  // Published artifacts are read-only: files 0444 (0555 executable; 0400/0500 when private),
  // folders 0555. `seal` makes an artifact published before that so; `open_for_move` gives its
  // own folder back the owner's write permission, which moving it to another folder needs.
  base::Result<void, LibraryError> seal(std::string_view artifact_hash) const;
  base::Result<void, LibraryError> open_for_move(std::string_view artifact_hash) const;

  base::Result<StagedArtifact, LibraryError> plan_removal(std::string_view operation_id,
                                                          std::string_view artifact_hash) const;
  base::Result<void, LibraryError> stage_removal(const StagedArtifact& step) const;
  base::Result<void, LibraryError> finish_removal(const StagedArtifact& step) const;
  base::Result<void, LibraryError> restore_removal(const StagedArtifact& step) const;

  // The published artifact as a bundle (executable flags from the files' permission bits), or
  // none when it does not exist. Failures are plain texts: "artifact operation failed: invalid
  // artifact hash" or "cannot read center content: ...".
  base::Result<std::optional<content_contracts::ContentBundle>, content_health::ReadFailure> read_bundle(
      std::string_view artifact_hash, std::string_view skill_name, std::string_view origin) const;
  // The published artifact read in one pass where it is sealed (`content_health::read_sealed_bundle`;
  // its hash is still the caller's to check): none when it does not exist, is not sealed or cannot
  // be read in one pass.
  std::optional<content_contracts::ContentBundle> read_sealed_bundle(std::string_view artifact_hash,
                                                                     std::string_view skill_name,
                                                                     std::string_view origin) const;
  // The same with its files named instead of held (`content_health::observe_bundle`).
  base::Result<std::optional<content_contracts::FileContentBundle>, content_health::ReadFailure> observe_bundle(
      std::string_view artifact_hash, std::string_view skill_name, std::string_view origin) const;

  // The state of an ingest step: Committed when the final directory is a directory, else
  // Staged when the staging directory is one, else Missing.
  base::Result<ArtifactState, LibraryError> state(const StagedArtifact& step) const;

  // The modes record of one folder, none when the folder does not exist. A record the system
  // fails to read is an Io failure; one that is missing, not a plain file or not valid is an
  // Artifact failure with the reader's text.
  base::Result<std::optional<LogicalModes>, LibraryError> read_modes(const std::filesystem::path& folder) const;

private:
  base::Result<void, LibraryError> validate_artifact(const StagedArtifact& step) const;
  base::Result<void, LibraryError> validate_removal(const StagedArtifact& step) const;
  base::Result<void, LibraryError> rollback_modes(const StagedArtifact& step) const;
  base::Result<void, LibraryError> remove_modes(std::string_view artifact_hash) const;
  base::Result<void, LibraryError> set_aside_damaged(const StagedArtifact& step) const;
  base::Result<StagedArtifact, LibraryError> stage_bundle(std::string_view operation_id,
                                                          const content_contracts::ContentBundle& bundle,
                                                          bool flush) const;
  base::Result<StagedArtifact, LibraryError> stage_named(std::string_view operation_id,
                                                         const content_contracts::FileContentBundle& bundle, bool flush,
                                                         const std::set<std::string>* owner_only_files = nullptr) const;
  base::Result<void, LibraryError> commit_step(const StagedArtifact& step, bool flush) const;

  std::filesystem::path root_;
  std::shared_ptr<const base::FileSystem> file_system_;
};

// Accepted hash forms: "v2-" and 64 hex digits, or 64 hex digits alone (either letter case;
// the prefix is case-sensitive). Operation ids are `base::is_identifier_name`.
bool is_artifact_hash(std::string_view hash);

}  // namespace orvane::persistence::state
