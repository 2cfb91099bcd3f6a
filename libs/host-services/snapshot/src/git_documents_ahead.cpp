#include "git_documents_ahead.hpp"

#include <algorithm>
#include <charconv>
#include <string>
#include <utility>

#include "orvane/snapshot-format/codec.hpp"

namespace orvane::host_services::snapshot_git {
namespace {

using GitKind = sync_contracts::SnapshotGitError::Kind;
using sync_contracts::SnapshotGitError;

std::optional<std::uint64_t> decimal(std::string_view digits) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace

std::expected<void, SnapshotGitError> read_blobs(const GitSnapshotStore& store, const std::filesystem::path& folder,
                                                 std::span<const BlobEntry* const> wanted,
                                                 snapshot_format::SnapshotFileTree& tree) {
  BlobStream stream(store.file_system(), folder, wanted, tree);
  std::string input;
  for (const BlobEntry* entry : wanted) input += entry->id + "\n";
  HostProcessCommand batch = store.arguments({"cat-file", "--buffer", "--batch"});
  batch.stdin_bytes(std::string_view(input));
  auto contents =
      store.run_passing_stdout(batch, [&](std::span<const std::uint8_t> piece) { return stream.take(piece); });
  // What the stream refused comes first: it stopped git.
  if (const auto& refused = stream.failure()) return std::unexpected(*refused);
  if (!contents) return std::unexpected(std::move(contents).error());
  if (contents->status != 0) return std::unexpected(GitKind::Unavailable);
  return stream.finish();
}

std::optional<std::vector<BlobEntry>> listed_documents(std::string_view long_listing, std::uint64_t max_bytes) {
  std::vector<BlobEntry> documents;
  std::uint64_t total = 0;
  while (!long_listing.empty()) {
    const std::size_t end = long_listing.find('\0');
    const std::string_view record = long_listing.substr(0, end);
    long_listing = end == std::string_view::npos ? std::string_view() : long_listing.substr(end + 1);
    if (record.empty()) continue;
    const std::size_t tab = record.find('\t');
    const std::size_t first = record.find(' ');
    const std::size_t second = first < tab ? record.find(' ', first + 1) : std::string_view::npos;
    const std::size_t third = second < tab ? record.find(' ', second + 1) : std::string_view::npos;
    if (tab == std::string_view::npos || third >= tab) return std::nullopt;
    const std::string_view type = record.substr(first + 1, second - first - 1);
    if (type == "tree") continue;
    if (type != "blob") return std::nullopt;
    const std::string_view path = record.substr(tab + 1);
    if (snapshot_format::is_member_file(path)) continue;
    std::string_view size = record.substr(third + 1, tab - third - 1);
    size.remove_prefix(std::min(size.find_first_not_of(' '), size.size()));
    const std::optional<std::uint64_t> bytes = decimal(size);
    if (!bytes || *bytes > max_bytes || total > max_bytes - *bytes) return std::nullopt;
    total += *bytes;
    documents.push_back({std::string(path), std::string(record.substr(second + 1, third - second - 1)),
                         record.substr(0, first) == "100755", *bytes});
  }
  return documents;
}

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

bool DocumentsAhead::reads(std::span<const BlobEntry* const> wanted) const {
  if (wanted.size() != documents_.size()) return false;
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    const BlobEntry& mine = documents_[i];
    if (wanted[i]->path != mine.path || wanted[i]->id != mine.id || wanted[i]->executable != mine.executable)
      return false;
  }
  return true;
}

std::expected<snapshot_format::SnapshotFileTree, SnapshotGitError> DocumentsAhead::take() { return read_.get(); }

}  // namespace orvane::host_services::snapshot_git
