#pragma once
// Reading a found skill's files from a live directory that the user may be editing: measuring
// its content hash and reading it whole into a bundle. Both refuse anything that could make
// them read outside the skill or a mixture of two versions: symbolic links, paths escaping the
// project, entries that are neither files nor directories, nested skills, paths that differ
// only in letter case, and any change of a file or of the tree between the observations taken
// before and after (`ContentChanged`, which callers report as retryable). Nothing is locked and
// nothing is written. Pure readers; any thread.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/content-contracts/content_bundle.hpp"
#include "orvane/content-contracts/file_content_bundle.hpp"
#include "orvane/host-services/file_observation.hpp"
#include "orvane/source-contracts/source_cancellation_token.hpp"
#include "orvane/source-contracts/source_provider_records.hpp"
#include "orvane/source-providers/source_access_error.hpp"

namespace orvane::source_providers {

// Every entry of a skill directory (itself included, links not followed) by absolute path.
using TreeObservation = std::map<std::string, host_services::FileObservation>;

// Hashing streams files through one buffer of this size.
inline constexpr std::size_t content_read_chunk = 65'536;

std::expected<TreeObservation, SourceAccessError> observation(const std::filesystem::path& directory);

// The canonical skill directory named by `content_path` below the project root ("" is the root
// itself). Refuses a content path with a backslash, an absolute one, a leading "." or any ".."
// (`InvalidInput`, the path as message), a link ("candidate is a symbolic link"), a target
// outside the root ("candidate escapes project") and a target that is not a directory
// ("candidate kind does not match source").
std::expected<std::filesystem::path, SourceAccessError> safe_target(const std::filesystem::path& project_root,
                                                                    std::string_view content_path);

// The entry's path below the skill directory ("" for the directory itself), after checking its
// kind ("Skill contains an unsupported entry"), its UTF-8 text ("path is not UTF-8"), its
// lowercase form against `seen_names` ("Skill contains case-conflicting paths") and that it is
// no "SKILL.md" below the top level ("Skill contains a nested Skill").
std::expected<std::string, SourceAccessError> validate_skill_entry(const std::filesystem::path& skill_directory,
                                                                   const std::filesystem::path& entry, mode_t mode,
                                                                   std::set<std::string>& seen_names);

// `directory` still holds what `earlier` saw, entry for entry, each name looked at again
// ("source_content_changed" when not).
std::expected<void, SourceAccessError> verify_observation(const std::filesystem::path& directory,
                                                          const TreeObservation& earlier);

// The content hash ("v2-" and 64 hex digits) of the skill at `content_path`, reading each file
// in 64 KiB chunks and checking the token before every read.
std::expected<std::string, SourceAccessError> hash_local_bundle(const std::filesystem::path& project_root,
                                                                std::string_view content_path,
                                                                const source_contracts::SourceCancellationToken& cancellation);

// The content hashes of several skills of one project, in the order of `content_paths`, each as
// `hash_local_bundle` gives it. The skills are hashed on up to `parallelism` threads (never more
// than the processors this process may use); once the token is set, every skill not yet hashed
// answers "cancelled".
std::vector<std::expected<std::string, SourceAccessError>> hash_local_bundles(
    const std::filesystem::path& project_root, const std::vector<std::string>& content_paths,
    const source_contracts::SourceCancellationToken& cancellation, std::size_t parallelism);

// The skill read whole, in walk order (sorted by name per directory); the caller assembles it.
struct LocalBundleParts {
  std::string origin;
  std::string name;
  std::vector<std::string> directories;
  std::vector<content_contracts::ArtifactFile> files;

  content_contracts::ContentBundle into_bundle() &&;
};

std::expected<LocalBundleParts, SourceAccessError> read_local_bundle(const std::filesystem::path& project_root,
                                                                     std::string origin, std::string name,
                                                                     std::string_view content_path);

// The same reading, with the same checks and failures, keeping of each file the digest of its
// bytes and the stamp it was read under instead of the bytes: memory stays at one buffer
// whatever the files' sizes. The bundle's root is the skill's canonical folder.
std::expected<content_contracts::FileContentBundle, SourceAccessError> observe_local_bundle(
    const std::filesystem::path& project_root, std::string origin, std::string name, std::string_view content_path);

// The token of a locally scanned member: {"contentPath", "relativePath", "version": 1}.
nlohmann::json local_read_token(std::string_view content_path, std::string_view relative_path);

// The content path a member's read token names. Refuses a token without "version" 1 or whose
// "relativePath" is not `relative_path` ("unsafe_content" "source read token is invalid"), and
// a content path that `normalize_source_subpath` refuses ("invalid_input", the path). The path
// is returned as written in the token; without a "contentPath" text it is `relative_path`.
std::expected<std::string, source_contracts::SourceProviderError> read_token_content_path(
    const nlohmann::json& token, std::string_view relative_path);

// Without an expected hash the bundle passes unhashed; otherwise its content hash must equal it
// ("stale_candidate" "source changed; refresh it before adding", retryable).
std::expected<content_contracts::ContentBundle, source_contracts::SourceProviderError> verify_content_hash(
    content_contracts::ContentBundle bundle, const std::optional<std::string>& expected);

// A provider read of a local member: the saved source's locator is the project root, the item
// id the bundle's origin. A missing skill directory or manifest is "candidate_missing"
// "candidate directory or Skill manifest is missing" (retryable).
std::expected<content_contracts::ContentBundle, source_contracts::SourceProviderError> read_local_request(
    const source_contracts::ProviderReadRequest& request, const source_contracts::SourceCancellationToken& cancellation);

// `read_local_request` naming the files instead of reading them in (`observe_local_bundle`),
// with the same refusals.
std::expected<content_contracts::FileContentBundle, source_contracts::SourceProviderError> read_local_request_files(
    const source_contracts::ProviderReadRequest& request, const source_contracts::SourceCancellationToken& cancellation);

// The refusals of `read_local_request` that the member's entries show (their kinds and names),
// found by walking its folder without opening a file.
std::expected<void, source_contracts::SourceProviderError> inspect_local_request(
    const source_contracts::ProviderReadRequest& request, const source_contracts::SourceCancellationToken& cancellation);

}  // namespace orvane::source_providers
