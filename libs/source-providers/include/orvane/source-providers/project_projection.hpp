#pragma once
// Turning directories on this machine into source snapshots.
//
// `scan_projects` scans every requested root in parallel with the progressive walker: worker
// threads (at most the requested parallelism, the machine's parallelism and the number of
// projects) take requests from a `BoundedTaskQueue` and send what they find through a bounded
// channel of twice the worker count; the calling thread coordinates and reports members through
// one `ProgressBatchEmitter` per project, flushing any batch that is 100 ms old. A refused
// progress report sets the operation's token, which stops every worker. A failed project does
// not stop the others. Nothing outlives the call.
//
// `local_snapshot` takes the snapshot of a saved source with the plain walker, on the caller's
// thread; `local_member_snapshot` the part of it that one member's check reads.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/json_value.hpp"
#include "orvane/source-contracts/source_cancellation_token.hpp"
#include "orvane/source-contracts/source_provider_capability.hpp"
#include "orvane/source-contracts/source_provider_records.hpp"
#include "orvane/source-providers/local_scan.hpp"
#include "orvane/source-providers/source_access_error.hpp"

namespace orvane::source_providers {

struct ProjectScanRequest {
  std::filesystem::path root;
  std::string provider_key;  // for projects, the root's path text
  std::string name;
  base::JsonValue metadata;  // carried into the snapshot unchanged
};

struct ProjectScanResult {
  ProjectScanRequest request;
  std::expected<source_contracts::ProviderSourceSnapshot, SourceAccessError> outcome;
};

// One result per project that finished, in request order (after a cancellation some are
// missing).
std::vector<ProjectScanResult> scan_projects(const std::vector<ProjectScanRequest>& requests,
                                             const source_contracts::SourceCancellationToken& cancellation,
                                             const std::shared_ptr<source_contracts::SourceProviderProgressReporter>& reporter,
                                             std::size_t requested_parallelism);

// One project; without a result `Cancelled` when the token is set, else `UnsafeContent`
// "project scan ended without a result".
std::expected<source_contracts::ProviderSourceSnapshot, SourceAccessError> scan_project(
    const ProjectScanRequest& request, const source_contracts::SourceCancellationToken& cancellation,
    const std::shared_ptr<source_contracts::SourceProviderProgressReporter>& reporter,
    std::size_t requested_parallelism);

// The plain-walk snapshot of `root`. With a filter, only members whose relative path starts with
// it and not with "skills/.system/" or "skills/plugins/".
std::expected<source_contracts::ProviderSourceSnapshot, SourceAccessError> local_snapshot(
    const std::filesystem::path& root, std::string provider_key, std::string name,
    std::optional<std::string_view> filter = std::nullopt);

// The canonical folder of a saved local source: refused, naming it, when it is gone or no real
// directory.
std::expected<std::filesystem::path, SourceAccessError> local_source_root(const std::filesystem::path& root);

// The local snapshot of the saved source as far as one member's check needs it: the member as the
// plain walk lists it (`plain_walk_item`), or no member when the walk lists none there, read from
// the folders on the member's path alone. The revision is the saved source's: which other skills
// the folder holds decides nothing of this member, and finding out would cost the whole folder.
std::expected<source_contracts::ProviderSourceSnapshot, SourceAccessError> local_member_snapshot(
    const source_contracts::KnownProviderSource& source, std::string_view relative_path);

// Lowercase hex SHA-256 over "Skill", NUL, relative path, NUL for each member in order; so it
// changes only when skills appear, disappear or move.
std::string local_revision(const std::vector<source_contracts::ProviderSourceMember>& members);

// The member record of a scanned item, with its local read token.
source_contracts::ProviderSourceMember member_of(const DiscoveredItem& item);

}  // namespace orvane::source_providers
