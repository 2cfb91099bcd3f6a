/*
 * Parses the output of `git cat-file --batch` as a state machine and turns each object into an
 * entry of the caller's tree. take runs every piece through the phases Header, Body and Trailer,
 * which hand over to begin_entry, body and end_entry. Objects are matched to entries by position,
 * so git must be asked for the ids in the entries' order. The first failure is kept and refuses
 * later pieces; finish must follow the last piece, since it alone notices output that ended early.
 */
#include "git_blob_stream.hpp"

#include <fcntl.h>

#include <algorithm>
#include <charconv>
#include <memory>

#include "orvane/base/try.hpp"
#include "orvane/base/utf8.hpp"
#include "orvane/content-contracts/file_stamp.hpp"
#include "orvane/snapshot-format/codec.hpp"

namespace orvane::host_services::snapshot_git {
namespace {

using GitKind = sync_contracts::SnapshotGitError::Kind;
using sync_contracts::SnapshotGitError;

// No header of a blob git lists is longer: an id, "blob" and a size.
constexpr std::size_t max_header_bytes = 256;

}  // namespace

// An answer of "<id> missing" has no second space, so an object git lacks is refused like any
// malformed line.
std::expected<std::uint64_t, SnapshotGitError> blob_size(std::string_view line, std::string_view expected_id) {
  std::size_t first = line.find(' ');
  if (first == std::string_view::npos) return std::unexpected(GitKind::TreeInvalid);
  std::size_t second = line.find(' ', first + 1);
  if (second == std::string_view::npos) return std::unexpected(GitKind::TreeInvalid);
  if (line.substr(0, first) != expected_id || line.substr(first + 1, second - first - 1) != "blob")
    return std::unexpected(GitKind::TreeInvalid);
  std::string_view size = line.substr(second + 1);
  // One plus sign is tolerated: "+12" reads as 12, while "+" alone is refused. A number beyond 64
  // bits passes the digit check and fails in from_chars.
  if (size.starts_with('+')) size.remove_prefix(1);
  if (size.empty() || size.find_first_not_of("0123456789") != std::string_view::npos)
    return std::unexpected(GitKind::TreeInvalid);
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(size.data(), size.data() + size.size(), value);
  if (error != std::errc() || end != size.data() + size.size()) return std::unexpected(GitKind::TreeInvalid);
  return value;
}

// The file system, the entries and the tree are kept by reference, so they must outlive the
// stream.
BlobStream::BlobStream(const base::FileSystem& files, std::filesystem::path folder,
                       std::span<const BlobEntry* const> entries, snapshot_format::SnapshotFileTree& tree)
    : files_(files), folder_(std::move(folder)), entries_(entries), tree_(tree) {}

// Piece borders may fall anywhere. For a three-byte blob, "X blo", "b 3\nab" and "c\n" give a
// partial header, then size 3 with two bytes done, then the last byte and the trailer.
bool BlobStream::take(std::span<const std::uint8_t> piece) {
  auto step = [&]() -> std::expected<void, SnapshotGitError> {
    while (!piece.empty()) {
      switch (phase_) {
        case Phase::Header: {
          auto newline = std::find(piece.begin(), piece.end(), std::uint8_t{'\n'});
          header_.append(piece.begin(), newline);
          // Checked before waiting for more input, so a line without an end cannot keep growing
          // from piece to piece.
          if (header_.size() > max_header_bytes) return std::unexpected(GitKind::TreeInvalid);
          if (newline == piece.end()) return {};
          piece = piece.subspan(static_cast<std::size_t>(newline - piece.begin()) + 1);
          if (auto begun = begin_entry(); !begun) return begun;
          break;
        }
        case Phase::Body: {
          const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(size_ - done_, piece.size()));
          if (auto written = body(piece.first(count)); !written) return written;
          piece = piece.subspan(count);
          if (done_ == size_) phase_ = Phase::Trailer;
          break;
        }
        case Phase::Trailer:
          if (piece.front() != '\n') return std::unexpected(GitKind::TreeInvalid);
          piece = piece.subspan(1);
          if (auto ended = end_entry(); !ended) return ended;
          break;
      }
    }
    return {};
  };
  if (failure_) return false;
  if (auto taken = step(); !taken) failure_ = taken.error();
  return !failure_;
}

std::expected<void, SnapshotGitError> BlobStream::begin_entry() {
  if (next_ >= entries_.size() || !base::is_valid_utf8(header_)) return std::unexpected(GitKind::TreeInvalid);
  const BlobEntry& entry = *entries_[next_];
  ORVANE_TRY(size, blob_size(header_, entry.id));
  header_.clear();
  size_ = *size;
  done_ = 0;
  phase_ = size_ == 0 ? Phase::Trailer : Phase::Body;
  if (!snapshot_format::is_member_file(entry.path)) {
    held_.clear();
    held_.reserve(static_cast<std::size_t>(size_));
    return {};
  }
  out_path_ = folder_ / entry.path;
  if (!files_.create_directories(out_path_.parent_path(), 0700)) return std::unexpected(GitKind::Unavailable);
  // O_EXCL makes an existing file a failure, so a member path that comes twice is refused instead
  // of overwritten.
  auto created = files_.open_at(AT_FDCWD, out_path_, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (!created) return std::unexpected(GitKind::Unavailable);
  out_ = std::move(*created);
  return {};
}

std::expected<void, SnapshotGitError> BlobStream::body(std::span<const std::uint8_t> piece) {
  const auto at = done_;
  done_ += piece.size();
  if (!out_) {
    held_.insert(held_.end(), piece.begin(), piece.end());
    return {};
  }
  // Hashed before the zero check, since skipped zeros still belong to the digest.
  hash_.update(piece);
  // A piece of zeros stays a hole: the file's length is set when it ends.
  if (std::all_of(piece.begin(), piece.end(), [](std::uint8_t byte) { return byte == 0; })) return {};
  if (!files_.write_all_at(out_.get(), piece, static_cast<off_t>(at))) return std::unexpected(GitKind::Unavailable);
  return {};
}

std::expected<void, SnapshotGitError> BlobStream::end_entry() {
  const BlobEntry& entry = *entries_[next_++];
  phase_ = Phase::Header;
  if (!out_) {
    tree_[entry.path] = snapshot_format::SnapshotFile{std::move(held_), entry.executable};
    held_ = {};
    return {};
  }
  base::UniqueFd out = std::move(out_);
  const base::Sha256Digest digest = hash_.finish();
  // Trailing zeros were never written: after 4 bytes of data and a piece of 6 zeros the file is 4
  // bytes long until this makes it 10. The stamp is taken afterwards so that it describes the
  // finished file.
  if (!files_.ftruncate(out.get(), static_cast<off_t>(size_))) return std::unexpected(GitKind::Unavailable);
  auto written = files_.fstat(out.get());
  if (!written) return std::unexpected(GitKind::Unavailable);
  auto stored = std::make_shared<const snapshot_format::StoredBytes>(
      snapshot_format::StoredBytes{out_path_, digest, content_contracts::file_stamp(*written)});
  tree_[entry.path] = snapshot_format::SnapshotFile{{}, entry.executable, std::move(stored)};
  return {};
}

std::expected<void, SnapshotGitError> BlobStream::finish() {
  if (failure_) return std::unexpected(*failure_);
  // next_ counts only entries whose trailer was read, so a missing last newline, a partial header
  // or an absent object is caught here.
  if (phase_ != Phase::Header || !header_.empty() || next_ != entries_.size())
    return std::unexpected(GitKind::TreeInvalid);
  return {};
}

}  // namespace orvane::host_services::snapshot_git
