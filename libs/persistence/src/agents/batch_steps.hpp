#pragma once
// The journal statements of an application request, each checked to change exactly the one
// row it means.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "agents/staged_identities.hpp"
#include "orvane/base/try.hpp"
#include "agents/batch_mutation.hpp"
#include "orvane/persistence/agents/agents_error.hpp"
#include "orvane/persistence/state/managed_storage.hpp"
#include "orvane/persistence/state/state_error.hpp"

namespace orvane::persistence::agents::application_batch::steps {
// The failure of a unit of work of these steps (kept apart from other stores' conversions): a
// step's failure passes in as its code and text, and out again as that.
struct UowFailure {
  UowFailure(base::Error failure) : error(std::move(failure)) {}  // NOLINT: implicit, a step's failure passes on
  UowFailure(const AgentsError& failure) : error(failure) {}  // NOLINT: implicit, a step's failure passes on
  operator AgentsError() const { return AgentsError(error); }  // NOLINT: implicit on purpose

  base::Error error;
};
}  // namespace orvane::persistence::agents::application_batch::steps

namespace orvane::persistence::state {

template <>
struct StateErrorConversion<agents::application_batch::steps::UowFailure> {
  static agents::application_batch::steps::UowFailure convert(state::StateError error) {
    return {base::Error(std::string(error.code()), std::string(error.message()))};
  }
};

}  // namespace orvane::persistence::state

namespace orvane::persistence::agents::application_batch::steps {

// Runs `work` (connection -> base::Result<void, AgentsError>) inside BEGIN IMMEDIATE .. COMMIT.
template <class Work>
base::Result<void, AgentsError> unit_of_work(const state::ManagedStorage& storage, Work&& work) {
  ORVANE_TRY_VOID(storage.state_store().typed_uow([&](sqlite::Connection& connection) -> std::expected<void, UowFailure> {
    ORVANE_TRY_VOID(work(connection));
    return {};
  }));
  return {};
}

// "UPDATE mutations SET state = ?2 WHERE id = ?1" (and, when given, only from state `from`);
// true when one row changed.
inline base::Result<bool, AgentsError> set_state(sqlite::Connection& connection, std::string_view id,
                                                 std::string_view state, std::optional<std::string_view> from) {
  ORVANE_TRY(statement, Sql::prepare(connection, from ? "UPDATE mutations SET state = ?2 WHERE id = ?1 AND state = ?3"
                                                      : "UPDATE mutations SET state = ?2 WHERE id = ?1"));
  statement->bind(1, id).bind(2, state);
  if (from) statement->bind(3, *from);
  ORVANE_TRY_VOID(Sql::run(*statement));
  return connection.changes() == 1;
}

// A prepared row's payload is stored with one leading space (still the same JSON text). The
// commit drops it as the state gains its one letter ("prepared" -> "committed"), so the row keeps
// its size and every byte of the payload its place: SQLite then writes the row's first page
// again, not the megabytes of a large request. `stored` is the payload this request stored
// after its space: bound as the new value, the old one is neither read whole nor copied.
inline base::Result<bool, AgentsError> set_committed(sqlite::Connection& connection, std::string_view id,
                                                     std::string_view stored) {
  ORVANE_TRY(statement, Sql::prepare(connection,
      "UPDATE mutations SET state = 'committed', payload = ?2 WHERE id = ?1"));
  statement->bind(1, id).bind(2, stored);
  ORVANE_TRY_VOID(Sql::run(*statement));
  return connection.changes() == 1;
}

// The state step in a transaction of its own.
inline base::Result<void, AgentsError> write_state(const state::ManagedStorage& storage, std::string_view id,
                                                   std::string_view state) {
  return unit_of_work(storage, [&](sqlite::Connection& connection) -> base::Result<void, AgentsError> {
    ORVANE_TRY(moved, set_state(connection, id, state, std::nullopt));
    (void)moved;
    return {};
  });
}

// The row's id in the table, while it is in `state`; none when no row is.
inline base::Result<std::optional<std::int64_t>, AgentsError> row_in_state(sqlite::Connection& connection,
                                                                           std::string_view id,
                                                                           std::string_view state) {
  ORVANE_TRY(statement, Sql::prepare(connection, "SELECT rowid FROM mutations WHERE id = ?1 AND state = ?2"));
  statement->bind(1, id).bind(2, state);
  ORVANE_TRY(row, Sql::step(*statement));
  std::optional<std::int64_t> found;
  if (*row) found = statement->column_int64(0);
  statement->reset();
  return found;
}

// "committed" -> "completed" keeps the state's length: its bytes are written over in place,
// where an UPDATE would read the row's whole payload again to write the same row.
inline base::Result<void, AgentsError> mark_completed(sqlite::Connection& connection, std::string_view id) {
  constexpr std::string_view committed = "committed";
  constexpr std::string_view completed = "completed";
  static_assert(committed.size() == completed.size());
  ORVANE_TRY(row, row_in_state(connection, id, committed));
  if (*row) {
    ORVANE_TRY(written, Sql::of(
                            connection.overwrite_bytes("mutations", "state", **row, committed.size(), 0, completed)));
    if (*written) return {};
  }
  ORVANE_TRY(moved, set_state(connection, id, completed, std::nullopt));
  (void)moved;
  return {};
}

// The "completed" step of a request that has answered. Its commit is not waited on the disk
// for: the request stands on its flushed "committed" row, and a "completed" lost with the
// disk's cache leaves that row, which recovery finishes as a crash after the commit leaves it
// (the links checked, the staged names removed, then "completed"); the next flushed commit
// takes it to the disk.
inline base::Result<void, AgentsError> write_completed(const state::ManagedStorage& storage, std::string_view id) {
  ORVANE_TRY_VOID(storage.state_store().typed_uow_unflushed(
      [&](sqlite::Connection& connection) -> std::expected<void, UowFailure> {
        ORVANE_TRY_VOID(mark_completed(connection, id));
        return {};
      }));
  return {};
}

// The prepared row, its payload with the leading space `set_committed` takes away.
inline base::Result<void, AgentsError> insert_row(const state::ManagedStorage& storage, std::string_view id,
                                                  std::string_view payload) {
  return unit_of_work(storage, [&](sqlite::Connection& connection) -> base::Result<void, AgentsError> {
    ORVANE_TRY(statement, Sql::prepare(connection,
        "INSERT INTO mutations (id, kind, state, payload) VALUES (?1, ?2, 'prepared', ' ' || ?3)"));
    statement->bind(1, id).bind(2, agent_applications::set_skill_applications_kind).bind(3, payload);
    ORVANE_TRY_VOID(Sql::run(*statement));
    return {};
  });
}

// Stores the payload (with its leading space) while the row is in `state`, which is "prepared";
// "application_recovery_required" when no row (or more than one) changed.
inline base::Result<void, AgentsError> store_payload(const state::ManagedStorage& storage, std::string_view id,
                                                     std::string_view payload, std::string_view state) {
  return unit_of_work(storage, [&](sqlite::Connection& connection) -> base::Result<void, AgentsError> {
    ORVANE_TRY(statement, Sql::prepare(connection,
        "UPDATE mutations SET payload = ' ' || ?2 WHERE id = ?1 AND state = ?3"));
    statement->bind(1, id).bind(2, payload).bind(3, state);
    ORVANE_TRY_VOID(Sql::run(*statement));
    if (connection.changes() != 1)
      return std::unexpected(application_code(agent_applications::application_recovery_required_code));
    return {};
  });
}

// `store_payload` of a payload whose bytes before `from` are those stored already: only the
// rest is written over in place (the row's other pages are neither read nor compared again).
// The whole payload is stored where the row does not hold a value of its size.
inline base::Result<void, AgentsError> store_payload_from(const state::ManagedStorage& storage, std::string_view id,
                                                          std::string_view payload, std::size_t from,
                                                          std::string_view state) {
  std::optional<bool> written;
  auto tried = unit_of_work(storage, [&](sqlite::Connection& connection) -> base::Result<void, AgentsError> {
    ORVANE_TRY(row, row_in_state(connection, id, state));
    if (!*row) return std::unexpected(application_code(agent_applications::application_recovery_required_code));
    // The stored value is the payload after one leading space.
    ORVANE_TRY(done, Sql::of(connection.overwrite_bytes("mutations", "payload", **row, payload.size() + 1,
                                                                   from + 1, payload.substr(from))));
    written = *done;
    return {};
  });
  if (!tried || *written) return tried;
  return store_payload(storage, id, payload, state);
}

// The payload with the staged identities, in the form the row was inserted in: `listed` when
// `payload` (the text the insert wrote) is the form with the identities' list. `payload` is then
// the text stored.
inline base::Result<void, AgentsError> save_payload(const state::ManagedStorage& storage, std::string_view id,
                                                    const BatchMutation& mutation, std::string_view state,
                                                    FixedTargetTexts& fixed, std::string& payload, bool listed) {
  if (listed) {
    const std::size_t from = staged_identities::fill_list(payload, mutation);
    return store_payload_from(storage, id, payload, from, state);
  }
  ORVANE_TRY(serialized, serialize(mutation, fixed));
  payload = std::move(*serialized);
  return store_payload(storage, id, payload, state);
}

}  // namespace orvane::persistence::agents::application_batch::steps
