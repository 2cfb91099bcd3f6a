#pragma once
// The source provider of one active source extension. The extension only answers: it normalizes
// what the user typed and plans how each source is reached; the host checks every answer
// (`wasm_source::protocol`) and does the work itself, with a local scan under the extension's
// file roots or a git snapshot in the git cache (`GithubProvider`). Management operations
// (browse, member versions, prepared folders, README) run only for saved git sources at a commit.
//
// Saved sources export as a local directory or a git remote, confirmed by the extension's
// `plan-refresh` with file access off; restore asks the extension to plan the source again from
// its portable form and checks that plan against it.
//
// No mutable state: operations may run at once from any thread. Only the grouped add starts
// threads (scoped workers, one per distinct source at most), and it returns after they ended.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "orvane/extension-runtime/wasm_source.hpp"
#include "orvane/git-contracts/system_git.hpp"
#include "orvane/host-services/host_process.hpp"
#include "orvane/source-contracts/source_provider_capability.hpp"
#include "orvane/source-providers/github_provider.hpp"
#include "orvane/source-providers/source_protocol.hpp"

namespace orvane::source_providers {

namespace wasm_source::restore {

// The restored plan must reach what the portable form names: the resolved locator, for a folder
// as a "local" root, for a remote as the "git" remote with the saved "reference" and "subpath"
// (absent when the configuration has no text for them). Refusals: "invalid_saved_configuration";
// a provider resource locator is "configuration_restore_not_supported".
std::expected<void, source_contracts::SourceProviderError> validate_scope(
    const source_contracts::SourceObject& source, std::string_view resolved_locator,
    const protocol::SourceAccessPlan& plan);

}  // namespace wasm_source::restore

class WasmSourceProvider final : public source_contracts::SourceProviderCapability {
public:
  // `git_cache` is the data directory's "git-cache" folder; `timeout` bounds every git run.
  WasmSourceProvider(std::shared_ptr<const extension_runtime::WasmSource> source, std::filesystem::path git_cache,
                     std::shared_ptr<git_contracts::SystemGitCapability> system_git,
                     host_services::HostProcess process, std::chrono::nanoseconds timeout = git_timeout);

  Result<std::optional<source_contracts::SourceMemberVersions>> member_versions(
      const source_contracts::KnownProviderSource& source,
      const source_contracts::SourceCancellationToken& cancellation) const override;
  Result<source_contracts::PreparedSourceLocation> prepare_directory(
      const source_contracts::KnownProviderSource& source, std::optional<std::string_view> member_relative_path,
      const source_contracts::SourceCancellationToken& cancellation) const override;
  Result<std::optional<std::string>> description_readme(
      const source_contracts::KnownProviderSource& source,
      const source_contracts::SourceCancellationToken& cancellation) const override;
  Result<std::string> browser_address(const source_contracts::KnownProviderSource& source) const override;
  // The extension's descriptor; unavailable "Source extension permission is not granted" when a
  // requested permission is not granted, or with git's own report when git access is granted
  // but git is missing.
  source_contracts::SourceProviderDescriptor descriptor() const override;
  // The extension's descriptor as it declares it: neither permissions nor git are looked at.
  source_contracts::SourceProviderDescriptor declared_descriptor() const override;
  Result<source_contracts::RestoredSourceConfiguration> restore_configuration(
      const source_contracts::SourceObject& source, std::optional<std::string_view> local_path) const override;
  Result<source_contracts::PortableSourceConfiguration> export_configuration(
      const source_contracts::KnownProviderSource& source) const override;
  Result<source_contracts::ProviderSourceSnapshot> add(const source_contracts::SourceAddInput& input,
                                                       const source_contracts::SourceCancellationToken& cancellation)
      const override;
  Result<source_contracts::ProviderSourceSnapshot> add_with_context(
      const source_contracts::SourceAddInput& input, const source_contracts::ProviderOperationContext& context)
      const override;
  // Inputs that normalize to one provider key are added once and all receive that result; the
  // results come back in input order.
  std::vector<Result<source_contracts::ProviderSourceSnapshot>> add_many_with_context(
      const std::vector<source_contracts::SourceAddInput>& inputs,
      const source_contracts::ProviderOperationContext& context) const override;
  Result<source_contracts::ProviderRefreshResult> refresh(
      std::optional<std::string_view> target, const std::vector<source_contracts::KnownProviderSource>& sources,
      const source_contracts::SourceCancellationToken& cancellation) const override;
  // One source's failure is recorded with its id as field and listed in the coverage; only
  // cancellation fails the whole refresh.
  Result<source_contracts::ProviderRefreshResult> refresh_with_context(
      std::optional<std::string_view> target, const std::vector<source_contracts::KnownProviderSource>& sources,
      const source_contracts::ProviderOperationContext& context) const override;
  Result<source_contracts::ProviderSourceDiscoveryResult> discover(
      const source_contracts::ProviderSourceDiscoveryRequest& request,
      const source_contracts::SourceCancellationToken& cancellation) const override;
  Result<source_contracts::ProviderSourceDiscoveryResult> discover_with_context(
      const source_contracts::ProviderSourceDiscoveryRequest& request,
      const source_contracts::ProviderOperationContext& context) const override;
  // A git read needs the saved revision to be a commit ("stale_candidate" "saved Commit is not
  // readable", retryable, before the cache is touched).
  Result<content_contracts::ContentBundle> read(const source_contracts::ProviderReadRequest& request,
                                                const source_contracts::SourceCancellationToken& cancellation)
      const override;
  // `read` naming the member's files: where they lie for a local plan, written from the git
  // cache into a read folder the bundle keeps for a git plan (`GithubProvider::read_files`).
  Result<std::optional<content_contracts::FileContentBundle>> read_files(
      const source_contracts::ProviderReadRequest& request,
      const source_contracts::SourceCancellationToken& cancellation) const override;
  // A git source whose remote has not moved since it was saved is checked by one fetch and the
  // member's own listing (the snapshot then lists only that member); any other source by the
  // default check, one refresh and one read.
  Result<source_contracts::ProviderMemberCheckResult> check_member(
      const source_contracts::ProviderMemberCheckRequest& request,
      const source_contracts::SourceCancellationToken& cancellation) const override;
  Result<void> release(const source_contracts::KnownProviderSource& source) const override;

private:
  Result<std::optional<source_contracts::ProviderSourceSnapshot>> unmoved_git_member(
      const source_contracts::ProviderMemberCheckRequest& request,
      const source_contracts::SourceCancellationToken& cancellation, GitMemberListing& listing) const;
  // `read`, with the member's listing when the check has just made it.
  Result<content_contracts::ContentBundle> read_listed(const source_contracts::ProviderReadRequest& request,
                                                       const source_contracts::SourceCancellationToken& cancellation,
                                                       const GitMemberListing* listed) const;
  using Plan = wasm_source::protocol::SourceAccessPlan;

  // Where a member read goes once the extension's read plan is checked: the local folder it
  // names (the request's locator replaced by the checked root) or the git cache.
  struct ReadRoute {
    enum class Backend { Local, Git };
    Backend backend;
    source_contracts::ProviderReadRequest request;
  };
  Result<ReadRoute> read_route(const source_contracts::ProviderReadRequest& request,
                               const source_contracts::SourceCancellationToken& cancellation) const;

  Result<Plan> invoke(const source_contracts::KnownProviderSource& source) const;
  Result<wasm_source::protocol::NormalizedInput> invoke(const source_contracts::SourceAddInput& input) const;
  Result<void> validate_add_input(const source_contracts::SourceAddInput& input) const;
  Result<source_contracts::ProviderSourceSnapshot> add_one(const source_contracts::SourceAddInput& input,
                                                           const source_contracts::ProviderOperationContext& context)
      const;
  source_contracts::SourceProviderError add_error(const source_contracts::SourceAddInput& input,
                                                  source_contracts::SourceProviderError error) const;
  Result<void> management_source(const source_contracts::KnownProviderSource& source) const;
  Result<source_contracts::ProviderSourceSnapshot> execute_plan(
      const Plan& plan, const source_contracts::ProviderOperationContext& context) const;

  std::shared_ptr<const extension_runtime::WasmSource> source_;
  GithubProvider github_;
  std::shared_ptr<git_contracts::SystemGitCapability> system_git_;
};

}  // namespace orvane::source_providers
