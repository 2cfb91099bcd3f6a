#pragma once
// What the sync service and the acceptance port report, and their error. Plain values.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/account-contracts/account_error.hpp"
#include "orvane/sync-contracts/git.hpp"

namespace orvane::sync_contracts {

// Failures of the sync service and of history. Displays as its code; the account case shows
// the wrapped account code unchanged.
class SnapshotRemoteError {
public:
  enum class Kind : std::uint8_t {
    Account,
    ResponseInvalid,
    Unavailable,
    Busy,
    BindingMismatch,
    GenerationChanged,
    HistoryInvalidRequest,
    HistoryVersionUnavailable,
  };

  SnapshotRemoteError(Kind kind) : kind_(kind) {}  // NOLINT: implicit on purpose
  SnapshotRemoteError(account_contracts::AccountError error)  // NOLINT: implicit on purpose
      : kind_(Kind::Account), account_(error) {}

  Kind kind() const { return kind_; }
  std::string_view code() const;
  std::string_view message() const { return code(); }
  const std::optional<account_contracts::AccountError>& account_error() const { return account_; }

  friend bool operator==(const SnapshotRemoteError&, const SnapshotRemoteError&) = default;

private:
  Kind kind_;
  std::optional<account_contracts::AccountError> account_;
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
