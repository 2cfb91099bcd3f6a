#pragma once
// The error of a rejected set of conflict decisions (resolution.hpp), apart from the decisions:
// the sync errors that carry it need none of the merge records.

#include <cstdint>
#include <optional>
#include <string_view>

#include "orvane/base/error.hpp"
#include "orvane/snapshot-format/snapshot_error.hpp"

namespace orvane::sync_contracts {

// A rejected set of decisions. Displays as its code; the snapshot case shows the carried
// format code.
enum class SnapshotResolutionErrorKind : std::uint8_t {
  Snapshot,
  UnknownConflict,
  Duplicate,
  InvalidChoice,
  UnresolvedMarkers,
  IncompatibleChoices,
};
class SnapshotResolutionError
    : public base::KindError<SnapshotResolutionError, SnapshotResolutionErrorKind, snapshot_format::SnapshotError,
                             SnapshotResolutionErrorKind::Snapshot> {
public:
  using KindError::KindError;
  static std::string_view kind_code(Kind kind);
  const std::optional<snapshot_format::SnapshotError>& snapshot_error() const { return wrapped(); }
};

}  // namespace orvane::sync_contracts
