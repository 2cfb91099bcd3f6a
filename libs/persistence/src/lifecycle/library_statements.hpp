#pragma once
// The statement steps the library repository's units of work share.

#include <string>
#include <string_view>

#include "orvane/base/try.hpp"
#include "orvane/persistence/lifecycle/library_repository.hpp"
#include "lifecycle/version_ledger.hpp"
#include "orvane/sqlite/steps.hpp"
#include "state/records/library_records.hpp"

namespace orvane::persistence::lifecycle::library {

// The state wing's records the repository's sources name.
using state::library::dump_compact;
using state::library::PreparedIngestVersion;
using state::library::read_prepared_ingest;
using state::library::read_prepared_removal;
using state::library::read_settled_ingest;
using state::library::UnmanagedDecision;
using lifecycle::version_ledger::VersionRefMove;
using lifecycle::version_ledger::VersionRequest;
using state::library::write_prepared_ingest;
using state::library::write_settled_ingest;

// Busy, or the repository failure with SQLite's text (the overload for SQLite's failure).
using Sql = sqlite::Steps<static_cast<LibraryFailure (*)(const sqlite::SqliteFailure&)>(&repository_error)>;

// The item's decision becomes "managed"; an item that is not present is not found.
inline base::Result<void, LibraryError> mark_managed(sqlite::Connection& connection, std::string_view item_id) {
  ORVANE_TRY_VOID(Sql::run(connection,
                      "UPDATE decisions SET decision = 'managed' WHERE item_id = ?1 AND EXISTS (SELECT 1 FROM items "
                      "WHERE id = ?1 AND present = 1)",
                      item_id));
  if (connection.changes() != 1)
    return std::unexpected(LibraryFailure::repository("candidate was not found: " + std::string(item_id)));
  return {};
}

}  // namespace orvane::persistence::lifecycle::library
