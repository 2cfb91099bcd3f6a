/*
 * Gives each kind of commit failure a stable code and a readable text; both switches handle the
 * kinds alike, and only the Failed text carries the stored detail.
 */
#include "orvane/catalog/source_check.hpp"

namespace orvane::catalog::source_check {

std::string_view SourceCheckCommitError::code() const {
  switch (kind_) {
    case Kind::Busy: return "busy";
    case Kind::FactsChanged: return "source_check_stale";
    case Kind::RecoveryRequired: return "state_incomplete";
    case Kind::UnsupportedVersion: return "unsupported_state";
    case Kind::Failed: break;
  }
  // Failed breaks out to this return, so the function yields a code on every path.
  return "state_failed";
}

std::string SourceCheckCommitError::message() const {
  switch (kind_) {
    case Kind::Busy: return "managed state is busy";
    case Kind::FactsChanged: return "source check facts changed";
    case Kind::RecoveryRequired: return "managed state recovery is required";
    case Kind::UnsupportedVersion: return "saved state version is unsupported";
    case Kind::Failed: break;
  }
  return "managed state failed: " + detail_;
}

}  // namespace orvane::catalog::source_check
