#pragma once
// The catalog port: how the library feature, the subagents feature and the runtime read and
// change the library (the center) and what hangs off a library skill: its artifact, versions,
// source check, agent originals, agent conflicts and removal. Persistence implements it once,
// over the managed storage; features hold it as a shared handle and reach the library in no
// other way.
//
// Failures. Reads fail with a `CatalogError`, a failure text: a bare snake_case code
// ("skill_not_found"), a code, ": " and a message, or a storage fault's display text; callers
// classify it by its leading code, and a text without a known code counts as "state_failed".
// Changes fail with a `CatalogMutationFailure`: a failure text, or the center mutation policy's
// refusal.
//
// Absence is a result: the look-ups answer nothing for a missing thing. Orders are stable:
// skills by name key, name, id; versions and originals newest first; conflicts by source name,
// relative path, item id. Every change re-validates against the current state inside its own
// journaled mutation and fails with a stale code when the previewed facts changed; a change
// under a request id that already completed is answered from the journal.
//
// Locking: the operations named `*_locked` expect the caller to hold the managed state's
// mutation lock and never take it; the others take it themselves when they change anything.
// The port never retries ("busy" goes back to the caller). Implementations are shared between
// threads.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/error.hpp"
#include "orvane/catalog/agent_original.hpp"
#include "orvane/catalog/catalog_error.hpp"
#include "orvane/catalog/model.hpp"
#include "orvane/catalog/port_records.hpp"
#include "orvane/catalog/source_check.hpp"
#include "orvane/content-contracts/content_bundle.hpp"
#include "orvane/content-contracts/file_content_bundle.hpp"
#include "orvane/content-contracts/library_capability.hpp"
#include "orvane/content-contracts/library_reader.hpp"

namespace orvane::catalog::port {

using agent_original::AgentOriginalContent;
using agent_original::AgentOriginalRestoreRequest;
using content_contracts::ContentBundle;
using content_contracts::FileContentBundle;
using model::SkillMetadata;
using source_check::SourceCheckCommitError;

// What a provided operation that is not built yet answers; it changes nothing.
inline constexpr std::string_view operation_unavailable = "state_failed: this library operation is not available yet";

// What removing a library skill would touch, for callers (discovery) that see nothing else of
// the catalog.
class ContentRemovalReader {
public:
  virtual ~ContentRemovalReader() = default;
  virtual base::Result<ContentRemovalImpact, CatalogError> removal_impact(std::string_view center_id) const = 0;
};

// The library reads (skills, their metadata and folders, storage issues) come from
// `content_contracts::LibraryReader`, the part of the port that the subagents feature holds.
class CatalogPort : public ContentRemovalReader, public content_contracts::LibraryReader {
public:
  // --- agent originals ------------------------------------------------------------------------
  // The operation id when a restore or export completed under that request id; nothing for an
  // unknown id; "application_request_conflict" (another kind or fingerprint),
  // "application_request_rolled_back", "application_recovery_required".
  virtual base::Result<std::optional<std::string>, CatalogError> agent_original_restore_request(
      std::string_view request_id, std::string_view fingerprint) const = 0;
  // Newest first (creation time, then id, both descending).
  virtual base::Result<std::vector<AgentOriginalContent>, CatalogError> agent_original_contents(
      std::string_view center_id) const = 0;
  // The operation id (the request id).
  virtual base::Result<std::string, CatalogMutationFailure> export_agent_original(
      const AgentOriginalExportRequest& request) const = 0;
  virtual base::Result<std::string, CatalogMutationFailure> restore_agent_original(
      const AgentOriginalRestoreRequest& request) const = 0;

  // --- library skills -----------------------------------------------------------------------
  // The center mutation policy's verdict; takes no lock.
  virtual base::Result<void, CatalogMutationFailure> validate_center_mutation_locked(
      std::string_view center_id) const = 0;
  // Pending, present candidates of present sources with the skill's name key and other (or
  // unknown) content.
  virtual base::Result<std::vector<ContentConflict>, CatalogError> skill_conflicts(
      const CenterSnapshot& skill) const = 0;

  // --- artifacts and agents' directories ----------------------------------------------------
  // The artifact's directory; does not look at the disk.
  virtual std::filesystem::path artifact_path(std::string_view artifact_hash) const = 0;
  // The content hash of the artifact's files now; none when the directory is gone.
  virtual base::Result<std::optional<std::string>, CatalogError> artifact_content_hash(
      std::string_view artifact_hash) const = 0;
  // The skill's content as the agents see it: its editable copy when it has one, else the
  // artifact. Its hash differs from the skill's artifact hash when the copy was edited.
  virtual base::Result<std::optional<std::string>, CatalogError> skill_content_hash(
      const CenterSnapshot& skill) const = 0;
  virtual base::Result<std::optional<ContentBundle>, CatalogError> artifact_content_bundle(
      const CenterSnapshot& skill) const = 0;
  // The same content with its files named instead of held: the same hash and failures in bounded
  // memory whatever the files' sizes, for publishing it with the forms below that take it.
  virtual base::Result<std::optional<FileContentBundle>, CatalogError> skill_content_files(
      const CenterSnapshot& skill) const = 0;
  // A directory in an agent's skill root as a valid bundle with origin "unmanaged-agent-entry";
  // none when it is missing.
  virtual base::Result<std::optional<ContentBundle>, CatalogError> skill_directory_bundle(
      const std::filesystem::path& directory, std::string_view name) const = 0;
  // The same with its files named instead of held: the same hash and failures in bounded memory.
  virtual base::Result<std::optional<FileContentBundle>, CatalogError> skill_directory_files(
      const std::filesystem::path& directory, std::string_view name) const = 0;
  // The directory's identity (device and inode) as JSON text.
  virtual base::Result<std::string, CatalogError> skill_directory_identity(
      const std::filesystem::path& directory) const = 0;

  // --- agent conflicts ----------------------------------------------------------------------
  virtual base::Result<std::optional<std::string>, CatalogError> agent_conflict_candidate_id(
      const AgentEntryPlan& entry) const = 0;
  virtual base::Result<std::optional<std::string>, CatalogError> agent_conflict_candidate_revision(
      std::string_view item_id, const AgentEntryPlan& entry) const = 0;
  virtual base::Result<std::string, CatalogMutationFailure> commit_agent_conflict(
      const AgentConflictMutationRequest& request) const = 0;
  virtual base::Result<std::optional<std::string>, CatalogError> agent_conflict_request(
      std::string_view request_id, std::string_view fingerprint) const = 0;

  // Rebuilds the artifact of the skill's current content from the version repository when it
  // is gone (nothing when it is there); takes the mutation lock only then. Git is asked for
  // only then too (most calls find the content there and run no git); with none, nothing is
  // rebuilt. Fails with "version_artifact_missing: ..." naming the skill and the hash when no
  // version holds it.
  virtual base::Result<void, CatalogMutationFailure> restore_missing_content(
      const CenterSnapshot& skill, const std::function<std::optional<std::filesystem::path>()>& git) const = 0;
  // Takes the mutation lock; "artifact_still_referenced" while anything names the hash.
  virtual base::Result<void, CatalogError> remove_unreferenced_artifact(std::string_view artifact_hash) const = 0;

  // --- sources --------------------------------------------------------------------------------
  virtual base::Result<std::optional<StoredContentOrigin>, CatalogError> skill_origin(
      std::string_view center_id) const = 0;
  virtual base::Result<std::optional<ContentSourceSnapshot>, CatalogError> source_check(
      std::string_view center_id) const = 0;
  // Replaces the stored check the caller expects with the new one, under the mutation lock.
  virtual std::expected<void, SourceCheckCommitError> save_source_check(
      std::string_view center_id, const std::optional<ContentSourceSnapshot>& expected,
      const ContentSourceSnapshot& check) const = 0;

  // --- content changes ----------------------------------------------------------------------
  // Takes the mutation lock, then as the locked form (journal kind "sync_skill").
  virtual base::Result<OperationResult<CenterSnapshot>, CatalogMutationFailure> publish_skill_bundle(
      const CenterSnapshot& skill, const ContentBundle& bundle, std::string_view reason,
      const std::optional<std::filesystem::path>& git_executable,
      const std::optional<ContentSourceSnapshot>& source_check) const = 0;
  virtual base::Result<SourceConflictPreservationResult, CatalogMutationFailure> preserve_source_conflict(
      const SourceConflictPreservationRequest& request) const = 0;
  virtual base::Result<OperationResult<CenterSnapshot>, CatalogMutationFailure> publish_skill_bundle_locked(
      const CenterSnapshot& skill, const ContentBundle& bundle, std::string_view reason,
      const std::optional<std::filesystem::path>& git_executable,
      const std::optional<ContentSourceSnapshot>& source_check) const = 0;
  // Both forms for content named by files: each file is copied from below the bundle's root,
  // never held in memory, and must still be as it was named; the same records as the above.
  virtual base::Result<OperationResult<CenterSnapshot>, CatalogMutationFailure> publish_skill_bundle(
      const CenterSnapshot& skill, const FileContentBundle& bundle, std::string_view reason,
      const std::optional<std::filesystem::path>& git_executable,
      const std::optional<ContentSourceSnapshot>& source_check) const = 0;
  virtual base::Result<OperationResult<CenterSnapshot>, CatalogMutationFailure> publish_skill_bundle_locked(
      const CenterSnapshot& skill, const FileContentBundle& bundle, std::string_view reason,
      const std::optional<std::filesystem::path>& git_executable,
      const std::optional<ContentSourceSnapshot>& source_check) const = 0;

  // --- versions and removal -----------------------------------------------------------------
  // Newest first (creation time, then id, both descending); `current` false throughout.
  virtual base::Result<std::vector<ContentVersion>, CatalogError> content_versions(
      std::string_view center_id) const = 0;
  // "version_not_found" when the version is not the skill's; journal kind "restore_skill".
  virtual base::Result<OperationResult<CenterSnapshot>, CatalogMutationFailure> restore_skill_version(
      const CenterSnapshot& skill, std::string_view version_id,
      const std::optional<std::filesystem::path>& git_executable) const = 0;
  // "skill_not_found" unless a library skill of kind skill has that id.
  virtual base::Result<ContentRemovalImpact, CatalogError> skill_removal_impact(std::string_view center_id) const = 0;
  virtual base::Result<ContentRemovalResult, CatalogMutationFailure> commit_skill_removal(
      const ContentRemovalPlan& plan) const = 0;
  // "preview_stale" when the impact recomputed now differs from the plan's; journal kind
  // "remove_skill".
  virtual base::Result<ContentRemovalResult, CatalogMutationFailure> commit_skill_removal_locked(
      const ContentRemovalPlan& plan) const = 0;

  // --- provided: content replacement and removal batches ------------------------------------
  // Replaces the skill's content with the bundle (same name key, the skill's spelling kept). Edits
  // made inside the library copy are published first as their own version ("center_changes"),
  // then the bundle ("conflict_resolution"); each is one content change of its own. Needs git:
  // without it nothing is read or written. The plain form takes the lock for each publish; the
  // locked form expects the caller to hold it.
  base::Result<CenterSnapshot, CatalogMutationFailure> replace_content(
      std::string_view center_id, const ContentBundle& bundle,
      const std::optional<std::filesystem::path>& git_executable) const;
  base::Result<CenterSnapshot, CatalogMutationFailure> replace_content_locked(
      std::string_view center_id, const ContentBundle& bundle,
      const std::optional<std::filesystem::path>& git_executable) const;
  // Both for content named by files, which is copied in from where it lies and never held.
  base::Result<CenterSnapshot, CatalogMutationFailure> replace_content(
      std::string_view center_id, const FileContentBundle& bundle,
      const std::optional<std::filesystem::path>& git_executable) const;
  base::Result<CenterSnapshot, CatalogMutationFailure> replace_content_locked(
      std::string_view center_id, const FileContentBundle& bundle,
      const std::optional<std::filesystem::path>& git_executable) const;
  // Stops managing the requested items in order, under the caller's mutation lock. First every
  // request is checked (an item that is its skill's only origin must pass the center mutation
  // policy), then each is removed: a sole origin takes its skill with it (the store's locked
  // removal, the item getting the request's decision); a shared one is only detached through
  // `library.remove_managed`. A failed check removes nothing; a failed removal keeps the ones
  // before it. The error names the failed item, the removed ones and the rest.
  std::expected<void, content_contracts::ManagedRemovalBatchError> remove_managed_batch(
      content_contracts::LibraryCapability& library,
      std::span<const content_contracts::ManagedRemovalRequest> requests) const;

  base::Result<ContentRemovalImpact, CatalogError> removal_impact(std::string_view center_id) const final {
    return skill_removal_impact(center_id);
  }
};

}  // namespace orvane::catalog::port
