/*
 * Presents the managed storage to the library and subagents features as a catalog port, so they
 * read and change skills without knowing the journal, the database or the artifact folder. Callers
 * read a skill snapshot and pass it back into the content reads, publications and version restore.
 * Failures come in separate channels: lookups answer a catalog error, while changes to skills and
 * agent entries answer a mutation failure. The object keeps no state of its own beyond the storage
 * handle, which is why even the changing methods are const.
 */
#pragma once
// The catalog port over the managed storage: what the library feature, the subagents feature
// and the runtime read and change of the library. Most operations forward to the store module
// that owns the work; the library listing, same-name conflicts, storage issues, the version
// restore and the removal of an unreferenced artifact are answered here. The publications and
// the restore hold the mutation lock for their whole run (the `_locked` forms expect the caller
// to hold it).
//
// An operation whose store module does not exist answers `catalog_operation_unavailable`
// (counted as "state_failed" by callers) and changes nothing; every row has its module now.
//
// Holds a copy of the storage (cheap; copies share the connection and the mutation lock) and
// may be used from any thread.

#include <string_view>

#include "orvane/catalog/port.hpp"
#include "orvane/persistence/state/managed_storage.hpp"

namespace orvane::persistence::lifecycle {

// Views a string literal, so it stays valid for the whole program and needs no copy; the code
// stands before the colon and the readable text after it.
inline constexpr std::string_view catalog_operation_unavailable =
    "state_failed: this library operation is not available yet";

class ManagedCatalog final : public catalog::port::CatalogPort {
public:
  // Explicit, so a storage is not silently converted into a catalog; taken by value and moved, so
  // the caller pays for one copy at most and keeps its own handle.
  explicit ManagedCatalog(state::ManagedStorage storage) : storage_(std::move(storage)) {}

  using CenterSnapshot = catalog::port::CenterSnapshot;
  using ContentBundle = catalog::port::ContentBundle;
  using ContentSourceSnapshot = catalog::port::ContentSourceSnapshot;
  using AgentEntryPlan = catalog::port::AgentEntryPlan;

  // Keeps a failed lookup apart from a lookup without an answer: the first is the error, the
  // second a success holding an empty optional, so test both before reading the string.
  base::Result<std::optional<std::string>, catalog::CatalogError> agent_original_restore_request(
      std::string_view request_id, std::string_view fingerprint) const override;
  base::Result<std::vector<catalog::port::AgentOriginalContent>, catalog::CatalogError> agent_original_contents(
      std::string_view center_id) const override;
  base::Result<std::string, catalog::port::CatalogMutationFailure> export_agent_original(
      const catalog::port::AgentOriginalExportRequest& request) const override;
  // Shares its request and result types with `agent_original_restore::commit`, where a returned id
  // means the change reached "committed", not that its cleanup finished; recovery may still
  // complete the row later.
  base::Result<std::string, catalog::port::CatalogMutationFailure> restore_agent_original(
      const catalog::port::AgentOriginalRestoreRequest& request) const override;

  base::Result<catalog::port::SkillMetadata, catalog::CatalogError> skill_metadata(
      const CenterSnapshot& skill) const override;
  // The verdict lasts only as long as the lock: check and change must happen within one hold,
  // since another mutation could alter the skill's state once it is released.
  base::Result<void, catalog::port::CatalogMutationFailure> validate_center_mutation_locked(
      std::string_view center_id) const override;
  base::Result<std::vector<CenterSnapshot>, catalog::CatalogError> list_skills() const override;
  base::Result<std::optional<CenterSnapshot>, catalog::CatalogError> skill(std::string_view center_id) const override;
  base::Result<std::vector<catalog::port::ContentConflict>, catalog::CatalogError> skill_conflicts(
      const CenterSnapshot& skill) const override;

  // Has no error channel, so a returned path does not prove that the artifact exists.
  std::filesystem::path artifact_path(std::string_view artifact_hash) const override;
  std::filesystem::path skill_folder(const CenterSnapshot& skill) const override;
  base::Result<std::optional<std::string>, catalog::CatalogError> artifact_content_hash(
      std::string_view artifact_hash) const override;
  base::Result<std::optional<std::string>, catalog::CatalogError> skill_content_hash(
      const CenterSnapshot& skill) const override;
  base::Result<std::optional<ContentBundle>, catalog::CatalogError> artifact_content_bundle(
      const CenterSnapshot& skill) const override;
  // Names files below a root instead of holding their bytes, unlike the in-memory bundle above, so
  // the folder must stay in place and unchanged until the consumer has copied them.
  base::Result<std::optional<catalog::port::FileContentBundle>, catalog::CatalogError> skill_content_files(
      const CenterSnapshot& skill) const override;
  base::Result<std::optional<ContentBundle>, catalog::CatalogError> skill_directory_bundle(
      const std::filesystem::path& directory, std::string_view name) const override;
  base::Result<std::optional<catalog::port::FileContentBundle>, catalog::CatalogError> skill_directory_files(
      const std::filesystem::path& directory, std::string_view name) const override;
  base::Result<std::string, catalog::CatalogError> skill_directory_identity(
      const std::filesystem::path& directory) const override;

  base::Result<std::optional<std::string>, catalog::CatalogError> agent_conflict_candidate_id(
      const AgentEntryPlan& entry) const override;
  base::Result<std::optional<std::string>, catalog::CatalogError> agent_conflict_candidate_revision(
      std::string_view item_id, const AgentEntryPlan& entry) const override;
  base::Result<std::string, catalog::port::CatalogMutationFailure> commit_agent_conflict(
      const catalog::port::AgentConflictMutationRequest& request) const override;
  base::Result<std::optional<std::string>, catalog::CatalogError> agent_conflict_request(
      std::string_view request_id, std::string_view fingerprint) const override;

  // Takes git as a callable, so finding the executable can wait until it is needed; an empty
  // answer means none was found. Pass a real callable, because invoking an empty `std::function`
  // throws.
  base::Result<void, catalog::port::CatalogMutationFailure> restore_missing_content(
      const CenterSnapshot& skill, const std::function<std::optional<std::filesystem::path>()>& git) const override;
  base::Result<void, catalog::CatalogError> remove_unreferenced_artifact(std::string_view artifact_hash) const override;
  base::Result<std::vector<catalog::port::StorageIssue>, catalog::CatalogError> storage_issues() const override;

  base::Result<std::optional<catalog::port::StoredContentOrigin>, catalog::CatalogError> skill_origin(
      std::string_view center_id) const override;
  base::Result<std::optional<ContentSourceSnapshot>, catalog::CatalogError> source_check(
      std::string_view center_id) const override;
  // Works as a compare-and-swap on the stored check. For example, if the caller read no check and
  // passes an empty `expected`, but another caller stores one meanwhile, the two differ and the
  // save fails as stale instead of overwriting it.
  std::expected<void, catalog::port::SourceCheckCommitError> save_source_check(
      std::string_view center_id, const std::optional<ContentSourceSnapshot>& expected,
      const ContentSourceSnapshot& check) const override;

  // Takes the mutation lock itself, so code already holding it must use the `_locked` form.
  base::Result<catalog::port::OperationResult<CenterSnapshot>, catalog::port::CatalogMutationFailure>
  publish_skill_bundle(const CenterSnapshot& skill, const ContentBundle& bundle, std::string_view reason,
                       const std::optional<std::filesystem::path>& git_executable,
                       const std::optional<ContentSourceSnapshot>& source_check) const override;
  base::Result<catalog::port::SourceConflictPreservationResult, catalog::port::CatalogMutationFailure>
  preserve_source_conflict(const catalog::port::SourceConflictPreservationRequest& request) const override;
  // A success does not prove that content changed: a bundle equal to the current one still answers
  // a fresh operation id, with no affected agents.
  base::Result<catalog::port::OperationResult<CenterSnapshot>, catalog::port::CatalogMutationFailure>
  publish_skill_bundle_locked(const CenterSnapshot& skill, const ContentBundle& bundle, std::string_view reason,
                              const std::optional<std::filesystem::path>& git_executable,
                              const std::optional<ContentSourceSnapshot>& source_check) const override;
  base::Result<catalog::port::OperationResult<CenterSnapshot>, catalog::port::CatalogMutationFailure>
  publish_skill_bundle(const CenterSnapshot& skill, const catalog::port::FileContentBundle& bundle,
                       std::string_view reason, const std::optional<std::filesystem::path>& git_executable,
                       const std::optional<ContentSourceSnapshot>& source_check) const override;
  // Chosen by the bundle's type alone; the other parameters match the in-memory overload.
  base::Result<catalog::port::OperationResult<CenterSnapshot>, catalog::port::CatalogMutationFailure>
  publish_skill_bundle_locked(const CenterSnapshot& skill, const catalog::port::FileContentBundle& bundle,
                              std::string_view reason, const std::optional<std::filesystem::path>& git_executable,
                              const std::optional<ContentSourceSnapshot>& source_check) const override;

  base::Result<std::vector<catalog::port::ContentVersion>, catalog::CatalogError> content_versions(
      std::string_view center_id) const override;
  // Has no `_locked` counterpart, so call it without holding the mutation lock.
  base::Result<catalog::port::OperationResult<CenterSnapshot>, catalog::port::CatalogMutationFailure>
  restore_skill_version(const CenterSnapshot& skill, std::string_view version_id,
                        const std::optional<std::filesystem::path>& git_executable) const override;
  // Only a read: the impact can be out of date by the time a removal is committed.
  base::Result<catalog::port::ContentRemovalImpact, catalog::CatalogError> skill_removal_impact(
      std::string_view center_id) const override;
  base::Result<catalog::port::ContentRemovalResult, catalog::port::CatalogMutationFailure> commit_skill_removal(
      const catalog::port::ContentRemovalPlan& plan) const override;
  // For a caller that already holds the mutation lock, for instance to keep its own checks and the
  // removal in one hold.
  base::Result<catalog::port::ContentRemovalResult, catalog::port::CatalogMutationFailure> commit_skill_removal_locked(
      const catalog::port::ContentRemovalPlan& plan) const override;

private:
  state::ManagedStorage storage_;
};

}  // namespace orvane::persistence::lifecycle
