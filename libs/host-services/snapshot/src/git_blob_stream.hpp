#pragma once
// The files of a snapshot tree as `git cat-file --batch` writes them, taken piece by piece: a
// skill's member file goes to a file at its tree path below a folder of the store, hashed as it
// is written and named there (runs of zeros left as holes), every other file is held. Memory
// stays one piece and the held documents, whatever the members' sizes.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/file_system.hpp"
#include "orvane/base/sha256.hpp"
#include "orvane/base/unique_fd.hpp"
#include "orvane/snapshot-format/model.hpp"
#include "orvane/sync-contracts/git.hpp"

namespace orvane::host_services::snapshot_git {

// One file of a listed tree.
struct BlobEntry {
  std::string path;
  std::string id;
  bool executable = false;
  // Its size, when the listing gave it.
  std::optional<std::uint64_t> size;
};

// The size a "<id> blob <size>" line gives for the expected id, else "snapshot_git_tree_invalid".
std::expected<std::uint64_t, sync_contracts::SnapshotGitError> blob_size(std::string_view line,
                                                                         std::string_view expected_id);

class BlobStream {
public:
  // The entries' files, in their order, go into `tree`; stored ones below `folder`, which exists.
  BlobStream(const base::FileSystem& files, std::filesystem::path folder, std::span<const BlobEntry* const> entries,
             snapshot_format::SnapshotFileTree& tree);

  // The next piece of git's output; false once a failure stopped the stream.
  bool take(std::span<const std::uint8_t> piece);
  // What stopped the stream, if anything did.
  const std::optional<sync_contracts::SnapshotGitError>& failure() const { return failure_; }
  // The output ended where the last entry did.
  std::expected<void, sync_contracts::SnapshotGitError> finish();

private:
  std::expected<void, sync_contracts::SnapshotGitError> begin_entry();
  std::expected<void, sync_contracts::SnapshotGitError> body(std::span<const std::uint8_t> piece);
  std::expected<void, sync_contracts::SnapshotGitError> end_entry();

  enum class Phase { Header, Body, Trailer };

  const base::FileSystem& files_;
  std::filesystem::path folder_;
  std::span<const BlobEntry* const> entries_;
  snapshot_format::SnapshotFileTree& tree_;
  std::optional<sync_contracts::SnapshotGitError> failure_;
  Phase phase_ = Phase::Header;
  std::size_t next_ = 0;
  std::string header_;
  std::uint64_t size_ = 0;
  std::uint64_t done_ = 0;
  // The entry being read: held bytes, or the file it is written to and its running hash.
  std::vector<std::uint8_t> held_;
  base::UniqueFd out_;
  std::filesystem::path out_path_;
  base::Sha256 hash_;
};

}  // namespace orvane::host_services::snapshot_git
