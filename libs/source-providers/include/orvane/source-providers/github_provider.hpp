#pragma once
// The git backend of extension-backed sources: ties a saved source to its bare repository in
// the git cache ("<source id>.git"), takes snapshots with the streamed skill scan, reads one
// skill for import, offers member versions, prepared browse folders ("browse/<source id>/
// <revision>/repository" or ".../skill-<sha-256 of the member path>") and the README, builds the
// source's GitHub web address, and removes everything it cached for a source on release.
//
// It is never registered as a provider itself: the extension-backed and frozen providers call
// it. Every git operation first asks the system git handle for its remembered status and
// answers "provider_unavailable" with git's own report while git is missing. A remote reaches
// git only in one of the plain forms of `valid_git_remote`. No state in memory and no lock;
// operations run on the caller's thread, each snapshot with its own process-runner scope.

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/base/error.hpp"
#include "orvane/content-contracts/content_bundle.hpp"
#include "orvane/content-contracts/file_content_bundle.hpp"
#include "orvane/git-contracts/system_git.hpp"
#include "orvane/host-services/host_process.hpp"
#include "orvane/source-contracts/source_cancellation_token.hpp"
#include "orvane/source-contracts/source_provider_capability.hpp"
#include "orvane/source-contracts/source_provider_error.hpp"
#include "orvane/source-contracts/source_provider_id.hpp"
#include "orvane/source-contracts/source_provider_records.hpp"
#include "orvane/source-providers/git_repository.hpp"

namespace orvane::source_providers {

class GithubProvider {
public:
  template <typename T>
  using Result = base::Result<T, source_contracts::SourceProviderError>;

  // `timeout` bounds every git run (tests pass short ones).
  GithubProvider(std::filesystem::path git_cache, std::shared_ptr<git_contracts::SystemGitCapability> system_git,
                 host_services::HostProcess process, std::chrono::nanoseconds timeout = git_timeout);

  // The ready git's path, from the remembered status (no new detection).
  Result<std::filesystem::path> git_executable() const;

  // Fetches `reference` of `remote` into the source's repository and scans it below `subpath`,
  // reporting members as they are found. A failed fetch reports nothing; a failed scan reports
  // its error as the source's last batch.
  Result<source_contracts::ProviderSourceSnapshot> snapshot_prepared(
      const source_contracts::SourceProviderId& provider, std::string_view provider_key, std::string_view name,
      std::string_view remote, std::string_view reference, std::string_view subpath, nlohmann::json provider_state,
      nlohmann::json metadata, const source_contracts::SourceCancellationToken& cancellation,
      std::shared_ptr<source_contracts::SourceProviderProgressReporter> progress) const;

  // Fetches as `snapshot_prepared` does; when the fetched commit is still `saved_revision` (which
  // was scanned whole when it was saved), the snapshot of that commit listing only the member at
  // `relative_path`, found from its own and its enclosing folders' manifests. None when the
  // commit moved, or the path is not plainly a member there: the whole scan then decides.
  Result<std::optional<source_contracts::ProviderSourceSnapshot>> unmoved_member(
      const source_contracts::SourceProviderId& provider, std::string_view provider_key, std::string_view name,
      std::string_view remote, std::string_view reference, std::string_view saved_revision,
      std::string_view relative_path, const source_contracts::SourceCancellationToken& cancellation,
      GitMemberListing* listing = nullptr) const;

  Result<source_contracts::SourceMemberVersions> member_versions(
      const source_contracts::KnownProviderSource& source,
      const source_contracts::SourceCancellationToken& cancellation) const;
  Result<source_contracts::PreparedSourceLocation> prepare_directory(
      const source_contracts::KnownProviderSource& source, std::optional<std::string_view> member_relative_path,
      const source_contracts::SourceCancellationToken& cancellation) const;
  Result<std::optional<std::string>> description_readme(
      const source_contracts::KnownProviderSource& source,
      const source_contracts::SourceCancellationToken& cancellation) const;
  // "https://<github host>/<owner>/<name>" of the saved locator; "invalid_input" otherwise.
  Result<std::string> browser_address(const source_contracts::KnownProviderSource& source) const;
  // The member at the request's relative path of the saved revision; a missing or broken cache
  // is "git_cache_unavailable", a path naming no skill "candidate_missing" (both retryable).
  // `listed` spares the read its listing when it is of this source, revision and member.
  Result<content_contracts::ContentBundle> read(const source_contracts::ProviderReadRequest& request,
                                                const source_contracts::SourceCancellationToken& cancellation,
                                                const GitMemberListing* listed = nullptr) const;
  // `read` naming the files instead of holding them: the member is written from the cache into
  // a read folder of its own ("read/<source id>/read-XXXXXX"), which the bundle keeps until its
  // last copy goes. The same refusals and content hash as `read`, and the same store records:
  // every file readable by all, executable where git records it so.
  Result<content_contracts::FileContentBundle> read_files(const source_contracts::ProviderReadRequest& request,
                                                          const source_contracts::SourceCancellationToken& cancellation,
                                                          const GitMemberListing* listed = nullptr) const;
  // Removes the source's repository, browse and read folders; never follows a linked "browse".
  Result<void> release(const source_contracts::KnownProviderSource& source) const;

  const std::filesystem::path& git_cache() const { return git_cache_; }

private:
  // The cache a member read uses, after the read's own checks.
  Result<GitRepository> open_for_read(const source_contracts::ProviderReadRequest& request,
                                      const source_contracts::SourceCancellationToken& cancellation) const;
  Result<GitRepository> open_saved(const source_contracts::KnownProviderSource& source) const;
  std::filesystem::path repository_path(std::string_view source_id) const;

  std::filesystem::path git_cache_;
  std::shared_ptr<git_contracts::SystemGitCapability> system_git_;
  host_services::HostProcess process_;
  std::chrono::nanoseconds timeout_;
};

// Every folder the paths imply ('a/b/c.md' gives 'a/b' and 'a'), sorted by bytes.
std::vector<std::string> path_directories(const std::vector<std::string>& paths);
// `path_directories` of the files' paths.
std::vector<std::string> file_directories(const std::vector<content_contracts::ArtifactFile>& files);

}  // namespace orvane::source_providers
