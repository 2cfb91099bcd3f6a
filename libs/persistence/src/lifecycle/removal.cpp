/*
 * Removes one skill in journaled steps, so that a removal cut short can be undone or completed
 * later. The driver checks the confirmed preview against the current state, builds a mutation and
 * saves it as a journal row, moves the controlled entries and, where nothing else names it, the
 * artifact aside, then deletes the database row and marks the journal committed. A failure before
 * that commit puts the files back; after it the backups, working folders and version ref are
 * cleared away. Recovery parses the same mutation from the journal payload and picks one of those
 * two directions from the row's state. The order matters: the journal row comes before the first
 * file move, and nothing is discarded until the database has committed.
 */
#include "lifecycle/removal.hpp"

#include <cerrno>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "lifecycle/text_results.hpp"
#include "orvane/base/json.hpp"
#include "orvane/base/json_fields.hpp"
#include "orvane/base/path_parts.hpp"
#include "orvane/base/try.hpp"
#include "orvane/base/utf8.hpp"
#include "orvane/base/uuid.hpp"
#include "orvane/content-contracts/skill_name.hpp"
#include "orvane/persistence/lifecycle/lifecycle_error.hpp"
#include "orvane/persistence/state/directory_links.hpp"
#include "orvane/persistence/agents/agent_original.hpp"
#include "orvane/persistence/state/file_artifact_store.hpp"
#include "orvane/persistence/state/working_folders.hpp"
#include "orvane/sqlite/steps.hpp"
#include "lifecycle/content_database.hpp"
#include "lifecycle/support.hpp"
#include "state/records/center_rows.hpp"
#include "lifecycle/removal_impact.hpp"
#include "state/database/journal_handlers.hpp"

namespace orvane::persistence::lifecycle::removal {

namespace fs = std::filesystem;
namespace port = catalog::port;
namespace entries = agents;
using nlohmann::ordered_json;

namespace {

constexpr std::string_view record_name = "struct RemovalMutation";
// Returned from two places: when the impact computed under the lock differs from the plan's, and
// when the center's row is gone or holds another artifact hash at commit time.
constexpr std::string_view stale = "preview_stale";
// Returned where a mutation says its artifact was staged but carries no backup to move it with;
// finishing returns it only if something still lies at the removal path.
constexpr std::string_view recovery_required = state::application_recovery_required;

using base::json_fields::present_field;

constexpr base::json_fields::FieldTexts texts{record_name};

std::string missing(std::string_view key) { return texts.missing(key); }
std::string wrong_type(std::string_view key) { return "invalid type for " + texts.key(key); }

std::string system_text(int error_number) { return std::string(state::system_failure(error_number).message()); }

// The data directory may be, or lie below, a link the user made.
std::expected<void, LifecycleError> make_parents(const fs::path& path, const base::FileSystem& files) {
  return state::system_text_result(files.create_directories_through_links(path.parent_path()));
}

// With flags 0 an existing destination is replaced, so a caller that must not overwrite has to
// look first, as restore_removal_filesystem does.
std::expected<void, LifecycleError> plain_rename(const fs::path& from, const fs::path& to, const base::FileSystem& files) {
  return state::system_text_result(files.renameat2(AT_FDCWD, from, AT_FDCWD, to, 0));
}

// A check's error makes the entry uncontrolled; the error itself is dropped.
bool is_controlled(const fs::path& entry, const fs::path& target, const std::optional<std::string>& identity) {
  // Two tests must pass. The entry must lead to the target, either as a redirect to it or as the
  // same file-system entity, and it must also match the identity recorded for it. An entry that
  // fails either one is never moved: it stays where it is and is reported as preserved.
  auto points = state::redirect_points_to(entry, target);
  if (!points) return false;
  if (!*points) {
    auto same = state::entity_matches(entry, target);
    if (!same || !*same) return false;
  }
  // The identity column may be null; that is passed on as an empty optional rather than as an
  // empty string, so the check can tell the two apart.
  auto recorded = state::is_recorded_entry(
      entry, identity ? std::optional<std::string_view>(*identity) : std::optional<std::string_view>(), target);
  return recorded && *recorded;
}

std::expected<ordered_json, LifecycleError> backup_json(const std::optional<EntryBackup>& backup) {
  if (!backup) return ordered_json(nullptr);
  return as_text(entries::to_json(*backup));
}

// The counterpart of backup_json: a field that present_field does not yield becomes an empty
// optional, while a value that is there but does not parse is an error.
std::expected<std::optional<EntryBackup>, LifecycleError> backup_from(const nlohmann::json& object, std::string_view key) {
  const auto* value = present_field(object, key);
  if (value == nullptr) return std::optional<EntryBackup>();
  ORVANE_TRY(backup, as_text(entries::entry_backup_from_json(*value)));
  return std::optional<EntryBackup>(std::move(*backup));
}

// Path, target and the controlled flag are required; only the backup may be left out. Stage and
// restore both have a path for an entry without one.
std::expected<RemovalEntry, LifecycleError> entry_from_json(const nlohmann::json& value) {
  if (!value.is_object()) return std::unexpected("invalid type: expected struct RemovalEntry");
  RemovalEntry entry;
  const auto* path = present_field(value, "entry_path");
  if (path == nullptr || !path->is_string()) return std::unexpected(missing("entry_path"));
  entry.entry_path = path->get<std::string>();
  const auto* target = present_field(value, "expected_target");
  if (target == nullptr || !target->is_string()) return std::unexpected(missing("expected_target"));
  entry.expected_target = target->get<std::string>();
  const auto* controlled = present_field(value, "controlled");
  if (controlled == nullptr || !controlled->is_boolean()) return std::unexpected(missing("controlled"));
  entry.controlled = controlled->get<bool>();
  ORVANE_TRY(backup, backup_from(value, "backup"));
  entry.backup = std::move(*backup);
  return entry;
}

std::expected<void, LifecycleError> set_state(const state::ManagedStorage& storage, std::string_view id, std::string_view state) {
  return content_database::set_state(storage, id, state);
}

// The decision goes back only to an item that is still present.
std::expected<void, LifecycleError> give_decision_back(sqlite::Connection& connection, const RemovalMutation& mutation) {
  // Both the decision and the source item are needed; a removal that lacks either changes no
  // decision and still succeeds.
  if (!mutation.restore_source_decision || !mutation.impact.source_item_id) return {};
  // If the item is gone or no longer present, the condition matches no row, so the update changes
  // nothing and the removal goes on.
  ORVANE_TRY(statement, connection.prepare(
      "UPDATE decisions SET decision = ?2 WHERE item_id = ?1"
      " AND EXISTS(SELECT 1 FROM items WHERE id = ?1 AND present = 1)"));
  statement->bind(1, *mutation.impact.source_item_id)
      .bind(2, content_contracts::to_string(*mutation.restore_source_decision));
  ORVANE_TRY_VOID(statement->run());
  return {};
}

// Failures are SQLite's text.
using Sql = sqlite::Steps<&sqlite::SqliteFailure::text, LifecycleError>;

// The caller gets these paths back in the result, since the removal leaves them on disk although
// the center's row is deleted.
std::vector<std::string> preserved_entries(const RemovalMutation& mutation) {
  std::vector<std::string> preserved;
  for (const auto& entry : mutation.entries)
    if (!entry.controlled) preserved.push_back(entry.entry_path.string());
  return preserved;
}

// Connects the journal to this code: recovery goes to removal::recover, and the scope is rebuilt
// from the payload. An unreadable payload makes both return an error rather than an empty answer.
class RemovalRecovery final : public state::JournalKindHandler {
public:
  std::expected<std::optional<state::JournalState>, StoreError> recover(const state::ManagedStorage& storage,
                                                                 const state::JournalRow& row) override {
    return removal::recover(storage, row);
  }
  // Completed removals leave nothing behind.
  std::expected<bool, StoreError> pending_cleanup(const state::ManagedStorage&, const state::JournalRow&) override { return false; }
  std::expected<state::Scope, StoreError> pending_scope(const state::ManagedStorage&, const state::JournalRow& row) override {
    ORVANE_TRY(mutation, parse_removal_mutation(row.payload));
    return removal_scope(*mutation);
  }
};

}  // namespace

// --- payload ----------------------------------------------------------------------------------

std::expected<ordered_json, LifecycleError> to_json(const RemovalMutation& mutation) {
  ORVANE_TRY(impact, as_text(port::to_json(mutation.impact)));
  ordered_json list = ordered_json::array();
  for (const auto& entry : mutation.entries) {
    // A POSIX path may hold bytes that are not UTF-8, which JSON text cannot carry. The check
    // fails the save, which runs before the first file is moved, so such a path stops the removal
    // with nothing to undo.
    if (!base::is_valid_utf8(entry.entry_path.native()) || !base::is_valid_utf8(entry.expected_target.native()))
      return failed(state::invalid_utf8_path_text);
    ordered_json item = ordered_json::object();
    item["entry_path"] = entry.entry_path.string();
    item["expected_target"] = entry.expected_target.string();
    item["controlled"] = entry.controlled;
    ORVANE_TRY(backup, backup_json(entry.backup));
    item["backup"] = std::move(*backup);
    list.push_back(std::move(item));
  }
  ordered_json value = ordered_json::object();
  value["impact"] = std::move(*impact);
  value["entries"] = std::move(list);
  value["artifact_staged"] = mutation.artifact_staged;
  ORVANE_TRY(artifact, backup_json(mutation.artifact_backup));
  value["artifact_backup"] = std::move(*artifact);
  value["restore_source_decision"] = mutation.restore_source_decision
                                         ? ordered_json(content_contracts::to_string(*mutation.restore_source_decision))
                                         : ordered_json(nullptr);
  return value;
}

// The text stored in the journal row; parse_removal_mutation must be able to read all that is
// written here, or recovery cannot act on the row.
std::expected<std::string, LifecycleError> serialize(const RemovalMutation& mutation) {
  ORVANE_TRY(value, to_json(mutation));
  return as_text(base::compact_json(*value));
}

// A change to the fields has to be made in to_json as well. Impact, entries and artifact_staged
// are required; artifact_backup and restore_source_decision may be absent and then stay empty.
std::expected<RemovalMutation, LifecycleError> removal_mutation_from_json(const nlohmann::json& value) {
  if (!value.is_object()) return std::unexpected("invalid type: expected " + std::string(record_name));
  RemovalMutation mutation;
  const auto* impact = present_field(value, "impact");
  if (impact == nullptr) return std::unexpected(missing("impact"));
  ORVANE_TRY(read_impact, as_text(port::content_removal_impact_from_json(*impact)));
  mutation.impact = std::move(*read_impact);
  const auto* list = present_field(value, "entries");
  if (list == nullptr) return std::unexpected(missing("entries"));
  if (!list->is_array()) return std::unexpected(wrong_type("entries"));
  // The array order is kept because an entry's position is part of its backup place: entry 2 in
  // the payload must still be entry 2 when restore asks for that place.
  for (const auto& item : *list) {
    ORVANE_TRY(entry, entry_from_json(item));
    mutation.entries.push_back(std::move(*entry));
  }
  const auto* staged = present_field(value, "artifact_staged");
  if (staged == nullptr) return std::unexpected(missing("artifact_staged"));
  if (!staged->is_boolean()) return std::unexpected(wrong_type("artifact_staged"));
  mutation.artifact_staged = staged->get<bool>();
  // A missing backup is accepted here even when artifact_staged is true. Restore then refuses with
  // the recovery error, and finish accepts it only if nothing is left at the removal path.
  ORVANE_TRY(artifact, backup_from(value, "artifact_backup"));
  mutation.artifact_backup = std::move(*artifact);
  if (const auto* decision = present_field(value, "restore_source_decision")) {
    if (!decision->is_string()) return std::unexpected(wrong_type("restore_source_decision"));
    // A decision text that does not parse is reported as a wrong type instead of being dropped,
    // since a dropped one would silently leave the source item's decision unchanged.
    auto parsed = content_contracts::parse_unmanaged_decision(decision->get<std::string>());
    if (!parsed) return std::unexpected(wrong_type("restore_source_decision"));
    mutation.restore_source_decision = *parsed;
  }
  return mutation;
}

std::expected<RemovalMutation, LifecycleError> parse_removal_mutation(std::string_view text) {
  ORVANE_TRY(value, as_text(base::strict_json(text)));
  return removal_mutation_from_json(*value);
}

// --- steps ------------------------------------------------------------------------------------

std::expected<bool, LifecycleError> artifact_named_elsewhere(const state::ManagedStorage& storage, std::string_view center_id,
                                                         std::string_view artifact_hash) {
  ORVANE_TRY(held, storage.state_store().connection());
  // The center's own rows are left out by the id comparison, as they do not keep the artifact
  // alive. If centers A and B both name hash H, removing A finds B's row and answers true; if only
  // A's versions and applications name H, the answer is false.
  ORVANE_TRY(statement, held->connection().prepare(
      "SELECT EXISTS(SELECT 1 FROM centers WHERE artifact_hash = ?1 AND id <> ?2)"
      " OR EXISTS(SELECT 1 FROM content_versions WHERE artifact_hash = ?1 AND center_id <> ?2)"
      " OR EXISTS(SELECT 1 FROM agent_applications WHERE applied_artifact_hash = ?1 AND center_id <> ?2)"
      " OR EXISTS(SELECT 1 FROM managed_entries WHERE expected_artifact_hash = ?1 AND center_id <> ?2)"));
  statement->bind(1, artifact_hash).bind(2, center_id);
  ORVANE_TRY(row, statement->step());
  return *row && statement->column_int64(0) != 0;
}

// Only reads and plans: the paths are classified and backups prepared here, while the moves happen
// in stage_removal_filesystem. Skills still used by subagents, and centers with agent originals
// yet to be restored, are refused before a journal row exists.
std::expected<RemovalMutation, LifecycleError> prepare_removal_mutation(const state::ManagedStorage& storage,
                                                                    std::string_view operation_id,
                                                                    const ContentRemovalImpact& impact,
                                                                    std::optional<UnmanagedDecision> decision) {
  if (!impact.subagents.empty()) return failed("subagent_skill_referenced");
  ORVANE_TRY(originals, agents::agent_original::list(storage, impact.center_id));
  if (!originals->empty()) return failed("agent_original_restore_required");
  RemovalMutation mutation;
  mutation.impact = impact;
  mutation.restore_source_decision = decision;
  {
    // The entries are classified while the connection is held, so no row changes meanwhile.
    ORVANE_TRY(held, storage.state_store().connection());
    ORVANE_TRY(statement, held->connection().prepare(
        "SELECT entry_path, expected_target_path, entry_identity_json FROM managed_entries"
        " WHERE center_id = ?1 ORDER BY agent_id"));
    statement->bind(1, impact.center_id);
    // The position counts every row, uncontrolled ones too, so it equals the entry's index in the
    // mutation. With three rows of which the second is uncontrolled, the backups are prepared for
    // positions 0 and 2.
    for (std::uint64_t position = 0;; ++position) {
      ORVANE_TRY(row, statement->step());
      if (!*row) break;
      RemovalEntry entry{statement->column_text(0), statement->column_text(1), false, std::nullopt};
      entry.controlled = is_controlled(entry.entry_path, entry.expected_target, statement->column_optional_text(2));
      if (entry.controlled) {
        ORVANE_TRY(backup, as_text(EntryBackup::prepare(entry.entry_path, operation_id, position)));
        entry.backup = std::move(*backup);
      }
      mutation.entries.push_back(std::move(entry));
    }
  }
  ORVANE_TRY(elsewhere, artifact_named_elsewhere(storage, impact.center_id, impact.artifact_hash));
  // An artifact that another center names must stay in place, so it is neither moved nor given a
  // backup, and the later steps skip it.
  mutation.artifact_staged = !*elsewhere;
  if (mutation.artifact_staged) {
    ORVANE_TRY(backup, as_text(EntryBackup::prepare_at(storage.artifact_path(impact.artifact_hash),
                                                       storage.removal_path(operation_id))));
    mutation.artifact_backup = std::move(*backup);
  }
  return mutation;
}

// Must succeed before stage_removal_filesystem runs: if the process stops between two moves, this
// prepared row is what tells recovery which files to put back and from where.
std::expected<void, LifecycleError> save_removal_mutation(const state::ManagedStorage& storage, std::string_view operation_id,
                                                      const RemovalMutation& mutation) {
  ORVANE_TRY(payload, serialize(mutation));
  return storage.state_store().managed_uow([&](sqlite::Connection& connection) -> std::expected<void, LifecycleError> {
    ORVANE_TRY(statement, Sql::prepare(connection,
        "INSERT INTO mutations(id, kind, state, payload) VALUES (?1, ?2, 'prepared', ?3)"));
    statement->bind(1, operation_id).bind(2, kind).bind(3, *payload);
    ORVANE_TRY_VOID(statement->run());
    return {};
  });
}

// Moves entries in order and the artifact last. It stops at the first failure and undoes nothing
// itself; the caller has to run restore_removal_filesystem, which must therefore cope with a
// mutation that was only partly staged.
std::expected<void, LifecycleError> stage_removal_filesystem(const state::ManagedStorage& storage, std::string_view operation_id,
                                                         const RemovalMutation& mutation) {
  for (std::uint64_t position = 0; position < mutation.entries.size(); ++position) {
    const auto& entry = mutation.entries[position];
    if (!entry.controlled) continue;
    if (entry.backup) {
      ORVANE_TRY_VOID(as_text(entry.backup->stage()));
      continue;
    }
    // prepare_removal_mutation gives each controlled entry a backup, so this path is for a
    // mutation made otherwise, such as one read from a payload without it. The place depends only
    // on the operation id and the position, and restore works it out the same way.
    const fs::path place = support::entry_backup(storage, operation_id, position);
    if (!place.has_parent_path()) return failed("entry backup has no parent");
    ORVANE_TRY_VOID(make_parents(place, storage.file_system()));
    ORVANE_TRY_VOID(plain_rename(entry.entry_path, place, storage.file_system()));
  }
  if (mutation.artifact_staged) {
    const fs::path staging = storage.removal_path(operation_id);
    if (!staging.has_parent_path()) return failed("removal staging has no parent");
    // A rename does not create the destination's parent folder, so it has to exist before the
    // artifact is moved.
    ORVANE_TRY_VOID(make_parents(staging, storage.file_system()));
    // Checked before open_for_move, so that the artifact's permissions are not changed when there
    // is no backup to move it with.
    if (!mutation.artifact_backup) return failed(recovery_required);
    // The sealed artifact folder moves aside: it needs its owner's write permission for that.
    ORVANE_TRY_VOID(state::FileArtifactStore(storage.content_root(), storage.file_system_handle())
                        .open_for_move(mutation.impact.artifact_hash));
    ORVANE_TRY_VOID(as_text(mutation.artifact_backup->stage()));
  }
  return {};
}

// The hash check, the returned decision, the deletion and the committed mark share one managed_uow
// call. The mark is what turns recovery from putting files back to clearing them away, so it
// belongs with the deletion.
std::expected<void, LifecycleError> commit_removal_database(const state::ManagedStorage& storage, std::string_view operation_id,
                                                        const RemovalMutation& mutation) {
  return storage.state_store().managed_uow([&](sqlite::Connection& connection) -> std::expected<void, LifecycleError> {
    const std::string& center_id = mutation.impact.center_id;
    ORVANE_TRY(statement, connection.prepare("SELECT artifact_hash FROM centers WHERE id = ?1"));
    statement->bind(1, center_id);
    ORVANE_TRY(row, statement->step());
    // The files are already staged at this point, so this failure makes the driver restore them.
    if (!*row || statement->column_text(0) != mutation.impact.artifact_hash) return failed(stale);
    ORVANE_TRY_VOID(give_decision_back(connection, mutation));
    ORVANE_TRY_VOID(Sql::run(connection, "DELETE FROM centers WHERE id = ?1", center_id));
    return Sql::run(connection, "UPDATE mutations SET state = 'committed' WHERE id = ?1", operation_id);
  });
}

// Recovery runs this again from the top when an earlier attempt stopped partway, so any step added
// here must also succeed when its work is already done. Call it only after the database commit, as
// it discards the backups that restore would need.
std::expected<void, LifecycleError> finish_removal_filesystem(const state::ManagedStorage& storage,
                                                          std::string_view operation_id,
                                                          const RemovalMutation& mutation) {
  for (const auto& entry : mutation.entries)
    if (entry.backup) ORVANE_TRY_VOID(as_text(entry.backup->finish()));
  ORVANE_TRY_VOID(support::remove_entry_staging(storage, operation_id));
  // The skill's rows are gone, and with them every reason to keep its working folders: the
  // preview the user confirmed listed their unsaved edits.
  if (auto pruned = state::working_folders::prune(storage, mutation.impact.center_id,
                                                  state::working_folders::Unsaved::discard);
      !pruned)
    return std::unexpected(StoreError::of(pruned.error()));
  // Here another center's rows named the artifact when the removal was prepared, so its folder was
  // never moved.
  if (!mutation.artifact_staged) return {};
  if (mutation.artifact_backup) return as_text(mutation.artifact_backup->finish());
  // Without a recorded backup there is nothing to finish with. An empty removal path means no work
  // is left, while a folder still lying there is reported instead of deleted.
  if (support::backup_exists(storage.removal_path(operation_id))) return failed(recovery_required);
  return {};
}

// Undoes staging in reverse: the artifact, moved last, returns first, then the entries from the
// last to the first. It serves both a failed step in the driver and recovery of a prepared row,
// where some or none of the moves may have happened.
std::expected<void, LifecycleError> restore_removal_filesystem(const state::ManagedStorage& storage,
                                                           std::string_view operation_id,
                                                           const RemovalMutation& mutation) {
  if (mutation.artifact_staged) {
    if (!mutation.artifact_backup) return failed(recovery_required);
    ORVANE_TRY_VOID(as_text(mutation.artifact_backup->rollback()));
    // Staging opened the artifact folder for the move, so it is sealed again once it is back under
    // its own path.
    ORVANE_TRY_VOID(state::FileArtifactStore(storage.content_root(), storage.file_system_handle())
                        .seal(mutation.impact.artifact_hash));
  }
  // The decrement sits in the condition because the index is unsigned: three entries give
  // positions 2, 1, 0, and an empty list gives none, without wrapping below zero.
  for (std::uint64_t position = mutation.entries.size(); position-- > 0;) {
    const auto& entry = mutation.entries[position];
    if (entry.backup) {
      ORVANE_TRY_VOID(as_text(entry.backup->rollback()));
      continue;
    }
    const fs::path place = support::entry_backup(storage, operation_id, position);
    // Uncontrolled entries get here as well, and nothing was staged for them, so there is usually
    // no backup to find. The second test keeps the rename from replacing something that now stands
    // at the original path.
    if (support::backup_exists(place) && !support::backup_exists(entry.entry_path))
      ORVANE_TRY_VOID(plain_rename(place, entry.entry_path, storage.file_system()));
  }
  return support::remove_entry_staging(storage, operation_id);
}

std::expected<void, LifecycleError> remove_version_ref(const state::ManagedStorage& storage, std::string_view center_id) {
  // The identifier becomes the last part of a path that is about to be unlinked, so it is checked
  // before the path is built.
  if (!base::is_identifier_name(center_id)) return failed("unsafe center identifier");
  const fs::path ref = storage.version_repository() / "refs" / "skills" / std::string(center_id);
  // A ref that is already gone counts as removed; a center may have none, and recovery may repeat
  // this step.
  if (auto removed = storage.file_system().unlinkat(AT_FDCWD, ref, 0); !removed && removed.error().value() != ENOENT)
    return std::unexpected(system_text(removed.error().value()));
  return {};
}

// Names all that the removal touches: the center, its source item if there is one, the skill
// name's key, the agents and the entry paths. The driver validates this scope, and the journal
// handler reports the same one for a pending row. Uncontrolled entries' paths are included too.
state::Scope removal_scope(const RemovalMutation& mutation) {
  state::Scope keys;
  keys.center_ids.insert(mutation.impact.center_id);
  if (mutation.impact.source_item_id) keys.item_ids.insert(*mutation.impact.source_item_id);
  keys.skill_name_keys.insert(content_contracts::name_key(mutation.impact.name));
  for (const auto& agent : mutation.impact.direct_agent_ids) keys.agent_ids.insert(agent);
  for (const auto& entry : mutation.entries) keys.paths.insert(entry.entry_path);
  return keys;
}

// --- driver -----------------------------------------------------------------------------------

std::expected<ContentRemovalResult, port::CatalogMutationFailure> commit_skill_removal(const state::ManagedStorage& storage,
                                                                                      const ContentRemovalPlan& plan,
                                                                                      const StepObserver& observe) {
  // The guard lives until this function returns, so the checks, the file moves and the commit all
  // run under one hold of the mutation lock.
  auto guard = storage.mutation_coordinator().acquire();
  if (!guard) return failed(lock_failure(guard.error()));
  return commit_skill_removal_locked(storage, plan, observe);
}

// For callers that already hold the mutation lock; it takes none itself.
std::expected<ContentRemovalResult, port::CatalogMutationFailure> commit_skill_removal_locked(
    const state::ManagedStorage& storage, const ContentRemovalPlan& plan, const StepObserver& observe) {
  const std::string& center_id = plan.impact.center_id;
  auto verdict = storage.validate_center_mutation(center_id);
  if (auto* frozen = std::get_if<state::FrozenAgentMutation>(&verdict)) return std::unexpected(std::move(*frozen));
  if (auto* failure = std::get_if<std::string>(&verdict)) return std::unexpected(std::move(*failure));
  ORVANE_TRY(current, skill_removal_impact(storage, center_id));
  // The user confirmed a preview, and any difference since then, such as another entry or a new
  // artifact hash, would remove something that was not shown.
  if (*current != plan.impact) return failed(stale);
  // One id names the journal row, the entry backups and the artifact's removal path, which is how
  // recovery finds the files from the row alone.
  const std::string id = base::uuid_v7();
  ORVANE_TRY(mutation, prepare_removal_mutation(storage, id, *current, plan.decision));
  // Validated before the row is saved, so a refused scope leaves neither a journal row nor a moved
  // file.
  ORVANE_TRY_VOID(storage.validate_scope(removal_scope(*mutation)));
  ORVANE_TRY_VOID(save_removal_mutation(storage, id, *mutation));
  tell(observe, "insert");

  // Holds the first failure of the two steps: if staging fails, the database step is skipped and
  // the same undo below serves both.
  auto done = stage_removal_filesystem(storage, id, *mutation);
  if (done) {
    tell(observe, "staged");
    done = commit_removal_database(storage, id, *mutation);
  }
  if (!done) {
    // Files go back before the row is marked. If the restore fails, its error is returned and the
    // row stays prepared, so recovery can try again; once restored, the caller gets the error of
    // the step that failed first.
    ORVANE_TRY_VOID(restore_removal_filesystem(storage, id, *mutation));
    ORVANE_TRY_VOID(set_state(storage, id, "rolled_back"));
    return std::unexpected(std::move(done.error()));
  }
  tell(observe, "commit");
  // The removal stands from here on; a failed finish is completed by recovery.
  if (finish_removal_filesystem(storage, id, *mutation) && remove_version_ref(storage, center_id) &&
      set_state(storage, id, "completed"))
    tell(observe, "finish");
  // Returned even when finishing failed, because the skill is already deleted from the database;
  // the row then stays committed until recovery completes it.
  return ContentRemovalResult{id, center_id, preserved_entries(*mutation)};
}

// Returns the state reached and does not write it to the row itself. A prepared row is undone, a
// completed one has no work left and gives no new state, and a committed one is carried through to
// the end.
std::expected<std::optional<state::JournalState>, LifecycleError> recover(const state::ManagedStorage& storage, const state::JournalRow& row) {
  ORVANE_TRY(mutation, parse_removal_mutation(row.payload));
  if (row.state == to_string(state::JournalState::Prepared)) {
    ORVANE_TRY_VOID(restore_removal_filesystem(storage, row.id, *mutation));
    return state::JournalState::RolledBack;
  }
  if (row.state == to_string(state::JournalState::Completed)) return std::nullopt;
  ORVANE_TRY_VOID(finish_removal_filesystem(storage, row.id, *mutation));
  // Same order as in the driver: the version ref goes only after the files are finished, and an
  // error from either step leaves the completed state unreported.
  ORVANE_TRY_VOID(remove_version_ref(storage, mutation->impact.center_id));
  return state::JournalState::Completed;
}

// Uses the same kind that save_removal_mutation writes into the row, which is what ties saved
// removals to this handler.
void register_skill_removal_recovery(state::ManagedStorage& storage) {
  storage.journal_handlers().register_handler(kind, std::make_shared<RemovalRecovery>());
}

}  // namespace orvane::persistence::lifecycle::removal
