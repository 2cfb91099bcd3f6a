/*
 * Judges whether a planned change to one agent's skill entry still fits the database and the disk,
 * and stores the outcome. A plan's paths and artifact folder are checked first. The recorded row
 * is then compared with what stands at the entry path, which gives an observation, and that
 * observation together with the stored relation decides whether the plan is stale. Single lookups
 * and the batched read share the same SQL and row readers, so both paths feed one judgement. Rows
 * are written on a connection the caller passes in. The last functions undo or clean up file
 * changes during recovery.
 */
#include "agents/application_rows.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <system_error>

#include <nlohmann/json.hpp>

#include "state/links/lexical_path.hpp"
#include "orvane/agent-applications/agent_application_store.hpp"
#include "orvane/base/json.hpp"
#include "orvane/base/json_fields.hpp"
#include "orvane/base/path_parts.hpp"
#include "orvane/base/try.hpp"
#include "orvane/base/utf8.hpp"
#include "agents/agent_root.hpp"
#include "orvane/persistence/agents/agents_error.hpp"
#include "orvane/persistence/state/directory_links.hpp"
#include "orvane/persistence/state/managed_storage.hpp"
#include "orvane/persistence/state/state_error.hpp"
#include "orvane/sqlite/steps.hpp"

namespace orvane::persistence::agents {

namespace fs = std::filesystem;
namespace fields = base::json_fields;
using agent_applications::application_recovery_required_code;
using agent_applications::application_state_stale_code;
using state::system_failure;
using Kind = ApplicationPlan::Kind;
using Found = EntryObservation::Found;

namespace {

// Every field check of `parse_application_mutation` passes this code.
constexpr std::string_view record_code = "invalid_application_record";

// Each failed check of a plan gives this same code and text, so the caller learns that the plan
// was refused but not which rule refused it.
base::Error plan_invalid() { return base::Error("invalid_agent_entry_plan", std::string(agent_entry_plan_invalid_text)); }

// Expects the result of `lstat`, not `stat`: a link to a directory must come out as `Link`.
// `Directory` is the one answer that lets a plan adopt an entry.
Found unknown_kind(const struct stat& info) {
  if (S_ISDIR(info.st_mode)) return Found::Directory;
  if (S_ISLNK(info.st_mode)) return Found::Link;
  if (S_ISREG(info.st_mode)) return Found::File;
  return Found::Other;
}

// Looks up by agent and entry name, not by skill, so the row found may belong to another skill.
// `observe_recorded_entry` compares `center_id` for that reason.
constexpr std::string_view entry_row_sql =
    "SELECT center_id, entry_path, expected_target_path, entry_identity_json FROM managed_entries"
    " WHERE agent_id = ?1 AND entry_name = ?2";
constexpr std::string_view relation_sql =
    "SELECT center_id, agent_id, applied_artifact_hash FROM agent_applications WHERE center_id = ?1 AND agent_id = ?2";

base::Result<std::optional<RecordedEntry>, AgentsError> entry_row(sqlite::Statement& statement,
                                                                  std::string_view agent_id, std::string_view name) {
  // The batched read runs one prepared statement for many changes. SQLite refuses new bindings on
  // a statement that has been stepped and not reset, so the reset comes first.
  statement.reset();
  statement.bind(1, agent_id).bind(2, name);
  ORVANE_TRY(row, Sql::step(statement));
  if (!*row) return std::optional<RecordedEntry>();
  // The column numbers follow the SELECT list of `entry_row_sql`; reorder both together. The
  // identity column may be NULL and then stays empty here.
  return std::optional<RecordedEntry>(RecordedEntry{statement.column_text(0), statement.column_text(1),
                                                    statement.column_text(2), statement.column_optional_text(3)});
}

// Uses the statement the same way as `entry_row`: reset, bind, one step. No row means the skill is
// not applied to the agent, which is a normal answer and not a failure.
base::Result<std::optional<AppliedSkillRelation>, AgentsError> relation_row(sqlite::Statement& statement,
                                                                            std::string_view center_id,
                                                                            std::string_view agent_id) {
  statement.reset();
  statement.bind(1, center_id).bind(2, agent_id);
  ORVANE_TRY(row, Sql::step(statement));
  if (!*row) return std::optional<AppliedSkillRelation>();
  return std::optional<AppliedSkillRelation>(
      AppliedSkillRelation{statement.column_text(0), statement.column_text(1), statement.column_text(2)});
}

// The connection lock lives in `held`, so it is released on return, before the caller touches the
// disk. `statement` is declared after it and is therefore destroyed while the lock is still held.
base::Result<std::optional<RecordedEntry>, AgentsError> read_entry_row(const state::ManagedStorage& storage,
                                                                       std::string_view agent_id,
                                                                       std::string_view name) {
  ORVANE_TRY(held, rows_connection(storage));
  ORVANE_TRY(statement, Sql::prepare(held->connection(), entry_row_sql));
  return entry_row(*statement, agent_id, name);
}

// Judges a link already known to be the recorded one. The order matters: first whether it still
// points to the recorded target, then whether that target exists, and last whether it is the
// target the plan wants.
base::Result<EntryObservation, AgentsError> observe_redirect(const AgentEntryPlan& plan,
                                                             const fs::path& recorded_target) {
  if (plan.entry_path.parent_path().empty())
    return std::unexpected(base::Error("agent_entry_no_parent", std::string(state::agent_entry_no_parent_text)));
  ORVANE_TRY(points, state::redirect_points_to(plan.entry_path, recorded_target));
  // A link that now leads elsewhere is treated as foreign even though a row exists for it, so it
  // is neither retargeted nor removed as managed.
  if (!*points) return EntryObservation::occupied(Found::Link);
  struct stat info {};
  // `lstat` means the recorded target must itself be a directory; a link in its place counts as
  // missing, as does a target that cannot be examined.
  if (::lstat(recorded_target.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return EntryObservation::target_missing();
  // The same path, or a link made under another spelling of the data directory that still leads
  // to the same folder.
  ORVANE_TRY(same, state::names_same_folder(recorded_target, plan.target_path));
  // For example, a link recorded and pointing to `/d/one` while the plan wants `/d/two` is
  // outdated, unless both paths name the same folder.
  return *same ? EntryObservation::current() : EntryObservation::outdated();
}

bool is_absolute_text(const fs::path& path) { return path.is_absolute(); }

// Compares whole components, not characters: `/a/bc` is not within `/a/b`, because `bc` differs
// from `b`, while `/a/b/c` is. A path also lies within itself.
bool lies_within(const fs::path& path, const fs::path& prefix) {
  const auto inner = state::lexical_components(path.native());
  const auto outer = state::lexical_components(prefix.native());
  // Besides giving the right answer for a shorter path, this keeps `inner[i]` in range in the loop
  // below.
  if (inner.size() < outer.size()) return false;
  for (std::size_t i = 0; i < outer.size(); ++i)
    if (inner[i] != outer[i]) return false;
  return true;
}

}  // namespace

// The returned lock must outlive every statement prepared on its connection. Callers keep it in a
// local declared before the statement, so that destruction runs in the right order.
base::Result<state::ConnectionLock, AgentsError> rows_connection(const state::ManagedStorage& storage) {
  ORVANE_TRY(held, rows_read(storage.state_store().connection()));
  return std::move(*held);
}

AgentsError application_code(std::string_view code) { return base::Error(std::string(code)); }

bool same_path(const fs::path& left, const fs::path& right) {
  return state::same_lexical_path(left, right);
}

// `Noop` and `Disable` answer false. A new kind that leaves a link must be added here as well as
// to the switch in `fits_authoritative_application`.
bool places_link(const ApplicationPlan& plan) {
  return plan.kind == Kind::Enable || plan.kind == Kind::RepairMissing || plan.kind == Kind::RetargetManaged ||
         plan.kind == Kind::AdoptSameContent;
}

// Paths are checked as UTF-8 before they go into the JSON value, because the JSON library by
// default throws when it serializes invalid UTF-8. Here a bad path becomes an ordinary error
// instead.
base::Result<nlohmann::ordered_json, AgentsError> to_json(const ApplicationMutation& mutation) {
  ORVANE_TRY(entry, recovery::path_string(mutation.entry_path));
  ORVANE_TRY(target, recovery::path_string(mutation.target_path));
  nlohmann::ordered_json value;
  value["center_id"] = mutation.center_id;
  value["agent_id"] = mutation.agent_id;
  value["entry_name"] = mutation.entry_name;
  value["entry_path"] = *entry;
  value["target_path"] = *target;
  value["artifact_hash"] = mutation.artifact_hash;
  value["remove_entry"] = mutation.remove_entry;
  // The key is written even without an identity, as null, which `parse_application_mutation` reads
  // back as no identity.
  value["entry_identity"] =
      mutation.entry_identity ? state::links::to_json(*mutation.entry_identity) : nlohmann::ordered_json(nullptr);
  return value;
}

// All required fields are read before any is moved into the result, so a bad record yields only an
// error. With several faults, the first one in the order below is reported.
base::Result<ApplicationMutation, AgentsError> parse_application_mutation(std::string_view text) {
  ORVANE_TRY(value, base::strict_json(text));
  ORVANE_TRY_VOID(fields::require_object(*value, "application mutation", record_code));
  ApplicationMutation mutation;
  ORVANE_TRY(center, fields::require_string(*value, "center_id", record_code));
  ORVANE_TRY(agent, fields::require_string(*value, "agent_id", record_code));
  ORVANE_TRY(name, fields::require_string(*value, "entry_name", record_code));
  ORVANE_TRY(entry, fields::require_string(*value, "entry_path", record_code));
  ORVANE_TRY(target, fields::require_string(*value, "target_path", record_code));
  ORVANE_TRY(hash, fields::require_string(*value, "artifact_hash", record_code));
  ORVANE_TRY(remove, fields::require_bool(*value, "remove_entry", record_code));
  mutation.center_id = std::move(*center);
  mutation.agent_id = std::move(*agent);
  mutation.entry_name = std::move(*name);
  mutation.entry_path = std::move(*entry);
  mutation.target_path = std::move(*target);
  mutation.artifact_hash = std::move(*hash);
  mutation.remove_entry = *remove;
  if (const auto* identity = fields::present_field(*value, "entry_identity")) {
    ORVANE_TRY(read, state::links::entry_identity_from_json(*identity));
    mutation.entry_identity = *read;
  }
  return mutation;
}

// The name is half of the key of the `managed_entries` lookup, so it is validated before any query
// uses it.
base::Result<std::string, AgentsError> entry_name(const AgentEntryPlan& plan) {
  const auto last = state::last_lexical_component(plan.entry_path.native());
  const auto invalid = [] { return std::unexpected(base::Error("invalid_agent_entry_name", std::string(agent_entry_name_invalid_text))); };
  if (!last) return invalid();
  if (!base::is_plain_name(*last) || !base::is_valid_utf8(*last)) return invalid();
  return std::string(*last);
}

// The name is checked before the database is opened for reading, and the disk is examined after
// the lock is gone. The answer describes the entry at that moment, which is why
// `write_application` checks the identity again.
base::Result<EntryObservation, AgentsError> observe_entry(const state::ManagedStorage& storage,
                                                          std::string_view center_id, const AgentEntryPlan& plan) {
  ORVANE_TRY(name, entry_name(plan));
  ORVANE_TRY(row, read_entry_row(storage, plan.agent_id, *name));
  return observe_recorded_entry(center_id, plan, *row);
}

// Only an entry that matches its row can be current, outdated or missing its target. Without a
// matching row, whatever stands at the path is occupied, even a link that already leads to the
// right folder.
base::Result<EntryObservation, AgentsError> observe_recorded_entry(std::string_view center_id,
                                                                   const AgentEntryPlan& plan,
                                                                   const std::optional<RecordedEntry>& row) {
  struct stat info {};
  // `lstat` looks at the entry itself, so a link whose target is gone still counts as present and
  // can be judged below.
  if (::lstat(plan.entry_path.c_str(), &info) != 0) {
    // ENOTDIR means a parent in the path is not a directory, so no entry can stand there. Other
    // failures, such as a denied permission, are returned as errors, since reporting them as
    // missing would let `Enable` go ahead.
    if (errno == ENOENT || errno == ENOTDIR) return EntryObservation::missing();
    return std::unexpected(state::system_failure(errno));
  }
  // The row must be for this skill and this exact location. The same entry name recorded under
  // another root fails the path comparison and is judged as foreign.
  if (row && row->center_id == center_id && same_path(row->entry_path, plan.entry_path)) {
    const auto& recorded = *row;
    std::optional<std::string_view> identity;
    // A view into the caller's row, valid as long as `row` is; an empty optional tells the check
    // that no identity was recorded.
    if (recorded.identity_json) identity = *recorded.identity_json;
    ORVANE_TRY(same_entity, state::is_recorded_entry(plan.entry_path, identity, recorded.expected_target_path));
    if (*same_entity) {
      if (S_ISLNK(info.st_mode)) return observe_redirect(plan, recorded.expected_target_path);
      // The recorded entry is not a link but a real file or folder. If it equals the recorded
      // target it is reported as outdated, never current, so a retarget can replace it with a
      // link. If it differs, it is occupied and left alone.
      ORVANE_TRY(equal, state::entity_matches(plan.entry_path, recorded.expected_target_path));
      if (*equal) return EntryObservation::outdated();
      return EntryObservation::occupied(unknown_kind(info));
    }
  }
  return EntryObservation::occupied(unknown_kind(info));
}

// An empty result means the pair has no relation row, which `fits_authoritative_application` reads
// as not applied.
base::Result<std::optional<AppliedSkillRelation>, AgentsError> direct_application(const state::ManagedStorage& storage,
                                                                                  std::string_view center_id,
                                                                                  std::string_view agent_id) {
  ORVANE_TRY(held, rows_connection(storage));
  ORVANE_TRY(statement, Sql::prepare(held->connection(), relation_sql));
  return relation_row(*statement, center_id, agent_id);
}

// Results match `changes` by position, one for each, even when a change has no rows at all.
base::Result<std::vector<ChangeRows>, AgentsError> read_change_rows(const state::ManagedStorage& storage,
                                                                    const std::vector<ChangeKey>& changes) {
  ORVANE_TRY(held, rows_connection(storage));
  auto& connection = held->connection();
  ORVANE_TRY(entries, Sql::prepare(connection, entry_row_sql));
  ORVANE_TRY(relations, Sql::prepare(connection, relation_sql));
  // One read transaction: the rows of every change come from one view of the database.
  const bool own_transaction = !connection.in_transaction();
  // SQLite does not nest BEGIN, so an already open transaction is used as it is, and the steps
  // below then neither commit nor roll it back.
  if (own_transaction)
    ORVANE_TRY_VOID(Sql::execute(connection, "BEGIN"));
  // Wrapped in a lambda so that an early return from a failed query ends only the reading. The
  // resets and the rollback below still run; a direct return would leave the transaction open on
  // the shared connection.
  auto read = [&]() -> base::Result<std::vector<ChangeRows>, AgentsError> {
    std::vector<ChangeRows> rows;
    rows.reserve(changes.size());
    for (const auto& [center_id, plan] : changes) {
      ChangeRows found;
      ORVANE_TRY(relation, relation_row(*relations, center_id, plan->agent_id));
      found.relation = std::move(*relation);
      // An invalid name does not fail the batch: the entry stays empty and the other changes are
      // still read. `observe_entry_with` reports the bad name for its own change.
      if (auto name = entry_name(*plan)) {
        ORVANE_TRY(entry, entry_row(*entries, plan->agent_id, *name));
        found.entry = std::move(*entry);
      }
      rows.push_back(std::move(found));
    }
    return rows;
  };
  auto rows = read();
  // A SELECT that stopped on a row stays active in SQLite and would keep its read view open past
  // the end of the transaction, so both statements are reset first.
  entries->reset();
  relations->reset();
  if (own_transaction) {
    // The read failure is the one returned; the rollback only closes the transaction opened above.
    if (!rows) {
      state::detail::rollback_if_open(connection);
      return rows;
    }
    ORVANE_TRY_VOID(Sql::of(state::detail::commit(connection)));
  }
  return rows;
}

// Checks the name again because `read_change_rows` leaves an invalid one as an empty entry, which
// would otherwise look like an entry without a record. `rows` must belong to this same plan and
// skill.
base::Result<EntryObservation, AgentsError> observe_entry_with(std::string_view center_id, const AgentEntryPlan& plan,
                                                               const ChangeRows& rows) {
  ORVANE_TRY_VOID(entry_name(plan));
  return observe_recorded_entry(center_id, plan, rows.entry);
}

// LIMIT 2 is enough to tell one row from several. With one row, the first pass stores the name and
// the second returns it; with two, the second pass sees `found == 1` and fails as stale. No row
// gives an empty result.
base::Result<std::optional<std::string>, AgentsError> managed_entry_name(const state::ManagedStorage& storage,
                                                                         std::string_view center_id,
                                                                         std::string_view agent_id) {
  ORVANE_TRY(held, rows_connection(storage));
  ORVANE_TRY(statement, Sql::prepare(held->connection(),
      "SELECT entry_name FROM managed_entries WHERE center_id = ?1 AND agent_id = ?2 LIMIT 2"));
  statement->bind(1, center_id).bind(2, agent_id);
  std::optional<std::string> name;
  for (int found = 0;; ++found) {
    ORVANE_TRY(row, Sql::step(*statement));
    if (!*row) return name;
    if (found == 1) return std::unexpected(application_code(application_state_stale_code));
    name = statement->column_text(0);
  }
}

// The path checks come first because they compare text alone; the artifact and the agent root are
// checked only for a plan whose paths agree.
base::Result<void, AgentsError> validate_plan(const state::ManagedStorage& storage, const CenterSnapshot& center,
                                              const AgentEntryPlan& plan) {
  ORVANE_TRY_VOID(validate_plan_paths(storage, center, plan));
  ORVANE_TRY_VOID(validate_plan_artifact(storage, center));
  return agent_root::validate_agent_root(plan.home_path, plan.root_path);
}

base::Result<void, AgentsError> validate_plan_paths(const state::ManagedStorage& storage, const CenterSnapshot& center,
                                                    const AgentEntryPlan& plan) {
  // The paths must be absolute before they are compared, since a relative one would depend on the
  // working directory of the process.
  if (plan.agent_id.empty() || !is_absolute_text(plan.home_path) || !is_absolute_text(plan.root_path) ||
      !lies_within(plan.root_path, plan.home_path))
    return std::unexpected(plan_invalid());
  const fs::path parent = plan.entry_path.parent_path();
  // Equality with the root, not mere containment: for root `/h/r`, the entry `/h/r/x` passes and
  // `/h/r/s/x` is refused.
  if (parent.empty() || !same_path(parent, plan.root_path)) return std::unexpected(plan_invalid());
  // Ties the plan to the given snapshot: the target must be the working path for its id and its
  // artifact hash.
  if (!same_path(plan.target_path, storage.working_path(center.id, center.artifact_hash)))
    return std::unexpected(plan_invalid());
  return {};
}

base::Result<void, AgentsError> validate_plan_artifact(const state::ManagedStorage& storage,
                                                       const CenterSnapshot& center) {
  // The working folder is seeded from the artifact when the links are made.
  const fs::path artifact = storage.artifact_path(center.artifact_hash);
  struct stat info {};
  // `stat` follows links, so an artifact path that links to a directory passes, unlike the targets
  // examined with `lstat` in `observe_redirect`.
  if (::stat(artifact.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::unexpected(plan_invalid());
  return {};
}

// Reads the entry and the relation itself. The overload below takes rows from `read_change_rows`
// instead, so many changes can be judged from one view of the database; both end in the same
// decision.
base::Result<void, AgentsError> validate_authoritative_application(const state::ManagedStorage& storage,
                                                                   const CenterSnapshot& center,
                                                                   const AgentEntryPlan& plan,
                                                                   const ApplicationPlan& application) {
  ORVANE_TRY(observed, observe_entry(storage, center.id, plan));
  ORVANE_TRY(relation, direct_application(storage, center.id, plan.agent_id));
  return fits_authoritative_application(*observed, *relation, application);
}

base::Result<void, AgentsError> validate_authoritative_application(const CenterSnapshot& center,
                                                                   const AgentEntryPlan& plan,
                                                                   const ApplicationPlan& application,
                                                                   const ChangeRows& rows) {
  ORVANE_TRY(observed, observe_entry_with(center.id, plan, rows));
  return fits_authoritative_application(*observed, rows.relation, application);
}

// Decides from its arguments alone, without disk or database. Each kind has one picture of the
// relation and the entry it was planned for, and any other picture makes the plan stale.
base::Result<void, AgentsError> fits_authoritative_application(const EntryObservation& observed,
                                                               const std::optional<AppliedSkillRelation>& relation,
                                                               const ApplicationPlan& application) {
  using ObservedKind = EntryObservation::Kind;
  const ObservedKind seen = observed.kind;
  const bool applied = relation.has_value();
  bool fits = true;
  switch (application.kind) {
    case Kind::Noop:
      break;
    case Kind::Enable:
      fits = !applied && seen == ObservedKind::Missing;
      break;
    case Kind::Disable: {
      // These three observations mean the entry is still the managed one. The plan must agree in
      // both directions: with an outdated link, `remove_entry` false is stale, and with a missing
      // or occupied entry, true is stale, so a foreign entry is not deleted.
      const bool removable =
          seen == ObservedKind::Current || seen == ObservedKind::Outdated || seen == ObservedKind::TargetMissing;
      fits = applied && application.remove_entry == removable;
      break;
    }
    case Kind::RepairMissing:
      fits = applied && seen == ObservedKind::Missing;
      break;
    case Kind::RetargetManaged:
      // A current link does not fit, since it already leads to the planned target.
      fits = applied && (seen == ObservedKind::Outdated || seen == ObservedKind::TargetMissing);
      break;
    case Kind::AdoptSameContent:
      // Adoption is for a real directory without a relation. A link or a plain file at the path is
      // refused, as `observed.found` tells them apart.
      fits = !applied && seen == ObservedKind::Occupied && observed.found == Found::Directory;
      break;
  }
  if (!fits) return std::unexpected(application_code(application_state_stale_code));
  return {};
}

namespace {

// Keeps one row for each pair, turned on or off in place. `Disable` deletes the other two rows but
// not this one, so the choice to disable stays recorded.
base::Result<void, AgentsError> record_intent(sqlite::Connection& connection, const ApplicationMutation& mutation,
                                              bool enabled) {
  return Sql::run_bound(connection,
             "INSERT INTO agent_skill_intents(center_id, agent_id, enabled) VALUES (?1, ?2, ?3)"
             " ON CONFLICT(center_id, agent_id) DO UPDATE SET enabled = excluded.enabled",
             [&](sqlite::Statement& s) { s.bind(1, mutation.center_id).bind(2, mutation.agent_id).bind(3, enabled); });
}

}  // namespace

// Runs several statements without a transaction of its own. A failure part way leaves the earlier
// ones in effect, so the caller must roll back on error.
base::Result<void, AgentsError> write_application(sqlite::Connection& connection, const ApplicationMutation& mutation,
                                                  const ApplicationPlan& application) {
  if (application.kind == Kind::Noop) return {};
  auto pair = [&](sqlite::Statement& s) { s.bind(1, mutation.center_id).bind(2, mutation.agent_id); };
  // Clears by skill and agent, not by entry name, and does not look at the disk; the identity
  // check below concerns only plans that leave a link.
  if (application.kind == Kind::Disable) {
    ORVANE_TRY_VOID(Sql::run_bound(connection, "DELETE FROM agent_applications WHERE center_id = ?1 AND agent_id = ?2", pair));
    ORVANE_TRY_VOID(Sql::run_bound(connection, "DELETE FROM managed_entries WHERE center_id = ?1 AND agent_id = ?2", pair));
    return record_intent(connection, mutation, false);
  }
  if (!mutation.entry_identity) return std::unexpected(application_code(application_recovery_required_code));
  // Reads the identity from the disk just before the rows are written. If the entry was replaced
  // after the mutation was prepared, recording it would make a foreign entry look managed, so
  // recovery is demanded instead.
  ORVANE_TRY(current, state::links::identity(mutation.entry_path));
  if (*current != *mutation.entry_identity) return std::unexpected(application_code(application_recovery_required_code));

  ORVANE_TRY_VOID(Sql::run_bound(connection,
                      "INSERT INTO agent_applications(center_id, agent_id, applied_artifact_hash) VALUES (?1, ?2, ?3)"
                      " ON CONFLICT(center_id, agent_id) DO UPDATE SET applied_artifact_hash = excluded.applied_artifact_hash",
                      [&](sqlite::Statement& s) { pair(s); s.bind(3, mutation.artifact_hash); }));
  ORVANE_TRY(entry, recovery::path_string(mutation.entry_path));
  ORVANE_TRY(target, recovery::path_string(mutation.target_path));
  const std::string identity = state::links::to_json_text(*mutation.entry_identity);
  // The conflict is on the pair, so a changed entry name updates the existing row: a pair recorded
  // under `a` and now placed as `b` still has one row, named `b`.
  ORVANE_TRY_VOID(Sql::run_bound(connection,
                      "INSERT INTO managed_entries(agent_id, entry_name, center_id, entry_path, expected_target_path,"
                      " expected_artifact_hash, entry_identity_json) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"
                      " ON CONFLICT(center_id, agent_id) DO UPDATE SET entry_name = excluded.entry_name,"
                      " entry_path = excluded.entry_path, expected_target_path = excluded.expected_target_path,"
                      " expected_artifact_hash = excluded.expected_artifact_hash,"
                      " entry_identity_json = excluded.entry_identity_json",
                      [&](sqlite::Statement& s) {
                        // The agent comes first and the skill third, unlike the order that `pair`
                        // binds, so `pair` cannot be used for this statement.
                        s.bind(1, mutation.agent_id).bind(2, mutation.entry_name).bind(3, mutation.center_id);
                        s.bind(4, *entry).bind(5, *target).bind(6, mutation.artifact_hash).bind(7, identity);
                      }));
  return record_intent(connection, mutation, true);
}

// Can be run again after an interruption: once the backup has been moved back it no longer exists,
// and the first check returns success.
base::Result<void, AgentsError> restore_backup(const fs::path& entry, const fs::path& backup,
                                               const base::FileSystem& files) {
  ORVANE_TRY(saved, state::links::exists(backup, files));
  if (!*saved) return {};
  ORVANE_TRY(taken, state::links::exists(entry, files));
  if (*taken) return std::unexpected(application_code(application_recovery_required_code));
  // With flags 0 the rename would silently replace an existing file, which is why the entry path
  // is checked first.
  return state::system_result(files.renameat2(AT_FDCWD, backup, AT_FDCWD, entry, 0));
}

// Takes the backup's path but deletes the folder around it: for `/d/c/old` that is all of `/d/c`.
// Call it only when the backup is no longer needed or has been restored.
base::Result<void, AgentsError> finish_filesystem(const fs::path& backup) {
  const fs::path folder = backup.parent_path();
  std::error_code error;
  // Looks at the folder's own path without following a link, and the `error_code` form reports a
  // failed lookup without throwing.
  if (!fs::exists(fs::symlink_status(folder, error))) return {};
  return state::links::remove_entity(folder);
}

// Nothing at the path, or something that is neither the link nor an equal copy, counts as success,
// so recovery may repeat this step.
base::Result<void, AgentsError> remove_link_if_target(const fs::path& entry, const fs::path& target) {
  ORVANE_TRY(points, state::redirect_points_to(entry, target));
  if (!*points) {
    // The link test also fails when the entry is absent, so presence is settled before the
    // contents are compared.
    ORVANE_TRY(present, state::links::exists(entry));
    if (!*present) return {};
    ORVANE_TRY(equal, state::entity_matches(entry, target));
    if (!*equal) return {};
  }
  return state::links::remove_entity(entry);
}

namespace recovery {

// The bytes are passed through unchanged, neither normalized nor made absolute, so the stored text
// names the same path when read back.
base::Result<std::string, AgentsError> path_string(const fs::path& path) {
  if (!base::is_valid_utf8(path.native())) return std::unexpected(base::Error("invalid_path_text", std::string(path_not_utf8_text)));
  return path.native();
}

}  // namespace recovery

}  // namespace orvane::persistence::agents
