/*
 * Answers questions about stored subagent requests from the mutations table, without writing to
 * it. One private lookup fetches a row by id. The record reader turns that row into a parsed
 * journal, and the operation summary builds on the record reader. The check for a repeated request
 * goes to the row directly and reaches the journal through the callback it hands over.
 */
#include "agents/receipts.hpp"

#include <set>

#include "orvane/base/try.hpp"
#include "agents/native_configuration_steps.hpp"
#include "orvane/persistence/state/managed_storage.hpp"
#include "orvane/subagents/subagent_codes.hpp"
#include "state/database/repeated_request.hpp"

namespace orvane::persistence::agents::native_configuration::receipts {
namespace {

std::unexpected<base::Error> receipt_failure(std::string_view code) {
  return std::unexpected(base::Error(std::string(code)));
}

// The connection is held only while this function runs, so the payload is parsed after it has been
// let go. A failed connection, prepare or step gives the same storage code, while a query that
// finds nothing is a success with an empty optional.
std::expected<std::optional<state::JournalRow>, base::Error> row(const state::ManagedStorage& storage,
                                                                 std::string_view id) {
  auto held = storage.state_store().connection();
  if (!held) return receipt_failure(subagents::subagent_storage_failed_code);
  auto statement = held->connection().prepare("SELECT kind,state,payload FROM mutations WHERE id=?1");
  if (!statement) return receipt_failure(subagents::subagent_storage_failed_code);
  statement->bind(1, id);
  auto found = statement->step();
  if (!found) return receipt_failure(subagents::subagent_storage_failed_code);
  if (!*found) return std::nullopt;
  return state::JournalRow{std::string(id), statement->column_text(0), statement->column_text(1),
                           statement->column_text(2)};
}

}  // namespace

std::expected<std::optional<Record>, base::Error> record(const state::ManagedStorage& storage, std::string_view id) {
  ORVANE_TRY(found, row(storage, id));
  if (!*found) return std::nullopt;
  state::JournalRow& stored = **found;
  // The kind is compared before the payload is parsed, so a row of another kind answers with a
  // conflict and not with a journal error.
  if (stored.kind != subagents::configure_subagents_kind) return receipt_failure(application_request_conflict_code);
  ORVANE_TRY(journal, read_journal(stored.payload));
  return Record{std::move(stored.kind), std::move(stored.state), std::move(*journal)};
}

// A subagent request's answer stands once its row is committed.
std::expected<std::optional<std::string>, base::Error> request(const state::ManagedStorage& storage, std::string_view id,
                                                               std::string_view fingerprint) {
  ORVANE_TRY(found, row(storage, id));
  // The fingerprint lies inside the journal, so the shared check gets a callback that parses the
  // payload and hands out that one field.
  return state::completed_request<base::Error>(
      *found, subagents::configure_subagents_kind, fingerprint,
      [](std::string_view payload) -> std::expected<std::string, base::Error> {
        ORVANE_TRY(journal, read_journal(payload));
        return std::move(journal->fingerprint);
      },
      state::DoneFrom::Committed);
}

std::expected<std::optional<subagents::SubagentOperation>, base::Error> operation(const state::ManagedStorage& storage,
                                                                                  std::string_view id) {
  using agent_applications::ApplicationOperationState;
  ORVANE_TRY(found, record(storage, id));
  if (!*found) return std::nullopt;
  const Record& stored = **found;
  auto state = agent_applications::parse_application_operation_state(stored.state);
  if (!state) return receipt_failure(subagents::subagent_state_invalid_code);

  std::set<std::string> subagent_ids;
  // The before side names the subagent when there is one, so a change with both sides adds one id,
  // a change with only an after side takes the id from there, and a change with neither adds
  // nothing.
  for (const auto& change : stored.journal.mutation.subagents) {
    if (change.before)
      subagent_ids.insert(change.before->id);
    else if (change.after)
      subagent_ids.insert(change.after->id);
  }
  for (const auto& observed : stored.journal.mutation.observed_subagents) subagent_ids.insert(observed.id);
  std::set<std::string> agent_ids;
  for (const auto& change : stored.journal.mutation.installations) {
    if (change.before)
      agent_ids.insert(change.before->agent_id);
    else if (change.after)
      agent_ids.insert(change.after->agent_id);
  }

  // The flag drives two fields: a stored committed row gives completed with the flag true, while a
  // row already stored as completed gives completed with the flag false.
  const bool committed = *state == ApplicationOperationState::Committed;
  return subagents::SubagentOperation{std::string(id),
                                      committed ? ApplicationOperationState::Completed : *state,
                                      committed,
                                      {subagent_ids.begin(), subagent_ids.end()},
                                      {agent_ids.begin(), agent_ids.end()}};
}

}  // namespace orvane::persistence::agents::native_configuration::receipts
