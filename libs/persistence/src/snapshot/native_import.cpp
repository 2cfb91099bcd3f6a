/*
 * Plans, writes and records how the installed subagents follow an imported snapshot. Planning
 * reads the stored state, turns an installation into a change, a problem or nothing, and hands the
 * resulting file changes to the native configuration journal. Applying works through that journal
 * and puts its latest state into the import before each progress report. The state check and the
 * row write run on a connection the caller supplies and rely on what planning recorded. The JSON
 * functions carry the same four parts into the import journal and back.
 */
#include <limits>
#include <set>

#include <nlohmann/json.hpp>

#include "orvane/base/error_cause.hpp"
#include "orvane/base/json.hpp"
#include "orvane/base/try.hpp"
#include "orvane/base/utf8.hpp"
#include "orvane/content-contracts/skill_name.hpp"
#include "agents/subagent_port.hpp"
#include "snapshot/snapshot_error.hpp"
#include "orvane/persistence/state/directory_links.hpp"
#include "orvane/persistence/agents/json5_document.hpp"
#include "agents/native_configuration_steps.hpp"
#include "snapshot/native.hpp"
#include "orvane/subagents/native_config_changes.hpp"
#include "snapshot/import_support.hpp"
#include "snapshot/journal_json.hpp"
#include "snapshot/record_statements.hpp"

namespace orvane::persistence::snapshot::snapshot_import::native {
namespace {

namespace fs = std::filesystem;
namespace em = agents;
using agent_contracts::NativeSkillBinding;
using agent_contracts::NativeSubagentDefinition;
using snapshot_format::model::AccountSnapshot;
using snapshot_format::model::PortableSubagent;
using subagents::Subagent;
using subagents::SubagentInstallation;
using subagents::SubagentInstallationChange;
using sync_contracts::SnapshotDeviceSession;
using namespace support;

// The first two codes end up in a problem and leave the installation as it is; `plan_installation`
// turns the last two into a device conflict, which stops the import.
constexpr std::string_view dependencies_not_enabled = "subagent_dependencies_not_enabled";
constexpr std::string_view member_unavailable = "subagent_member_unavailable";
constexpr std::string_view invalid_plan = "subagent_invalid_plan";
constexpr std::string_view state_invalid = "subagent_state_invalid";
// The largest stored native journal read back from an import journal.
constexpr std::size_t max_publication_bytes = 256u * 1024u * 1024u;

// The inputs are borrowed references, so this must not outlive the arguments of `prepare`.
// `plan_installation` appends to `changes` and `problems` in the order of the stored
// installations.
struct Planning {
  const snapshot_capture::CapturedSnapshot& captured;
  const AccountSnapshot& target;
  const entries::Entries& entries;
  const SnapshotDeviceSession& device;
  const base::FileSystem& files;
  std::vector<SubagentInstallationChange> changes;
  std::vector<sync_contracts::SnapshotDeviceProblem> problems;
};

// Whether every file the installation wrote is still there as written. A file or entry that is
// gone makes it not intact; one that someone changed stops the import.
base::Result<bool, SnapshotApplyError> intact(const SubagentInstallation& installation, const base::FileSystem& files) {
  // A missing file only clears this flag and the loop goes on, because a later file may still have
  // been edited. With the first file gone and the second changed by the user, the answer is a
  // conflict, not "not intact".
  bool whole = true;
  for (const auto& file : installation.files) {
    auto text = agents::native_configuration::observe(installation.home_path, file.path, files);
    if (!text) return device_conflict();
    if (!*text) {
      whole = false;
      continue;
    }
    // A configuration file can still exist while the entry written into it is gone. That case has
    // to be found before the comparison below, where whatever does not match counts as a conflict.
    if (const auto* entry = std::get_if<subagents::NativeConfigContent::JsonEntry>(&file.content.value)) {
      auto value = agents::native_configuration::json5_document::value(**text, entry->keys);
      if (!value) return device_conflict();
      if (!*value) {
        whole = false;
        continue;
      }
    }
    auto held = agents::native_configuration::matches(*text, file.content);
    if (!held || !*held) return device_conflict();
  }
  return whole;
}

// The member skills bound to this agent's links, or the failure whose code says why they cannot be.
std::expected<std::vector<NativeSkillBinding>, base::Error> bindings(const Planning& planning,
                                                                     const PortableSubagent& subagent,
                                                                     std::string_view agent_id) {
  // The set gives one binding per name, in sorted order, however often a member is listed.
  std::set<std::string> keys;
  for (const auto& member : subagent.object.skills) keys.insert(member.name);
  std::vector<NativeSkillBinding> bound;
  for (const auto& key : keys) {
    const entries::EntryTarget* link = nullptr;
    for (const auto& target : planning.entries.targets) {
      if (target.skill_key != key || target.entry.agent_id != agent_id) continue;
      // A link that this import removes cannot serve the subagent, so the search goes on; the
      // first remaining target for this skill and agent is taken.
      if (std::holds_alternative<entries::EntryChange::Remove>(target.change.value)) continue;
      link = &target;
      break;
    }
    if (link == nullptr) return std::unexpected(base::Error(std::string(dependencies_not_enabled)));
    // A kept link is not rewritten by the import, so it has to point at its target on disk
    // already. Other kinds of change are accepted here without looking at the disk.
    if (std::holds_alternative<entries::EntryChange::Keep>(link->change.value)) {
      ORVANE_TRY(points, state::redirect_points_to(link->entry.entry_path, link->entry.target_path));
      if (!*points) return std::unexpected(base::Error(std::string(dependencies_not_enabled)));
    }
    const fs::path name = link->entry.entry_path.filename();
    if (name.empty() || !base::is_valid_utf8(name.native()))
      return std::unexpected(base::Error(std::string(member_unavailable)));
    bound.push_back(NativeSkillBinding{name.native(), link->entry.entry_path});
  }
  return bound;
}

// The installation again, as the device plans it now; or the failure whose code leaves it as it is.
std::expected<SubagentInstallation, base::Error> reinstall(const Planning& planning, const Subagent& stored,
                                                           const SubagentInstallation& installation,
                                                           const PortableSubagent& target, bool changed) {
  ORVANE_TRY(bound, bindings(planning, target, installation.agent_id));
  // The id stays the one stored on this device, while name, description and prompt come from the
  // snapshot. The installation is thus updated under its existing identity.
  const NativeSubagentDefinition definition{stored.id, target.object.name, target.object.description, target.prompt,
                                            std::move(*bound)};
  // The device's own code and message are carried over, so that the code can appear in the
  // recorded problem.
  auto plan = planning.device.subagent(installation.agent_id, definition);
  if (!plan)
    return std::unexpected(base::Error(std::string(plan.error().code()), std::string(plan.error().message())));
  // A plan for another agent or another home would write files that this installation does not
  // own.
  if (plan->agent_id != installation.agent_id || plan->home_path != planning.device.home())
    return std::unexpected(base::Error(std::string(invalid_plan)));
  // The new revision is the stored one plus one, and at the largest value that sum would wrap
  // round to 0.
  if (changed && stored.revision == std::numeric_limits<std::uint64_t>::max())
    return std::unexpected(base::Error(std::string(state_invalid)));
  // Only changed content raises the revision: from stored revision 7, a changed subagent is
  // installed at 8, and one that merely lost a file is installed at 7 again.
  return SubagentInstallation{stored.id, installation.agent_id, stored.revision + (changed ? 1 : 0), plan->home_path,
                              std::move(plan->files)};
}

base::Result<void, SnapshotApplyError> plan_installation(Planning& planning, const Subagent& stored,
                                                         const SubagentInstallation& installation) {
  // This comes before every other check, so an installation under another home stops the import
  // even if its subagent would stay the same.
  if (installation.home_path != planning.device.home()) return device_conflict();
  const std::string key = content_contracts::name_key(stored.name);

  // A subagent missing from the target is uninstalled, which is a change with a `before` and no
  // `after`. Its files are not checked by `intact` on this path.
  auto target = planning.target.subagents.find(key);
  if (target == planning.target.subagents.end()) {
    if (!planning.device.agent_active(installation.agent_id))
      return std::unexpected(sync_contracts::SnapshotApplyError::agent_extension_inactive({installation.agent_id}));
    planning.changes.push_back(SubagentInstallationChange{installation, std::nullopt});
    return {};
  }
  // A subagent that is stored but absent from the captured snapshot counts as changed, like one
  // whose captured content differs from the target.
  auto local = planning.captured.snapshot.subagents.find(key);
  const bool changed = local == planning.captured.snapshot.subagents.end() || local->second != target->second;
  // The files are checked even when the content is known to have changed, since an edit by the
  // user must stop the import before a new plan replaces it.
  ORVANE_TRY(whole, intact(installation, planning.files));
  // All three conditions are needed to leave an installation alone. With equal content and whole
  // files, an installation at revision 3 of a subagent stored at revision 4 is still planned
  // again, at 4.
  if (!changed && *whole && installation.revision == stored.revision) return {};

  auto again = reinstall(planning, stored, installation, target->second, changed);
  if (!again) {
    if (again.error().code() == invalid_plan || again.error().code() == state_invalid) return device_conflict();
    // Recording a problem counts as success, so one agent that cannot take the subagent does not
    // keep the other installations from being planned.
    planning.problems.push_back(sync_contracts::SnapshotDeviceProblem{
        installation.agent_id, sync_contracts::SnapshotImportKind::Subagent, key,
        std::string(again.error().code())});
    return {};
  }
  planning.changes.push_back(SubagentInstallationChange{installation, std::move(*again)});
  return {};
}

// The state is moved out as a value and the connection is let go on return. Later changes to the
// database are therefore possible, and `validate_state` looks for them at commit time.
base::Result<subagents::SubagentsState, SnapshotApplyError> stored_state(const state::ManagedStorage& storage) {
  ORVANE_TRY(held, import_connection(storage));
  auto state = agents::subagent_port::read(held->connection());
  if (!state) return state_failed();
  return std::move(*state);
}

}  // namespace

// The first failure gives up the whole plan; only what `plan_installation` records as a problem
// lets the import continue.
base::Result<NativeImport, SnapshotApplyError> prepare(const state::ManagedStorage& storage,
                                                       std::string_view mutation_id,
                                                       const snapshot_capture::CapturedSnapshot& captured,
                                                       const AccountSnapshot& target, const entries::Entries& entries,
                                                       const SnapshotDeviceSession& device) {
  ORVANE_TRY(state, stored_state(storage));
  Planning planning{captured, target, entries, device, storage.file_system(), {}, {}};
  for (const auto& installation : state->installations) {
    auto stored = state->subagent(installation.subagent_id);
    // An installation whose subagent is not in the stored state means that the state itself does
    // not fit together.
    if (!stored) return state_failed();
    ORVANE_TRY_VOID(plan_installation(planning, *stored, installation));
  }

  auto changes = subagents::native_config_changes(planning.changes);
  if (!changes) return device_conflict();
  // Each file change is given the text the file holds now, before the journal is prepared, so that
  // the journal is planned against the present content and not against what was once installed.
  for (auto& change : *changes) {
    if (change.home_path != device.home()) return device_conflict();
    auto current = agents::native_configuration::observe(change.home_path, change.path, storage.file_system());
    if (!current) return device_conflict();
    change.observed = std::move(*current);
  }
  const subagents::SubagentBatch batch{std::string(mutation_id), "", {}, std::move(*changes)};
  auto publication = agents::native_configuration::prepare(batch, storage.file_system());
  if (!publication) return device_conflict();
  // The state read at the start becomes `expected`, the measure `validate_state` uses later, so it
  // must be the same state the changes were planned from.
  return NativeImport{std::move(*publication), std::move(*state), std::move(planning.changes),
                      std::move(planning.problems)};
}

base::Result<void, SnapshotApplyError> apply(NativeImport& native, const Progress& progress,
                                             const StepObserver& observer, const base::FileSystem& files) {
  agents::native_configuration::Journal journal = native.publication;
  // The step goes into `native` before the report, because `progress` receives the whole import
  // and would otherwise pass on the journal of the step before. The error code made here does not
  // reach the caller, who gets a device conflict for any failure.
  auto save = [&](const agents::native_configuration::Journal& step) -> std::expected<void, base::Error> {
    native.publication = step;
    if (!progress(native)) return std::unexpected(base::Error("snapshot_import_storage_unavailable"));
    return {};
  };
  // The observer hears of every step under the one name "native"; the step's own name is dropped.
  auto applied = agents::native_configuration::apply_with_save(
      journal, save,
      [&](std::string_view) {
        if (observer) observer("native");
      },
      files);
  // The journal is copied back before the result is looked at, so that after a failure `native`
  // still shows how far the writing got, which a rollback needs.
  native.publication = std::move(journal);
  if (!applied) return device_conflict();
  return {};
}

base::Result<void, SnapshotApplyError> validate_state(const NativeImport& native, sqlite::Connection& connection) {
  auto state = agents::subagent_port::read(connection);
  if (!state) return state_failed();
  // Both lists are compared in full, so a change to a subagent or installation that this import
  // would leave alone also makes it stale.
  if (state->subagents != native.expected.subagents || state->installations != native.expected.installations)
    return fail(SnapshotApplyError::Kind::Stale);
  return {};
}

std::expected<void, SnapshotError> write(const NativeImport& native, sqlite::Connection& connection) {
  using sql = records::statements::Sql;
  // Both statements are prepared once and reset after each run, so they can be bound again for the
  // next change.
  ORVANE_TRY(remove, sql::prepare(connection, "DELETE FROM subagent_installations WHERE subagent_id=?1 AND agent_id=?2"));
  ORVANE_TRY(insert, sql::prepare(connection,
                             "INSERT INTO subagent_installations(subagent_id,agent_id,configuration_json) "
                             "VALUES(?1,?2,?3)"));
  for (const auto& change : native.installations) {
    // Planning gives every change a `before`, so a change without one, for example from a journal
    // read back, is refused.
    if (!change.before) return std::unexpected(records::invalid());
    // The old row goes first, because the new one normally has the same subagent and agent. An
    // uninstall ends after this delete.
    remove->bind(1, change.before->subagent_id).bind(2, change.before->agent_id);
    ORVANE_TRY_VOID(sql::run_and_reset(*remove));
    if (!change.after) continue;
    auto value = subagents::to_json(*change.after);
    if (!value) return std::unexpected(records::invalid());
    ORVANE_TRY(text, records::json(*value));
    insert->bind(1, change.after->subagent_id).bind(2, change.after->agent_id).bind(3, *text);
    ORVANE_TRY_VOID(sql::run_and_reset(*insert));
  }
  return {};
}

std::expected<nlohmann::ordered_json, SnapshotError> to_json(const NativeImport& native) {
  // The journal has its own text form. It is parsed again here so that it is stored as a nested
  // object and not as a quoted string, and the size limit is handed to that parse.
  ORVANE_TRY(publication_text, agents::native_configuration::serialize(native.publication));
  ORVANE_TRY(publication, base::strict_json_ordered(*publication_text, max_publication_bytes));
  ORVANE_TRY(expected, subagents::to_json(native.expected));
  nlohmann::ordered_json installations = nlohmann::ordered_json::array();
  for (const auto& change : native.installations) {
    ORVANE_TRY(value, subagents::to_json(change));
    installations.push_back(std::move(*value));
  }
  nlohmann::ordered_json problems = nlohmann::ordered_json::array();
  for (const auto& problem : native.problems) problems.push_back(sync_contracts::to_json(problem));

  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["publication"] = std::move(*publication);
  object["expected"] = std::move(*expected);
  object["installations"] = std::move(installations);
  object["problems"] = std::move(problems);
  return object;
}

std::expected<NativeImport, SnapshotError> native_import_from_json(const nlohmann::ordered_json& value) {
  using journal_json::code;
  using journal_json::in_record;
  using journal_json::invalid;
  using journal_json::texts;
  namespace fields = base::json_fields;
  if (!value.is_object()) return std::unexpected(invalid("`native` must be an object"));
  NativeImport native;
  ORVANE_TRY(publication_value, fields::require_field(value, "publication", code));
  // The reverse of `to_json`: the nested object is turned back into compact text, the form the
  // journal's own reader takes.
  ORVANE_TRY(publication_text, base::compact_json(**publication_value));
  ORVANE_TRY(publication, in_record(agents::native_configuration::read_journal(*publication_text)));
  native.publication = std::move(*publication);
  ORVANE_TRY(expected_value, fields::require_field(value, "expected", code));
  ORVANE_TRY(expected, in_record(subagents::subagents_state_from_json(**expected_value)));
  native.expected = std::move(*expected);
  ORVANE_TRY(installations, fields::require_array(value, "installations", code, texts));
  // One entry that cannot be read fails the whole record, so a shortened list of changes is never
  // returned.
  for (const auto& item : **installations) {
    ORVANE_TRY(change, in_record(subagents::subagent_installation_change_from_json(item)));
    native.installations.push_back(std::move(*change));
  }
  ORVANE_TRY(problems, journal_json::problems_field(value));
  native.problems = std::move(*problems);
  return native;
}

}  // namespace orvane::persistence::snapshot::snapshot_import::native
