/*
 * Serves Git sources from one cached repository per source id below `git_cache_`.
 * `snapshot_prepared` brings that cache up to the remote and scans the resolved commit for
 * members. The later calls open the existing cache under the saved source id and work at the saved
 * revision: `read` returns a member's files in memory, `read_files` writes them to a folder that
 * lives with the bundle, and `prepare_directory` lays out a folder to browse. `release` removes
 * what was stored under the id, which is why saved ids are checked before they become paths.
 */
#include "orvane/source-providers/github_provider.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <set>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "orvane/base/error_cause.hpp"
#include "orvane/base/path_parts.hpp"
#include "orvane/base/sha256.hpp"
#include "orvane/base/try.hpp"
#include "orvane/base/utf8.hpp"
#include "orvane/source-contracts/stable_ids.hpp"
#include "git_skill_scan.hpp"
#include "github_location.hpp"
#include "orvane/source-providers/local_content.hpp"
#include "orvane/source-providers/progress.hpp"
#include "orvane/source-providers/project_projection.hpp"
#include "provider_files.hpp"
#include "read_folder.hpp"

namespace orvane::source_providers {

namespace fs = std::filesystem;
using source_contracts::KnownProviderSource;
using source_contracts::SourceProviderError;

namespace {

// The early return inside ORVANE_TRY is what changes the error type: a SourceAccessError leaves as
// this function's SourceProviderError. On success the value is moved out.
template <typename T>
std::expected<T, SourceProviderError> converted(std::expected<T, SourceAccessError> result) {
  ORVANE_TRY(value, std::move(result));
  return std::move(*value);
}

// Marks the failure as retryable and keeps the original error as its cause, so the message shown
// and the underlying reason both survive.
SourceProviderError cache_unavailable(const SourceAccessError& error) {
  return base::caused_by(SourceProviderError("git_cache_unavailable", error.message(), true), error);
}

// Saved source ids name folders that `release` removes whole: one plain path component only.
std::expected<void, SourceProviderError> check_source_id(std::string_view source_id) {
  // An id such as "../x" joined to `git_cache_` / "read" would name a folder outside "read", and
  // `release` would then remove that one.
  if (!base::is_plain_name(source_id)) {
    return std::unexpected(SourceProviderError("invalid_input", "invalid source id", false));
  }
  return {};
}

// Removes `path` with everything in it when it exists (a link is removed, not followed into).
std::expected<void, SourceProviderError> remove_cached(const fs::path& path) {
  std::error_code error;
  // A path that is not there counts as done, so a source that was never read or browsed can still
  // be released.
  if (!fs::exists(fs::status(path, error))) return {};
  if (auto removed = detail::files().remove_tree(path); !removed) {
    return std::unexpected(SourceProviderError(
        "cache_cleanup_failed", "Git cache cleanup failed: " + SourceAccessError::io(removed.error()).message(), true));
  }
  return {};
}

// A listing may stand in for the repository's own only when source, revision and member path all
// agree. One taken at another commit could name other objects for the same paths. Null gives
// false, so callers can dereference `listed` after a true answer.
bool same_member(const source_contracts::ProviderReadRequest& request, const GitMemberListing* listed) {
  return listed && listed->source_id == request.source.source_id && listed->revision == request.source.revision &&
         listed->root == request.relative_path;
}

// A member read's failure: a cache git cannot read is "git_cache_unavailable", a path naming no
// skill "candidate_missing" (both retryable).
SourceProviderError member_read_error(const SourceAccessError& error) {
  if (error.kind() == SourceAccessError::Kind::Network) return cache_unavailable(error);
  // Both tests are needed: an Io failure of another sort, such as a denied permission, does not
  // mean that the member is gone and keeps its own code below.
  if (error.kind() == SourceAccessError::Kind::Io && error.is_not_found()) {
    return base::caused_by(SourceProviderError("candidate_missing", error.message(), true), error);
  }
  return provider_error(error);
}

}  // namespace

// Nothing is run or checked here. `system_git` must not be null, since `git_executable`
// dereferences it whenever an operation needs git.
GithubProvider::GithubProvider(fs::path git_cache, std::shared_ptr<git_contracts::SystemGitCapability> system_git,
                               host_services::HostProcess process, std::chrono::nanoseconds timeout)
    : git_cache_(std::move(git_cache)),
      system_git_(std::move(system_git)),
      process_(std::move(process)),
      timeout_(timeout) {}

GithubProvider::Result<fs::path> GithubProvider::git_executable() const {
  // The status is taken once, so that the issue test and the path below speak of the same state.
  // The last line dereferences `ready_git` without a test and so relies on "no issue" meaning
  // "ready".
  const auto status = system_git_->status();
  if (const auto* issue = git_contracts::git_issue(status)) {
    return std::unexpected(SourceProviderError("provider_unavailable", issue->message, true));
  }
  return git_contracts::ready_git(status)->path;
}

// The ".git" ending keeps repositories apart from the "read" and "browse" folders beside them: the
// id "read" gives "read.git".
fs::path GithubProvider::repository_path(std::string_view source_id) const {
  return git_cache_ / (std::string(source_id) + ".git");
}

// Opens the cache as it stands. The id is checked before it becomes part of a path, and
// `prepare_directory` relies on that check when it builds its own path from the same id.
GithubProvider::Result<GitRepository> GithubProvider::open_saved(const KnownProviderSource& source) const {
  ORVANE_TRY(git, git_executable());
  ORVANE_TRY_VOID(check_source_id(source.source_id));
  return converted(GitRepository::open_existing(process_, *git, repository_path(source.source_id), timeout_));
}

// Runs in a fixed order: fetch into the cache, resolve the commit, scan it, report completion,
// then build the snapshot. A failure at one step returns at once and no partial snapshot leaves
// the method.
GithubProvider::Result<source_contracts::ProviderSourceSnapshot> GithubProvider::snapshot_prepared(
    const source_contracts::SourceProviderId& provider, std::string_view provider_key, std::string_view name,
    std::string_view remote, std::string_view reference, std::string_view subpath, nlohmann::json provider_state,
    nlohmann::json metadata, const source_contracts::SourceCancellationToken& cancellation,
    std::shared_ptr<source_contracts::SourceProviderProgressReporter> progress) const {
  ORVANE_TRY(git, git_executable());
  // Only plain https and ssh addresses reach git: transports such as "ext::" run commands, and
  // local paths would read this machine's repositories.
  if (!valid_git_remote(remote)) {
    return std::unexpected(SourceProviderError("invalid_input", "invalid Git remote", false));
  }
  // The cache folder follows from the provider and its key alone. Later calls find it through the
  // saved source id, so that id must be this same value.
  const std::string source_id = source_contracts::stable_source_id(provider, provider_key);
  const host_services::HostProcess scoped = process_.scope();
  const auto flag = cancellation.flag();
  ORVANE_TRY(repository, converted(GitRepository::open_or_fetch_cancellable(
                             scoped, *git, remote, reference, repository_path(source_id), flag, timeout_)));
  // A cancellation that arrives while the fetch is finishing is honoured here, before the scan
  // starts.
  if (cancellation.is_cancelled()) return std::unexpected(SourceProviderError::cancelled());
  // The ref is resolved once. Scan and snapshot then both use this commit id, so the recorded
  // revision is the one whose members were listed, even if the ref moves afterwards.
  ORVANE_TRY(commit, converted(repository->resolve_commit(git_private_ref)));

  // The emitter is always given a reporter, so a caller without interest in progress may pass
  // null.
  if (!progress) progress = std::make_shared<source_contracts::NoopSourceProviderProgressReporter>();
  ProgressBatchEmitter emitter(std::move(progress), std::string(provider_key), std::string(name),
                               std::string(remote));
  auto items = repository->scan_skills_cancellable(*commit, subpath, flag, emitter);
  if (!items) {
    // The same error goes to the progress reporter and to the caller, so that both see one
    // outcome.
    const SourceProviderError error = provider_error(items.error());
    emitter.fail(error);
    return std::unexpected(error);
  }
  // Completion is announced after a successful scan. If the flush itself fails, the whole call
  // fails with that error.
  ORVANE_TRY_VOID(emitter.flush(source_contracts::ProviderProgressPhase::Completed, {}));

  source_contracts::ProviderSourceSnapshot snapshot;
  snapshot.provider_key = std::string(provider_key);
  snapshot.name = std::string(name);
  snapshot.locator = std::string(remote);
  // The commit is moved out here, so the scan that reads `*commit` has to come before this line.
  snapshot.revision = std::move(*commit);
  snapshot.members.reserve(items->size());
  for (const DiscoveredItem& item : *items) snapshot.members.push_back(member_of(item));
  snapshot.provider_state = std::move(provider_state);
  snapshot.metadata = std::move(metadata);
  return snapshot;
}

// The token is asked once, before the cache is opened. The answer repeats the revision it was
// computed for, so the caller can match it to its source.
GithubProvider::Result<source_contracts::SourceMemberVersions> GithubProvider::member_versions(
    const KnownProviderSource& source, const source_contracts::SourceCancellationToken& cancellation) const {
  if (cancellation.is_cancelled()) return std::unexpected(SourceProviderError::cancelled());
  ORVANE_TRY(repository, open_saved(source));
  ORVANE_TRY(members, converted(repository->member_versions(source.revision)));
  return source_contracts::SourceMemberVersions{source.revision, std::move(*members)};
}

GithubProvider::Result<std::optional<std::string>> GithubProvider::description_readme(
    const KnownProviderSource& source, const source_contracts::SourceCancellationToken& cancellation) const {
  if (cancellation.is_cancelled()) return std::unexpected(SourceProviderError::cancelled());
  ORVANE_TRY(repository, open_saved(source));
  return converted(repository->repository_readme(source.revision));
}

GithubProvider::Result<source_contracts::PreparedSourceLocation> GithubProvider::prepare_directory(
    const KnownProviderSource& source, std::optional<std::string_view> member_relative_path,
    const source_contracts::SourceCancellationToken& cancellation) const {
  ORVANE_TRY(repository, open_saved(source));
  // Hashing turns a path with slashes, such as "skills/a", into a single folder name of "skill-"
  // and 64 hex digits. That prefix also keeps a member's folder apart from "repository", which
  // stands for the whole tree.
  const std::string folder = member_relative_path ? "skill-" + base::sha256_hex(*member_relative_path) : "repository";
  // The revision is part of the path, so folders prepared for two revisions of one source do not
  // mix. `release` removes them together through the source id above it.
  const fs::path destination = git_cache_ / "browse" / source.source_id / source.revision / folder;
  std::optional<std::string> member;
  if (member_relative_path) member = std::string(*member_relative_path);
  ORVANE_TRY(prepared,
             converted(repository->prepare_directory(source.revision, member, destination, cancellation.flag())));
  return source_contracts::PreparedSourceLocation{base::to_valid_utf8(prepared->string()), source.revision};
}

// Works from the saved locator alone, so neither git nor the cache has to be present.
GithubProvider::Result<std::string> GithubProvider::browser_address(const KnownProviderSource& source) const {
  ORVANE_TRY(location, converted(parse_github_location(source.locator)));
  return github_web_address(*location);
}

GithubProvider::Result<GitRepository> GithubProvider::open_for_read(
    const source_contracts::ProviderReadRequest& request,
    const source_contracts::SourceCancellationToken& cancellation) const {
  if (cancellation.is_cancelled()) return std::unexpected(SourceProviderError::cancelled());
  // The token must belong to the member; the member is then looked up by its relative path.
  ORVANE_TRY_VOID(read_token_content_path(request.read_token, request.relative_path));
  ORVANE_TRY(git, git_executable());
  ORVANE_TRY_VOID(check_source_id(request.source.source_id));
  // Not passed through `converted`, because a read tells an Io failure, reported as an unavailable
  // cache, from other failures, which keep their own code.
  auto repository = GitRepository::open_existing(process_, *git, repository_path(request.source.source_id), timeout_);
  if (!repository) {
    if (repository.error().kind() == SourceAccessError::Kind::Io) {
      return std::unexpected(cache_unavailable(repository.error()));
    }
    return std::unexpected(provider_error(repository.error()));
  }
  return std::move(*repository);
}

GithubProvider::Result<content_contracts::ContentBundle> GithubProvider::read(
    const source_contracts::ProviderReadRequest& request, const source_contracts::SourceCancellationToken& cancellation,
    const GitMemberListing* listed) const {
  ORVANE_TRY(repository, open_for_read(request, cancellation));
  // The pointer leads into the caller's listing, which must stay alive until the read below
  // returns. Null is passed when the listing belongs to another member or revision.
  const auto* blobs = same_member(request, listed) ? &listed->blobs : nullptr;
  ORVANE_TRY(files, base::failure_as(
      repository->read_skill_files(request.source.revision, "", request.relative_path, blobs),
      member_read_error));
  content_contracts::ContentBundle bundle;
  bundle.origin = request.item_id;
  bundle.name = request.name;
  // Directories are derived from the file paths, so this must run before the files are moved into
  // the bundle.
  bundle.directories = file_directories(*files);
  bundle.files = std::move(*files);
  return verify_content_hash(std::move(bundle), request.expected_content_hash);
}

GithubProvider::Result<content_contracts::FileContentBundle> GithubProvider::read_files(
    const source_contracts::ProviderReadRequest& request, const source_contracts::SourceCancellationToken& cancellation,
    const GitMemberListing* listed) const {
  ORVANE_TRY(repository, open_for_read(request, cancellation));
  // The source id is used as a folder name here, which is allowed because `open_for_read` has
  // already checked it.
  auto folder = detail::ReadFolder::create(git_cache_ / "read" / request.source.source_id);
  if (!folder) return std::unexpected(cache_unavailable(folder.error()));
  const auto* blobs = same_member(request, listed) ? &listed->blobs : nullptr;
  ORVANE_TRY(files, base::failure_as(repository->write_skill_files(request.source.revision, "", request.relative_path,
                                                                   (*folder)->path(), blobs),
                                     member_read_error));
  content_contracts::FileContentBundle bundle;
  bundle.origin = request.item_id;
  bundle.name = request.name;
  bundle.root = (*folder)->path();
  // The paths are copied first because the directories are computed from them and `files` is moved
  // away just below.
  std::vector<std::string> paths;
  for (const auto& file : *files) paths.push_back(file.path);
  bundle.directories = path_directories(paths);
  bundle.files = std::move(*files);
  // The bundle names files on disk rather than holding their bytes, so it takes over the folder
  // they lie in. On the earlier returns the folder is still owned by the local variable and goes
  // with it.
  bundle.keeper = std::move(*folder);
  // Checked once the bundle is complete, since the hash is taken over its names, directories and
  // files. Without an expected hash the bundle is returned as it was read.
  if (request.expected_content_hash && bundle.content_hash() != *request.expected_content_hash) {
    return std::unexpected(SourceProviderError("stale_candidate", "source changed; refresh it before adding", true));
  }
  return bundle;
}

GithubProvider::Result<void> GithubProvider::release(const KnownProviderSource& source) const {
  ORVANE_TRY_VOID(check_source_id(source.source_id));
  const fs::path browse = git_cache_ / "browse";
  // `remove_cached` does not follow a link at the end of a path, but "browse" is a parent in the
  // last removal and would be followed. The test comes before the first removal, so a refusal
  // leaves all three places untouched. A "browse" that does not exist passes.
  if (auto status = detail::files().fstatat(AT_FDCWD, browse, AT_SYMLINK_NOFOLLOW);
      status && S_ISLNK(status->st_mode)) {
    return std::unexpected(SourceProviderError("cache_cleanup_failed", "browse cache root is a link", false));
  }
  // The removals stop at the first failure. Calling again picks up where it stopped, because
  // places already removed count as done.
  ORVANE_TRY_VOID(remove_cached(repository_path(source.source_id)));
  ORVANE_TRY_VOID(remove_cached(git_cache_ / "read" / source.source_id));
  return remove_cached(browse / source.source_id);
}

// Gives each parent folder once and in sorted order, however many files share it. A file at the
// top, such as "SKILL.md", adds none.
std::vector<std::string> path_directories(const std::vector<std::string>& paths) {
  std::set<std::string> directories;
  for (const auto& path : paths) {
    // Each slash ends one parent: "a/b/c.txt" yields "a" at the first and "a/b" at the second, and
    // the file name itself is left out.
    for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
      directories.insert(path.substr(0, slash));
    }
  }
  return {directories.begin(), directories.end()};
}

std::vector<std::string> file_directories(const std::vector<content_contracts::ArtifactFile>& files) {
  std::vector<std::string> paths;
  paths.reserve(files.size());
  for (const auto& file : files) paths.push_back(file.path);
  return path_directories(paths);
}

}  // namespace orvane::source_providers
