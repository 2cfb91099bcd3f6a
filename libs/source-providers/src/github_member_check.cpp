// The member check of a GitHub source whose remote has not moved since it was saved: one
// `ls-remote` (and a fetch only when the remote holds another commit than the cache), and when
// the cached commit is still the saved revision, a listing of only the member's manifest and
// its folders' manifests rather than a scan of the whole repository.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/base/try.hpp"
#include "orvane/source-providers/source_access_error.hpp"
#include "orvane/base/utf8.hpp"
#include "git_skill_scan.hpp"
#include "github_location.hpp"
#include "orvane/source-providers/github_provider.hpp"
#include "orvane/source-providers/project_projection.hpp"
#include "orvane/source-contracts/stable_ids.hpp"

namespace orvane::source_providers {
namespace {

using source_contracts::SourceProviderError;

constexpr std::string_view manifest = "SKILL.md";
// A member whose files are larger together is read only once the remote has answered.
constexpr std::uint64_t early_read_limit = 4 * 1024 * 1024;

// The member's listing at a commit, with the bytes of the files in its own folder when they are
// small. A failed read of the bytes leaves them to the member's read.
using Listing = std::expected<std::vector<GitBlob>, SourceAccessError>;

Listing list_member(const GitRepository& cache, std::string_view commit, std::string_view relative_path,
                    const host_services::CancelFlag& cancel) {
  Listing listed = cache.read_paths(commit, member_listing_paths(relative_path), cancel);
  if (!listed) return listed;
  const std::string inside = std::string(relative_path) + "/";
  std::vector<GitBlob*> own;
  std::vector<std::string> objects;
  std::uint64_t size = 0;
  for (auto& blob : *listed) {
    if (!blob.regular || !blob.path.starts_with(inside)) continue;
    const std::uint64_t bytes = blob.size.value_or(early_read_limit + 1);
    if (bytes > early_read_limit - size) return listed;
    size += bytes;
    own.push_back(&blob);
    objects.push_back(blob.object);
  }
  auto contents = cache.read_blobs(objects, size);
  if (!contents) return listed;
  for (std::size_t index = 0; index < own.size(); ++index) own[index]->content = std::move((*contents)[index]);
  return listed;
}

}  // namespace

GithubProvider::Result<std::optional<source_contracts::ProviderSourceSnapshot>> GithubProvider::unmoved_member(
    const source_contracts::SourceProviderId& provider, std::string_view provider_key, std::string_view name,
    std::string_view remote, std::string_view reference, std::string_view saved_revision,
    std::string_view relative_path, const source_contracts::SourceCancellationToken& cancellation,
    GitMemberListing* listing) const {
  ORVANE_TRY(git, git_executable());
  if (!valid_git_remote(remote)) {
    return std::unexpected(SourceProviderError("invalid_input", "invalid Git remote", false));
  }
  const std::string source_id = source_contracts::stable_source_id(provider, provider_key);
  const host_services::HostProcess scoped = process_.scope();
  const bool plain = plain_member_path(relative_path);
  // The saved commit's listing is what the answer needs when the cache still holds that commit;
  // it is read while the remote is asked. A commit names one tree, so a fetch cannot change it.
  std::optional<Listing> early;
  const auto list_early = [&](const GitRepository& cache) {
    if (plain) early = list_member(cache, saved_revision, relative_path, cancellation.flag());
  };
  ORVANE_TRY(opened, GitRepository::open_or_fetch_moved_cancellable(
      scoped, *git, remote, reference, repository_path(source_id), cancellation.flag(), timeout_, list_early));
  if (cancellation.is_cancelled()) return std::unexpected(SourceProviderError::cancelled());
  const GitRepository* repository = &opened->repository;
  ORVANE_TRY(commit, (opened->commit ? std::expected<std::string, SourceAccessError>(std::move(*opened->commit))
                               : repository->resolve_commit(git_private_ref)));
  // A moved remote can change what the whole scan finds; the saved revision was scanned whole.
  if (*commit != saved_revision || !plain) return std::optional<source_contracts::ProviderSourceSnapshot>();

  // The listing the member's read takes: its own folder and the manifests that could enclose it.
  ORVANE_TRY(listed, early ? std::move(*early) : repository->read_paths(*commit, member_listing_paths(relative_path), cancellation.flag()));
  bool own = false;
  bool enclosed = false;
  const std::string inside = std::string(relative_path) + "/";
  const std::string own_manifest = inside + std::string(manifest);
  for (const auto& blob : *listed) {
    if (!blob.regular) continue;
    if (blob.path == own_manifest) own = true;
    else if (!blob.path.starts_with(inside)) enclosed = true;
  }
  if (!own || enclosed) return std::optional<source_contracts::ProviderSourceSnapshot>();
  if (listing) *listing = GitMemberListing{source_id, *commit, std::string(relative_path), std::move(*listed)};

  source_contracts::ProviderSourceSnapshot snapshot;
  snapshot.provider_key = std::string(provider_key);
  snapshot.name = std::string(name);
  snapshot.locator = std::string(remote);
  snapshot.revision = std::move(*commit);
  snapshot.members.push_back(member_of(item_from_root(relative_path, "")));
  return std::optional<source_contracts::ProviderSourceSnapshot>(std::move(snapshot));
}

}  // namespace orvane::source_providers
