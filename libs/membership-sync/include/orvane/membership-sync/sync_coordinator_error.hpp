#pragma once
// The errors of the coordinator's flows. `SnapshotSyncExecutionError` is what a synchronisation
// pass fails with; `SnapshotSyncReviewError` is what the cloud-restore review and the conflict
// flow fail with; `SnapshotHistoryRestoreError` adds to those the failure of a history restore
// that already started, with how far it came. Once a protection of the local library was taken,
// every later failure carries its receipt, so the user can reach the protected copy. All three
// display the code of the failure they wrap. Plain values (the wrapped parts are shared and
// never change).

#include <cstdint>
#include <memory>
#include <string_view>
#include <variant>

#include "orvane/membership-sync/backup_error.hpp"
#include "orvane/membership-sync/sync_error.hpp"
#include "orvane/sync-contracts/baseline.hpp"
#include "orvane/sync-contracts/protection_receipt.hpp"
#include "orvane/sync-contracts/synchronization/history.hpp"

namespace orvane::membership_sync {

class SnapshotSyncExecutionError {
public:
  enum class Kind : std::uint8_t { Protected, Baseline, Apply, Sync };

  SnapshotSyncExecutionError(SnapshotBaselineError error);  // NOLINT: implicit on purpose
  SnapshotSyncExecutionError(SnapshotBaselineError::Kind kind);  // NOLINT
  SnapshotSyncExecutionError(SnapshotSyncApplyError error);  // NOLINT
  SnapshotSyncExecutionError(SnapshotSyncError error);  // NOLINT
  // `inner` happened after `protection` was taken.
  static SnapshotSyncExecutionError protected_by(SnapshotImportProtectionReceipt protection,
                                                 SnapshotSyncExecutionError inner);

  Kind kind() const { return static_cast<Kind>(value_.index()); }
  std::string_view code() const;
  std::string_view message() const { return code(); }

  // The protection and the failure after it, for the protected kind; null otherwise.
  const SnapshotImportProtectionReceipt* protection() const;
  const SnapshotSyncExecutionError* inner() const;
  const SnapshotBaselineError* baseline_error() const { return std::get_if<SnapshotBaselineError>(&value_); }
  const SnapshotSyncApplyError* apply_error() const { return std::get_if<SnapshotSyncApplyError>(&value_); }
  const SnapshotSyncError* sync_error() const { return std::get_if<SnapshotSyncError>(&value_); }

  friend bool operator==(const SnapshotSyncExecutionError& a, const SnapshotSyncExecutionError& b);

private:
  struct ProtectedFailure;
  std::variant<std::shared_ptr<const ProtectedFailure>, SnapshotBaselineError, SnapshotSyncApplyError,
               SnapshotSyncError>
      value_;
};

inline constexpr std::string_view review_confirmation_required_code = "confirmation_required";

class SnapshotSyncReviewError {
public:
  enum class Kind : std::uint8_t {
    Backup,
    Apply,
    Sync,
    Baseline,
    ConfirmationRequired,
    Protected,
    ProtectedApply,
  };
  struct ConfirmationRequired {
    friend bool operator==(const ConfirmationRequired&, const ConfirmationRequired&) = default;
  };

  SnapshotSyncReviewError(SnapshotBackupError error);  // NOLINT: implicit on purpose
  SnapshotSyncReviewError(SnapshotSyncApplyError error);  // NOLINT
  SnapshotSyncReviewError(SnapshotSyncError error);  // NOLINT
  SnapshotSyncReviewError(SnapshotBaselineError error);  // NOLINT
  SnapshotSyncReviewError(SnapshotBaselineError::Kind kind);  // NOLINT
  SnapshotSyncReviewError(ConfirmationRequired);  // NOLINT
  static SnapshotSyncReviewError confirmation_required() { return ConfirmationRequired{}; }
  // `inner` happened after `protection` was taken.
  static SnapshotSyncReviewError protected_by(SnapshotImportProtectionReceipt protection,
                                              SnapshotSyncReviewError inner);
  // The local apply failed after `protection` was taken.
  static SnapshotSyncReviewError protected_apply(SnapshotImportProtectionReceipt protection,
                                                 SnapshotSyncApplyError error);

  Kind kind() const { return static_cast<Kind>(value_.index()); }
  std::string_view code() const;
  std::string_view message() const { return code(); }

  // The receipt of the protected and protected-apply kinds; null otherwise.
  const SnapshotImportProtectionReceipt* protection() const;
  // The failure after the protection, for the protected kind.
  const SnapshotSyncReviewError* inner() const;
  const SnapshotBackupError* backup_error() const { return std::get_if<SnapshotBackupError>(&value_); }
  // The apply failure of the apply and protected-apply kinds.
  const SnapshotSyncApplyError* apply_error() const;
  const SnapshotSyncError* sync_error() const { return std::get_if<SnapshotSyncError>(&value_); }
  const SnapshotBaselineError* baseline_error() const { return std::get_if<SnapshotBaselineError>(&value_); }

  friend bool operator==(const SnapshotSyncReviewError& a, const SnapshotSyncReviewError& b);

private:
  struct ProtectedFailure;
  struct ProtectedApplyFailure;
  std::variant<SnapshotBackupError, SnapshotSyncApplyError, SnapshotSyncError, SnapshotBaselineError,
               ConfirmationRequired, std::shared_ptr<const ProtectedFailure>,
               std::shared_ptr<const ProtectedApplyFailure>>
      value_;
};

class SnapshotHistoryRestoreError {
public:
  // The seven kinds of `SnapshotSyncReviewError`, in its order, then the failure of a restore
  // that had begun.
  enum class Kind : std::uint8_t {
    Backup,
    Apply,
    Sync,
    Baseline,
    ConfirmationRequired,
    Protected,
    ProtectedApply,
    WithProgress,
  };

  SnapshotHistoryRestoreError(SnapshotSyncReviewError error);  // NOLINT: implicit
  static SnapshotHistoryRestoreError with_progress(SnapshotSyncReviewError inner,
                                                   sync_contracts::SnapshotHistoryRestoreProgress progress);

  Kind kind() const;
  std::string_view code() const { return review_error().code(); }
  std::string_view message() const { return code(); }

  // The failure itself (for the eighth kind, the failure inside it).
  const SnapshotSyncReviewError& review_error() const;
  // What the restore had done when it failed; null for the first seven kinds.
  const sync_contracts::SnapshotHistoryRestoreProgress* progress() const;

  friend bool operator==(const SnapshotHistoryRestoreError& a, const SnapshotHistoryRestoreError& b);

private:
  struct Progressed;
  std::variant<SnapshotSyncReviewError, std::shared_ptr<const Progressed>> value_;
};

}  // namespace orvane::membership_sync
