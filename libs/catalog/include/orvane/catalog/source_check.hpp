#pragma once
// How the library feature stores a finished source check: it opens a commit session over the
// facts the check started from, and the session writes the new check and the check's operation
// in one database transaction. Persistence implements both over the state database. The
// failure of the store: source_check_error.hpp.

#include <expected>
#include <memory>
#include <optional>

#include "orvane/catalog/port_records.hpp"
#include "orvane/catalog/source_check_error.hpp"
#include "orvane/sources/source_operation_records.hpp"

namespace orvane::catalog::source_check {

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
