#pragma once
// The records of long source operations (adding, discovering, refreshing, removing sources,
// checking content), one row of `source_operations` per operation id, so that both programs
// and later starts see the same operations.
//
// The first save of an id stores it whole; later saves change only its state, message,
// diagnostics, processed count, check result and cancellation flags. A "refresh_sources"
// operation saved "completed" deletes the same provider's "failed" refreshes; nothing else is
// ever pruned. Failures are texts: the database layer's message, or a commit failure's display
// text ("managed state is busy", "managed state failed: ...").

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/catalog/source_check.hpp"
#include "orvane/persistence/state/managed_storage.hpp"
#include "orvane/sqlite/connection.hpp"
#include "orvane/sources/discovery_ports.hpp"

namespace orvane::persistence::state {
// The failure of a commit that records a source check or a source operation: the catalog's one.
using catalog::source_check::SourceCheckCommitError;
}  // namespace orvane::persistence::state

namespace orvane::persistence::state::source_operations {

// How many operations the list returns: the greatest ids, which for time-ordered ids are the
// newest. Older rows stay readable by id.
inline constexpr int listed_operations = 128;

class SourceOperationStore final : public sources::SourceOperationRepository {
public:
  explicit SourceOperationStore(ManagedStorage storage) : storage_(std::move(storage)) {}

  std::expected<std::vector<sources::SourceOperation>, sources::StorageError> source_operations() override;
  std::expected<std::optional<sources::SourceOperation>, sources::StorageError> source_operation(
      std::string_view operation_id) override;
  std::expected<void, sources::StorageError> save_source_operation(const sources::SourceOperation& operation) override;
  // Committed at SQLite's level NORMAL: the row survives a crash of the process, and reaches the
  // disk with the next flushed commit of the database (the log is written in order).
  std::expected<void, sources::StorageError> save_source_operation_unflushed(
      const sources::SourceOperation& operation) override;
  // One statement that changes only a still running row.
  std::expected<bool, sources::StorageError> save_cancel_request(const sources::SourceOperation& operation) override;

private:
  std::expected<void, sources::StorageError> save(const sources::SourceOperation& operation, bool flushed);

  ManagedStorage storage_;
};

// The write inside the caller's transaction (the source check commit runs it beside its own).
std::expected<void, SourceCheckCommitError> save_source_operation_transaction(sqlite::Connection& connection,
                                                                              const sources::SourceOperation& operation);

}  // namespace orvane::persistence::state::source_operations
