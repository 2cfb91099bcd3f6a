#pragma once
// The failure of a commit that records a source check or a source operation. A state-database
// failure is busy when SQLite reports busy or locked, and failed with the state-database
// failure text ("state database failed: " and SQLite's text) otherwise.

#include <string>
#include <string_view>

#include "orvane/persistence/sqlite/sqlite_failure.hpp"

namespace orvane::persistence {

class SourceCheckCommitError {
public:
  enum class Kind { Busy, FactsChanged, RecoveryRequired, UnsupportedVersion, Failed };

  static SourceCheckCommitError busy() { return SourceCheckCommitError(Kind::Busy, {}); }
  static SourceCheckCommitError facts_changed() { return SourceCheckCommitError(Kind::FactsChanged, {}); }
  static SourceCheckCommitError recovery_required() { return SourceCheckCommitError(Kind::RecoveryRequired, {}); }
  static SourceCheckCommitError unsupported_version() { return SourceCheckCommitError(Kind::UnsupportedVersion, {}); }
  static SourceCheckCommitError failed(std::string cause) { return SourceCheckCommitError(Kind::Failed, std::move(cause)); }
  static SourceCheckCommitError from_sqlite(const sqlite::SqliteFailure& failure) {
    if (failure.is_busy()) return busy();
    return failed("state database failed: " + std::string(failure.message()));
  }

  Kind kind() const { return kind_; }
  std::string_view code() const {
    switch (kind_) {
      case Kind::Busy: return "busy";
      case Kind::FactsChanged: return "facts_changed";
      case Kind::RecoveryRequired: return "recovery_required";
      case Kind::UnsupportedVersion: return "unsupported_version";
      case Kind::Failed: break;
    }
    return "failed";
  }
  // The cause of a failed commit; empty for the other cases.
  std::string_view cause() const { return cause_; }
  std::string message() const {
    switch (kind_) {
      case Kind::Busy: return "managed state is busy";
      case Kind::FactsChanged: return "source check facts changed";
      case Kind::RecoveryRequired: return "managed state recovery is required";
      case Kind::UnsupportedVersion: return "saved state version is unsupported";
      case Kind::Failed: break;
    }
    return "managed state failed: " + cause_;
  }

  friend bool operator==(const SourceCheckCommitError&, const SourceCheckCommitError&) = default;

private:
  SourceCheckCommitError(Kind kind, std::string cause) : kind_(kind), cause_(std::move(cause)) {}

  Kind kind_;
  std::string cause_;
};

}  // namespace orvane::persistence
