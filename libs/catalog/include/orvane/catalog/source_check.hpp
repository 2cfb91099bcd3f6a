#pragma once
// How the library feature stores a finished source check: it opens a commit session over the
// facts the check started from, and the session writes the new check and the check's operation
// in one database transaction. Persistence implements both over the state database.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/error_cause.hpp"
#include "orvane/catalog/port_records.hpp"
#include "orvane/sources/source_operation_records.hpp"

namespace orvane::catalog::source_check {

// The failure of storing a source check: five cases with fixed texts and the codes the check
// reports for them. A failed store made from a failure with another code names it as its cause.
class SourceCheckCommitError : public base::Caused {
public:
  enum class Kind { Busy, FactsChanged, RecoveryRequired, UnsupportedVersion, Failed };

  static SourceCheckCommitError busy() { return SourceCheckCommitError(Kind::Busy, {}); }
  static SourceCheckCommitError facts_changed() { return SourceCheckCommitError(Kind::FactsChanged, {}); }
  static SourceCheckCommitError recovery_required() { return SourceCheckCommitError(Kind::RecoveryRequired, {}); }
  static SourceCheckCommitError unsupported_version() { return SourceCheckCommitError(Kind::UnsupportedVersion, {}); }
  static SourceCheckCommitError failed(std::string detail) {
    return SourceCheckCommitError(Kind::Failed, std::move(detail));
  }

  Kind kind() const { return kind_; }
  // "busy", "source_check_stale", "state_incomplete", "unsupported_state", "state_failed".
  std::string_view code() const;
  // "managed state is busy", "source check facts changed", "managed state recovery is
  // required", "saved state version is unsupported", "managed state failed: " + detail.
  std::string message() const;
  // What failed, for a failed store; empty otherwise.
  std::string_view detail() const { return detail_; }

  friend bool operator==(const SourceCheckCommitError&, const SourceCheckCommitError&) = default;

private:
  SourceCheckCommitError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

  Kind kind_;
  std::string detail_;
};

// The facts a check started from, each compared whole when it commits.
struct SourceCheckBaseline {
  port::CenterSnapshot center;
  port::StoredContentOrigin origin;
  // None when the skill was never checked.
  std::optional<port::ContentSourceSnapshot> source_check;

  friend bool operator==(const SourceCheckBaseline&, const SourceCheckBaseline&) = default;
};

// Holds the library's mutation lock from `begin_source_check_commit` until it is dropped.
class SourceCheckCommitSession {
public:
  virtual ~SourceCheckCommitSession() = default;
  // In one transaction: checks the baseline again and that the stored operation with this id is
  // still a running check of the same provider, source and targets; stores the snapshot (when
  // one is given) and the operation.
  virtual std::expected<void, SourceCheckCommitError> commit(const std::optional<port::ContentSourceSnapshot>& snapshot,
                                                             const sources::SourceOperation& operation) = 0;
};

class SourceCheckCommitPort {
public:
  virtual ~SourceCheckCommitPort() = default;
  // Takes the mutation lock; the stale error when the stored facts differ from the baseline.
  virtual std::expected<std::unique_ptr<SourceCheckCommitSession>, SourceCheckCommitError> begin_source_check_commit(
      const SourceCheckBaseline& baseline) = 0;
};

}  // namespace orvane::catalog::source_check
