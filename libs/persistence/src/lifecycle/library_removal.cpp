/*
 * Removes an item from its center in journaled steps, so that an interrupted or unwanted removal
 * can be undone. prepare_removal stores a 'prepared' row in mutations, commit_removal deletes the
 * rows and keeps a copy of them in that row's payload, and rollback_removal puts them back.
 * complete_removal closes a committed removal, after which rollback is refused. pending_removals
 * lists the operations that are still prepared or committed. The state column decides which step
 * is allowed, and the steps that write run inside catalog_uow.
 */
#include <nlohmann/json.hpp>

#include "orvane/base/json.hpp"
#include "orvane/base/try.hpp"
#include "orvane/content-contracts/skill_name.hpp"
#include "orvane/persistence/lifecycle/library_repository.hpp"
#include "lifecycle/version_ledger.hpp"
#include "orvane/persistence/state/skill_metadata.hpp"
#include "state/records/center_rows.hpp"
#include "lifecycle/library_statements.hpp"
#include "lifecycle/removed_rows.hpp"

namespace orvane::persistence::lifecycle::library {
namespace {

using sqlite::Connection;

// The payload member in which a committed removal keeps the rows it deleted.
constexpr std::string_view removed_rows_key = "removed_rows";

// The payload stays raw text here because its users need different views of it: the typed record,
// the JSON members beside it, or the whole document to write back.
struct RemovalRow {
  std::string state;
  std::string payload;
};

// The kind filter makes the id of any other sort of mutation look the same as an unknown id: both
// give the no-row error.
base::Result<RemovalRow, LibraryError> removal_row(Connection& connection, std::string_view operation_id) {
  ORVANE_TRY(statement, Sql::prepare(connection,
      "SELECT state, payload FROM mutations WHERE id = ?1 AND kind = 'remove_managed'"));
  ORVANE_TRY(row, Sql::step(statement->bind(1, operation_id)));
  if (!*row) return std::unexpected(LibraryFailure::repository(std::string(state::repositories::no_row_text)));
  return RemovalRow{statement->column_text(0), statement->column_text(1)};
}

LibraryFailure removal_not_in_state(std::string_view operation_id, std::string_view state) {
  return LibraryFailure::repository("removal operation " + std::string(operation_id) + " is " + std::string(state));
}

base::Result<PreparedRemoval, LibraryError> parse_removal(std::string_view payload) {
  ORVANE_TRY(removal, read_prepared_removal(payload));
  return std::move(*removal);
}

// An empty optional means that the item belongs to no center, which commit_prepared_removal treats
// as a valid case.
base::Result<std::optional<std::string>, LibraryError> origin_center(Connection& connection, std::string_view item_id) {
  ORVANE_TRY(statement, Sql::prepare(connection,
      "SELECT c.id FROM centers c JOIN origins o ON o.center_id = c.id WHERE o.item_id = ?1"));
  ORVANE_TRY(row, Sql::step(statement->bind(1, item_id)));
  if (!*row) return std::optional<std::string>();
  return std::optional<std::string>(statement->column_text(0));
}

base::Result<std::int64_t, LibraryError> count_origins(Connection& connection, std::string_view center_id) {
  ORVANE_TRY(statement, Sql::prepare(connection, "SELECT COUNT(*) FROM origins WHERE center_id = ?1"));
  ORVANE_TRY(row, Sql::step(statement->bind(1, center_id)));
  return *row ? statement->column_int64(0) : 0;
}

// Every decision other than Ignored is written as "pending".
std::string_view decision_text(UnmanagedDecision decision) {
  return decision == UnmanagedDecision::Ignored ? "ignored" : "pending";
}

// Expects a row in state 'prepared'; commit_removal checks that. The center is looked up afresh by
// item rather than taken from the record, so the deletes follow the origins as they stand at
// commit time.
base::Result<void, LibraryError> commit_prepared_removal(Connection& connection, const RemovalRow& row,
                                                         std::string_view operation_id) {
  ORVANE_TRY(removal, parse_removal(row.payload));
  ORVANE_TRY(center, origin_center(connection, removal->item_id));

  // Everything this commit deletes is recorded first, so that undoing it is exact.
  nlohmann::ordered_json captured;
  if (*center) {
    ORVANE_TRY(origins, count_origins(connection, **center));
    // The flag is true when this item is the last origin, the same condition under which the
    // second DELETE removes the center. With two origins it is false: one origin row goes and the
    // center stays. The count must therefore be taken before the deletes.
    ORVANE_TRY(rows, Sql::of(removed_rows::capture(connection, **center, removal->item_id, *origins == 1)));
    captured = std::move(*rows);
    ORVANE_TRY_VOID(Sql::run(connection, "DELETE FROM origins WHERE center_id = ?1 AND item_id = ?2", **center,
                        removal->item_id));
    // Must follow the delete of the origin: before it, the item's own row would satisfy the EXISTS
    // and the center would never go.
    ORVANE_TRY_VOID(Sql::run(connection,
                        "DELETE FROM centers WHERE id = ?1 AND NOT EXISTS (SELECT 1 FROM origins WHERE center_id = ?1)",
                        **center));
  } else {
    // Without a center there is nothing to delete, but the decision still changes below, so a
    // capture is made for this case too.
    ORVANE_TRY(rows, Sql::of(removed_rows::capture(connection, "", removal->item_id, false)));
    captured = std::move(*rows);
  }

  // The item leaves "managed" for the decision chosen in the record, provided that it is still
  // present.
  ORVANE_TRY_VOID(Sql::run(connection,
                      "UPDATE decisions SET decision = ?2 WHERE item_id = ?1 AND EXISTS (SELECT 1 FROM items WHERE id = "
                      "?1 AND present = 1)",
                      removal->item_id, decision_text(removal->decision)));
  // changes() reports on the latest write, so nothing may run between the UPDATE and this check.
  // SQLite counts matched rows even if the value stays the same, so 0 means no present item with a
  // decision.
  if (connection.changes() != 1)
    return std::unexpected(LibraryFailure::repository("candidate was not found: " + removal->item_id));

  // The stored text is parsed again and extended, instead of being rebuilt from the typed record,
  // so that other members such as skill_intents survive. The ordered parser keeps their sequence.
  ORVANE_TRY(payload, base::strict_json_ordered(row.payload));
  (*payload)[std::string(removed_rows_key)] = std::move(captured);
  ORVANE_TRY(text, dump_compact(*payload));
  // State and payload change in one statement, so the row does not turn 'committed' without the
  // captured rows that rollback_committed looks for.
  return Sql::run(connection, "UPDATE mutations SET state = 'committed', payload = ?2 WHERE id = ?1", operation_id, *text);
}

// Undo from the rows the commit recorded: every deleted row comes back as it was, and the item
// gets the decision it had.
base::Result<void, LibraryError> restore_recorded(Connection& connection, const PreparedRemoval& removal,
                                                  const nlohmann::json& rows) {
  ORVANE_TRY_VOID(removed_rows::restore(connection, rows));
  // Used when the recorded rows hold no decision, or one that is not a string.
  std::string decision = "managed";
  if (auto recorded = rows.find("decision"); recorded != rows.end() && recorded->is_string())
    decision = recorded->get<std::string>();
  // Unlike the UPDATE at commit, this one does not ask for the item to be present, so an item that
  // has since gone missing can still get its decision back.
  ORVANE_TRY_VOID(Sql::run(connection, "UPDATE decisions SET decision = ?2 WHERE item_id = ?1", removal.item_id, decision));
  if (connection.changes() != 1)
    return std::unexpected(LibraryFailure::repository("candidate was not found: " + removal.item_id));
  return {};
}

// Undo of a journal written without the recorded rows: the skill from the record, its intents,
// the origin, the item's confirmed translation and the decision "managed".
base::Result<void, LibraryError> restore_from_record(Connection& connection, const PreparedRemoval& removal,
                                                     std::string_view payload) {
  // The caller must have checked that center is set; rollback_committed does so before it chooses
  // a way to undo.
  const CenterSnapshot& center = *removal.center;
  // The center may still exist, because commit keeps it while another origin remains; OR IGNORE
  // then leaves that row as it is. It comes first since the intents and the origin refer to its
  // id.
  ORVANE_TRY_VOID(Sql::run(connection,
                      "INSERT OR IGNORE INTO centers (id, kind, name, normalized_name, artifact_hash) VALUES (?1, ?2, "
                      "?3, ?4, ?5)",
                      center.id, "skill", center.name, content_contracts::name_key(center.name), center.artifact_hash));
  ORVANE_TRY_VOID(removal_journal::restore_intents(connection, payload, center.id));
  ORVANE_TRY_VOID(
      Sql::run(connection, "INSERT INTO origins (center_id, item_id) VALUES (?1, ?2)", center.id, removal.item_id));
  ORVANE_TRY_VOID(in_repository(state::skill_metadata::copy_confirmed_to_center(connection, center.id, removal.item_id)));
  ORVANE_TRY_VOID(Sql::run(connection, "UPDATE decisions SET decision = 'managed' WHERE item_id = ?1", removal.item_id));
  if (connection.changes() != 1)
    return std::unexpected(LibraryFailure::repository("candidate was not found: " + removal.item_id));
  return {};
}

// Chooses between two ways to undo: exact restoration when the payload has a non-null removed_rows
// member, otherwise reconstruction from the record. Both require the record to name its center.
base::Result<void, LibraryError> rollback_committed(Connection& connection, const RemovalRow& row) {
  ORVANE_TRY(removal, parse_removal(row.payload));
  if (!removal->center)
    return std::unexpected(LibraryFailure::repository("committed removal does not contain its original center"));
  ORVANE_TRY(payload, base::strict_json(row.payload));
  if (auto rows = payload->find(removed_rows_key); rows != payload->end() && !rows->is_null())
    return restore_recorded(connection, *removal, *rows);
  return restore_from_record(connection, *removal, row.payload);
}

}  // namespace

// Gives the artifact hash that nothing else will use once this item is removed. The item must be
// its center's sole origin and no other center may share the hash; both counts include the
// center's own row, hence the comparison with 1. If two centers hold the same hash, the second
// count is 2 and the result is empty. An item without a center also gives an empty result.
base::Result<std::optional<std::string>, LibraryError> LibraryRepositoryStore::removal_artifact(
    std::string_view item_id) const {
  ORVANE_TRY(held, storage_.state_store().connection());
  ORVANE_TRY(statement, Sql::prepare(held->connection(),
      "SELECT CASE WHEN ( SELECT COUNT(*) FROM origins center_origins WHERE center_origins.center_id = c.id ) = 1 AND "
      "( SELECT COUNT(*) FROM centers others WHERE others.artifact_hash = c.artifact_hash ) = 1 THEN c.artifact_hash "
      "ELSE NULL END FROM centers c JOIN origins o ON o.center_id = c.id WHERE o.item_id = ?1"));
  ORVANE_TRY(row, Sql::step(statement->bind(1, item_id)));
  if (!*row) return std::optional<std::string>();
  return statement->column_optional_text(0);
}

// Deletes nothing yet. The intents are read and the journal row is inserted on the same connection
// within one unit of work.
base::Result<void, LibraryError> LibraryRepositoryStore::prepare_removal(const PreparedRemoval& removal) const {
  return storage_.state_store().catalog_uow([&](Connection& connection) -> base::Result<void, LibraryError> {
    ORVANE_TRY(payload, removal_journal::encode(connection, removal));
    return Sql::run(connection,
               "INSERT INTO mutations (id, kind, state, payload) VALUES (?1, 'remove_managed', 'prepared', ?2)",
               removal.operation_id, *payload);
  });
}

base::Result<void, LibraryError> LibraryRepositoryStore::commit_removal(std::string_view operation_id) const {
  return storage_.state_store().catalog_uow([&](Connection& connection) -> base::Result<void, LibraryError> {
    ORVANE_TRY(row, removal_row(connection, operation_id));
    // The payload is parsed before the state is looked at, so an unreadable record is an error
    // even for an operation already committed.
    ORVANE_TRY_VOID(parse_removal(row->payload));
    // Repeating a commit succeeds without touching anything. A second pass would find the origin
    // gone and replace the captured rows with a poorer set.
    if (row->state == "committed") return {};
    if (row->state != "prepared") return std::unexpected(removal_not_in_state(operation_id, row->state));
    return commit_prepared_removal(connection, *row, operation_id);
  });
}

// A prepared removal has deleted nothing, so only its state changes. A committed one is restored
// first, and if that fails the function returns before the state is updated. A rolled-back one
// passes through: the UPDATE matches no row and the call succeeds again. Any other state, such as
// 'completed', is an error.
base::Result<void, LibraryError> LibraryRepositoryStore::rollback_removal(std::string_view operation_id) const {
  return storage_.state_store().catalog_uow([&](Connection& connection) -> base::Result<void, LibraryError> {
    ORVANE_TRY(row, removal_row(connection, operation_id));
    if (row->state == "committed") {
      ORVANE_TRY_VOID(rollback_committed(connection, *row));
    } else if (row->state != "prepared" && row->state != "rolled_back") {
      return std::unexpected(removal_not_in_state(operation_id, row->state));
    }
    return Sql::run(connection,
               "UPDATE mutations SET state = 'rolled_back' WHERE id = ?1 AND kind = 'remove_managed' AND state IN "
               "('prepared', 'committed')",
               operation_id);
  });
}

// The state filter lets only a committed removal through; for another state or an unknown id the
// UPDATE matches no row and nothing changes.
base::Result<void, LibraryError> LibraryRepositoryStore::complete_removal(std::string_view operation_id) const {
  return storage_.state_store().catalog_uow([&](Connection& connection) -> base::Result<void, LibraryError> {
    return Sql::run(connection,
               "UPDATE mutations SET state = 'completed' WHERE id = ?1 AND kind = 'remove_managed' AND state = "
               "'committed'",
               operation_id);
  });
}

// Lists what a caller may still have to commit, complete or roll back, in order of id. One payload
// that cannot be parsed fails the whole call instead of being skipped.
base::Result<std::vector<std::pair<PreparedRemoval, OperationState>>, LibraryError>
LibraryRepositoryStore::pending_removals() const {
  ORVANE_TRY(held, storage_.state_store().connection());
  ORVANE_TRY(statement, Sql::prepare(held->connection(),
      "SELECT state, payload FROM mutations WHERE kind = 'remove_managed' AND state IN ('prepared', 'committed') ORDER "
      "BY id"));
  std::vector<std::pair<PreparedRemoval, OperationState>> removals;
  while (true) {
    ORVANE_TRY(row, Sql::step(*statement));
    if (!*row) break;
    const std::string state = statement->column_text(0);
    // The query admits just the first two states, so Other merely closes the chain.
    const OperationState listed = state == "prepared"    ? OperationState::Prepared
                                  : state == "committed" ? OperationState::Committed
                                                         : OperationState::Other;
    ORVANE_TRY(removal, parse_removal(statement->column_text(1)));
    removals.emplace_back(std::move(*removal), listed);
  }
  return removals;
}

}  // namespace orvane::persistence::lifecycle::library

namespace orvane::persistence::lifecycle::library::removal_journal {

// Adds the center's agent intents to the record, since restore_from_record needs them once the
// center is gone. Rows ("a", 1) and ("b", 0) become {"a": true, "b": false}; a removal without a
// center gets an empty object.
base::Result<std::string, LibraryError> encode(sqlite::Connection& connection, const PreparedRemoval& removal) {
  nlohmann::ordered_json intents = nlohmann::ordered_json::object();
  if (removal.center) {
    ORVANE_TRY(statement, Sql::prepare(connection,
        "SELECT agent_id, enabled FROM agent_skill_intents WHERE center_id=?1 ORDER BY agent_id"));
    statement->bind(1, removal.center->id);
    while (true) {
      ORVANE_TRY(row, Sql::step(*statement));
      if (!*row) break;
      // Any stored value other than 1 is recorded as false. The ordered object keeps the query's
      // agent order, so equal rows give equal text.
      intents[statement->column_text(0)] = statement->column_int64(1) == 1;
    }
  }
  nlohmann::ordered_json journal = to_json(removal);
  journal["skill_intents"] = std::move(intents);
  ORVANE_TRY(text, dump_compact(journal));
  return std::move(*text);
}

// Reads back the member that encode writes. The center row should be in place first, as
// restore_from_record arranges, because the intents are stored under its id.
base::Result<void, LibraryError> restore_intents(sqlite::Connection& connection, std::string_view payload,
                                                 std::string_view center_id) {
  ORVANE_TRY(value, base::strict_json(payload));
  if (!value->is_object()) return std::unexpected(LibraryFailure::repository("invalid type: expected struct RemovalJournal"));
  auto intents = value->find("skill_intents");
  // A journal without the member is accepted and restores no intents, whereas a member of the
  // wrong type is an error.
  if (intents == value->end()) return {};
  if (!intents->is_object())
    return std::unexpected(LibraryFailure::repository("invalid type for `skill_intents` in struct RemovalJournal"));
  // An intent that already exists for the agent takes the recorded value, so restoring over a
  // center that was never deleted also works.
  ORVANE_TRY(statement, Sql::prepare(connection,
      "INSERT INTO agent_skill_intents(center_id, agent_id, enabled) VALUES (?1, ?2, ?3) ON CONFLICT(center_id, "
      "agent_id) DO UPDATE SET enabled=excluded.enabled"));
  // strict_json keeps object keys in byte order: ascending agent ids.
  for (const auto& [agent, enabled] : intents->items()) {
    // Checked entry by entry, so earlier agents may already be written when a bad value is met;
    // the error then goes up to the caller's unit of work.
    if (!enabled.is_boolean())
      return std::unexpected(LibraryFailure::repository("invalid type for `skill_intents` in struct RemovalJournal"));
    statement->reset();
    statement->bind(1, center_id).bind(2, agent).bind(3, enabled.get<bool>());
    ORVANE_TRY_VOID(Sql::run(*statement));
  }
  return {};
}

}  // namespace orvane::persistence::lifecycle::library::removal_journal
