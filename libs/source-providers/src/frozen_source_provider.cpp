/*
 * Stands in for a source provider whose extension is inactive. It keeps the descriptor it was
 * given but marks it unavailable, and answers add, refresh and read with one fixed error without
 * looking at their arguments. Only release is passed on, to the github_ member built from the git
 * cache in the constructor.
 */
#include "orvane/source-providers/frozen_source_provider.hpp"

#include <utility>

namespace orvane::source_providers {

namespace {

source_contracts::SourceProviderError inactive() {
  return source_contracts::SourceProviderError("provider_unavailable", "Source extension is inactive", false);
}

}  // namespace

FrozenSourceProvider::FrozenSourceProvider(source_contracts::SourceProviderDescriptor descriptor,
                                           std::filesystem::path git_cache,
                                           std::shared_ptr<git_contracts::SystemGitCapability> system_git,
                                           host_services::HostProcess process, std::string_view reason,
                                           std::chrono::nanoseconds timeout)
    : descriptor_(std::move(descriptor)),
      github_(std::move(git_cache), std::move(system_git), std::move(process), timeout) {
  // Replaces whatever availability the given descriptor carried; its other fields stay as they
  // were. `reason` is copied into a string because it is only a view of the caller's text.
  descriptor_.availability =
      source_contracts::SourceProviderAvailability::unavailable("provider_unavailable", std::string(reason));
}

source_contracts::SourceProviderDescriptor FrozenSourceProvider::descriptor() const { return descriptor_; }

FrozenSourceProvider::Result<source_contracts::ProviderSourceSnapshot> FrozenSourceProvider::add(
    const source_contracts::SourceAddInput&, const source_contracts::SourceCancellationToken&) const {
  return std::unexpected(inactive());
}

FrozenSourceProvider::Result<source_contracts::ProviderRefreshResult> FrozenSourceProvider::refresh(
    std::optional<std::string_view>, const std::vector<source_contracts::KnownProviderSource>&,
    const source_contracts::SourceCancellationToken&) const {
  return std::unexpected(inactive());
}

FrozenSourceProvider::Result<content_contracts::ContentBundle> FrozenSourceProvider::read(
    const source_contracts::ProviderReadRequest&, const source_contracts::SourceCancellationToken&) const {
  return std::unexpected(inactive());
}

FrozenSourceProvider::Result<void> FrozenSourceProvider::release(
    const source_contracts::KnownProviderSource& source) const {
  // The source goes on unchanged and the answer comes back as it is, so a saved source can still
  // be released while adding, refreshing and reading are refused.
  return github_.release(source);
}

}  // namespace orvane::source_providers
