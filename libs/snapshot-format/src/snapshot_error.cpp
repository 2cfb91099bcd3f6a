/*
 * Builds snapshot errors from codes, with carried as the entry that chooses the kind.
 */
#include "orvane/snapshot-format/snapshot_error.hpp"

namespace orvane::snapshot_format {

SnapshotError SnapshotError::carried(std::string_view code) {
  // Two codes have kinds of their own; without these tests they would come out as Carried, and
  // code that looks at the kind would miss them.
  if (code == codes::unsupported_snapshot_format) return unsupported_format();
  if (code == codes::snapshot_text_merge_unavailable) return text_merge_unavailable();
  return SnapshotError(Kind::Carried, std::string(code));
}

SnapshotError SnapshotError::unsupported_format() {
  return SnapshotError(Kind::UnsupportedFormat, std::string(codes::unsupported_snapshot_format));
}

SnapshotError SnapshotError::text_merge_unavailable() {
  return SnapshotError(Kind::TextMergeUnavailable, std::string(codes::snapshot_text_merge_unavailable));
}

SnapshotError SnapshotError::from(const base::Error& error) { return carried(error.code()); }

SnapshotError json_error() { return SnapshotError::carried(codes::invalid_json); }

}  // namespace orvane::snapshot_format
