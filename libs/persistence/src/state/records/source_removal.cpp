/*
 * Deletes a source and its rows in origins, provided that the caller's plan still matches what is
 * stored. Inside one managed_uow callback the associations are read again and compared with the
 * plan, then the planned origin rows go one by one, and the source row goes last. An error ends
 * the callback at once, so later deletes do not run after a failure.
 */
#include "orvane/persistence/state/source_removal.hpp"

#include <vector>

#include "orvane/base/try.hpp"
#include "orvane/sqlite/steps.hpp"

namespace orvane::persistence::state::source_removal {
namespace {

using content_contracts::ContentSourceAssociation;
using sqlite::Connection;

// Failures are SQLite's text.
using Sql = sqlite::Steps<&sqlite::SqliteFailure::text>;

std::expected<std::vector<ContentSourceAssociation>, std::string> stored_associations(Connection& connection,
                                                                                      std::string_view source_id) {
  // The order matters: the two vectors are compared element by element, so a plan must list its
  // pairs sorted by center_id, then item_id. The same two pairs the other way round count as
  // stale.
  ORVANE_TRY(statement,
             Sql::prepare(
                 connection,
                 "SELECT o.center_id, o.item_id FROM origins o JOIN items i ON i.id = o.item_id WHERE i.source_id = ?1 "
                 "ORDER BY o.center_id, o.item_id"));
  statement->bind(1, source_id);
  std::vector<ContentSourceAssociation> associations;
  while (true) {
    ORVANE_TRY(row, Sql::step(*statement));
    if (!*row) break;
    associations.push_back(ContentSourceAssociation{.center_id = statement->column_text(0),
                                                    .item_id = statement->column_text(1)});
  }
  return associations;
}

}  // namespace

std::expected<void, sources::StorageError> SourceRemovalStore::commit_source_removal(
    std::string_view source_id, const content_contracts::SourceDetachPlan& plan) {
  return storage_.state_store().managed_uow([&](Connection& connection) -> std::expected<void, sources::StorageError> {
    ORVANE_TRY(stored, stored_associations(connection, source_id));
    if (*stored != plan.associations)
      return std::unexpected("source removal plan is stale for source: " + std::string(source_id));

    ORVANE_TRY(unlink, Sql::prepare(connection, "DELETE FROM origins WHERE center_id = ?1 AND item_id = ?2"));
    for (const ContentSourceAssociation& association : plan.associations) {
      // SQLite refuses new bindings on a statement that has been stepped until it is reset.
      unlink->reset();
      unlink->bind(1, association.center_id).bind(2, association.item_id);
      ORVANE_TRY_VOID(Sql::run(*unlink));
      if (connection.changes() != 1)
        return std::unexpected("source association changed before commit: " + association.item_id);
    }

    ORVANE_TRY(remove, Sql::prepare(connection, "DELETE FROM sources WHERE id = ?1"));
    remove->bind(1, source_id);
    ORVANE_TRY_VOID(Sql::run(*remove));
    // For an unknown source with an empty plan both lists are empty and the loop is skipped, so
    // this count of 0 is what reports it.
    if (connection.changes() != 1) return std::unexpected("source was not found: " + std::string(source_id));
    return {};
  });
}

}  // namespace orvane::persistence::state::source_removal
