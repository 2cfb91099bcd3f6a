#include "agents/application_batch_steps.hpp"

#include <algorithm>
#include <mutex>
#include <set>
#include <system_error>

#include "agents/batch_steps.hpp"
#include "agents/batch_validation.hpp"
#include "agents/checked_roots.hpp"
#include "agents/placed_rows.hpp"
#include "agents/root_lanes.hpp"
#include "agents/staged_identities.hpp"
#include "orvane/base/try.hpp"
#include "orvane/base/uuid.hpp"
#include "agents/agent_root.hpp"
#include "agents/directory_readers.hpp"
#include "orvane/persistence/state/directory_links.hpp"
#include "orvane/persistence/state/entry_failure.hpp"
#include "orvane/persistence/state/state_error.hpp"
#include "orvane/persistence/state/working_folders.hpp"
#include "orvane/persistence/state/managed_storage.hpp"

namespace orvane::persistence::agents::application_batch {

namespace fs = std::filesystem;
using agent_applications::application_recovery_required_code;
using agent_applications::invalid_application_request_code;
using agent_applications::set_skill_applications_kind;
using Kind = ApplicationPlan::Kind;
using agents::agent_original::OriginalContent;

namespace {

void notify(const StepObserver& observer, std::string_view step) {
  if (observer) observer(step);
}

base::Result<std::string, AgentsError> held_lock_failure(const state::StateError& error) {
  return std::unexpected(base::Error(std::string(error.code()), std::string(error.message())));
}

// The step record of each target, made before anything exists on disk.
base::Result<void, AgentsError> prepare_step(BatchTarget& target, std::string_view request_id, std::uint64_t counter,
                                             const base::FileSystem& files) {
  const auto& entry = target.entry;
  switch (target.plan.kind) {
    case Kind::Enable:
    case Kind::RepairMissing: {
      ORVANE_TRY(creation, EntryCreation::prepare(entry.entry_path, entry.target_path, request_id, counter, files));
      target.creation = std::move(*creation);
      return {};
    }
    case Kind::RetargetManaged:
    case Kind::AdoptSameContent: {
      ORVANE_TRY(replacement, Replacement::prepare(entry.entry_path, entry.target_path, request_id, counter, files));
      target.replacement = std::move(*replacement);
      if (target.adoption)
        target.original = OriginalContent{base::uuid_v7(), target.center.id, target.center.name, entry,
                                          target.adoption->content_hash, std::nullopt};
      return {};
    }
    case Kind::Disable:
      if (target.plan.remove_entry) {
        ORVANE_TRY(backup, EntryBackup::prepare(entry.entry_path, request_id, counter, files));
        target.backup = std::move(*backup);
      }
      return {};
    case Kind::Noop:
      return {};
  }
  return {};
}

// The originals' store failed: its code and text go on as they came.
base::Error original_failure(const StoreError& failure) { return failure; }

// A step of the originals' store, its failure as `original_failure` words it.
template <class T, class E>
base::Result<T, base::Error> of_original(std::expected<T, E> result) {
  return failing_as(std::move(result), [](const E& failure) { return original_failure(failure); });
}

// The adopted folder, still at its entry, saved as the agent's original; its storage identity
// goes into the journal with the staged links.
base::Result<void, AgentsError> save_original(const state::ManagedStorage& storage, BatchTarget& target) {
  auto& original = *target.original;
  if (!original.storage_identity) ORVANE_TRY_VOID(of_original(original.prepare_storage(storage)));
  // Named, the folder's files are copied into the originals' store without being held.
  auto bundle = agents::skill_directory_files(target.entry.entry_path, target.center.name);
  if (!bundle || !*bundle) return std::unexpected(application_code(agent_applications::application_state_stale_code));
  if (auto saved = original.save(storage, **bundle); !saved) {
    if (saved.error().message() == "agent_conflict_stale")
      return std::unexpected(application_code(agent_applications::application_state_stale_code));
    return std::unexpected(original_failure(saved.error()));
  }
  return {};
}

base::Result<void, AgentsError> stage_target(BatchTarget& target, CheckedRoots& roots, const base::FileSystem& files) {
  if (target.replacement) return target.replacement->stage(files);
  if (!target.creation) return {};
  ORVANE_TRY_VOID(roots.prepare(target.entry));
  auto staged = target.creation->stage(files);
  if (target.creation->staged) target.created_identity = target.creation->staged;
  return staged;
}

// `rows`: the target's stored rows, read for the whole step before its first target.
base::Result<void, AgentsError> apply_target(const state::ManagedStorage& storage, const BatchTarget& target,
                                             const ChangeRows& rows, CheckedRoots& roots) {
  const auto& files = storage.file_system();
  const auto& entry = target.entry;
  ORVANE_TRY_VOID(roots.validate(entry));
  ORVANE_TRY_VOID(validate_authoritative_application(target.center, entry, target.plan, rows));
  ORVANE_TRY_VOID(adoption::validate(storage, target.center, entry, target.plan, target.adoption, entry.entry_path));
  switch (target.plan.kind) {
    case Kind::Noop:
      return {};
    case Kind::Disable:
      if (!target.plan.remove_entry) return {};
      if (!target.backup) return std::unexpected(application_code(application_recovery_required_code));
      return target.backup->stage(files);
    case Kind::RetargetManaged:
    case Kind::AdoptSameContent:
      if (!target.replacement) return std::unexpected(application_code(application_recovery_required_code));
      return target.replacement->apply(files);
    case Kind::Enable:
    case Kind::RepairMissing:
      if (!target.creation) return std::unexpected(application_code(application_recovery_required_code));
      ORVANE_TRY_VOID(roots.prepare(entry));
      return target.creation->publish(files);
  }
  return {};
}

bool changes_entry(const BatchTarget& target) {
  return target.plan.kind != Kind::Noop && !(target.plan.kind == Kind::Disable && !target.plan.remove_entry);
}

base::Result<ApplicationMutation, AgentsError> application_record(const BatchTarget& target) {
  ApplicationMutation record;
  record.center_id = target.center.id;
  record.agent_id = target.entry.agent_id;
  ORVANE_TRY(name, entry_name(target.entry));
  record.entry_name = std::move(*name);
  record.entry_path = target.entry.entry_path;
  record.target_path = target.entry.target_path;
  record.artifact_hash = target.center.artifact_hash;
  record.remove_entry = target.plan.kind == Kind::RetargetManaged || target.plan.kind == Kind::AdoptSameContent ||
                        (target.plan.kind == Kind::Disable && target.plan.remove_entry);
  if (target.replacement) {
    if (!target.replacement->staged) return std::unexpected(application_code(application_recovery_required_code));
    record.entry_identity = target.replacement->staged;
  } else {
    record.entry_identity = target.created_identity;
  }
  return record;
}

// The current identity of each placed entry without an original, looked at on the roots' lanes.
std::vector<base::Result<state::EntryIdentity, AgentsError>> placed_entry_identities(
    const std::vector<BatchTarget>& targets, const base::FileSystem& files) {
  std::vector<base::Result<state::EntryIdentity, AgentsError>> found(targets.size(), state::EntryIdentity{});
  (void)RootLanes(targets).run(files, [&](std::size_t index, CheckedRoots&) -> base::Result<void, AgentsError> {
    const auto& target = targets[index];
    if (places_link(target.plan) && !target.original)
      found[index] = state::links::identity(target.entry.entry_path);
    return {};
  });
  return found;
}

// The check `write_application` makes before a placed link's rows: the entry is still the
// link this request made.
base::Result<void, AgentsError> check_placed_entry(const ApplicationMutation& record,
                                                   const base::Result<state::EntryIdentity, AgentsError>& current) {
  if (!record.entry_identity) return std::unexpected(application_code(application_recovery_required_code));
  if (!current) return std::unexpected(current.error());
  if (*current != *record.entry_identity) return std::unexpected(application_code(application_recovery_required_code));
  return {};
}

// `stored`: the payload of the request's row as it stands.
base::Result<void, AgentsError> commit_database(const state::ManagedStorage& storage, std::string_view request_id,
                                                const BatchMutation& mutation, std::string_view stored) {
  // The adopted folder is checked where the swap put it, before any row is written.
  for (const auto& target : mutation.targets) {
    if (target.plan.kind != Kind::AdoptSameContent) continue;
    if (!target.replacement) return std::unexpected(application_code(application_recovery_required_code));
    const fs::path& moved = target.replacement->old_staging ? *target.replacement->old_staging : target.replacement->staging;
    ORVANE_TRY_VOID(adoption::validate(storage, target.center, target.entry, target.plan, target.adoption, moved));
  }
  // Each placed entry is looked at on its root's lane before the transaction; the rows of a run
  // of placed links without an original are written together.
  const auto entries = placed_entry_identities(mutation.targets, storage.file_system());
  return steps::unit_of_work(storage, [&](sqlite::Connection& connection) -> base::Result<void, AgentsError> {
    std::vector<ApplicationMutation> placed;
    auto write_placed = [&]() -> base::Result<void, AgentsError> {
      ORVANE_TRY_VOID(write_placed_applications(connection, placed));
      placed.clear();
      return {};
    };
    for (std::size_t index = 0; index < mutation.targets.size(); ++index) {
      const auto& target = mutation.targets[index];
      ORVANE_TRY(record, application_record(target));
      if (places_link(target.plan) && !target.original) {
        ORVANE_TRY_VOID(check_placed_entry(*record, entries[index]));
        placed.push_back(std::move(*record));
        continue;
      }
      ORVANE_TRY_VOID(write_placed());
      ORVANE_TRY_VOID(write_application(connection, *record, target.plan));
      if (target.original) ORVANE_TRY_VOID(of_original(target.original->record(connection)));
    }
    ORVANE_TRY_VOID(write_placed());
    ORVANE_TRY(moved, steps::set_committed(connection, request_id, stored));
    if (!*moved) return std::unexpected(application_code(application_recovery_required_code));
    return {};
  });
}

// The working folders of the batch's skills that no row refers to any more, each skill once.
// `adds_only`, when given, marks the targets whose commit only added a row naming the folder
// their link leads to: a skill with nothing else in the request lost no folder's name.
base::Result<void, AgentsError> prune_working_folders(const state::ManagedStorage& storage,
                                                      const BatchMutation& mutation,
                                                      const std::vector<bool>* adds_only = nullptr) {
  std::set<std::string_view> seen;
  std::vector<std::string_view> skills;
  for (std::size_t index = 0; index < mutation.targets.size(); ++index) {
    const auto& target = mutation.targets[index];
    if (adds_only && (*adds_only)[index]) continue;
    if (seen.insert(target.center.id).second) skills.push_back(target.center.id);
  }
  return state::working_folders::prune(storage, skills);
}

// A new link where no entry row was: its commit writes rows naming the folder it leads to and
// changes no other row.
bool adds_only_rows(const BatchTarget& target, const ChangeRows& rows) {
  return target.plan.kind == Kind::Enable && !rows.entry && !rows.relation;
}

// Undoes what was done and records the outcome. Returns the failure the caller reports.
base::Error fail_and_roll_back(const state::ManagedStorage& storage, std::string_view request_id, const BatchMutation& mutation,
                               base::Error failure) {
  if (auto undone = rollback(storage.content_root(), request_id, mutation, storage.file_system()); !undone)
    return application_code(application_recovery_required_code);
  if (auto undone = rollback_originals(storage, mutation); !undone)
    return application_code(application_recovery_required_code);
  if (auto pruned = prune_working_folders(storage, mutation); !pruned)
    return application_code(application_recovery_required_code);
  auto marked = steps::write_state(storage, request_id, "rolled_back");
  if (!marked) return marked.error();
  return failure;
}

base::Result<void, AgentsError> commit_prepared_group(const state::ManagedStorage& storage, std::string_view request_id,
                                                      BatchMutation& mutation, FixedTargetTexts& fixed,
                                                      std::string& payload, bool listed, std::vector<bool>& adds_only,
                                                      const ApplicationCommitCheck& check,
                                                      const StepObserver& observer) {
  auto fail = [&](base::Error failure) -> base::Result<void, AgentsError> {
    return std::unexpected(fail_and_roll_back(storage, request_id, mutation, std::move(failure)));
  };
  // The links point at the skill's working folder: it is there before any of them.
  std::set<std::string_view> seeded_skills;
  for (const auto& target : mutation.targets) {
    if (!target.replacement && !target.creation) continue;
    if (!seeded_skills.insert(target.center.id).second) continue;
    if (auto seeded = state::working_folders::seed(storage, target.center.id, target.center.artifact_hash); !seeded)
      return fail(seeded.error());
  }
  // Staging. Every side name is already in the journal; the staged identities are stored once
  // all links are staged (or one failed), before any entry is touched. A crash in between
  // leaves links under this request's own side names, which the steps' undo recognises.
  const auto& files = storage.file_system();
  const RootLanes lanes(mutation.targets);
  std::mutex observing;
  auto notify_lane = [&](std::string_view step) {
    std::lock_guard lock(observing);
    notify(observer, step);
  };
  const bool staged_any = std::ranges::any_of(
      mutation.targets, [](const BatchTarget& target) { return target.replacement || target.creation; });
  auto staging_failure =
      lanes.run(files, [&](std::size_t index, CheckedRoots& roots) -> base::Result<void, AgentsError> {
        auto& target = mutation.targets[index];
        if (!target.replacement && !target.creation) return {};
        if (target.original) ORVANE_TRY_VOID(save_original(storage, target));
        auto staged = stage_target(target, roots, files);
        notify_lane("staged");
        return staged;
      });
  if (staged_any) {
    auto saved = steps::save_payload(storage, request_id, mutation, "prepared", fixed, payload, listed);
    if (!saved) return fail(saved.error());
    notify(observer, "payload");
  }
  if (staging_failure) return fail(std::move(staging_failure->error));

  std::vector<ChangeKey> keys;
  keys.reserve(mutation.targets.size());
  for (const auto& target : mutation.targets) keys.emplace_back(target.center.id, &target.entry);
  auto rows = read_change_rows(storage, keys);
  if (!rows) return fail(rows.error());
  adds_only.resize(mutation.targets.size());
  for (std::size_t index = 0; index < mutation.targets.size(); ++index)
    adds_only[index] = adds_only_rows(mutation.targets[index], (*rows)[index]);
  auto applying_failure =
      lanes.run(files, [&](std::size_t index, CheckedRoots& roots) -> base::Result<void, AgentsError> {
        const auto& target = mutation.targets[index];
        ORVANE_TRY_VOID(apply_target(storage, target, (*rows)[index], roots));
        if (changes_entry(target)) notify_lane("applied");
        return {};
      });
  if (applying_failure) return fail(std::move(applying_failure->error));
  // The caller's check runs once, as late as it can: what it checks may have changed up to here,
  // and a failure undoes every entry change like any other.
  if (check) {
    if (auto checked = check(); !checked) return fail(checked.error());
  }
  if (auto committed = commit_database(storage, request_id, mutation, payload); !committed) return fail(committed.error());
  notify(observer, "committed");
  return {};
}

base::Result<std::string, AgentsError> answer_completed(const state::ManagedStorage& storage,
                                                        const ApplicationGroup& group) {
  ORVANE_TRY(known, completed_request_kind(storage, group.request_id, group.fingerprint, set_skill_applications_kind));
  if (*known) return **known;
  return std::string();
}

}  // namespace

base::Result<BatchMutation, AgentsError> prepare_mutation(const ApplicationGroup& group,
                                                          const base::FileSystem& files) {
  BatchMutation mutation;
  mutation.fingerprint = group.fingerprint;
  for (const auto& batch : group.batches)
    for (const auto& change : batch.changes)
      mutation.targets.push_back(BatchTarget{batch.center, change.entry, change.plan, change.adoption, {}, {}, {}, {}, {}});
  // A target's side names carry its place in the request.
  auto failed = RootLanes(mutation.targets).run(files, [&](std::size_t index, CheckedRoots&) {
    return prepare_step(mutation.targets[index], group.request_id, index, files);
  });
  if (failed) return std::unexpected(std::move(failed->error));
  std::vector<fs::path> directories;
  std::set<fs::path> present_roots;
  for (const auto& batch : group.batches) {
    ORVANE_TRY(missing, missing_directories(batch, present_roots));
    directories.insert(directories.end(), missing->begin(), missing->end());
  }
  // Descending path order puts every directory before its ancestors.
  std::ranges::sort(directories, std::greater<>());
  directories.erase(std::unique(directories.begin(), directories.end()), directories.end());
  mutation.missing_directories = std::move(directories);
  return mutation;
}

base::Result<std::string, AgentsError> commit_checked(const state::ManagedStorage& storage,
                                                      const ApplicationBatch& batch,
                                                      const ApplicationCommitCheck& check,
                                                      const StepObserver& observer) {
  return commit_group_checked(storage, ApplicationGroup{batch.request_id, batch.fingerprint, {batch}}, check, observer);
}

base::Result<std::string, AgentsError> commit_group_checked(const state::ManagedStorage& storage,
                                                            const ApplicationGroup& group,
                                                            const ApplicationCommitCheck& check,
                                                            const StepObserver& observer) {
  const std::string& id = group.request_id;
  if (!base::is_uuid(id) || group.fingerprint.empty())
    return std::unexpected(application_code(invalid_application_request_code));
  ORVANE_TRY(seen, answer_completed(storage, group));
  if (!seen->empty()) return *seen;

  auto guard = storage.mutation_coordinator().acquire();
  if (!guard) return held_lock_failure(guard.error());
  ORVANE_TRY(seen_locked, answer_completed(storage, group));
  if (!seen_locked->empty()) return *seen_locked;

  ORVANE_TRY_VOID(scope::validate(storage, group));
  ORVANE_TRY_VOID(validate_group(storage, group.batches));
  ORVANE_TRY(mutation, prepare_mutation(group, storage.file_system()));
  FixedTargetTexts fixed;
  ORVANE_TRY(payload, serialize(*mutation, fixed));
  // Staged identities go to a list at the payload's end where they are all staging records.
  const bool listed = staged_identities::records_only_identities(*mutation);
  if (listed) staged_identities::reserve_list(*payload, *mutation);
  // A large request's journal row alone passes the log's fold size: it is folded into the
  // database file after the answer, not at one of the request's own commits.
  const auto fold_after_answer = storage.state_store().defer_log_fold();
  ORVANE_TRY_VOID(steps::insert_row(storage, id, *payload));
  notify(observer, "insert");

  std::vector<bool> adds_only;
  ORVANE_TRY_VOID(commit_prepared_group(storage, id, *mutation, fixed, *payload, listed, adds_only, check, observer));

  // The request stands from here on. Clean-up that fails leaves the row committed (or
  // completed with leftovers) for recovery; the caller still gets its operation id.
  const auto& files = storage.file_system();
  if (!finish(storage.content_root(), id, mutation->targets, files)) return id;
  notify(observer, "finished");
  if (!steps::write_completed(storage, id)) return id;
  notify(observer, "completed");
  // A working folder left behind by a disable goes now, else at the next recovery.
  (void)prune_working_folders(storage, *mutation, &adds_only);
  if (cleanup_anchors(mutation->targets, files)) notify(observer, "cleaned");
  return id;
}

base::Result<void, AgentsError> finish_staging(const fs::path& content, std::string_view request_id,
                                               const base::FileSystem& files) {
  const fs::path folder = content / ".entries" / std::string(request_id);
  // A folder that cannot be looked at counts as absent, as before.
  auto present = files.fstatat(AT_FDCWD, folder, 0);
  if (!present) return {};
  return state::links::remove_entity(folder, files);
}

base::Result<void, AgentsError> finish(const fs::path& content, std::string_view request_id,
                                       const std::vector<BatchTarget>& targets, const base::FileSystem& files) {
  auto failed = RootLanes(targets).run(files, [&](std::size_t index, CheckedRoots&) -> base::Result<void, AgentsError> {
    const auto& target = targets[index];
    if (target.creation) {
      ORVANE_TRY(published, target.creation->matches(target.creation->entry, files));
      if (!*published) return std::unexpected(application_code(application_recovery_required_code));
    }
    if (target.replacement) ORVANE_TRY_VOID(target.replacement->finish(files));
    if (target.backup) ORVANE_TRY_VOID(target.backup->finish(files));
    return {};
  });
  if (failed) return std::unexpected(std::move(failed->error));
  return finish_staging(content, request_id, files);
}

base::Result<void, AgentsError> rollback_originals(const state::ManagedStorage& storage,
                                                   const BatchMutation& mutation) {
  for (const auto& target : mutation.targets) {
    if (!target.original) continue;
    const auto& original = *target.original;
    if (original.storage_identity) {
      ORVANE_TRY_VOID(of_original(original.rollback(storage)));
      continue;
    }
    // A storage folder made before its identity reached the journal: named by this request's
    // own fresh id, it holds nothing of anyone else.
    ORVANE_TRY(folder, of_original(original.root(storage.state_store().database_path())));
    if (auto removed = storage.file_system().remove_tree(*folder); !removed)
      return std::unexpected(original_failure(state::system_failure(removed.error().value())));
  }
  return {};
}

base::Result<void, AgentsError> cleanup_anchors(const std::vector<BatchTarget>& targets,
                                                const base::FileSystem& files) {
  auto failed =
      RootLanes(targets).run(files, [&](std::size_t index, CheckedRoots& roots) -> base::Result<void, AgentsError> {
        const auto& target = targets[index];
        if (target.creation) {
          // The removal looks at the staged name itself (a missing one is done), so it is looked at
          // first only where the root fails its check: a name still there then needs that check.
          if (auto valid = roots.validate(target.entry); !valid) {
            ORVANE_TRY(staged, state::links::exists(target.creation->staging, files));
            if (*staged) return std::unexpected(valid.error());
          } else {
            ORVANE_TRY_VOID(target.creation->cleanup_staging(files));
          }
        }
        if (target.replacement && target.replacement->anchor) {
          ORVANE_TRY(anchored, state::links::exists(*target.replacement->anchor, files));
          if (*anchored) {
            ORVANE_TRY_VOID(roots.validate(target.entry));
            ORVANE_TRY_VOID(target.replacement->cleanup_anchor(files));
          }
        }
        return {};
      });
  if (failed) return std::unexpected(std::move(failed->error));
  return {};
}

}  // namespace orvane::persistence::agents::application_batch
