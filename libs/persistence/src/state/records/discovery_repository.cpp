/*
 * Stores discovered sources, their items and the decision on each item in three SQLite tables, and
 * reads them back as snapshots, catalogs or single items. Rows are not deleted but marked with
 * `present`, so a decision survives while its item is away and counts again when the item returns.
 * Writes run inside `managed_uow`: sources that vanished are marked first, then projections are
 * written, and failures come last because they overwrite the status a projection has just set.
 * Reads hold a connection from the state store for as long as their statements live.
 */
#include "orvane/persistence/state/discovery_repository.hpp"

#include <set>

#include <nlohmann/json.hpp>

#include "orvane/base/error_cause.hpp"
#include "orvane/base/try.hpp"
#include "orvane/persistence/state/state_error.hpp"
#include "orvane/source-contracts/source_provider_id.hpp"
#include "orvane/sqlite/steps.hpp"

namespace orvane::persistence::state::discovery_repository {
namespace {

using sources::CandidateDecision;
using sources::DiscoverySourceSnapshot;
using sources::StorageError;
using sources::StoredItem;
using sqlite::Connection;
using sqlite::SqliteFailure;
using sqlite::Statement;

// Failures are SQLite's text.
using Sql = sqlite::Steps<&SqliteFailure::text>;

// The items query: every read of candidates selects these columns, in this order.
constexpr std::string_view items_query =
    "SELECT i.id, i.source_id, s.provider_id, s.provider_key, s.name, s.locator, s.revision, s.provider_state_json, "
    "s.metadata_json, i.name, i.kind, i.relative_path, i.description, i.content_hash, i.read_token_json, d.decision "
    "FROM items i JOIN sources s ON s.id = i.source_id JOIN decisions d ON d.item_id = i.id WHERE ";

// The parser throws on bad text, and the exception becomes an error value here. Empty text is bad
// text too, so a column without a value must hold JSON such as "null".
std::expected<nlohmann::json, std::string> parse_json_column(const std::string& text) {
  try {
    return nlohmann::json::parse(text);
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

// `dump` throws on a string that is not valid UTF-8, which would otherwise escape the callers'
// error handling.
std::expected<std::string, std::string> compact(const nlohmann::json& value) {
  try {
    return value.dump();
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

base::Result<CandidateDecision, sqlite::SqliteFailure> parse_decision_db(const std::string& text) {
  auto decision = sources::candidate_decision_from_text(text);
  if (!decision) return std::unexpected(SqliteFailure::invalid_query("invalid candidate decision: " + text));
  return *decision;
}

// One row of the items query; a row that breaks the rules is an invalid-query failure.
base::Result<StoredItem, sqlite::SqliteFailure> stored_item(const Statement& row) {
  auto rejected = [](std::string what) { return std::unexpected(SqliteFailure::invalid_query(std::move(what))); };
  StoredItem item;
  // The numbers are positions in the select list of `items_query`: a column added there in the
  // middle shifts the ones after it. The checks stop at the first broken value, so the order of
  // reading decides which failure is reported.
  item.source_provider_id = row.column_text(2);
  if (!source_contracts::SourceProviderId::is_valid(item.source_provider_id))
    return rejected("invalid source provider id: " + item.source_provider_id);
  item.source_id = row.column_text(1);
  item.source_provider_key = row.column_text(3);
  item.source_name = row.column_text(4);
  item.source_locator = row.column_text(5);
  item.source_revision = row.column_text(6);
  auto state = parse_json_column(row.column_text(7));
  if (!state) return rejected("invalid provider state: " + state.error());
  item.source_provider_state = std::move(*state);
  auto metadata = parse_json_column(row.column_text(8));
  if (!metadata) return rejected("invalid source metadata: " + metadata.error());
  item.source_metadata = std::move(*metadata);
  item.id = row.column_text(0);
  item.name = row.column_text(9);
  if (const std::string kind = row.column_text(10); kind != "skill") return rejected("invalid item kind: " + kind);
  item.relative_path = row.column_text(11);
  item.description = row.column_optional_text(12);
  // The table holds an empty string where an item has no hash, as `upsert_source` writes it. It is
  // turned back into no value here.
  if (std::string hash = row.column_text(13); !hash.empty()) item.content_hash = std::move(hash);
  auto token = parse_json_column(row.column_text(14));
  if (!token) return rejected("invalid read token: " + token.error());
  item.read_token = std::move(*token);
  ORVANE_TRY(decision, parse_decision_db(row.column_text(15)));
  item.decision = *decision;
  return item;
}

// The inner joins of the query leave out an item without a decision row. `upsert_source` gives
// each item it writes one, so such an item does not normally occur.
std::expected<std::vector<StoredItem>, std::string> present_items_of(Connection& connection,
                                                                     const std::string& source_id) {
  ORVANE_TRY(statement,
             Sql::prepare(connection, std::string(items_query) +
                                          "i.source_id = ?1 AND i.present = 1 ORDER BY i.relative_path, i.kind"));
  statement->bind(1, source_id);
  std::vector<StoredItem> items;
  while (true) {
    ORVANE_TRY(row, Sql::step(*statement));
    if (!*row) break;
    // One unreadable row fails the whole list: no partial list is returned.
    ORVANE_TRY(item, Sql::of(stored_item(*statement)));
    items.push_back(std::move(*item));
  }
  return items;
}

std::expected<sources::SourceStatus, std::string> parse_status(const std::string& text) {
  auto status = sources::source_status_from_text(text);
  if (!status) return std::unexpected("invalid source status: " + text);
  return *status;
}

// One row of the sources query of `snapshot`.
std::expected<DiscoverySourceSnapshot, StateError> source_snapshot(Connection& connection, const Statement& row) {
  DiscoverySourceSnapshot source;
  source.id = row.column_text(0);
  // This runs a second query while the caller's statement still stands on its row. SQLite allows
  // several open statements on one connection, so the columns of `row` can still be read
  // afterwards.
  ORVANE_TRY(items, present_items_of(connection, source.id));
  source.items = std::move(*items);
  source.provider_id = row.column_text(1);
  if (auto valid = source_contracts::SourceProviderId::create(source.provider_id); !valid)
    return std::unexpected(base::caused_by(StateError(std::string(valid.error().message())), valid.error()));
  source.provider_key = row.column_text(2);
  source.name = row.column_text(3);
  source.locator = row.column_text(4);
  source.revision = row.column_text(5);
  ORVANE_TRY(state, parse_json_column(row.column_text(6)));
  source.provider_state = std::move(*state);
  ORVANE_TRY(metadata, parse_json_column(row.column_text(7)));
  source.metadata = std::move(*metadata);
  // A null column gives no configuration, while text that cannot be read fails the source and with
  // it the snapshot.
  ORVANE_TRY(portable, portable::decode(row.column_optional_text(11)));
  source.portable_configuration = std::move(*portable);
  ORVANE_TRY(status, parse_status(row.column_text(8)));
  source.status = *status;
  source.last_error_code = row.column_optional_text(9);
  source.last_error_message = row.column_optional_text(10);
  return source;
}

}  // namespace

// Writes one source and makes its set of present items equal the projection's. This takes several
// statements, and stopping between them would leave items marked absent, so both callers run it
// inside `managed_uow`.
std::expected<void, StateError> upsert_source(Connection& connection, const sources::SourceProjection& projection) {
  // Both texts are made before the first write, so a value that cannot be serialised stops the
  // call with the tables untouched.
  ORVANE_TRY(state, compact(projection.provider_state));
  ORVANE_TRY(metadata, compact(projection.metadata));
  // Has to come before the insert: it reads the row as it stood and keeps the locator stored in
  // its configuration. A projection without a configuration gives no text.
  ORVANE_TRY(portable_text, portable::for_projection(connection, projection));

  {
    // A known id is updated in place and becomes present again. Null error columns in the
    // projection clear an old error, but a null configuration does not clear the stored one:
    // COALESCE falls back to it.
    ORVANE_TRY(statement, connection.prepare(
        "INSERT INTO sources (id, provider_id, provider_key, name, locator, revision, provider_state_json, "
        "metadata_json, status, last_error_code, last_error_message, portable_configuration_json, present) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, 1) ON CONFLICT(id) DO UPDATE SET "
        "provider_id = excluded.provider_id, provider_key = excluded.provider_key, name = excluded.name, "
        "locator = excluded.locator, revision = excluded.revision, provider_state_json = excluded.provider_state_json, "
        "metadata_json = excluded.metadata_json, status = excluded.status, last_error_code = excluded.last_error_code, "
        "last_error_message = excluded.last_error_message, present = 1, portable_configuration_json = "
        "COALESCE(excluded.portable_configuration_json, sources.portable_configuration_json)"));
    statement->bind(1, projection.id)
        .bind(2, projection.provider_id)
        .bind(3, projection.provider_key)
        .bind(4, projection.name)
        .bind(5, projection.locator)
        .bind(6, projection.revision)
        .bind(7, *state)
        .bind(8, *metadata)
        .bind(9, sources::to_text(projection.status))
        .bind(10, projection.last_error_code)
        .bind(11, projection.last_error_message)
        .bind(12, *portable_text);
    ORVANE_TRY_VOID(Sql::run(*statement));
  }
  // All items of the source are marked absent, and the loop below brings back those in the
  // projection. With a and b stored and b and c projected, a ends absent, b present again, and c
  // is added. With no projected items, all stay absent.
  ORVANE_TRY_VOID(Sql::run(connection, "UPDATE items SET present = 0 WHERE source_id = ?1", projection.id));

  // The item id alone is the key, so an item that turns up under another source moves to it. When
  // an id comes twice, the later one wins.
  ORVANE_TRY(item_statement, connection.prepare(
      "INSERT INTO items (id, source_id, kind, name, relative_path, description, content_hash, read_token_json, "
      "present) VALUES (?1, ?2, 'skill', ?3, ?4, ?5, ?6, ?7, 1) ON CONFLICT(id) DO UPDATE SET source_id = "
      "excluded.source_id, kind = excluded.kind, name = excluded.name, relative_path = excluded.relative_path, "
      "description = excluded.description, content_hash = excluded.content_hash, read_token_json = "
      "excluded.read_token_json, present = 1"));
  // Only an item without a decision becomes pending. One decided earlier keeps its decision
  // through each refresh, and also after a time of absence.
  ORVANE_TRY(
      decision_statement,
      Sql::prepare(connection,
                   "INSERT INTO decisions (item_id, decision) VALUES (?1, 'pending') ON CONFLICT(item_id) DO NOTHING"));
  for (const sources::ProjectionItem& item : projection.items) {
    ORVANE_TRY(token, compact(item.read_token));
    // SQLite refuses new bindings on a statement that has been stepped and not reset. A reset
    // keeps the old values, so each parameter is bound again for each item.
    item_statement->reset();
    item_statement->bind(1, item.id)
        .bind(2, projection.id)
        .bind(3, item.name)
        .bind(4, item.relative_path)
        .bind(5, item.description)
        .bind(6, item.content_hash.value_or(""))
        .bind(7, *token);
    ORVANE_TRY_VOID(Sql::run(*item_statement));
    decision_statement->reset();
    decision_statement->bind(1, item.id);
    ORVANE_TRY_VOID(Sql::run(*decision_statement));
  }
  return {};
}

// `field` is used as the source id. Only the status and error columns change: a failed source
// stays present and goes on listing its items.
std::expected<void, StateError> apply_failures(Connection& connection,
                                                const std::vector<source_contracts::SourceProviderError>& failures) {
  ORVANE_TRY(statement, connection.prepare(
      "UPDATE sources SET status = 'failed', last_error_code = ?2, last_error_message = ?3 WHERE id = ?1 AND present = 1"));
  for (const auto& failure : failures) {
    // Warnings, and failures that name no source, leave the table as it is.
    if (failure.warning_only || !failure.field) continue;
    statement->reset();
    statement->bind(1, *failure.field).bind(2, failure.code()).bind(3, failure.message());
    // An id that is unknown or absent matches no row and is passed over without an error. When a
    // source has two failures, the later one stays.
    ORVANE_TRY_VOID(Sql::run(*statement));
  }
  return {};
}

namespace {

// The present sources (of one provider when one is given) and their candidates.
std::expected<sources::DiscoveryStateSnapshot, StorageError> read_sources(const ManagedStorage& storage,
                                                                           std::optional<std::string_view> provider_id) {
  // `held` owns the access to the connection that the statement uses. It is declared first and
  // therefore released last, an order to keep when this code is moved.
  ORVANE_TRY(held, storage.state_store().connection());
  Connection& connection = held->connection();
  std::string query =
      "SELECT id, provider_id, provider_key, name, locator, revision, provider_state_json, metadata_json, status, "
      "last_error_code, last_error_message, portable_configuration_json FROM sources WHERE present = 1 ";
  // This condition and the one around `bind` below must agree, or the query has a parameter
  // without a value or a value without a parameter. The space at the end of each piece keeps the
  // joined clauses apart.
  if (provider_id) query += "AND provider_id = ?1 ";
  // The id comes last so that sources with the same name still have a fixed order.
  query += "ORDER BY provider_id, name, id";
  ORVANE_TRY(statement, Sql::prepare(connection, query));
  if (provider_id) statement->bind(1, *provider_id);
  sources::DiscoveryStateSnapshot snapshot;
  while (true) {
    ORVANE_TRY(row, Sql::step(*statement));
    if (!*row) break;
    // A single source that cannot be read fails the whole snapshot, for all providers when none
    // was given.
    ORVANE_TRY(source, source_snapshot(connection, *statement));
    snapshot.sources.push_back(std::move(*source));
  }
  return snapshot;
}

}  // namespace

std::expected<sources::DiscoveryStateSnapshot, StorageError> DiscoveryStore::snapshot() {
  return read_sources(storage_, std::nullopt);
}

std::expected<sources::DiscoveryStateSnapshot, StorageError> DiscoveryStore::provider_snapshot(
    std::string_view provider_id) {
  return read_sources(storage_, provider_id);
}

// The order by name and id is the one `provider_catalogs` uses, so on unchanged data the two lists
// match by position. An unknown provider gives an empty list.
std::expected<std::vector<std::string>, StorageError> DiscoveryStore::provider_revisions(
    std::string_view provider_id) {
  ORVANE_TRY(held, storage_.state_store().connection());
  ORVANE_TRY(statement,
             Sql::prepare(held->connection(),
                          "SELECT revision FROM sources WHERE present = 1 AND provider_id = ?1 ORDER BY name, id"));
  statement->bind(1, provider_id);
  std::vector<std::string> revisions;
  while (true) {
    ORVANE_TRY(row, Sql::step(*statement));
    if (!*row) break;
    revisions.push_back(statement->column_text(0));
  }
  return revisions;
}

// Reads less than `provider_snapshot`: status, provider state and portable configuration are not
// touched, so a source whose values there are unreadable can still be listed here.
std::expected<std::vector<sources::SourceCatalog>, StorageError> DiscoveryStore::provider_catalogs(
    std::string_view provider_id) {
  ORVANE_TRY(held, storage_.state_store().connection());
  Connection& connection = held->connection();
  ORVANE_TRY(
      sources,
      Sql::prepare(connection,
                   "SELECT id, metadata_json FROM sources WHERE present = 1 AND provider_id = ?1 ORDER BY name, id"));
  sources->bind(1, provider_id);
  std::vector<sources::SourceCatalog> catalogs;
  while (true) {
    ORVANE_TRY(row, Sql::step(*sources));
    if (!*row) break;
    // The metadata is still parsed, and one bad text fails the call for all sources of the
    // provider.
    ORVANE_TRY(metadata, parse_json_column(sources->column_text(1)));
    catalogs.push_back(sources::SourceCatalog{sources->column_text(0), std::move(*metadata), {}});
  }
  if (catalogs.empty()) return catalogs;
  // The candidates a snapshot lists: present, with a decision; an empty hash is none.
  ORVANE_TRY(items, Sql::prepare(connection,
                                 "SELECT i.id, i.content_hash FROM items i JOIN decisions d ON d.item_id = i.id"
                                 " WHERE i.source_id = ?1 AND i.present = 1"));
  // One prepared statement serves all the sources, reset and bound to each in turn. The query sets
  // no order, so callers cannot count on the order of a catalog's items.
  for (auto& catalog : catalogs) {
    items->reset();
    items->bind(1, catalog.id);
    while (true) {
      ORVANE_TRY(row, Sql::step(*items));
      if (!*row) break;
      // The reference is good only until the next `emplace_back`, which may move the items. It is
      // used on the next line and no further.
      auto& item = catalog.items.emplace_back(sources::SourceCatalog::Item{items->column_text(0), std::nullopt});
      if (std::string hash = items->column_text(1); !hash.empty()) item.content_hash = std::move(hash);
    }
  }
  return catalogs;
}

// Unlike the other item reads, this one does not ask for `present`: ids of items that have
// vanished are included, as are those of a source that is itself absent.
std::expected<std::vector<std::string>, StorageError> DiscoveryStore::source_item_ids(std::string_view source_id) {
  ORVANE_TRY(held, storage_.state_store().connection());
  ORVANE_TRY(statement, Sql::prepare(held->connection(), "SELECT id FROM items WHERE source_id=?1 ORDER BY id"));
  statement->bind(1, source_id);
  std::vector<std::string> ids;
  while (true) {
    ORVANE_TRY(row, Sql::step(*statement));
    if (!*row) break;
    ids.push_back(statement->column_text(0));
  }
  return ids;
}

std::expected<std::vector<std::string>, StorageError> DiscoveryStore::provider_ids() {
  ORVANE_TRY(held, storage_.state_store().connection());
  ORVANE_TRY(statement, Sql::prepare(held->connection(),
                                     "SELECT DISTINCT provider_id FROM sources WHERE present=1 ORDER BY provider_id"));
  std::vector<std::string> ids;
  while (true) {
    ORVANE_TRY(row, Sql::step(*statement));
    if (!*row) break;
    // The stored text goes through the same check as a new id, and one that breaks the rules fails
    // the call instead of being left out.
    auto id = source_contracts::SourceProviderId::create(statement->column_text(0));
    if (!id) return std::unexpected(base::caused_by(StorageError(std::string(id.error().message())), id.error()));
    ids.push_back(id->text());
  }
  return ids;
}

// Only the given sources are written. Others stay present and unchanged, whatever their provider:
// marking missing ones absent is the work of `reconcile_provider`.
std::expected<void, StorageError> DiscoveryStore::replace_sources(
    const std::vector<sources::SourceProjection>& projections,
    const std::vector<source_contracts::SourceProviderError>& failures) {
  return storage_.state_store().managed_uow([&](Connection& connection) -> std::expected<void, StorageError> {
    for (const auto& projection : projections)
      ORVANE_TRY_VOID(pass_on<StorageError>(upsert_source(connection, projection)));
    // Comes after the upserts because each of them sets the status and error columns from its
    // projection and would wipe out a failure recorded earlier.
    return pass_on<StorageError>(apply_failures(connection, failures));
  });
}

// Makes the provider's present sources those that are projected or retained. With A, B and C
// present, A projected and B retained, A is rewritten, B is left as it is and C is marked absent.
// With both lists empty, the provider loses all its sources.
std::expected<void, StorageError> DiscoveryStore::reconcile_provider(
    const source_contracts::SourceProviderId& provider, const std::vector<sources::SourceProjection>& projections,
    const std::vector<std::string>& retained_source_ids,
    const std::vector<source_contracts::SourceProviderError>& failures) {
  return storage_.state_store().managed_uow([&](Connection& connection) -> std::expected<void, StorageError> {
    std::set<std::string> kept(retained_source_ids.begin(), retained_source_ids.end());
    for (const auto& projection : projections) kept.insert(projection.id);
    // The ids are collected first and the statement closed at the end of its block, so the updates
    // below do not change rows that a query is still walking through.
    std::vector<std::string> vanished;
    {
      ORVANE_TRY(statement, Sql::prepare(connection, "SELECT id FROM sources WHERE provider_id = ?1 AND present = 1"));
      statement->bind(1, provider.text());
      while (true) {
        ORVANE_TRY(row, Sql::step(*statement));
        if (!*row) break;
        if (std::string id = statement->column_text(0); !kept.contains(id)) vanished.push_back(std::move(id));
      }
    }
    for (const std::string& id : vanished) {
      ORVANE_TRY_VOID(Sql::run(connection, "UPDATE sources SET present = 0 WHERE id = ?1", id));
      // Item queries such as `present_items_of` test only the item's own flag, so the items have
      // to be marked as well. Their decisions stay for a later return.
      ORVANE_TRY_VOID(Sql::run(connection, "UPDATE items SET present = 0 WHERE source_id = ?1", id));
    }
    for (const auto& projection : projections)
      ORVANE_TRY_VOID(pass_on<StorageError>(upsert_source(connection, projection)));
    // Failures touch present rows only, so a source that has just vanished is not marked failed,
    // while a retained one can be.
    return pass_on<StorageError>(apply_failures(connection, failures));
  });
}

// No value covers an unknown id, an absent item and an item whose source is absent. A failure
// means the query broke or the row could not be read.
std::expected<std::optional<StoredItem>, StorageError> DiscoveryStore::item(std::string_view item_id) {
  ORVANE_TRY(held, storage_.state_store().connection());
  ORVANE_TRY(statement, Sql::prepare(held->connection(),
                                     std::string(items_query) + "i.id = ?1 AND i.present = 1 AND s.present = 1"));
  ORVANE_TRY(row, Sql::step(statement->bind(1, item_id)));
  if (!*row) return std::optional<StoredItem>();
  ORVANE_TRY(item, Sql::of(stored_item(*statement)));
  return std::optional<StoredItem>(std::move(*item));
}

// The EXISTS clause applies the same presence rule as `item`, so the decision of a vanished
// candidate cannot be changed.
std::expected<void, StorageError> DiscoveryStore::set_decision(std::string_view item_id, CandidateDecision decision) {
  return storage_.state_store().managed_uow([&](Connection& connection) -> std::expected<void, StorageError> {
    ORVANE_TRY(
        statement,
        Sql::prepare(
            connection,
            "UPDATE decisions SET decision = ?2 WHERE item_id = ?1 AND EXISTS (SELECT 1 FROM items i JOIN sources s ON "
            "s.id = i.source_id WHERE i.id = ?1 AND i.present = 1 AND s.present = 1)"));
    statement->bind(1, item_id).bind(2, sources::to_text(decision));
    ORVANE_TRY_VOID(Sql::run(*statement));
    // The item id is unique in the table, so the count is 0 or 1. SQLite also counts a row whose
    // value stays the same, so setting the same decision again succeeds, and 0 means there is no
    // such present candidate.
    if (connection.changes() != 1) return std::unexpected("candidate was not found: " + std::string(item_id));
    return {};
  });
}

}  // namespace orvane::persistence::state::discovery_repository
