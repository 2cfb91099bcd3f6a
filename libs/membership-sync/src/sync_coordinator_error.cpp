// The coordinator's errors.

#include "orvane/membership-sync/sync_coordinator_error.hpp"

namespace orvane::membership_sync {

// Builds, reads and compares the coordinator's errors, each a variant of plain errors and shared
// pointers to failures with more context. The factories wrap a failure together with its
// protection receipt or restore progress; the accessors return a pointer into that failure, or
// null when the error has none. Codes and comparisons look through the pointer to the content.
// Both ProtectedFailure structs contain the very error type that holds them, which works only
// through a pointer. Copies of an error share one immutable failure, so a pointer from an accessor
// stays valid while one of those copies still holds it.
struct SnapshotSyncExecutionError::ProtectedFailure {
  SnapshotImportProtectionReceipt protection;
  SnapshotSyncExecutionError inner;
};

SnapshotSyncExecutionError SnapshotSyncExecutionError::protected_by(SnapshotImportProtectionReceipt protection,
                                                                    SnapshotSyncExecutionError inner) {
  // Only a starting value to construct the object with: the next line replaces it, so callers do
  // not see Invalid from here.
  SnapshotSyncExecutionError error(SnapshotBaselineError::Kind::Invalid);
  error.value_ = std::make_shared<const ProtectedFailure>(ProtectedFailure{std::move(protection), std::move(inner)});
  return error;
}

std::string_view SnapshotSyncExecutionError::code() const {
  return std::visit([](const auto& value) -> std::string_view {
    // Of the alternatives, the pointer is the one with `value->inner`, so this branch goes one
    // level down. A protected Stale baseline error thus reports the baseline error's code.
    if constexpr (requires { value->inner; }) {
      return value->inner.code();
    } else {
      return value.code();
    }
  }, value_);
}

const SnapshotImportProtectionReceipt* SnapshotSyncExecutionError::protection() const {
  // Relies on the ProtectedFailure pointer being the first alternative of the variant, as inner()
  // does too.
  const auto* failure = std::get_if<0>(&value_);
  return failure ? &(*failure)->protection : nullptr;
}

const SnapshotSyncExecutionError* SnapshotSyncExecutionError::inner() const {
  const auto* failure = std::get_if<0>(&value_);
  return failure ? &(*failure)->inner : nullptr;
}

bool operator==(const SnapshotSyncExecutionError& a, const SnapshotSyncExecutionError& b) {
  if (a.kind() != b.kind()) return false;
  // Comparing the variants would compare addresses here, and two failures with equal content but
  // separate allocations would differ. The kinds are already equal, so both sides have a receipt
  // and an inner error to dereference.
  if (a.kind() == SnapshotSyncExecutionError::Kind::Protected) {
    return *a.protection() == *b.protection() && *a.inner() == *b.inner();
  }
  return a.value_ == b.value_;
}

struct SnapshotSyncReviewError::ProtectedFailure {
  SnapshotImportProtectionReceipt protection;
  SnapshotSyncReviewError inner;
};

// Keeps the apply error in its own type, not as a review error, so apply_error() can return it
// just as it does for an apply without protection.
struct SnapshotSyncReviewError::ProtectedApplyFailure {
  SnapshotImportProtectionReceipt protection;
  SnapshotSyncApplyError error;
};

SnapshotSyncReviewError SnapshotSyncReviewError::protected_by(SnapshotImportProtectionReceipt protection,
                                                              SnapshotSyncReviewError inner) {
  SnapshotSyncReviewError error(ConfirmationRequired{});
  error.value_ = std::make_shared<const ProtectedFailure>(ProtectedFailure{std::move(protection), std::move(inner)});
  return error;
}

SnapshotSyncReviewError SnapshotSyncReviewError::protected_apply(SnapshotImportProtectionReceipt protection,
                                                                 SnapshotSyncApplyError apply) {
  // Replaced by the next statement, like the starting value in protected_by.
  SnapshotSyncReviewError error(ConfirmationRequired{});
  error.value_ =
      std::make_shared<const ProtectedApplyFailure>(ProtectedApplyFailure{std::move(protection), std::move(apply)});
  return error;
}

std::string_view SnapshotSyncReviewError::code() const {
  switch (kind()) {
    case Kind::ConfirmationRequired: return review_confirmation_required_code;
    // Both wrapped kinds give the code of the failure inside, so having a receipt does not change
    // the code that a caller sees.
    case Kind::Protected: return inner()->code();
    case Kind::ProtectedApply: return apply_error()->code();
    default: break;
  }
  return std::visit([](const auto& value) -> std::string_view {
    // A shared pointer has no code() member, so the visitor needs the other branch to compile,
    // although the switch above has already answered for the wrapped kinds.
    if constexpr (requires { value.code(); }) {
      return value.code();
    } else {
      return review_confirmation_required_code;
    }
  }, value_);
}

const SnapshotImportProtectionReceipt* SnapshotSyncReviewError::protection() const {
  if (const auto* failure = std::get_if<std::shared_ptr<const ProtectedFailure>>(&value_)) {
    return &(*failure)->protection;
  }
  // Both wrapped forms carry a receipt, so both are tried before null is returned.
  if (const auto* failure = std::get_if<std::shared_ptr<const ProtectedApplyFailure>>(&value_)) {
    return &(*failure)->protection;
  }
  return nullptr;
}

const SnapshotSyncReviewError* SnapshotSyncReviewError::inner() const {
  const auto* failure = std::get_if<std::shared_ptr<const ProtectedFailure>>(&value_);
  return failure ? &(*failure)->inner : nullptr;
}

const SnapshotSyncApplyError* SnapshotSyncReviewError::apply_error() const {
  if (const auto* failure = std::get_if<std::shared_ptr<const ProtectedApplyFailure>>(&value_)) {
    return &(*failure)->error;
  }
  // An apply error held directly is returned as well, so a non-null result does not prove that a
  // protection was taken; protection() tells that.
  return std::get_if<SnapshotSyncApplyError>(&value_);
}

bool operator==(const SnapshotSyncReviewError& a, const SnapshotSyncReviewError& b) {
  using Kind = SnapshotSyncReviewError::Kind;
  if (a.kind() != b.kind()) return false;
  // Compared by content, since the variant would compare the pointers' addresses. Nested errors
  // recurse through this operator.
  if (a.kind() == Kind::Protected) return *a.protection() == *b.protection() && *a.inner() == *b.inner();
  if (a.kind() == Kind::ProtectedApply) {
    return *a.protection() == *b.protection() && *a.apply_error() == *b.apply_error();
  }
  return a.value_ == b.value_;
}

// Pairs a review error with the progress of the restore at the time it failed.
struct SnapshotHistoryRestoreError::Progressed {
  SnapshotSyncReviewError inner;
  sync_contracts::SnapshotHistoryRestoreProgress progress;
};

SnapshotHistoryRestoreError SnapshotHistoryRestoreError::with_progress(
    SnapshotSyncReviewError inner, sync_contracts::SnapshotHistoryRestoreProgress progress) {
  SnapshotHistoryRestoreError error(SnapshotSyncReviewError::confirmation_required());
  error.value_ = std::make_shared<const Progressed>(Progressed{std::move(inner), std::move(progress)});
  return error;
}

SnapshotHistoryRestoreError::Kind SnapshotHistoryRestoreError::kind() const {
  // The cast keeps the number, so this Kind and the review error's Kind must give the same values
  // to the kinds they share. Reordering one enum alone would make this return a wrong kind.
  if (const auto* review = std::get_if<SnapshotSyncReviewError>(&value_)) return static_cast<Kind>(review->kind());
  return Kind::WithProgress;
}

const SnapshotSyncReviewError& SnapshotHistoryRestoreError::review_error() const {
  if (const auto* review = std::get_if<SnapshotSyncReviewError>(&value_)) return *review;
  // With no review error held directly, the value must be the Progressed pointer at index 1;
  // std::get throws on a mismatch.
  return std::get<1>(value_)->inner;
}

const sync_contracts::SnapshotHistoryRestoreProgress* SnapshotHistoryRestoreError::progress() const {
  const auto* progressed = std::get_if<1>(&value_);
  return progressed ? &(*progressed)->progress : nullptr;
}

bool operator==(const SnapshotHistoryRestoreError& a, const SnapshotHistoryRestoreError& b) {
  if (a.kind() != b.kind()) return false;
  // Equal kinds mean that b has progress whenever a has, so `b.progress()` is not null here.
  if (a.progress() && *a.progress() != *b.progress()) return false;
  return a.review_error() == b.review_error();
}

// The converting constructors, here so that the includers of the header do not each build the variant.
SnapshotSyncExecutionError::SnapshotSyncExecutionError(SnapshotBaselineError error) : value_(error) {}
// Lets the coordinator return `std::unexpected(BaselineKind::Stale)` without naming
// SnapshotBaselineError.
SnapshotSyncExecutionError::SnapshotSyncExecutionError(SnapshotBaselineError::Kind kind)
    : value_(SnapshotBaselineError(kind)) {}
SnapshotSyncExecutionError::SnapshotSyncExecutionError(SnapshotSyncApplyError error) : value_(std::move(error)) {}
SnapshotSyncExecutionError::SnapshotSyncExecutionError(SnapshotSyncError error) : value_(std::move(error)) {}
SnapshotSyncReviewError::SnapshotSyncReviewError(SnapshotBackupError error) : value_(std::move(error)) {}
SnapshotSyncReviewError::SnapshotSyncReviewError(SnapshotSyncApplyError error) : value_(std::move(error)) {}
SnapshotSyncReviewError::SnapshotSyncReviewError(SnapshotSyncError error) : value_(std::move(error)) {}
SnapshotSyncReviewError::SnapshotSyncReviewError(SnapshotBaselineError error) : value_(error) {}
SnapshotSyncReviewError::SnapshotSyncReviewError(SnapshotBaselineError::Kind kind)
    : value_(SnapshotBaselineError(kind)) {}
SnapshotSyncReviewError::SnapshotSyncReviewError(ConfirmationRequired) : value_(ConfirmationRequired{}) {}
// Without progress the review error is held directly, and kind() then gives the review's own kind.
SnapshotHistoryRestoreError::SnapshotHistoryRestoreError(SnapshotSyncReviewError error) : value_(std::move(error)) {}

}  // namespace orvane::membership_sync
