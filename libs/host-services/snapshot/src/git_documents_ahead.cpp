/*
 * Fetches the bytes of listed files through one git process and can start that read on a thread
 * while the caller still checks the listing. listed_documents picks the files from the raw
 * listing, DocumentsAhead passes them to read_blobs in the background, and the caller asks reads
 * before it uses the result of take.
 */
#include "git_documents_ahead.hpp"

#include <string>
#include <utility>

#include "orvane/snapshot-format/codec.hpp"
#include "git_listing_record.hpp"

namespace orvane::host_services::snapshot_git {
namespace {

using GitKind = sync_contracts::SnapshotGitError::Kind;
using sync_contracts::SnapshotGitError;

}  // namespace

std::expected<void, SnapshotGitError> read_blobs(const GitSnapshotStore& store, const std::filesystem::path& folder,
                                                 std::span<const BlobEntry* const> wanted,
                                                 snapshot_format::SnapshotFileTree& tree) {
  BlobStream stream(store.file_system(), folder, wanted, tree);
  std::string input;
  // Same order as `wanted`, because the stream matches answers to entries by position.
  for (const BlobEntry* entry : wanted) input += entry->id + "\n";
  HostProcessCommand batch = store.arguments({"cat-file", "--buffer", "--batch"});
  batch.stdin_bytes(std::string_view(input));
  auto contents =
      store.run_passing_stdout(batch, [&](std::span<const std::uint8_t> piece) { return stream.take(piece); });
  // What the stream refused comes first: it stopped git.
  if (const auto& refused = stream.failure()) return std::unexpected(*refused);
  if (!contents) return std::unexpected(std::move(contents).error());
  // Checked before finish, so output cut short by a failing git is reported as unavailable, not as
  // an invalid tree.
  if (contents->status != 0) return std::unexpected(GitKind::Unavailable);
  return stream.finish();
}

std::optional<std::vector<BlobEntry>> listed_documents(std::string_view long_listing, std::uint64_t max_bytes) {
  std::vector<BlobEntry> documents;
  std::uint64_t total = 0;
  while (!long_listing.empty()) {
    const std::string_view record = take_record(long_listing);
    if (record.empty()) continue;
    const std::size_t tab = record.find('\t');
    if (tab == std::string_view::npos) return std::nullopt;
    const auto fields = listing_fields(record.substr(0, tab), /*long_form=*/true);
    if (!fields) return std::nullopt;
    if (fields->type == "tree") continue;
    if (fields->type != "blob") return std::nullopt;
    const std::string_view path = record.substr(tab + 1);
    // Skipped before the size is read, so member files neither count towards the bound nor fail
    // it.
    if (snapshot_format::is_member_file(path)) continue;
    const std::optional<std::uint64_t> bytes = listed_decimal(fields->size);
    // Written as a subtraction so that the sum cannot overflow; the first comparison keeps it from
    // wrapping. With a bound of 100 and a total of 70, a file of 40 is refused because 70 > 60.
    if (!bytes || *bytes > max_bytes || total > max_bytes - *bytes) return std::nullopt;
    total += *bytes;
    documents.push_back({std::string(path), std::string(fields->id), fields->mode == "100755", *bytes});
  }
  return documents;
}

// The members' order matters: entries_ points into documents_, and the read uses entries_ as soon
// as it starts. The store is captured by reference and must outlive the read.
DocumentsAhead::DocumentsAhead(const GitSnapshotStore& store, std::vector<BlobEntry> documents)
    : documents_(std::move(documents)),
      entries_([this] {
        std::vector<const BlobEntry*> entries;
        entries.reserve(documents_.size());
        for (const BlobEntry& entry : documents_) entries.push_back(&entry);
        return entries;
      }()),
      read_([this, &store]() -> std::expected<snapshot_format::SnapshotFileTree, SnapshotGitError> {
        // Documents only: no member is written, so the folder is never made.
        snapshot_format::SnapshotFileTree files;
        if (entries_.empty()) return files;
        if (auto read = read_blobs(store, store.isolation_directory(), entries_, files); !read)
          return std::unexpected(std::move(read).error());
        return files;
      }) {}

// Compares only what shapes the resulting tree; the listed size is left out. It does not wait for
// the read.
bool DocumentsAhead::reads(std::span<const BlobEntry* const> wanted) const {
  if (wanted.size() != documents_.size()) return false;
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    const BlobEntry& mine = documents_[i];
    if (wanted[i]->path != mine.path || wanted[i]->id != mine.id || wanted[i]->executable != mine.executable)
      return false;
  }
  return true;
}

// Does not check what was read, so a caller must have had true from reads first.
std::expected<snapshot_format::SnapshotFileTree, SnapshotGitError> DocumentsAhead::take() { return read_.get(); }

}  // namespace orvane::host_services::snapshot_git
