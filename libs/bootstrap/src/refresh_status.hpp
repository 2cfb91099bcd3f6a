#pragma once
// The status of one source operation as its state file holds it, so that every process sharing
// the data directory can see it.
//
// Text: one compact JSON object with exactly the keys "id", "state", "targets", "cancellable",
// "cancelRequested", "failures", in that order, without spaces or a trailing newline. Readers
// take the keys in any order, ignore unknown keys and refuse a missing one.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/error.hpp"
#include "orvane/sources/discovery_ports.hpp"

namespace orvane::bootstrap {

inline constexpr std::string_view invalid_refresh_status_code = "invalid_refresh_status";

// What a listing reports for an operation whose process ended without recording its end.
inline constexpr std::string_view refresh_interrupted = "refresh_interrupted";

struct RefreshStatus {
  std::string id;
  // "running", "completed", "partial", "failed" or "cancelled"; kept as written.
  std::string state;
  // What the operation works on: the one target given when it began.
  std::vector<std::string> targets;
  // True while a cancellation can still take effect.
  bool cancellable = false;
  bool cancel_requested = false;
  // The failure texts given when it finished, or "refresh_interrupted".
  std::vector<std::string> failures;

  friend bool operator==(const RefreshStatus&, const RefreshStatus&) = default;
};

std::string write_refresh_status(const RefreshStatus& status);
// Failures: "invalid_refresh_status" naming the key at fault, or the strict reader's
// "invalid_json" / "metadata_too_large".
std::expected<RefreshStatus, base::Error> read_refresh_status(std::string_view text);

// The control's view of a status. A state text other than the five words reads as running.
sources::SourceOperationControlStatus control_status(const RefreshStatus& status);

}  // namespace orvane::bootstrap
