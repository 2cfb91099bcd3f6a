/*
 * Works out how the skill links of the agents on this device must change to match a target
 * snapshot. Three passes fill one shared Planning: the stored managed entries first, then enabled
 * skills that have no stored entry, then relations that are neither enabled nor stored as entries.
 * The set of agent and skill pairs from the first pass keeps the other two from handling a pair
 * again, so the passes must stay in this order. Last come the checks across all targets and the
 * list of folders to create. A device conflict or bad stored state ends the whole plan, while some
 * obstacles to a new link are only noted as problems.
 */
#include <algorithm>
#include <set>
#include <utility>

#include "orvane/base/path_parts.hpp"
#include "orvane/base/try.hpp"
#include "agents/agent_root.hpp"
#include "orvane/persistence/state/directory_links.hpp"
#include "orvane/persistence/state/file_artifact_store.hpp"
#include "snapshot/entries.hpp"
#include "snapshot/import_support.hpp"

namespace orvane::persistence::snapshot::snapshot_import::entries {
namespace {

namespace fs = std::filesystem;
namespace em = agents;
using snapshot_format::model::AccountSnapshot;
using sync_contracts::SnapshotDeviceProblem;
using sync_contracts::SnapshotDeviceSession;
using sync_contracts::SnapshotImportKind;
using namespace support;

using Pair = std::pair<std::string, std::string>;

// One row of the query in existing. stored_entry fills it by position, so the order of the
// selected columns, the column numbers and these members must change together.
struct StoredEntry {
  std::string name_key;
  std::string agent_id;
  fs::path entry_path;
  fs::path expected_target;
  std::string expected_hash;
  std::optional<std::string> identity_json;
  std::string center_id;
};

// What the three passes share. It holds references and a view into the arguments of prepare, so it
// must not outlive that call. skill_ids may be null, which link_target allows for.
struct Planning {
  const state::ManagedStorage& storage;
  std::string_view mutation_id;
  const AccountSnapshot& target;
  const records::ArtifactHashes& hashes;
  const SnapshotDeviceSession& device;
  const records::CenterIds* skill_ids;
  Entries entries;
  // The (home, root) pairs found safe so far: the links of one agent share one, and the apply
  // checks it again before each link it makes there.
  std::set<std::pair<fs::path, fs::path>> safe_roots;

  // Where a link of the skill with this content leads: its working folder once its id is known.
  fs::path link_target(const std::string& skill_id, const std::string& hash) const {
    // Without a map of ids, or for a skill not found in it, the link leads to the stored artifact
    // folder, which needs only the hash.
    if (skill_ids == nullptr || skill_id.empty()) return artifact_directory(storage, hash);
    return storage.working_path(skill_id, hash);
  }
};

// An agent missing from the snapshot, a skill missing from its intents and an intent set to false
// all count as off. A stored link is therefore planned for removal when its agent is absent from
// the snapshot.
bool intent_enabled(const AccountSnapshot& target, std::string_view agent_id, std::string_view key) {
  auto agent = target.agents.find(std::string(agent_id));
  if (agent == target.agents.end()) return false;
  auto intent = agent->second.skill_intents.find(std::string(key));
  return intent != agent->second.skill_intents.end() && intent->second;
}

// Notes an obstacle for one agent and skill without failing; the caller carries on with the
// remaining pairs.
void problem(Entries& entries, std::string agent_id, std::string key, std::string code) {
  entries.problems.push_back(
      SnapshotDeviceProblem{std::move(agent_id), SnapshotImportKind::Skill, std::move(key), std::move(code)});
}

// Only roots that passed are remembered. A root that fails ends the plan at once, so there is no
// need to remember it.
base::Result<void, SnapshotApplyError> root_is_safe(Planning& planning, const fs::path& home, const fs::path& root) {
  if (planning.safe_roots.contains({home, root})) return {};
  if (!agents::agent_root::validate_agent_root(home, root)) return device_conflict();
  planning.safe_roots.emplace(home, root);
  return {};
}

// Collects the whole result before returning, so the connection and statement are let go before
// the caller works through the rows and calls into storage again.
template <class Row>
base::Result<std::vector<Row>, SnapshotApplyError> read_rows(const state::ManagedStorage& storage, std::string_view sql,
                                                             Row (*read)(const sqlite::Statement&)) {
  ORVANE_TRY(held, import_connection(storage));
  ORVANE_TRY(statement, ApplySql::prepare(held->connection(), sql));
  std::vector<Row> rows;
  while (true) {
    ORVANE_TRY(more, ApplySql::step(*statement));
    if (!*more) break;
    rows.push_back(read(*statement));
  }
  return rows;
}

StoredEntry stored_entry(const sqlite::Statement& row) {
  return StoredEntry{row.column_text(0), row.column_text(1), row.column_text(2), row.column_text(3),
                     row.column_text(4), row.column_optional_text(5), row.column_text(6)};
}

// A row of the relations query in forget_unmanaged, also filled by column position.
struct Relation {
  std::string agent_id;
  std::string name_key;
  std::string center_id;
};

Relation relation(const sqlite::Statement& row) {
  return Relation{row.column_text(0), row.column_text(1), row.column_text(2)};
}

// The stored target is that folder: the same path, or the folder under another spelling of the data
// directory (a link the user made, or the folder it leads to) that the entry was linked under.
bool stored_as(const fs::path& stored, const fs::path& folder, const base::FileSystem& files) {
  if (stored == folder) return true;
  // A comparison that fails counts as a different folder, so the stored path is not accepted on a
  // guess.
  auto same = state::names_same_folder(stored, folder, files);
  return same && *same;
}

// One stored managed entry: keep, replace, create again or remove it.
base::Result<void, SnapshotApplyError> plan_existing(Planning& planning, const StoredEntry& stored) {
  const base::FileSystem& files = planning.storage.file_system();
  const bool enabled = intent_enabled(planning.target, stored.agent_id, stored.name_key);
  // The hash is checked before it becomes part of the folder paths below, so a damaged row is
  // reported as bad state and never turned into a path.
  if (!state::is_artifact_hash(stored.expected_hash)) return state_failed();
  // A link into the store itself is an earlier layout, carried over after the import.
  if (!stored_as(stored.expected_target, artifact_directory(planning.storage, stored.expected_hash), files) &&
      !stored_as(stored.expected_target, planning.storage.working_path(stored.center_id, stored.expected_hash), files))
    return state_failed();

  const fs::path root = stored.entry_path.parent_path();
  // An entry must be a name inside a folder. For /home/u/skills/notes the root is /home/u/skills;
  // a bare "notes" has no parent and a path ending in a slash has no name, so both are refused.
  if (root.empty() || !stored.entry_path.has_filename()) return device_conflict();
  const fs::path home = planning.device.home();
  ORVANE_TRY_VOID(root_is_safe(planning, home, root));

  // A link to be removed keeps its stored hash, because the snapshot may no longer hold that
  // skill. For an enabled one, a skill without a hash is bad state.
  std::string desired_hash = stored.expected_hash;
  if (enabled) {
    auto hash = planning.hashes.find(stored.name_key);
    if (hash == planning.hashes.end()) return state_failed();
    desired_hash = hash->second;
  }
  // Asked only when the link goes away or its content changes. An enabled link whose hash stays
  // the same passes without it.
  if (!enabled || desired_hash != stored.expected_hash) ORVANE_TRY_VOID(allow_change(planning.storage, stored.center_id));
  const fs::path desired_target = planning.link_target(stored.center_id, desired_hash);

  auto exists = state::links::exists(stored.entry_path, files);
  if (!exists) return device_conflict();
  // Stays empty when nothing stands at the path. If something does, it must be the recorded entry
  // and still lead to the recorded target; otherwise the plan stops, so that a folder or link the
  // user put there is not replaced or removed.
  std::optional<state::EntryIdentity> seen;
  if (*exists) {
    auto identity = state::links::identity(stored.entry_path, files);
    if (!identity) return device_conflict();
    auto recorded = state::is_recorded_entry(stored.entry_path, stored.identity_json, stored.expected_target, files);
    if (!recorded || !*recorded || !leads_to(stored.entry_path, stored.expected_target, files))
      return device_conflict();
    seen = *identity;
  }

  // The position this target will have once it is pushed below. Nothing may be added to the list
  // in between, or the index given to the prepared change would belong to another target.
  const std::uint64_t index = planning.entries.targets.size();
  EntryChange change;
  // The identity found by the chosen change when it looked at the entry itself, to be compared
  // with the one seen earlier.
  std::optional<state::EntryIdentity> carried;
  // A link into the store is moved to the skill's working folder by the import's finish; a link
  // that already leads to this content (in the store or in the working folder) stays as it is.
  fs::path planned_target = desired_target;
  if (stored_as(stored.expected_target, planning.storage.working_path(stored.center_id, desired_hash), files) ||
      (seen && stored_as(stored.expected_target, artifact_directory(planning.storage, desired_hash), files)))
    planned_target = stored.expected_target;
  // Two facts pick the change: whether the skill is on and whether the link was seen. Say the
  // stored hash is A and the link is present. If the snapshot also has A and the target path may
  // stay, it is Keep; if it has B, Replace; if the skill is off, Remove with a backup. With the
  // link gone from disk, an enabled skill gives Create and a disabled one Remove without a backup.
  if (enabled && seen && stored.expected_target == planned_target) {
    // Read anew instead of reusing the identity seen above, as the comparison after these branches
    // would otherwise prove nothing for a kept link.
    auto identity = state::links::identity(stored.entry_path, files);
    if (!identity) return device_conflict();
    carried = *identity;
    change.value = EntryChange::Keep{*identity};
  } else if (enabled && seen) {
    auto replacement = Replacement::prepare(stored.entry_path, desired_target, planning.mutation_id, index, files);
    if (!replacement) return device_conflict();
    carried = replacement->original;
    change.value = EntryChange::Replace{std::move(*replacement)};
  } else if (enabled) {
    auto creation = EntryCreation::prepare(stored.entry_path, desired_target, planning.mutation_id, index, files);
    if (!creation) return device_conflict();
    change.value = EntryChange::Create{std::move(*creation)};
  } else if (seen) {
    auto backup = EntryBackup::prepare(stored.entry_path, planning.mutation_id, index, files);
    if (!backup) return device_conflict();
    carried = backup->original;
    change.value = EntryChange::Remove{std::move(*backup)};
  } else {
    change.value = EntryChange::Remove{std::nullopt};
  }
  // The entry must still be the one examined above.
  if (carried != seen) return device_conflict();

  // The last value is true when no entry was found on disk.
  agent_contracts::AgentEntryPlan entry{stored.agent_id, home, root, stored.entry_path, planned_target, !seen};
  planning.entries.targets.push_back(
      EntryTarget{stored.name_key, std::move(entry), desired_hash, std::move(change), stored.expected_target});
  return {};
}

// Plans every stored entry and returns their pairs. The fixed sort order gives the same stored
// rows the same target positions on each run.
base::Result<std::set<Pair>, SnapshotApplyError> existing(Planning& planning) {
  ORVANE_TRY(stored, read_rows(planning.storage,
                               "SELECT c.normalized_name,e.agent_id,e.entry_path,e.expected_target_path,"
                               "e.expected_artifact_hash,e.entry_identity_json,c.id FROM managed_entries e "
                               "JOIN centers c ON c.id=e.center_id ORDER BY e.agent_id,c.normalized_name",
                               stored_entry));
  std::set<Pair> planned;
  for (const auto& entry : *stored) {
    // Entered for links to be removed as well, so that forget_unmanaged does not also report them
    // as unmanaged.
    planned.emplace(entry.agent_id, entry.name_key);
    ORVANE_TRY_VOID(plan_existing(planning, entry));
  }
  return planned;
}

// The device's plan must be the link of this skill for this agent, inside this home, with the
// skill's folder name as one plain name of the root.
base::Result<void, SnapshotApplyError> validate_plan(Planning& planning, std::string_view agent_id,
                                                     const fs::path& target,
                                                     const agent_contracts::AgentEntryPlan& plan) {
  const fs::path home = planning.device.home();
  const fs::path name = plan.entry_path.filename();
  if (plan.agent_id != agent_id || plan.home_path != home || plan.target_path != target ||
      plan.entry_path.parent_path().empty() || plan.entry_path.parent_path() != plan.root_path ||
      !base::is_plain_name(name.native()))
    return device_conflict();
  return root_is_safe(planning, home, plan.root_path);
}

// Plans a new link for an enabled skill with no stored entry. An error from the device, or a
// missing root that is not to be created, becomes a problem and the import can go on. A plan that
// does not match the request, or an occupied path, ends it.
base::Result<void, SnapshotApplyError> add(Planning& planning, const std::string& agent_id, const std::string& key) {
  const base::FileSystem& files = planning.storage.file_system();
  auto skill = planning.target.skills.find(key);
  auto hash = planning.hashes.find(key);
  if (skill == planning.target.skills.end() || hash == planning.hashes.end()) return state_failed();
  // Left empty when the id is not known, which makes link_target choose the artifact folder.
  std::string skill_id;
  if (planning.skill_ids != nullptr)
    if (auto id = planning.skill_ids->find(key); id != planning.skill_ids->end()) skill_id = id->second;
  const fs::path target = planning.link_target(skill_id, hash->second);

  auto plan = planning.device.skill_entry(agent_id, skill->second.object.name, target);
  if (!plan) {
    problem(planning.entries, agent_id, key, std::string(plan.error().code()));
    return {};
  }
  ORVANE_TRY_VOID(validate_plan(planning, agent_id, target, *plan));
  // When the root is to be created its absence is expected, and prepare later lists the missing
  // folders. Otherwise the root must already be there.
  if (!plan->create_root) {
    auto root = state::links::exists(plan->root_path, files);
    if (!root) return device_conflict();
    if (!*root) {
      problem(planning.entries, agent_id, key, "agent_target_unavailable");
      return {};
    }
  }
  auto creation =
      EntryCreation::prepare(plan->entry_path, target, planning.mutation_id, planning.entries.targets.size(), files);
  // Named, as the user must find the folder of their own (or whatever it is) that stands there.
  if (!creation)
    return std::unexpected(SnapshotApplyError::device_conflict(
        agent_id + ": " + plan->entry_path.string() +
        " is occupied or cannot be created; move it aside or turn the skill off for this agent, then try again"));
  // The plan is moved away here, so the error text above has to be built before this point. The
  // empty last value says that there was no earlier target.
  planning.entries.targets.push_back(
      EntryTarget{key, std::move(*plan), hash->second, EntryChange{EntryChange::Create{std::move(*creation)}}, {}});
  return {};
}

base::Result<void, SnapshotApplyError> requested(Planning& planning, const std::set<Pair>& planned) {
  // Gathered into a set so that new links are planned by agent id and then by key, whatever order
  // the snapshot's own containers give. That order decides the target positions.
  std::set<Pair> wanted;
  for (const auto& [agent_id, agent] : planning.target.agents)
    for (const auto& [key, enabled] : agent.skill_intents)
      if (enabled) wanted.emplace(agent_id, key);
  for (const auto& [agent_id, key] : wanted) {
    if (planned.contains({agent_id, key})) continue;
    ORVANE_TRY_VOID(add(planning, agent_id, key));
  }
  return {};
}

// Drops relations whose skill is off for the agent and which have no managed entry to remove. An
// enabled one is skipped because requested has already planned it or noted a problem. Each dropped
// relation is also reported, as no link is touched for it.
base::Result<void, SnapshotApplyError> forget_unmanaged(Planning& planning, const std::set<Pair>& planned) {
  ORVANE_TRY(relations, read_rows(planning.storage,
                                  "SELECT a.agent_id,c.normalized_name,c.id FROM agent_applications a "
                                  "JOIN centers c ON c.id=a.center_id",
                                  relation));
  for (const auto& row : *relations) {
    if (intent_enabled(planning.target, row.agent_id, row.name_key) || planned.contains({row.agent_id, row.name_key}))
      continue;
    ORVANE_TRY_VOID(allow_change(planning.storage, row.center_id));
    planning.entries.forgotten_relations.emplace_back(row.agent_id, row.name_key);
    problem(planning.entries, row.agent_id, row.name_key, "entry_unmanaged");
  }
  return {};
}

// Counts the parts of a path and ignores the empty one left by a trailing slash: /a/b and /a/b/
// both give 3, with the root counted as one.
std::size_t depth(const fs::path& path) {
  return static_cast<std::size_t>(std::count_if(path.begin(), path.end(), [](const fs::path& part) { return !part.empty(); }));
}

}  // namespace

base::Result<Entries, SnapshotApplyError> prepare(const state::ManagedStorage& storage, std::string_view mutation_id,
                                                  const AccountSnapshot& target, const records::ArtifactHashes& hashes,
                                                  const SnapshotDeviceSession& device,
                                                  const records::CenterIds* skill_ids) {
  Planning planning{storage, mutation_id, target, hashes, device, skill_ids, {}, {}};
  ORVANE_TRY(planned, existing(planning));
  ORVANE_TRY_VOID(requested(planning, *planned));
  ORVANE_TRY_VOID(forget_unmanaged(planning, *planned));

  std::set<fs::path> entry_paths;
  std::set<fs::path> missing;
  // The links of one agent share one root: its folders are looked for once, not once a link.
  std::set<std::pair<fs::path, fs::path>> looked_at;
  for (const auto& target_entry : planning.entries.targets) {
    // Two targets may not share one path, as when two skills would get the same folder name under
    // one root; the changes of one would undo the other's.
    if (!entry_paths.insert(target_entry.entry.entry_path).second) return device_conflict();
    // Only a new link can need folders. A link that is kept, replaced or backed up was found on
    // disk, so its folder exists.
    if (!std::holds_alternative<EntryChange::Create>(target_entry.change.value)) continue;
    if (!looked_at.emplace(target_entry.entry.home_path, target_entry.entry.root_path).second) continue;
    if (!directories::missing(target_entry.entry.home_path, target_entry.entry.root_path, missing,
                              storage.file_system()))
      return device_conflict();
  }
  for (const auto& path : missing) planning.entries.directories.push_back(OwnedDirectory{path, std::nullopt});
  // Parents must come before their children, since a folder can be made only inside one that
  // exists: /h/x with depth 3 goes before /h/x/skills with depth 4. Folders of equal depth keep
  // the path order of the set.
  std::stable_sort(planning.entries.directories.begin(), planning.entries.directories.end(),
                   [](const OwnedDirectory& left, const OwnedDirectory& right) {
                     return depth(left.path) < depth(right.path);
                   });
  // A member of a local object is not moved on return by itself, so without the move the whole
  // plan would be copied.
  return std::move(planning.entries);
}

}  // namespace orvane::persistence::snapshot::snapshot_import::entries
