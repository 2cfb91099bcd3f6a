/*
 * Decides whether one member of a local source still exists and what its content hashes to now. A
 * path listed in the given snapshot is settled by hashing its files again. Other paths are probed
 * on disk, from cheap metadata checks up to a full read of the bundle. That probe does not report
 * a present member: it ends in missing or in an error that tells why the snapshot could not list
 * it.
 */
#include "member_check.hpp"

#include <sys/stat.h>

#include "directory_listing.hpp"
#include "orvane/base/error_cause.hpp"
#include "orvane/base/try.hpp"
#include "orvane/source-providers/local_content.hpp"
#include "orvane/source-providers/local_scan.hpp"
#include "orvane/source-providers/source_access_error.hpp"

namespace orvane::source_providers {

using source_contracts::ProviderMemberCheckResult;
using source_contracts::SourceProviderError;

namespace {

SourceProviderError unsafe(std::string_view message) { return SourceProviderError("unsafe_content", message, false); }

ProviderMemberCheckResult missing(const source_contracts::ProviderSourceSnapshot& snapshot) {
  return {ProviderMemberCheckResult::Missing{snapshot, {}}};
}

}  // namespace

std::expected<ProviderMemberCheckResult, SourceProviderError> local_member_check(
    const source_contracts::ProviderSourceSnapshot& snapshot, const source_contracts::ProviderMemberCheckRequest& request,
    const source_contracts::SourceCancellationToken& cancellation, bool link_is_missing) {
  if (cancellation.is_cancelled()) return std::unexpected(SourceProviderError::cancelled());

  for (const auto& member : snapshot.members) {
    if (member.relative_path != request.relative_path) continue;
    ORVANE_TRY(content_path, read_token_content_path(member.read_token, member.relative_path));
    ORVANE_TRY(hash, hash_local_bundle(snapshot.locator, *content_path, cancellation));
    // The hash goes into a copy because the snapshot is const; the snapshot returned beside it
    // keeps the hash it was taken with.
    auto present = member;
    present.content_hash = std::move(*hash);
    return ProviderMemberCheckResult{ProviderMemberCheckResult::Present{snapshot, std::move(present), {}}};
  }

  ORVANE_TRY(normalized, normalize_source_subpath(request.relative_path));
  if (normalized->empty()) return std::unexpected(unsafe("Skill member path is empty"));
  const std::string& locator = snapshot.locator;
  // Without a slash, rfind gives npos and adding 1 wraps to 0, so the whole locator counts as the
  // last part.
  const std::string last = locator.substr(locator.rfind('/') + 1);
  // A member named like the source folder stands for the root: with locator "/src/pdf", "pdf" is
  // looked for at "/src/pdf", while "tools" is looked for at "/src/pdf/tools".
  const bool is_root = last == *normalized;
  const std::string directory = is_root ? locator : detail::join_path(locator, *normalized);

  // lstat does not follow a final link, so a link to a directory fails the directory test below
  // unless link_is_missing turns it into missing. Only a "no such file" error means gone; a
  // permission error, for instance, is returned as an error and not taken for a deletion.
  auto metadata = detail::lstat_path(directory);
  if (!metadata) {
    if (metadata.error() == std::errc::no_such_file_or_directory) return missing(snapshot);
    return std::unexpected(provider_error(SourceAccessError::io(metadata.error())));
  }
  if (link_is_missing && S_ISLNK(metadata->st_mode)) return missing(snapshot);
  if (!S_ISDIR(metadata->st_mode)) return std::unexpected(unsafe("Skill member path is not a real directory"));
  auto manifest = detail::lstat_path(detail::join_path(directory, "SKILL.md"));
  if (!manifest) {
    if (manifest.error() == std::errc::no_such_file_or_directory) return missing(snapshot);
    return std::unexpected(provider_error(SourceAccessError::io(manifest.error())));
  }
  if (!S_ISREG(manifest->st_mode)) return std::unexpected(unsafe("Skill manifest is not a regular file"));

  ORVANE_TRY(parts, read_local_bundle(locator, "member-check", "member-check", is_root ? "" : *normalized));
  const auto bundle = std::move(*parts).into_bundle();
  if (auto valid = bundle.validate(); !valid)
    return std::unexpected(base::caused_by(unsafe(valid.error().message()), valid.error()));
  return std::unexpected(
      SourceProviderError("source_io", "Skill member could not be represented by the source snapshot", true));
}

}  // namespace orvane::source_providers
