/*
 * Keeps long-running operations in three kinds of data: a JSON payload with the item states, lease
 * columns beside it, and a claim row for each item and language being worked on. `claim` inserts
 * the operation and its claims together, `renew` extends a live lease, and `set_item_state`
 * rewrites the payload and frees the claim once an item closes. When a lease lapses with claims
 * left, `expired` lists the operation and `expire` stores its final payload and frees them. The
 * overlay helpers at the top turn query rows into overlays for callers already holding a
 * connection.
 */
#include "state/records/operations.hpp"

#include <algorithm>
#include <limits>

#include "orvane/base/sha256.hpp"
#include "orvane/base/try.hpp"
#include "orvane/persistence/state/state_error.hpp"
#include "orvane/persistence/state/state_store.hpp"

namespace orvane::persistence::state::translation_store {

namespace store_error = discovery::contracts::store_error;

// Reads column 0 of the first row. The callers here pass SELECT EXISTS, which yields a row even
// when nothing matches, so an empty result is treated as an error and not as zero.
base::Result<std::int64_t, DiscoveryError> single_integer(sqlite::Statement& statement) {
  ORVANE_TRY(row, Sql::step(statement));
  if (!*row) return std::unexpected(std::string("Query returned no rows"));
  return statement.column_int64(0);
}

std::string source_hash_of(std::string_view text) { return base::sha256_hex(text); }

// Builds an overlay from eleven consecutive columns starting at `first`, so they may sit inside a
// wider row: with `first` 2 the revision is read from column 11. The order is fixed: item id, a
// group of four opening with the draft text, a group of four opening with the confirmed text,
// revision, current source text. A query that changes this order must change the offsets here.
base::Result<DescriptionTranslationOverlay, DiscoveryError> row_overlay(const sqlite::Statement& row, int first) {
  auto column = [&](int index) { return row.column_optional_text(first + index); };
  DescriptionTranslationOverlay overlay;
  overlay.item_id = row.column_text(first);
  overlay.draft_text = column(1);
  overlay.confirmed_text = column(5);
  // The hash, language and agent each fall back on their own, from the first group to the second,
  // so a row without draft values describes the confirmed text. When both hash columns are null
  // the hash becomes empty.
  overlay.source_hash = column(3).value_or(column(7).value_or(""));
  overlay.target_language = column(2).value_or(column(6).value_or(""));
  overlay.agent_id = column(4) ? column(4) : column(8);
  // Checked while still signed: a stored -1 cast straight to unsigned would become a huge
  // valid-looking revision.
  const std::int64_t revision = row.column_int64(first + 9);
  if (revision < 1) return std::unexpected("invalid translation revision: " + std::to_string(revision));
  overlay.revision = static_cast<std::uint64_t>(revision);
  // Without a current source text the hash is compared with the empty text itself.
  const auto current = column(10);
  overlay.stale = overlay.source_hash != (current ? source_hash_of(*current) : std::string());
  return overlay;
}

// Finds one overlay by item id. No row is a success with an empty optional; an error means the
// query failed or the row was invalid.
base::Result<std::optional<DescriptionTranslationOverlay>, DiscoveryError> find_overlay(sqlite::Connection& connection,
                                                                                        std::string_view overlay_query,
                                                                                        std::string_view item_id) {
  ORVANE_TRY(query, Sql::prepare(connection, std::string(overlay_query) + " WHERE t.item_id = ?1"));
  query->bind(1, item_id);
  ORVANE_TRY(row, Sql::step(*query));
  if (!*row) return std::optional<DescriptionTranslationOverlay>();
  ORVANE_TRY(overlay, row_overlay(*query));
  return std::optional<DescriptionTranslationOverlay>(std::move(*overlay));
}

// For callers that need the overlay to exist: the empty result of `find_overlay` becomes an error
// here.
base::Result<DescriptionTranslationOverlay, DiscoveryError> overlay_in(sqlite::Connection& connection,
                                                                       std::string_view overlay_query,
                                                                       std::string_view item_id) {
  ORVANE_TRY(overlay, find_overlay(connection, overlay_query, item_id));
  if (!*overlay) return std::unexpected(std::string("Query returned no rows"));
  return std::move(**overlay);
}

std::unexpected<std::string> stale() { return std::unexpected(std::string(store_error::stale)); }

// Converts a caller's revision to the signed type used for storage. 9223372036854775807 still
// fits; one more cannot equal any stored revision, so it is reported as stale instead of wrapping
// to a negative number.
base::Result<std::int64_t, DiscoveryError> stored_revision(std::uint64_t revision) {
  if (revision > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return stale();
  return static_cast<std::int64_t>(revision);
}

namespace operations {
namespace {

std::string payload_text(const DescriptionTranslationOperation& operation) {
  return discovery::contracts::write_operation(operation);
}

base::Result<DescriptionTranslationOperation, DiscoveryError> parse_payload(const std::string& text) {
  auto operation = discovery::contracts::read_operation(text);
  if (!operation) return std::unexpected(coded_failure(operation.error()));
  return std::move(*operation);
}

// "AND a claim of the operation EXISTS", for the operations table aliased `o`.
constexpr std::string_view holds_claim =
    "EXISTS (SELECT 1 FROM description_translation_claims c WHERE c.operation_id = o.id)";

}  // namespace

// Statements are written for the Candidate tables and rewritten for the other family by swapping
// the table prefix, so `description_translation_claims` becomes `source_description_claims`. Both
// families therefore need the same table suffixes and columns. Each occurrence is replaced, and a
// fragment such as `holds_claim` must be joined on before the call or it would still name the
// Candidate table.
std::string sql(Family family, std::string_view statement) {
  std::string text(statement);
  if (family == Family::Candidate) return text;
  static constexpr std::string_view from = "description_translation_";
  static constexpr std::string_view to = "source_description_";
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Loads the payload on the caller's connection, so it can be part of a larger unit of work. An
// unknown id gives an empty optional, while a payload that cannot be parsed is an error. Owner,
// lease and cancel flag are separate columns and are not read here.
base::Result<std::optional<DescriptionTranslationOperation>, DiscoveryError> operation_in(
    sqlite::Connection& connection, Family family, std::string_view operation_id) {
  ORVANE_TRY(statement,
             Sql::prepare(connection, sql(family, "SELECT payload_json FROM description_translation_operations WHERE id = ?1")));
  statement->bind(1, operation_id);
  ORVANE_TRY(row, Sql::step(*statement));
  if (!*row) return std::optional<DescriptionTranslationOperation>();
  ORVANE_TRY(operation, parse_payload(statement->column_text(0)));
  return std::optional<DescriptionTranslationOperation>(std::move(*operation));
}

// Changes one item's state. The states live inside the JSON payload, so the whole payload is read,
// edited and written back; the lease check, both steps and the claim release must share one unit
// of work, or a concurrent change to another item could be overwritten.
base::Result<void, DiscoveryError> set_item_state_in(sqlite::Connection& connection, Family family,
                                                     std::string_view operation_id, std::string_view item_id,
                                                     DescriptionTranslationItemState state,
                                                     std::optional<std::string_view> error_code,
                                                     std::string_view owner_id, std::int64_t now_ms) {
  // The lease must end strictly after `now_ms`. With a lease until 5000, an update at 4999 passes;
  // at 5000 it is interrupted, and `expired` with the same time counts the lease as lapsed. A
  // wrong owner or unknown id gives the same error.
  ORVANE_TRY(lease, Sql::prepare(connection, sql(family, "SELECT EXISTS(SELECT 1 FROM description_translation_operations "
                                                    "WHERE id = ?1 AND owner_id = ?2 AND lease_until_ms > ?3)")));
  lease->bind(1, operation_id).bind(2, owner_id).bind(3, now_ms);
  ORVANE_TRY(live, single_integer(*lease));
  if (*live == 0) return std::unexpected(std::string(store_error::interrupted));

  ORVANE_TRY(stored, operation_in(connection, family, operation_id));
  if (!*stored) return std::unexpected(std::string(store_error::interrupted));
  DescriptionTranslationOperation operation = std::move(**stored);
  auto item = std::find_if(operation.items.begin(), operation.items.end(),
                           [&](const auto& candidate) { return candidate.item_id == item_id; });
  if (item == operation.items.end()) return std::unexpected(std::string(store_error::candidate_not_found));
  // A closed item is final: its claim has been given up, so a late second result is refused as
  // stale.
  if (!discovery::contracts::is_open(item->state)) return std::unexpected(std::string(store_error::stale));
  item->state = state;
  item->error_code = error_code ? std::optional<std::string>(std::string(*error_code)) : std::nullopt;

  ORVANE_TRY(update, Sql::prepare(connection, sql(family, "UPDATE description_translation_operations SET payload_json = ?2 "
                                                     "WHERE id = ?1")));
  update->bind(1, operation_id).bind(2, payload_text(operation));
  ORVANE_TRY_VOID(Sql::run(*update));
  // An item that stays open keeps its claim. Closing it deletes the claim, which frees the item
  // and language for another operation; once the last claim is gone, `renew`, `request_cancel` and
  // `expired` no longer match this operation.
  if (discovery::contracts::is_open(state)) return {};
  ORVANE_TRY(release, Sql::prepare(connection, sql(family, "DELETE FROM description_translation_claims WHERE item_id = ?1 "
                                                      "AND target_language = ?2 AND operation_id = ?3")));
  release->bind(1, item_id).bind(2, operation.target_language).bind(3, operation_id);
  return Sql::run(*release);
}

// Starts an operation or finds the one already stored under its id. An empty optional means the
// caller's operation was inserted and now holds all its claims; a returned value is the stored
// operation, whose owner and lease stay unchanged. The claims are all or nothing: if the third of
// three items is busy, the first two are not kept either.
base::Result<std::optional<DescriptionTranslationOperation>, DiscoveryError> claim(
    const ManagedStorage& storage, Family family, const DescriptionTranslationOperation& operation,
    std::string_view owner_id, std::int64_t lease_until_ms) {
  using Result = base::Result<std::optional<DescriptionTranslationOperation>, DiscoveryError>;
  return storage.state_store().managed_uow([&](sqlite::Connection& connection) -> Result {
    ORVANE_TRY(stored, operation_in(connection, family, operation.operation_id));
    if (*stored) {
      // The same id must carry the same request. Item states are not part of the comparison, so
      // progress made since the first call does not cause a mismatch.
      std::vector<std::string> ids;
      for (const auto& item : operation.items) ids.push_back(item.item_id);
      if (!(*stored)->matches_request(ids, operation.target_language, operation.agent_id, operation.commit_mode))
        return std::unexpected(std::string(store_error::request_mismatch));
      return std::move(*stored);
    }
    ORVANE_TRY(insert, Sql::prepare(connection, sql(family, "INSERT INTO description_translation_operations (id, "
                                                       "payload_json, owner_id, lease_until_ms, cancel_requested) "
                                                       "VALUES (?1, ?2, ?3, ?4, 0)")));
    insert->bind(1, operation.operation_id).bind(2, payload_text(operation)).bind(3, owner_id).bind(4, lease_until_ms);
    ORVANE_TRY_VOID(Sql::run(*insert));
    ORVANE_TRY(claim_item, Sql::prepare(connection, sql(family, "INSERT OR IGNORE INTO description_translation_claims "
                                                           "(item_id, target_language, operation_id) VALUES (?1, ?2, ?3)")));
    for (const auto& item : operation.items) {
      // SQLite refuses new bindings on a statement that has been stepped and not reset, so the
      // reused insert is reset before each item.
      claim_item->reset();
      claim_item->bind(1, item.item_id).bind(2, operation.target_language).bind(3, operation.operation_id);
      ORVANE_TRY_VOID(Sql::run(*claim_item));
      // Any claim of the pair, by any operation, lapsed or not, keeps it busy; the rollback
      // takes the operations row back out too.
      if (connection.changes() != 1) return std::unexpected(std::string(store_error::busy));
    }
    return std::optional<DescriptionTranslationOperation>();
  });
}

base::Result<std::optional<DescriptionTranslationOperation>, DiscoveryError> operation(const ManagedStorage& storage,
                                                                                       Family family,
                                                                                       std::string_view operation_id) {
  return read(storage, [&](sqlite::Connection& connection) { return operation_in(connection, family, operation_id); });
}

base::Result<void, DiscoveryError> set_item_state(const ManagedStorage& storage, Family family,
                                                  std::string_view operation_id, std::string_view item_id,
                                                  DescriptionTranslationItemState state,
                                                  std::optional<std::string_view> error_code, std::string_view owner_id,
                                                  std::int64_t now_ms) {
  return storage.state_store().managed_uow([&](sqlite::Connection& connection) {
    return set_item_state_in(connection, family, operation_id, item_id, state, error_code, owner_id, now_ms);
  });
}

// Extends a lease that is still live. False covers an unknown id, another owner, a lapsed lease
// and an operation with no claims left, so a holder that gets false cannot tell which applied. A
// lapsed lease cannot be revived this way.
base::Result<bool, DiscoveryError> renew(const ManagedStorage& storage, Family family, std::string_view operation_id,
                                         std::string_view owner_id, std::int64_t now_ms, std::int64_t lease_until_ms) {
  return storage.state_store().managed_uow([&](sqlite::Connection& connection) -> base::Result<bool, DiscoveryError> {
    ORVANE_TRY(update, Sql::prepare(connection, sql(family, "UPDATE description_translation_operations AS o SET "
                                                       "lease_until_ms = ?4 WHERE o.id = ?1 AND o.owner_id = ?2 AND "
                                                       "o.lease_until_ms > ?3 AND " +
                                                           std::string(holds_claim))));
    update->bind(1, operation_id).bind(2, owner_id).bind(3, now_ms).bind(4, lease_until_ms);
    ORVANE_TRY_VOID(Sql::run(*update));
    return connection.changes() == 1;
  });
}

// Sets a flag that `cancel_requested` reads; item states, claims and lease stay as they are.
// Neither owner nor lease is checked. SQLite counts matched rows even when the value is unchanged,
// so repeating the request still returns true while a claim remains.
base::Result<bool, DiscoveryError> request_cancel(const ManagedStorage& storage, Family family,
                                                  std::string_view operation_id) {
  return storage.state_store().managed_uow([&](sqlite::Connection& connection) -> base::Result<bool, DiscoveryError> {
    ORVANE_TRY(update, Sql::prepare(connection, sql(family, "UPDATE description_translation_operations AS o SET "
                                                       "cancel_requested = 1 WHERE o.id = ?1 AND " +
                                                           std::string(holds_claim))));
    update->bind(1, operation_id);
    ORVANE_TRY_VOID(Sql::run(*update));
    return connection.changes() == 1;
  });
}

base::Result<bool, DiscoveryError> cancel_requested(const ManagedStorage& storage, Family family,
                                                    std::string_view operation_id) {
  return read(storage, [&](sqlite::Connection& connection) -> base::Result<bool, DiscoveryError> {
    ORVANE_TRY(query, Sql::prepare(connection, sql(family, "SELECT cancel_requested FROM description_translation_operations "
                                                      "WHERE id = ?1")));
    query->bind(1, operation_id);
    ORVANE_TRY(row, Sql::step(*query));
    // An unknown operation reads as not cancelled; the row test comes first so that no column is
    // read without a row.
    return *row && query->column_int64(0) != 0;
  });
}

// Lists lapsed operations that still hold a claim, without changing them. Finished operations have
// released their claims and are left out, however old their lease.
base::Result<std::vector<DescriptionTranslationOperation>, DiscoveryError> expired(const ManagedStorage& storage,
                                                                                   Family family, std::int64_t now_ms) {
  using Result = base::Result<std::vector<DescriptionTranslationOperation>, DiscoveryError>;
  return read(storage, [&](sqlite::Connection& connection) -> Result {
    ORVANE_TRY(query, Sql::prepare(connection, sql(family, "SELECT o.payload_json FROM description_translation_operations "
                                                      "AS o WHERE o.lease_until_ms <= ?1 AND " +
                                                          std::string(holds_claim))));
    query->bind(1, now_ms);
    std::vector<DescriptionTranslationOperation> operations;
    while (true) {
      ORVANE_TRY(row, Sql::step(*query));
      if (!*row) break;
      ORVANE_TRY(operation, parse_payload(query->column_text(0)));
      operations.push_back(std::move(*operation));
    }
    return operations;
  });
}

// Stores the caller's payload as given and frees the remaining claims. Lease and claims are tested
// again because the listing was a separate read: if two callers list the same operation, the first
// gets true and the second finds no claims and gets false.
base::Result<bool, DiscoveryError> expire(const ManagedStorage& storage, Family family,
                                          const DescriptionTranslationOperation& operation, std::int64_t now_ms) {
  return storage.state_store().managed_uow([&](sqlite::Connection& connection) -> base::Result<bool, DiscoveryError> {
    ORVANE_TRY(update, Sql::prepare(connection, sql(family, "UPDATE description_translation_operations AS o SET "
                                                       "payload_json = ?2 WHERE o.id = ?1 AND o.lease_until_ms <= ?3 "
                                                       "AND " +
                                                           std::string(holds_claim))));
    update->bind(1, operation.operation_id).bind(2, payload_text(operation)).bind(3, now_ms);
    ORVANE_TRY_VOID(Sql::run(*update));
    if (connection.changes() != 1) return false;
    // The claims go only after the update, whose condition needs at least one of them to exist;
    // deleting them first would make it match nothing.
    ORVANE_TRY(release, Sql::prepare(connection, sql(family, "DELETE FROM description_translation_claims WHERE "
                                                        "operation_id = ?1")));
    release->bind(1, operation.operation_id);
    ORVANE_TRY_VOID(Sql::run(*release));
    return true;
  });
}

// Tells whether an item is claimed in any language by any operation. The lease is not consulted,
// so a lapsed operation still counts until `expire` removes its claims.
base::Result<bool, DiscoveryError> claimed_in(sqlite::Connection& connection, Family family, std::string_view item_id) {
  ORVANE_TRY(query, Sql::prepare(connection, sql(family, "SELECT EXISTS(SELECT 1 FROM description_translation_claims "
                                                    "WHERE item_id = ?1)")));
  query->bind(1, item_id);
  ORVANE_TRY(claimed, single_integer(*query));
  return *claimed != 0;
}

}  // namespace operations
}  // namespace orvane::persistence::state::translation_store
