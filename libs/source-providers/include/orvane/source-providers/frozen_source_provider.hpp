#pragma once
// The stand-in for the provider of a source extension that is disabled, removed or failed to
// load. It keeps the extension's provider id, name and form, reports itself unavailable with the
// reason, refuses to add, refresh or read ("provider_unavailable" "Source extension is
// inactive"), and can still release the git data kept for a source. It never reads the
// extension's files, starts a process or touches the file system except in `release`.
// Immutable after construction; any thread.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "orvane/git-contracts/system_git.hpp"
#include "orvane/host-services/host_process.hpp"
#include "orvane/source-contracts/source_provider_capability.hpp"
#include "orvane/source-providers/github_provider.hpp"

namespace orvane::source_providers {

// The reasons the composition passes.
inline constexpr std::string_view frozen_reason_removed = "Source extension was removed";
inline constexpr std::string_view frozen_reason_not_loaded = "Source extension could not be loaded";
inline constexpr std::string_view frozen_reason_disabled = "Source extension is disabled";

class FrozenSourceProvider final : public source_contracts::SourceProviderCapability {
public:
  // `descriptor` as stored in the extension's record; its availability is replaced by
  // unavailable "provider_unavailable" with `reason`.
  FrozenSourceProvider(source_contracts::SourceProviderDescriptor descriptor, std::filesystem::path git_cache,
                       std::shared_ptr<git_contracts::SystemGitCapability> system_git,
                       host_services::HostProcess process, std::string_view reason,
                       std::chrono::nanoseconds timeout = git_timeout);

  source_contracts::SourceProviderDescriptor descriptor() const override;
  Result<source_contracts::ProviderSourceSnapshot> add(const source_contracts::SourceAddInput& input,
                                                       const source_contracts::SourceCancellationToken& cancellation)
      const override;
  Result<source_contracts::ProviderRefreshResult> refresh(
      std::optional<std::string_view> target, const std::vector<source_contracts::KnownProviderSource>& sources,
      const source_contracts::SourceCancellationToken& cancellation) const override;
  Result<content_contracts::ContentBundle> read(const source_contracts::ProviderReadRequest& request,
                                                const source_contracts::SourceCancellationToken& cancellation)
      const override;
  Result<void> release(const source_contracts::KnownProviderSource& source) const override;

private:
  source_contracts::SourceProviderDescriptor descriptor_;
  GithubProvider github_;
};

}  // namespace orvane::source_providers
