#include "agents/receipts.hpp"

#include <set>

#include "orvane/base/try.hpp"
#include "agents/native_configuration_steps.hpp"
#include "orvane/persistence/state/managed_storage.hpp"
#include "orvane/subagents/subagent_codes.hpp"

namespace orvane::persistence::agents::native_configuration::receipts {
namespace {

std::unexpected<base::Error> receipt_failure(std::string_view code) {
  return std::unexpected(base::Error(std::string(code)));
}

}  // namespace

std::expected<std::optional<Record>, base::Error> record(const state::ManagedStorage& storage, std::string_view id) {
  std::string kind;
  std::string state;
  std::string payload;
  {
    auto held = storage.state_store().connection();
    if (!held) return receipt_failure(subagents::subagent_storage_failed_code);
    auto statement = held->connection().prepare("SELECT kind,state,payload FROM mutations WHERE id=?1");
    if (!statement) return receipt_failure(subagents::subagent_storage_failed_code);
    statement->bind(1, id);
    auto row = statement->step();
    if (!row) return receipt_failure(subagents::subagent_storage_failed_code);
    if (!*row) return std::nullopt;
    kind = statement->column_text(0);
    state = statement->column_text(1);
    payload = statement->column_text(2);
  }
  if (kind != subagents::configure_subagents_kind) return receipt_failure(application_request_conflict_code);
  ORVANE_TRY(journal, read_journal(payload));
  return Record{std::move(kind), std::move(state), std::move(*journal)};
}

std::expected<std::optional<std::string>, base::Error> request(const state::ManagedStorage& storage, std::string_view id,
                                                               std::string_view fingerprint) {
  ORVANE_TRY(found, record(storage, id));
  if (!*found) return std::nullopt;
  const Record& stored = **found;
  if (stored.journal.fingerprint != fingerprint) return receipt_failure(application_request_conflict_code);
  if (stored.state == "committed" || stored.state == "completed") return std::optional<std::string>(std::string(id));
  if (stored.state == "rolled_back") return receipt_failure(application_request_rolled_back_code);
  return receipt_failure(state::application_recovery_required_code);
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

  const bool committed = *state == ApplicationOperationState::Committed;
  return subagents::SubagentOperation{std::string(id),
                                      committed ? ApplicationOperationState::Completed : *state,
                                      committed,
                                      {subagent_ids.begin(), subagent_ids.end()},
                                      {agent_ids.begin(), agent_ids.end()}};
}

}  // namespace orvane::persistence::agents::native_configuration::receipts
