#pragma once
// What the sync service and the acceptance port report, and their error. Plain values.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/account-contracts/account_error.hpp"
#include "orvane/base/error.hpp"
#include "orvane/sync-contracts/git.hpp"

namespace orvane::sync_contracts {

// Failures of the sync service and of history. Displays as its code; the account case shows
// the wrapped account code unchanged.
enum class SnapshotRemoteErrorKind : std::uint8_t {
  Account,
  ResponseInvalid,
  Unavailable,
  Busy,
  BindingMismatch,
  GenerationChanged,
  HistoryInvalidRequest,
  HistoryVersionUnavailable,
};
class SnapshotRemoteError : public base::KindError<SnapshotRemoteError, SnapshotRemoteErrorKind,
                                                   account_contracts::AccountError, SnapshotRemoteErrorKind::Account> {
public:
  using KindError::KindError;
  static std::string_view kind_code(Kind kind);
  const std::optional<account_contracts::AccountError>& account_error() const { return wrapped(); }
};

// The cloud branch as the acceptance port read it. No JSON form.
struct SnapshotAcceptedState {
  std::string account_id;
  // Absent while the cloud has not accepted the revision asked about, or its branch is empty.
  std::optional<SnapshotAcceptance> accepted;
  std::uint64_t generation = 0;

  friend bool operator==(const SnapshotAcceptedState&, const SnapshotAcceptedState&) = default;
};

}  // namespace orvane::sync_contracts
