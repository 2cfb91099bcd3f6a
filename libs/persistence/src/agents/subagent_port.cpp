/*
 * Loads three SQLite tables into one state in memory and writes a planned change back as row
 * statements. `validate` compares the plan with a fresh `read`, while `write` applies it and
 * compares nothing, so the checks hold only as long as the stored state stays the same between the
 * two. `write` opens no transaction of its own and may stop half way, which leaves undoing to its
 * caller. `removal_references` is a lookup over the same read. SQLite's own failures pass through
 * `Sql`, which keeps only a code; failures of the storage around it pass through `state_read`,
 * which keeps their text.
 */
#include "agents/subagent_port.hpp"

#include <algorithm>
#include <limits>
#include <optional>

#include "orvane/base/try.hpp"
#include "orvane/content-contracts/skill_name.hpp"
#include "orvane/persistence/state/managed_storage.hpp"
#include "orvane/persistence/state/skill_metadata.hpp"
#include "orvane/sqlite/steps.hpp"
#include "orvane/subagents/subagent_codes.hpp"
#include "orvane/subagents/subagent_store.hpp"
#include "agents/compact_json.hpp"

namespace orvane::persistence::agents::subagent_port {
namespace {

using subagents::Subagent;
using subagents::SubagentInstallation;
using subagents::SubagentMutation;
using subagents::SubagentsState;

// Returns the unexpected side alone, so one call fits functions with different result types.
std::unexpected<base::Error> refused(std::string_view code) { return std::unexpected(base::Error(std::string(code))); }

// A read of the state database, its failure the subagents' state failure with the read's text.
template <class T, class E>
std::expected<T, base::Error> state_read(std::expected<T, E> result) {
  return failing_as(std::move(result), [](const E& error) {
    return base::Error(std::string(subagents::state_failed_code), std::string(error.message()));
  });
}

// Every SQLite failure is the one storage failure.
base::Error storage_error(const sqlite::SqliteFailure&) { return sql_error(); }
// The subagents' statements, failing as `storage_error` words SQLite's failure.
using Sql = sqlite::Steps<&storage_error>;

// SQLite integers are signed; a revision beyond them cannot be stored.
std::expected<std::int64_t, base::Error> stored_revision(std::uint64_t revision) {
  // The largest revision that fits is 9223372036854775807. One more would turn negative in the
  // cast, and `read` refuses negative revisions.
  if (revision > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return refused(subagents::subagent_state_invalid_code);
  return static_cast<std::int64_t>(revision);
}

// The pointer aims into `state.subagents`, so it holds only while that state lives and its vector
// stays unchanged. Null means that no subagent has the id.
const Subagent* find_subagent(const SubagentsState& state, std::string_view id) {
  for (const auto& subagent : state.subagents)
    if (subagent.id == id) return &subagent;
  return nullptr;
}

// Keeps the order of the state, which `read` sorts by agent id within a subagent. `validate`
// compares the result as a whole vector, so that order counts.
std::vector<SubagentInstallation> installations_of(const SubagentsState& state, std::string_view subagent_id) {
  std::vector<SubagentInstallation> found;
  for (const auto& installation : state.installations)
    if (installation.subagent_id == subagent_id) found.push_back(installation);
  return found;
}

// Upserts the subagent's row and then replaces its whole member set. The upsert updates an
// existing row in place, so rows that refer to its id are not disturbed as a delete and insert
// would disturb them.
std::expected<void, base::Error> write_subagent(sqlite::Connection& connection, const Subagent& subagent) {
  // Checked before the first statement, so a revision too large for SQLite leaves this subagent's
  // rows untouched.
  ORVANE_TRY(revision, stored_revision(subagent.revision));
  // The normalized name is derived here from the name, with the function `validate` uses for its
  // conflict check, so the key and the name are stored in step.
  ORVANE_TRY_VOID(Sql::of(
      connection.run("INSERT INTO subagents(id,name,normalized_name,description,role_prompt,revision) "
                     "VALUES(?1,?2,?3,?4,?5,?6) ON CONFLICT(id) DO UPDATE SET name=excluded.name,"
                     "normalized_name=excluded.normalized_name,description=excluded.description,"
                     "role_prompt=excluded.role_prompt,revision=excluded.revision",
                     subagent.id, subagent.name, content_contracts::name_key(subagent.name), subagent.description,
                     subagent.role_prompt, *revision)));
  // Members are replaced, not compared: stored members a and b with planned members b and c end as
  // b and c.
  ORVANE_TRY_VOID(Sql::of(connection.run("DELETE FROM subagent_skills WHERE subagent_id=?1", subagent.id)));

  ORVANE_TRY(member, Sql::of(connection.prepare("INSERT INTO subagent_skills(subagent_id,skill_kind,"
                                                           "skill_name_key) VALUES(?1,'skill',?2)")));
  for (const auto& reference : subagent.members) {
    // One prepared statement serves all members. SQLite takes new bindings only after a reset once
    // the statement has run; before the first run the reset does nothing.
    member->reset();
    member->bind(1, subagent.id).bind(2, reference.name_key);
    ORVANE_TRY_VOID(Sql::of(member->run()));
  }
  return {};
}

// Delete, then insert, covers every case: a creation finds nothing to delete, an update swaps the
// row, and a removal ends after the delete.
std::expected<void, base::Error> write_installation(sqlite::Connection& connection,
                                                    const subagents::SubagentInstallationChange& change) {
  // Either side can name the row, because `validate` refuses an after side whose subagent or agent
  // differs from the before side. A change with neither side names no row and is refused.
  const SubagentInstallation* key = change.before ? &*change.before : change.after ? &*change.after : nullptr;
  if (key == nullptr) return refused(subagents::subagent_state_invalid_code);
  ORVANE_TRY_VOID(Sql::of(connection.run("DELETE FROM subagent_installations WHERE subagent_id=?1 AND "
                                                    "agent_id=?2",
                                                    key->subagent_id, key->agent_id)));
  if (!change.after) return {};

  auto record = subagents::to_json(*change.after);
  if (!record) return refused(subagents::subagent_state_invalid_code);
  // `read` takes the whole installation from this JSON; the two id columns serve here only to find
  // and order the rows.
  ORVANE_TRY(text, subagent_compact_json(*record));
  return Sql::of(connection.run("INSERT INTO subagent_installations(subagent_id,agent_id,"
                                          "configuration_json) VALUES(?1,?2,?3)",
                                          change.after->subagent_id, change.after->agent_id, *text));
}

}  // namespace

nlohmann::ordered_json to_json(const RemovalSubagentReference& reference) {
  // The ordered object keeps its members in the order they are assigned, so the text always begins
  // with "subagentId".
  nlohmann::ordered_json value = nlohmann::ordered_json::object();
  value["subagentId"] = reference.subagent_id;
  value["name"] = reference.name;
  value["revision"] = reference.revision;
  value["agentIds"] = reference.agent_ids;
  return value;
}

base::Error sql_error() { return base::Error(std::string(subagents::subagent_storage_failed_code)); }

std::expected<SubagentsState, base::Error> read(sqlite::Connection& connection) {
  // Three queries run in turn. A caller that needs them to show a single snapshot opens the
  // transaction itself.
  SubagentsState state;
  ORVANE_TRY(subagent_rows,
             Sql::of(connection.prepare("SELECT id,name,description,role_prompt,revision FROM subagents "
                                                   "ORDER BY normalized_name,id")));
  while (true) {
    ORVANE_TRY(row, Sql::of(subagent_rows->step()));
    if (!*row) break;
    const std::int64_t revision = subagent_rows->column_int64(4);
    // The column is signed and the field is not: a stored -1 would otherwise become
    // 18446744073709551615.
    if (revision < 0) return refused(subagents::subagent_state_invalid_code);
    // The member list starts empty here and is filled by the next query.
    state.subagents.push_back(Subagent{subagent_rows->column_text(0), subagent_rows->column_text(1),
                                       subagent_rows->column_text(2), subagent_rows->column_text(3),
                                       static_cast<std::uint64_t>(revision), {}});
  }

  ORVANE_TRY(member_rows,
             Sql::of(connection.prepare("SELECT skill_name_key FROM subagent_skills WHERE subagent_id=?1 "
                                                   "ORDER BY skill_name_key")));
  // The vector no longer grows at this point, so each reference stays valid while its members are
  // added.
  for (auto& subagent : state.subagents) {
    member_rows->reset();
    member_rows->bind(1, subagent.id);
    while (true) {
      ORVANE_TRY(row, Sql::of(member_rows->step()));
      if (!*row) break;
      subagent.members.push_back({member_rows->column_text(0)});
    }
  }

  ORVANE_TRY(installation_rows,
             Sql::of(connection.prepare("SELECT configuration_json FROM subagent_installations "
                                                   "ORDER BY subagent_id,agent_id")));
  while (true) {
    ORVANE_TRY(row, Sql::of(installation_rows->step()));
    if (!*row) break;
    auto installation = subagents::read_subagent_installation(installation_rows->column_text(0));
    if (!installation) return refused(subagents::subagent_state_invalid_code);
    state.installations.push_back(std::move(*installation));
  }
  return state;
}

// An upsert overwrites whatever is stored, and deleting an id that is not there succeeds without
// touching a row, so a stale plan goes unnoticed here.
std::expected<void, base::Error> write(sqlite::Connection& connection, const SubagentMutation& mutation) {
  for (const auto& change : mutation.subagents)
    if (change.after) ORVANE_TRY_VOID(write_subagent(connection, *change.after));
  for (const auto& change : mutation.installations) ORVANE_TRY_VOID(write_installation(connection, change));
  ORVANE_TRY(remove, Sql::of(connection.prepare("DELETE FROM subagents WHERE id=?1")));
  for (const auto& change : mutation.subagents) {
    // Only a change with a before side and no after side is a deletion; those with an after side
    // were written in the first pass.
    if (!change.before || change.after) continue;
    remove->reset();
    remove->bind(1, change.before->id);
    ORVANE_TRY_VOID(Sql::of(remove->run()));
  }
  return {};
}

std::expected<SubagentsState, base::Error> subagents_state(const state::ManagedStorage& storage) {
  // `held` lives until the return. The result is a copy, so the tables may change as soon as the
  // function ends.
  ORVANE_TRY(held, state_read(storage.state_store().connection()));
  return read(held->connection());
}

std::expected<void, base::Error> validate(const state::ManagedStorage& storage, const SubagentMutation& mutation) {
  ORVANE_TRY(state, subagents_state(storage));
  const auto stale = [] { return refused(subagents::subagent_state_stale_code); };

  // An observed subagent that is gone counts as stale, just like one that changed.
  for (const auto& observed : mutation.observed_subagents) {
    const Subagent* stored = find_subagent(*state, observed.id);
    if (stored == nullptr || *stored != observed) return stale();
  }
  // An installation added or removed since the planning changes the vector. An observed empty set
  // holds only while the subagent still has no installation.
  for (const auto& [subagent_id, observed] : mutation.installation_sets)
    if (installations_of(*state, subagent_id) != observed) return stale();

  for (const auto& change : mutation.subagents) {
    const Subagent* key = change.before ? &*change.before : change.after ? &*change.after : nullptr;
    if (key == nullptr) return refused(subagents::subagent_state_invalid_code);
    const Subagent* stored = find_subagent(*state, key->id);
    // With a before side, the stored record must equal it; without one, the id must be unused.
    // Creating an id that is stored and updating one that was deleted are both stale.
    if (change.before ? (stored == nullptr || *stored != *change.before) : stored != nullptr) return stale();
    if (!change.after) continue;
    if (change.after->id != key->id) return refused(subagents::subagent_name_conflict_code);
    const std::string name_key = content_contracts::name_key(change.after->name);
    // Names are compared with the stored state, not with the other changes of this plan: giving A
    // the name that B gives up in the same mutation is still a conflict.
    for (const auto& other : state->subagents)
      if (other.id != key->id && content_contracts::name_key(other.name) == name_key)
        return refused(subagents::subagent_name_conflict_code);
  }

  for (const auto& change : mutation.installations) {
    const SubagentInstallation* key = change.before ? &*change.before : change.after ? &*change.after : nullptr;
    if (key == nullptr) return refused(subagents::subagent_state_invalid_code);
    const auto stored = state->installation(key->subagent_id, key->agent_id);
    // The same rule as for subagents, with the subagent and agent ids together as the key.
    if (change.before ? (!stored || *stored != *change.before) : stored.has_value()) return stale();
    if (change.after && (change.after->agent_id != key->agent_id || change.after->subagent_id != key->subagent_id))
      return refused(subagents::subagent_state_invalid_code);
  }
  return {};
}

std::expected<std::vector<RemovalSubagentReference>, base::Error> removal_references(const state::ManagedStorage& storage,
                                                                                    std::string_view center_id) {
  ORVANE_TRY(state, subagents_state(storage));
  ORVANE_TRY(skill, state_read(state::skill(storage, center_id)));
  std::vector<RemovalSubagentReference> references;
  if (!*skill) return references;
  // Members hold name keys and not center ids, so the skill is looked up first and its name turned
  // into the key to search for.
  const std::string name_key = content_contracts::name_key((*skill)->name);
  for (const auto& subagent : state->subagents) {
    const bool member = std::ranges::any_of(subagent.members, [&](const auto& m) { return m.name_key == name_key; });
    if (!member) continue;
    RemovalSubagentReference reference{subagent.id, subagent.name, subagent.revision, {}};
    for (const auto& installation : state->installations)
      if (installation.subagent_id == subagent.id) reference.agent_ids.push_back(installation.agent_id);
    references.push_back(std::move(reference));
  }
  return references;
}

}  // namespace orvane::persistence::agents::subagent_port
