#include "orvane/persistence/state/source_removal.hpp"

#include <vector>

#include "orvane/base/try.hpp"

namespace orvane::persistence::state::source_removal {
namespace {

using content_contracts::ContentSourceAssociation;
using sqlite::Connection;

std::expected<std::vector<ContentSourceAssociation>, std::string> stored_associations(Connection& connection,
                                                                                      std::string_view source_id) {
  auto statement = connection.prepare(
      "SELECT o.center_id, o.item_id FROM origins o JOIN items i ON i.id = o.item_id WHERE i.source_id = ?1 "
      "ORDER BY o.center_id, o.item_id");
  if (!statement) return std::unexpected(statement.error().text());
  statement->bind(1, source_id);
  std::vector<ContentSourceAssociation> associations;
  while (true) {
    auto row = statement->step();
    if (!row) return std::unexpected(row.error().text());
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

    auto unlink = connection.prepare("DELETE FROM origins WHERE center_id = ?1 AND item_id = ?2");
    if (!unlink) return std::unexpected(unlink.error().text());
    for (const ContentSourceAssociation& association : plan.associations) {
      unlink->reset();
      unlink->bind(1, association.center_id).bind(2, association.item_id);
      if (auto done = unlink->run(); !done) return std::unexpected(done.error().text());
      if (connection.changes() != 1)
        return std::unexpected("source association changed before commit: " + association.item_id);
    }

    auto remove = connection.prepare("DELETE FROM sources WHERE id = ?1");
    if (!remove) return std::unexpected(remove.error().text());
    remove->bind(1, source_id);
    if (auto done = remove->run(); !done) return std::unexpected(done.error().text());
    if (connection.changes() != 1) return std::unexpected("source was not found: " + std::string(source_id));
    return {};
  });
}

}  // namespace orvane::persistence::state::source_removal
