#pragma once
// The content of a snapshot file, whether held or stored (`SnapshotFile::stored`): read in
// chunks, so a large file never lies in memory whole. A stored file is opened without following
// a link and must be in the state its reader saw (`StoredBytes::stamp`) before and after it is
// read: else "changed" (EAGAIN), a file that cannot be read its own error.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <system_error>
#include <vector>

#include "orvane/content-contracts/file_content_bundle.hpp"
#include "orvane/snapshot-format/model.hpp"

namespace orvane::snapshot_format {

using ContentChunk = std::function<void(std::span<const std::uint8_t>)>;

// `each` with the content in order, in chunks of at most 64 KiB (a held file in one call).
std::expected<void, std::error_code> read_content(const SnapshotFile& file, const ContentChunk& each);
// The content in memory.
std::expected<std::vector<std::uint8_t>, std::error_code> load_content(const SnapshotFile& file);

// Whether every stored file of the snapshot's skills is still in the state its reader saw, looked
// at without being read (a file that cannot be looked at is not): its bytes are then the ones
// that reader hashed, as a write checks its data and times.
bool stored_files_unchanged(const model::AccountSnapshot& snapshot);

// A skill whose member files are all stored in one folder, at their member paths below it, as
// content named by those files; none when a file is held or lies elsewhere. The folders are the
// parents of its files and its empty folders.
std::optional<content_contracts::FileContentBundle> stored_bundle(const model::PortableSkill& skill,
                                                                  std::string origin);

}  // namespace orvane::snapshot_format
