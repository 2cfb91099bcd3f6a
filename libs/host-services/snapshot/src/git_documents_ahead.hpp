#pragma once
// The files of a listed tree as `git cat-file --batch` gives them, and the same read started
// ahead: a check of a whole listing (every file looked up, nothing held) asks git for the
// documents' bytes while it checks the listing, their ids taken from git's output before it is
// checked. The check takes the files read ahead only when it wants exactly those, and looks at
// its own refusals first, so what it answers is what it answers reading them after the listing.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "orvane/base/thread_start.hpp"
#include "orvane/host-services/snapshot_git_store.hpp"
#include "git_blob_stream.hpp"

namespace orvane::host_services::snapshot_git {

// The wanted files' bytes into `tree`: members to files below `folder` (which exists when any is
// wanted), the others held.
std::expected<void, sync_contracts::SnapshotGitError> read_blobs(const GitSnapshotStore& store,
                                                                 const std::filesystem::path& folder,
                                                                 std::span<const BlobEntry* const> wanted,
                                                                 snapshot_format::SnapshotFileTree& tree);

// The files of a long listing (`ls-tree -r -t -l -z`) that are not skills' member files, in order:
// nothing when a record does not read as "<mode> <type> <id> <size>\t<path>", or when their sizes
// together pass `max_bytes` (the check refuses such a tree before reading any of it). Nothing
// else is checked here.
std::optional<std::vector<BlobEntry>> listed_documents(std::string_view long_listing, std::uint64_t max_bytes);

class DocumentsAhead {
public:
  // Starts reading the documents' bytes on a thread of its own.
  DocumentsAhead(const GitSnapshotStore& store, std::vector<BlobEntry> documents);
  DocumentsAhead(const DocumentsAhead&) = delete;
  DocumentsAhead& operator=(const DocumentsAhead&) = delete;

  // Whether the read is of exactly these files, in this order.
  bool reads(std::span<const BlobEntry* const> wanted) const;
  // Waits for the read: the files, or what refused them.
  std::expected<snapshot_format::SnapshotFileTree, sync_contracts::SnapshotGitError> take();

private:
  std::vector<BlobEntry> documents_;
  std::vector<const BlobEntry*> entries_;
  base::Beside<std::expected<snapshot_format::SnapshotFileTree, sync_contracts::SnapshotGitError>> read_;
};

}  // namespace orvane::host_services::snapshot_git
