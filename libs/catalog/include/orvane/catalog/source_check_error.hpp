#pragma once
// The failure of storing a source check (source_check.hpp), apart from the commit port and its
// records: the errors that carry it need none of the library's records.

#include <string>
#include <string_view>
#include <utility>

#include "orvane/base/error_cause.hpp"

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

}  // namespace orvane::catalog::source_check
