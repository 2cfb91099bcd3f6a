#pragma once
// The built-in provider "project-history": the projects in which the user ran a coding agent,
// as candidate sources. Discovery asks every active agent's history where it was used, lifts
// each project to the top of its git repository and scans those folders; the user never adds
// one by hand. Each source's metadata names the agents whose history found it
// ({"locators": [{"id", "name"}, ...], "version": 1}); provider key and locator are the
// project's path text.
//
// A saved source is frozen while any agent it names is inactive: it is then refused for reading,
// checking and targeted refreshes. Saved sources listed as frozen locators are not scanned again
// by discovery. Both sets are fixed when the provider is built.
//
// No mutable state and no lock: any thread may call any operation at once.

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "orvane/source-contracts/source_provider_capability.hpp"
#include "orvane/source-providers/local_folder_provider.hpp"
#include "history_projects.hpp"

namespace orvane::source_providers {

inline constexpr std::string_view project_history_provider_id = "project-history";
inline constexpr std::string_view project_history_provider_key = "source-provider.project-history";

class ProjectHistoryProvider final : public LocalFolderProvider {
public:
  // `home` is resolved canonically (kept as given when that fails).
  ProjectHistoryProvider(std::filesystem::path home, std::shared_ptr<const HistoryLocatorSet> locators,
                         std::set<std::string> frozen_agents = {}, std::set<std::string> frozen_locators = {});

  source_contracts::SourceProviderDescriptor descriptor() const override;
  Result<source_contracts::RestoredSourceConfiguration> restore_configuration(
      const source_contracts::SourceObject& source, std::optional<std::string_view> local_path) const override;
  Result<source_contracts::PortableSourceConfiguration> export_configuration(
      const source_contracts::KnownProviderSource& source) const override;
  // Refused for every input: "operation_not_supported" "project history sources are joined
  // through source discovery".
  Result<source_contracts::ProviderSourceSnapshot> add(const source_contracts::SourceAddInput& input,
                                                       const source_contracts::SourceCancellationToken& cancellation) const override;
  Result<source_contracts::ProviderSourceSnapshot> add_with_context(
      const source_contracts::SourceAddInput& input, const source_contracts::ProviderOperationContext& context) const override;
  // Rescans saved sources without asking the history; keeps each one's "locators" and "icon".
  // Both forms answer a targeted coverage: the target, or every saved source that is not frozen.
  Result<source_contracts::ProviderRefreshResult> refresh(std::optional<std::string_view> target,
                                                          const std::vector<source_contracts::KnownProviderSource>& sources,
                                                          const source_contracts::SourceCancellationToken& cancellation) const override;
  Result<source_contracts::ProviderRefreshResult> refresh_with_context(
      std::optional<std::string_view> target, const std::vector<source_contracts::KnownProviderSource>& sources,
      const source_contracts::ProviderOperationContext& context) const override;
  // The history is always located from the home; a directory scope (a real absolute directory
  // other than the home) only keeps the projects inside it. Unreadable histories, projects that
  // cannot be normalised and failed scans travel as problems with the result.
  Result<source_contracts::ProviderSourceDiscoveryResult> discover(
      const source_contracts::ProviderSourceDiscoveryRequest& request,
      const source_contracts::SourceCancellationToken& cancellation) const override;
  Result<source_contracts::ProviderSourceDiscoveryResult> discover_with_context(
      const source_contracts::ProviderSourceDiscoveryRequest& request,
      const source_contracts::ProviderOperationContext& context) const override;
  Result<source_contracts::ProviderMemberCheckResult> check_member(
      const source_contracts::ProviderMemberCheckRequest& request,
      const source_contracts::SourceCancellationToken& cancellation) const override;
  Result<void> release(const source_contracts::KnownProviderSource& source) const override;

  // Whether any agent the source's "locators" name is a frozen agent.
  bool frozen(const source_contracts::KnownProviderSource& source) const;

  const std::filesystem::path& home() const { return home_; }

private:
  Result<void> admit(const source_contracts::KnownProviderSource& source) const override;
  Result<source_contracts::ProviderSourceSnapshot> rescan(const source_contracts::KnownProviderSource& source,
                                                          const source_contracts::ProviderOperationContext& context) const;

  std::filesystem::path home_;
  std::shared_ptr<const HistoryLocatorSet> locators_;
  std::set<std::string> frozen_agents_;
  std::set<std::string> frozen_locators_;
};

}  // namespace orvane::source_providers
