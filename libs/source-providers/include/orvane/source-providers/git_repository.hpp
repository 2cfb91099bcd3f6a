#pragma once
// The private cache of one git source: a bare repository that the system git fills with exactly
// one reference, shallowly, into the private ref `refs/orvane/source`; nothing is ever checked out.
//
// Layout of the git cache folder: "<source id>.git" (one bare repository per source),
// "disabled-hooks" (an empty folder every git run names as its hooks folder, so a repository's
// own hooks never run), "repository-stage-XXXXXX" (only while a repository is first created),
// "browse" (prepared copies of source content) and "read" (a member's files written for one read
// that names them, while that read's content is in use). Folders created here get mode 0700.
// The stages ("repository-stage-", and "browse-stage-" beside a browse folder) are held while
// they live; those a killed process left go when a later process first stages beside them.
//
// Every git run carries the hardened command of `hardened_git`: no system or global
// configuration, no inherited GIT_* variable, no terminal or credential-manager prompt, the C
// locale, no submodule recursion and an empty, optional large-file filter. References are
// checked before any process starts. Failures are `SourceAccessError` values: a failed git run
// is `Network` (context and git's error text), a cancelled run `Cancelled`.
//
// A `GitRepository` keeps no state beyond the folders on disk and takes no lock; it is used by
// one operation on one thread at a time. The management operations (member versions, prepared
// browse folders, README) work on the saved commit already in the cache and never fetch.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/content-contracts/content_bundle.hpp"
#include "orvane/content-contracts/file_content_bundle.hpp"
#include "orvane/host-services/host_process.hpp"
#include "orvane/host-services/host_process_command.hpp"
#include "orvane/source-providers/local_scan.hpp"
#include "orvane/source-providers/progress.hpp"
#include "orvane/source-providers/source_access_error.hpp"

namespace orvane::source_providers {

inline constexpr std::string_view git_private_ref = "refs/orvane/source";
inline constexpr std::string_view git_hooks_folder = "disabled-hooks";
// Every git run's time-out unless the repository was opened with a shorter one.
inline constexpr std::chrono::nanoseconds git_timeout = std::chrono::seconds(300);
// Manifests and READMEs larger than this are not read.
inline constexpr std::uint64_t git_text_size_limit = 1'048'576;

// One entry of a tree listing.
struct GitBlob {
  std::optional<std::uint64_t> size;  // absent for entries git lists without a size ("-")
  std::string path;                   // relative to the listed subpath
  std::string object;                 // the object id as git printed it
  std::string kind;                   // mode and type, e.g. "100644 blob", "120000 blob", "160000 commit"
  std::optional<std::vector<std::uint8_t>> content;  // filled only when a skill's files are read
  bool executable = false;            // mode exactly 100755
  bool regular = false;               // mode 100644 or 100755 and type "blob"
  friend bool operator==(const GitBlob&, const GitBlob&) = default;
};

// A manifest whose description is still to be read: its object, the index of its skill in the
// scan's list and its listed size.
struct ManifestRef {
  std::string object;
  std::size_t index = 0;
  std::uint64_t size = 0;
};

// The git executable with the hardened environment and options, and no subcommand yet.
host_services::HostProcessCommand hardened_git(const std::filesystem::path& git, const std::filesystem::path& hooks);

// A reference may not be empty, start with "-" or hold NUL, tab, LF, FF, CR or space
// (`UnsafeContent` "invalid Git reference").
std::expected<void, SourceAccessError> check_git_reference(std::string_view reference);

// The path itself (not followed) is a directory holding a file "HEAD" and a directory "objects";
// otherwise `UnsafeContent` "Git cache is not a real bare repository".
std::expected<void, SourceAccessError> validate_bare_cache(const std::filesystem::path& path);

// Exit status 0 passes; otherwise `Network` "<context>: <git's trimmed error output>".
std::expected<void, SourceAccessError> ensure_success(std::string_view context,
                                                      const host_services::HostProcessOutput& output);
// "process_cancelled" is `Cancelled`; every other runner failure is `Network` with its code.
SourceAccessError host_process_error(const host_services::ProcessError& error);

struct CheckedGitRepository;
class GitRepository;

// What a caller reads of a cache while its remote is asked, on a thread of its own.
using CacheReader = std::function<void(const GitRepository& cache)>;

// The regular files of one skill in listing order, the prefix of its root ("" or "<root>/") and
// the sum of their listed sizes.
struct GitSkillBlobs {
  std::vector<GitBlob> files;
  std::string prefix;
  std::uint64_t listed_size = 0;
};

// The listing of `member_listing_paths(root)` at `revision` of the cache of `source_id`, kept so
// that a read of that member right after it needs no listing of its own (nor, when its blobs hold
// their bytes, a read of the files).
struct GitMemberListing {
  std::string source_id;
  std::string revision;
  std::string root;
  std::vector<GitBlob> blobs;
};

// What one `ls-remote` tells of a cache: whether the remote's reference names the private ref's
// object and, when it does, the commit that ref peels to, if git said it in the same run.
struct RemoteCheck {
  bool unmoved = false;
  std::optional<std::string> commit;
};

class GitRepository {
public:
  // Opens a published cache without starting a process.
  static std::expected<GitRepository, SourceAccessError> open_existing(host_services::HostProcess process,
                                                                       std::filesystem::path git,
                                                                       std::filesystem::path repository,
                                                                       std::chrono::nanoseconds timeout = git_timeout);
  // Refreshes the cache when it exists; otherwise creates it in a stage folder, fetches into it
  // and publishes it by a rename. A failed creation leaves no repository and no stage folder.
  static std::expected<GitRepository, SourceAccessError> open_or_fetch_cancellable(
      host_services::HostProcess process, std::filesystem::path git, std::string_view remote,
      std::string_view reference, std::filesystem::path repository, host_services::CancelFlag cancel,
      std::chrono::nanoseconds timeout = git_timeout);

  // `open_or_fetch_cancellable`, except that an existing cache whose private ref already holds
  // what the remote's `reference` names is not fetched again: one `ls-remote` asks first, and
  // whatever it cannot settle (a failure, no or several matching refs) is left to the fetch.
  // `while_asking` is handed to `remote_unmoved`; it has ended before any fetch starts.
  static std::expected<CheckedGitRepository, SourceAccessError> open_or_fetch_moved_cancellable(
      host_services::HostProcess process, std::filesystem::path git, std::string_view remote,
      std::string_view reference, std::filesystem::path repository, host_services::CancelFlag cancel,
      std::chrono::nanoseconds timeout = git_timeout, const CacheReader& while_asking = {});

  // `hardened_git` followed by "-C <repository>", with the repository's time-out.
  host_services::HostProcessCommand command() const;

  // Fetches `reference` again, one commit deep and without tags, over the private ref.
  std::expected<void, SourceAccessError> refresh_cancellable(std::string_view remote, std::string_view reference,
                                                             host_services::CancelFlag cancel) const;
  // Whether the remote's `reference` names exactly the object the private ref holds; one
  // `rev-parse` reads that object and its commit together. The cache is read while the remote
  // answers (neither changes it): that `rev-parse` and `while_asking` each on a thread of its
  // own; both have ended when this returns.
  RemoteCheck remote_unmoved(std::string_view remote, std::string_view reference, host_services::CancelFlag cancel,
                             const CacheReader& while_asking = {}) const;
  // The commit `reference` names, in lowercase hex.
  std::expected<std::string, SourceAccessError> resolve_commit(std::string_view reference) const;
  // Every entry below `subpath` ("" for the whole tree), in git's order (byte order of paths).
  std::expected<std::vector<GitBlob>, SourceAccessError> read_tree(std::string_view revision,
                                                                   std::string_view subpath) const;
  // The entries at or below the given paths of `revision`, taken as plain paths (no patterns),
  // from one listing.
  std::expected<std::vector<GitBlob>, SourceAccessError> read_paths(std::string_view revision,
                                                                    const std::vector<std::string>& paths,
                                                                    host_services::CancelFlag cancel) const;
  // One NUL-free listing record of "ls-tree -rlz --full-tree", relative to `subpath`.
  static std::expected<GitBlob, SourceAccessError> parse_blob(std::string_view record, std::string_view subpath);
  std::expected<std::vector<std::uint8_t>, SourceAccessError> read_blob(std::string_view object) const;
  // The contents of the blobs in order, from one "cat-file --batch"; `size_hint` (the sum of
  // their listed sizes) bounds what git may print.
  std::expected<std::vector<std::vector<std::uint8_t>>, SourceAccessError> read_blobs(
      const std::vector<std::string>& objects, std::uint64_t size_hint) const;

  // The skills of `commit` below `subpath`, sorted by relative path. Skills are pushed to the
  // emitter while git is still listing, as soon as no later entry can make them nested; the
  // emitter's open batch is flushed once it is 100 ms old. Descriptions come from one batched
  // read afterwards; a failure of that read leaves them absent.
  std::expected<std::vector<DiscoveredItem>, SourceAccessError> scan_skills_cancellable(
      std::string_view commit, std::string_view subpath, host_services::CancelFlag cancel,
      ProgressBatchEmitter& emitter) const;
  // (index, description) for every manifest, from one "cat-file --batch".
  std::expected<std::vector<std::pair<std::size_t, std::optional<std::string>>>, SourceAccessError>
  read_manifest_descriptions(const std::vector<ManifestRef>& manifests, host_services::CancelFlag cancel) const;
  // The files of the skill whose shown path is `content_path`, refusing case-colliding paths,
  // links, submodules, nested skills and large-file pointers. Not found: `Io` (not found).
  // `member_listing`, when given, is that listing for a plain member path at the top of the tree;
  // when it holds the bytes of every one of the skill's files, they are not read again.
  std::expected<std::vector<content_contracts::ArtifactFile>, SourceAccessError> read_skill_files(
      std::string_view reference, std::string_view subpath, std::string_view content_path,
      const std::vector<GitBlob>* member_listing = nullptr) const;
  // The same files, with the same refusals, written into the empty folder `destination` instead
  // of read in: one "cat-file --batch" streamed into them through one buffer, so memory stays
  // bounded whatever their sizes. Folders get 0700, files 0444 (0555 when executable): the modes
  // a reader of the held files records. Each file is named by the digest of its bytes and its
  // stamp once written, in the order `read_skill_files` gives.
  std::expected<std::vector<content_contracts::NamedFile>, SourceAccessError> write_skill_files(
      std::string_view reference, std::string_view subpath, std::string_view content_path,
      const std::filesystem::path& destination, const std::vector<GitBlob>* member_listing = nullptr) const;

  // Management at a saved revision (exactly 40 or 64 hex digits, else `UnsafeContent` "saved
  // source revision is not a Commit" before git runs).
  // A SHA-256 per skill over its entries' paths, kinds and objects, keyed by its shown path.
  std::expected<std::map<std::string, std::string>, SourceAccessError> member_versions(
      std::string_view revision) const;
  // Writes the skill named `member` ("skill" or "." for a top-level skill; none: the whole
  // repository) into `destination` once, through a stage folder published by a rename; an
  // existing destination is verified byte for byte against git instead. Folders get 0700,
  // files 0600 (0700 when executable). Returns the canonical destination.
  std::expected<std::filesystem::path, SourceAccessError> prepare_directory(
      std::string_view revision, const std::optional<std::string>& member, const std::filesystem::path& destination,
      host_services::CancelFlag cancel) const;
  // The text of the top-level README.md (any letter case) of at most 1 MiB, if it is UTF-8.
  std::expected<std::optional<std::string>, SourceAccessError> repository_readme(std::string_view revision) const;
  std::expected<std::vector<std::uint8_t>, SourceAccessError> read_browse_blob(std::string_view object,
                                                                                host_services::CancelFlag cancel) const;

  const std::filesystem::path& git() const { return git_; }
  const std::filesystem::path& repository() const { return repository_; }
  const std::filesystem::path& hooks() const { return hooks_; }
  const host_services::HostProcess& process() const { return process_; }

private:
  GitRepository(host_services::HostProcess process, std::filesystem::path git, std::filesystem::path repository,
                std::filesystem::path hooks, std::chrono::nanoseconds timeout)
      : process_(std::move(process)),
        git_(std::move(git)),
        repository_(std::move(repository)),
        hooks_(std::move(hooks)),
        timeout_(timeout) {}

  std::expected<host_services::HostProcessOutput, SourceAccessError> run(std::string_view context,
                                                                         const host_services::HostProcessCommand& command,
                                                                         host_services::CancelFlag cancel) const;
  // The listing step of `read_skill_files`: the skill's regular files after every check.
  std::expected<GitSkillBlobs, SourceAccessError> skill_blobs(std::string_view reference, std::string_view subpath,
                                                              std::string_view content_path,
                                                              const std::vector<GitBlob>* member_listing) const;
  std::expected<void, SourceAccessError> write_browse_files(const std::filesystem::path& stage,
                                                            const std::vector<GitBlob>& blobs,
                                                            const std::optional<std::string>& root,
                                                            const host_services::CancelFlag& cancel) const;
  std::expected<void, SourceAccessError> validate_prepared_directory(const std::filesystem::path& destination,
                                                                     const std::vector<GitBlob>& blobs,
                                                                     const std::optional<std::string>& root,
                                                                     const host_services::CancelFlag& cancel) const;

  host_services::HostProcess process_;
  std::filesystem::path git_;
  std::filesystem::path repository_;
  std::filesystem::path hooks_;
  std::chrono::nanoseconds timeout_;
};

// A cache opened by `open_or_fetch_moved_cancellable`, with the commit its private ref names
// when the remote had not moved and git told it together with the ref's own object (else absent).
struct CheckedGitRepository {
  GitRepository repository;
  std::optional<std::string> commit;
};

}  // namespace orvane::source_providers
