#pragma once
// The error of a rejected set of conflict decisions (resolution.hpp), apart from the decisions:
// the sync errors that carry it need none of the merge records.

#include <cstdint>
#include <optional>
#include <string_view>

#include "orvane/snapshot-format/snapshot_error.hpp"

namespace orvane::sync_contracts {

// A rejected set of decisions. Displays as its code; the snapshot case shows the carried
// format code.
class SnapshotResolutionError {
public:
  enum class Kind : std::uint8_t {
    Snapshot,
    UnknownConflict,
    Duplicate,
    InvalidChoice,
    UnresolvedMarkers,
    IncompatibleChoices,
  };

  SnapshotResolutionError(Kind kind) : kind_(kind) {}  // NOLINT: implicit on purpose
  SnapshotResolutionError(snapshot_format::SnapshotError error)  // NOLINT: implicit on purpose
      : kind_(Kind::Snapshot), snapshot_(std::move(error)) {}

  Kind kind() const { return kind_; }
  std::string_view code() const;
  std::string_view message() const { return code(); }
  const std::optional<snapshot_format::SnapshotError>& snapshot_error() const { return snapshot_; }

  friend bool operator==(const SnapshotResolutionError&, const SnapshotResolutionError&) = default;

private:
  Kind kind_;
  std::optional<snapshot_format::SnapshotError> snapshot_;
};

}  // namespace orvane::sync_contracts
