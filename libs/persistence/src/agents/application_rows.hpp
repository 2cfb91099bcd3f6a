#pragma once
// The rows that describe one skill applied to one agent (`agent_applications`,
// `managed_entries`, `agent_skill_intents`), what stands at the agent's entry path compared
// with them, and the steps every application-changing store shares: checking a plan, checking
// that a planned change still fits, writing or clearing the rows inside the caller's unit of
// work, and three file steps of the recovery of single-entry journal rows.
//
// Failures are `AgentsError` values whose message is the text callers pass on: a code
// ("application_state_stale", "application_recovery_required"), a fixed message ("Agent entry
// name is invalid", "Agent entry plan is invalid", "Agent entry has no parent"), or the text of
// a database, file-system or JSON failure. Reads take the connection lock only for their query
// and look at the disk after releasing it; nothing here takes the mutation lock.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/agent-applications/application_records.hpp"
#include "orvane/agent-contracts/entry_plan.hpp"
#include "orvane/base/error.hpp"
#include "orvane/base/file_system.hpp"
#include "orvane/content-contracts/library_records.hpp"
#include "orvane/persistence/agents/agents_error.hpp"
#include "orvane/persistence/state/entry_identity.hpp"
#include "orvane/persistence/state/state_error.hpp"
#include "orvane/persistence/state/state_store.hpp"
#include "orvane/sqlite/connection.hpp"
#include "orvane/sqlite/steps.hpp"
namespace orvane::persistence::state {
class ManagedStorage;
}  // namespace orvane::persistence::state


namespace orvane::persistence::agents {
}

namespace orvane::persistence::agents {

using agent_applications::ApplicationPlan;
using agent_applications::AppliedSkillRelation;
using agent_applications::EntryObservation;
using agent_contracts::AgentEntryPlan;
using content_contracts::CenterSnapshot;
using state::EntryIdentity;

inline constexpr std::string_view agent_entry_name_invalid_text = "Agent entry name is invalid";
inline constexpr std::string_view agent_entry_plan_invalid_text = "Agent entry plan is invalid";
inline constexpr std::string_view path_not_utf8_text = "path is not valid UTF-8";

// A failure whose text is its code.
AgentsError application_code(std::string_view code);
// A failure of the application rows and journal (SQLite's, the storage's, the library's): "busy"
// for a busy or locked database, the code of a failure that names one that says more, else
// "database_error"; its text as it is.
template <class Failure>
base::Error database_failure(const Failure& failure) {
  return state::coded_failure(failure, "database_error");
}
// A read of the state database, its failure as `database_failure` words it.
template <class T, class E>
base::Result<T, base::Error> rows_read(std::expected<T, E> result) {
  return failing_as(std::move(result), [](const E& failure) { return database_failure(failure); });
}
// The statement steps of the application rows, failing as `database_failure` words SQLite's failure.
using Sql = sqlite::Steps<&database_failure<sqlite::SqliteFailure>>;
// The state database's connection, its failure as `database_failure` words it.
base::Result<state::ConnectionLock, AgentsError> rows_connection(const state::ManagedStorage& storage);

// One application change of one agent entry. Stored form (earlier single-entry journal rows):
// the keys below in field order; `entry_identity` may be missing or null, every other key is
// required; unknown keys are ignored, a key given twice is refused.
struct ApplicationMutation {
  std::string center_id;
  std::string agent_id;
  std::string entry_name;
  std::filesystem::path entry_path;
  std::filesystem::path target_path;
  std::string artifact_hash;
  bool remove_entry = false;
  std::optional<state::EntryIdentity> entry_identity;

  friend bool operator==(const ApplicationMutation&, const ApplicationMutation&) = default;
};

base::Result<nlohmann::ordered_json, AgentsError> to_json(const ApplicationMutation& mutation);
base::Result<ApplicationMutation, AgentsError> parse_application_mutation(std::string_view text);

// `Enable`, `RepairMissing`, `RetargetManaged` and `AdoptSameContent` leave a managed link.
bool places_link(const ApplicationPlan& plan);

// The last component of the entry path as non-empty UTF-8 text, else "Agent entry name is invalid".
base::Result<std::string, AgentsError> entry_name(const AgentEntryPlan& plan);

// What stands at the plan's entry path for this skill, judged against its `managed_entries` row.
base::Result<EntryObservation, AgentsError> observe_entry(const state::ManagedStorage& storage,
                                                          std::string_view center_id, const AgentEntryPlan& plan);
// The `managed_entries` row of one agent's entry name, as an observation judges it.
struct RecordedEntry {
  std::string center_id;
  std::string entry_path;
  std::string expected_target_path;
  std::optional<std::string> identity_json;
};
// `observe_entry` against a row already read for the entry's name (none when there is no row);
// the plan's entry name must already be known to be valid.
base::Result<EntryObservation, AgentsError> observe_recorded_entry(std::string_view center_id,
                                                                   const AgentEntryPlan& plan,
                                                                   const std::optional<RecordedEntry>& row);
base::Result<std::optional<AppliedSkillRelation>, AgentsError> direct_application(const state::ManagedStorage& storage,
                                                                                  std::string_view center_id,
                                                                                  std::string_view agent_id);
// The rows one change is judged by: its entry name's `managed_entries` row (none when there is
// none, or when the plan's entry name is invalid) and the skill's relation with the agent.
struct ChangeRows {
  std::optional<RecordedEntry> entry;
  std::optional<AppliedSkillRelation> relation;
};
// A change as the rows are looked up: the skill's id and the entry plan, which outlives the call.
using ChangeKey = std::pair<std::string_view, const AgentEntryPlan*>;
// The rows of every change, in order, read under one connection lock in one read transaction
// (the caller's, when one is open): what `observe_entry` and `direct_application` would read
// for each.
base::Result<std::vector<ChangeRows>, AgentsError> read_change_rows(const state::ManagedStorage& storage,
                                                                    const std::vector<ChangeKey>& changes);
// `observe_entry` over rows already read; "Agent entry name is invalid" as it would fail.
base::Result<EntryObservation, AgentsError> observe_entry_with(std::string_view center_id, const AgentEntryPlan& plan,
                                                               const ChangeRows& rows);
// The recorded entry name of the pair; "application_state_stale" when two rows are found.
base::Result<std::optional<std::string>, AgentsError> managed_entry_name(const state::ManagedStorage& storage,
                                                                         std::string_view center_id,
                                                                         std::string_view agent_id);

// "Agent entry plan is invalid" unless the plan names an agent, an absolute home and root with
// the root inside the home, an entry directly inside the root, and the skill's artifact
// directory as an existing directory; then the agent-root rule.
base::Result<void, AgentsError> validate_plan(const state::ManagedStorage& storage, const CenterSnapshot& center,
                                              const AgentEntryPlan& plan);
// Its parts, for callers that check one skill's artifact or one root for many plans: the
// paths of the plan, and the skill's artifact directory (both "Agent entry plan is invalid").
base::Result<void, AgentsError> validate_plan_paths(const state::ManagedStorage& storage, const CenterSnapshot& center,
                                                    const AgentEntryPlan& plan);
base::Result<void, AgentsError> validate_plan_artifact(const state::ManagedStorage& storage,
                                                       const CenterSnapshot& center);
// "application_state_stale" unless the plan still fits the stored relation and the entry.
base::Result<void, AgentsError> validate_authoritative_application(const state::ManagedStorage& storage,
                                                                   const CenterSnapshot& center,
                                                                   const AgentEntryPlan& plan,
                                                                   const ApplicationPlan& application);
// The same over the change's rows read before (`read_change_rows`).
base::Result<void, AgentsError> validate_authoritative_application(const CenterSnapshot& center,
                                                                   const AgentEntryPlan& plan,
                                                                   const ApplicationPlan& application,
                                                                   const ChangeRows& rows);
// The same judgement of an observation and a relation the caller has just read.
base::Result<void, AgentsError> fits_authoritative_application(const EntryObservation& observed,
                                                               const std::optional<AppliedSkillRelation>& relation,
                                                               const ApplicationPlan& application);

// The database step of one application inside the caller's transaction: `Disable` clears the
// pair's rows and records the intent as disabled; a plan that places a link requires the
// recorded identity to be the entry's current one ("application_recovery_required"), then
// upserts both rows and records the intent as enabled; `Noop` writes nothing.
base::Result<void, AgentsError> write_application(sqlite::Connection& connection, const ApplicationMutation& mutation,
                                                  const ApplicationPlan& application);

// Steps of the recovery of single-entry rows.
// Moves the backup back (plain rename); nothing when there is no backup;
// "application_recovery_required" when the entry path is taken.
base::Result<void, AgentsError> restore_backup(const std::filesystem::path& entry, const std::filesystem::path& backup,
                                               const base::FileSystem& files = *base::real_file_system());
// Deletes the backup's parent folder (the change's own) with everything in it, when it exists.
base::Result<void, AgentsError> finish_filesystem(const std::filesystem::path& backup);
// Removes a link to the target, or a copy equal to it, from the entry; leaves anything else.
base::Result<void, AgentsError> remove_link_if_target(const std::filesystem::path& entry,
                                                      const std::filesystem::path& target);

// Component-wise path equality (repeated and trailing separators and inner "." ignored).
bool same_path(const std::filesystem::path& left, const std::filesystem::path& right);

namespace recovery {
// The path's bytes as text, or "path is not valid UTF-8".
base::Result<std::string, AgentsError> path_string(const std::filesystem::path& path);
}  // namespace recovery

}  // namespace orvane::persistence::agents
