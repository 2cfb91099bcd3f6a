#pragma once
// The library port as the runtime hands it to discovery and the skills feature: the library
// service for the look-ups, ingest and origins, with three things only the runtime can add.
// Stored content is read back through the catalog; ingest and content replacement learn from
// the system git whether a version can be recorded; managed removals (one or a batch) go through
// the catalog's batch removal with the library service as its library.
//
// Holds no state of its own: every call goes to the service, the catalog or git, which do their
// own locking. Shared as a handle; safe to call from several threads at once.

#include <memory>

#include "orvane/catalog/library_service.hpp"
#include "orvane/catalog/port.hpp"
#include "orvane/content-contracts/library_capability.hpp"
#include "orvane/git-contracts/system_git.hpp"

namespace orvane::bootstrap {

class RuntimeLibraryCapability final : public content_contracts::LibraryCapability {
public:
  using LibraryError = content_contracts::LibraryError;
  template <class T>
  using Result = base::Result<T, LibraryError>;

  RuntimeLibraryCapability(std::shared_ptr<catalog::service::LibraryService> library,
                           std::shared_ptr<catalog::port::CatalogPort> catalog,
                           std::shared_ptr<git_contracts::SystemGitCapability> git)
      : library_(std::move(library)), catalog_(std::move(catalog)), git_(std::move(git)) {}

  // The stored artifact's bundle; none stored is the repository error "center_content_missing".
  Result<content_contracts::ContentBundle> content_bundle(const content_contracts::CenterSnapshot& center) override;
  Result<std::optional<content_contracts::CenterSnapshot>> center_by_origin(std::string_view item_id) override;
  Result<void> preflight(content_contracts::LibraryContentView content) override;
  Result<std::optional<content_contracts::CenterSnapshot>> center_by_name(std::string_view name) override;
  // The stored artifact's content hash; none stored is "center_content_missing" as above.
  Result<std::string> measured_content_hash(std::string_view artifact_hash) override;
  // With a version when git is ready, without one otherwise; no git is no failure.
  Result<content_contracts::CenterSnapshot> ingest(content_contracts::ContentBundle bundle) override;
  // Content named by files is copied into the store from where it is.
  std::vector<Result<content_contracts::CenterSnapshot>> ingest_batch(
      std::vector<content_contracts::LibraryContent> contents) override;
  bool takes_named_files() const override { return true; }
  Result<void> associate_origin(std::string_view center_id, std::string_view item_id) override;
  // The catalog's locked replacement; the caller holds the mutation lock.
  Result<content_contracts::CenterSnapshot> replace_content(std::string_view center_id,
                                                            content_contracts::ContentBundle bundle) override;
  Result<content_contracts::CenterSnapshot> replace_content_files(std::string_view center_id,
                                                                  content_contracts::FileContentBundle bundle) override;
  // `origin_count` keeps the port's answer, 1.
  // The origin's skill is looked up first (a failing look-up removes nothing), then the
  // removal runs as a batch of one, whether or not a skill was found.
  Result<void> remove_managed(std::string_view item_id, content_contracts::UnmanagedDecision decision) override;
  std::expected<void, content_contracts::ManagedRemovalBatchError> remove_managed_batch(
      std::span<const content_contracts::ManagedRemovalRequest> requests) override;
  Result<content_contracts::SourceDetachPlan> plan_source_detach(std::span<const std::string> item_ids) override;

private:
  std::optional<std::filesystem::path> git_executable() const;

  std::shared_ptr<catalog::service::LibraryService> library_;
  std::shared_ptr<catalog::port::CatalogPort> catalog_;
  std::shared_ptr<git_contracts::SystemGitCapability> git_;
};

}  // namespace orvane::bootstrap
