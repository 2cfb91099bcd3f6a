#pragma once
// The stored subagents: the tables `subagents`, `subagent_skills` and
// `subagent_installations` read into a `SubagentsState`, a planned `SubagentMutation` written
// into them, the check of a mutation against what is stored, and the subagents that use a
// library skill.
//
// Every failure is a `base::Error` with one of the subagent codes: "subagent_storage_failed"
// for any database failure (its text is dropped), "subagent_state_invalid",
// "subagent_state_stale" and "subagent_name_conflict".

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/base/error.hpp"
#include "orvane/sqlite/connection.hpp"
#include "orvane/subagents/subagent_records.hpp"
namespace orvane::persistence::state {
class ManagedStorage;
}  // namespace orvane::persistence::state


namespace orvane::persistence::agents {
}

namespace orvane::persistence::agents::subagent_port {

// A subagent that lists a library skill among its members, with the agents it is installed for
// (in stored order). JSON {"subagentId","name","revision","agentIds"}.
struct RemovalSubagentReference {
  std::string subagent_id;
  std::string name;
  std::uint64_t revision = 0;
  std::vector<std::string> agent_ids;

  friend bool operator==(const RemovalSubagentReference&, const RemovalSubagentReference&) = default;
};

nlohmann::ordered_json to_json(const RemovalSubagentReference& reference);

// Every database failure becomes this one: "subagent_storage_failed".
base::Error sql_error();

// The state, subagents by name key then id (members by name key), installations by subagent id
// then agent id. A stored installation that does not read makes the whole read
// "subagent_state_invalid". Runs on a connection the caller holds, in or out of a transaction.
std::expected<subagents::SubagentsState, base::Error> read(sqlite::Connection& connection);

// Writes the mutation inside the caller's unit of work, in three passes so that the foreign
// keys hold at every statement: subagents created or updated (with their member rows), then
// installations, then subagents deleted. A member that names no library skill, or a deleted
// subagent whose installation rows stay, fails through the foreign keys
// ("subagent_storage_failed"); the caller's rollback undoes the partial work. Revisions are
// written as planned.
std::expected<void, base::Error> write(sqlite::Connection& connection, const subagents::SubagentMutation& mutation);

// The stored state, read under the storage's connection lock. A failure to get the connection
// is "state_failed" with that failure's display text.
std::expected<subagents::SubagentsState, base::Error> subagents_state(const state::ManagedStorage& storage);

// Whether the mutation still applies to a fresh read of the state: observed subagents and
// installation sets equal what is stored ("subagent_state_stale"), every change's before side
// is what is stored and a creation's id is free ("subagent_state_stale"), an after side keeps
// the id and takes no name key of another subagent ("subagent_name_conflict"), an installation
// change keeps its subagent and agent ("subagent_state_invalid").
std::expected<void, base::Error> validate(const state::ManagedStorage& storage, const subagents::SubagentMutation& mutation);

// The stored subagents with a member of the skill's name key, in state order; an unknown
// center id gives none.
std::expected<std::vector<RemovalSubagentReference>, base::Error> removal_references(const state::ManagedStorage& storage,
                                                                                    std::string_view center_id);

}  // namespace orvane::persistence::agents::subagent_port
