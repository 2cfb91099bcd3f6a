#pragma once
// A refusal under one of the snapshot codes.

#include <expected>
#include <string_view>

#include "orvane/snapshot-format/snapshot_error.hpp"

namespace orvane::snapshot_format::detail {

inline std::unexpected<SnapshotError> refuse(std::string_view code) { return std::unexpected(SnapshotError::carried(code)); }

}  // namespace orvane::snapshot_format::detail
