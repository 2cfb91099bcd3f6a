/*
 * Finds a center by name or by origin item, counts and lists origins, and ties an item to an
 * existing skill. The center lookups share query_center, which turns the SQL it is given into one
 * optional snapshot. Reads take a connection from the state store, while associate_origin hands
 * its work to catalog_uow and runs associate_origin_transaction on the connection passed in.
 * SQLite failures go through repository_error, which keeps a busy database apart from other
 * errors.
 */
#include "orvane/base/error_cause.hpp"
#include "orvane/base/try.hpp"
#include "orvane/content-contracts/skill_name.hpp"
#include "orvane/persistence/lifecycle/library_repository.hpp"
#include "lifecycle/version_ledger.hpp"
#include "orvane/persistence/state/skill_metadata.hpp"
#include "state/records/center_rows.hpp"
#include "lifecycle/library_statements.hpp"

namespace orvane::persistence::lifecycle::library {
namespace {

// The LEFT JOIN keeps a center that has no origin, with a NULL item_id. With origins "b" and "a",
// the order and limit settle on "a", so repeated reads agree.
constexpr std::string_view center_with_first_origin =
    "SELECT c.id, c.kind, c.name, c.artifact_hash, o.item_id FROM centers c LEFT JOIN origins o ON o.center_id = c.id "
    "WHERE c.id = ?1 ORDER BY o.item_id LIMIT 1";

// An absent row comes back as an empty optional, not as an error. An empty second argument leaves
// ?2 unbound, which SQLite reads as NULL: harmless for SQL that has no ?2, and a comparison with
// it matches no row.
base::Result<std::optional<CenterSnapshot>, LibraryError> query_center(const state::StateStore& store,
                                                                       std::string_view sql, std::string_view first,
                                                                       std::string_view second = {}) {
  ORVANE_TRY(held, store.connection());
  ORVANE_TRY(statement, Sql::prepare(held->connection(), sql));
  statement->bind(1, first);
  if (!second.empty()) statement->bind(2, second);
  ORVANE_TRY(center, Sql::of(state::repositories::first_center(*statement)));
  return std::move(*center);
}

}  // namespace

// Busy is tested first so that callers can tell a lock conflict from other failures, which keep
// SQLite's message and carry its error code as the cause. Sql takes this function as its
// converter, so a change here alters the errors of the statements run through it.
LibraryFailure repository_error(const sqlite::SqliteFailure& failure) {
  if (failure.is_busy()) return LibraryFailure::busy();
  return base::caused_by(LibraryFailure::repository(std::string(failure.message())), failure.error_code());
}

base::Result<std::optional<CenterSnapshot>, LibraryError> LibraryRepositoryStore::find_by_name(
    std::string_view name) const {
  // The query compares normalized_name, so the spelling must pass through the same name_key that
  // restore_from_record uses when it writes that column.
  const std::string key = content_contracts::name_key(name);
  return query_center(storage_.state_store(),
                      "SELECT c.id, c.kind, c.name, c.artifact_hash, o.item_id FROM centers c LEFT JOIN origins o ON "
                      "o.center_id = c.id WHERE c.kind = ?1 AND c.normalized_name = ?2 ORDER BY o.item_id LIMIT 1",
                      "skill", key);
}

base::Result<std::optional<CenterSnapshot>, LibraryError> LibraryRepositoryStore::find_by_origin(
    std::string_view item_id) const {
  return query_center(storage_.state_store(),
                      "SELECT c.id, c.kind, c.name, c.artifact_hash, o.item_id FROM centers c JOIN origins o ON "
                      "o.center_id = c.id WHERE o.item_id = ?1",
                      item_id);
}

// COUNT(*) yields a row even when nothing matches, so an unknown center gives 0, just like a
// center without origins.
base::Result<std::uint64_t, LibraryError> LibraryRepositoryStore::origin_count(std::string_view center_id) const {
  ORVANE_TRY(held, storage_.state_store().connection());
  ORVANE_TRY(statement, Sql::prepare(held->connection(), "SELECT COUNT(*) FROM origins WHERE center_id = ?1"));
  ORVANE_TRY(row, Sql::step(statement->bind(1, center_id)));
  return static_cast<std::uint64_t>(*row ? statement->column_int64(0) : 0);
}

// Results follow the order of item_ids, but ids without an origin are left out, so positions need
// not line up. For {"a", "x", "a"} with an origin for "a" alone, two entries for "a" come back.
base::Result<std::vector<ContentSourceAssociation>, LibraryError> LibraryRepositoryStore::source_associations(
    const std::vector<std::string>& item_ids) const {
  std::vector<ContentSourceAssociation> associations;
  if (item_ids.empty()) return associations;
  ORVANE_TRY(held, storage_.state_store().connection());
  ORVANE_TRY(statement, Sql::prepare(held->connection(), "SELECT center_id, item_id FROM origins WHERE item_id = ?1"));
  for (const std::string& item : item_ids) {
    // One prepared statement serves the whole list; SQLite refuses new bindings on a stepped
    // statement until it is reset.
    statement->reset();
    statement->bind(1, item);
    ORVANE_TRY(row, Sql::step(*statement));
    if (*row)
      associations.push_back(ContentSourceAssociation{.center_id = statement->column_text(0),
                                                      .item_id = statement->column_text(1)});
  }
  return associations;
}

// Checks that the skill exists before writing, and reads the snapshot last so that it includes an
// origin added here. An item arriving after the first origin is still marked managed, but the
// snapshot then names the stored origin, not that item.
base::Result<CenterSnapshot, LibraryError> associate_origin_transaction(sqlite::Connection& connection,
                                                                        std::string_view center_id,
                                                                        std::string_view item_id) {
  {
    ORVANE_TRY(statement, Sql::prepare(connection, "SELECT id FROM centers WHERE id = ?1 AND kind = 'skill'"));
    ORVANE_TRY(row, Sql::step(statement->bind(1, center_id)));
    if (!*row) return std::unexpected(LibraryFailure::repository("Skill was not found: " + std::string(center_id)));
  }
  bool has_origin = false;
  {
    ORVANE_TRY(statement, Sql::prepare(connection, "SELECT EXISTS(SELECT 1 FROM origins WHERE center_id = ?1)"));
    ORVANE_TRY(row, Sql::step(statement->bind(1, center_id)));
    has_origin = *row && statement->column_int64(0) != 0;
  }
  // The first origin of a library skill stays its only one.
  if (!has_origin) {
    ORVANE_TRY_VOID(Sql::run(connection, "INSERT INTO origins (center_id, item_id) VALUES (?1, ?2)", center_id, item_id));
    // Shares the condition of the insert, so the copy is taken from the item that became the
    // origin and a later item does not replace it.
    ORVANE_TRY_VOID(in_repository(state::skill_metadata::copy_confirmed_to_center(connection, center_id, item_id)));
  }
  ORVANE_TRY_VOID(mark_managed(connection, item_id));
  ORVANE_TRY(statement, Sql::prepare(connection, center_with_first_origin));
  statement->bind(1, center_id);
  ORVANE_TRY(center, Sql::of(state::repositories::first_center(*statement)));
  // One dereference reaches the optional, two reach the snapshot; an empty optional here is an
  // error, unlike in query_center.
  if (!*center) return std::unexpected(LibraryFailure::repository(std::string(state::repositories::no_row_text)));
  return std::move(**center);
}

base::Result<CenterSnapshot, LibraryError> LibraryRepositoryStore::associate_origin(std::string_view center_id,
                                                                                    std::string_view item_id) const {
  return storage_.state_store().catalog_uow([&](sqlite::Connection& connection) {
    return associate_origin_transaction(connection, center_id, item_id);
  });
}

}  // namespace orvane::persistence::lifecycle::library
