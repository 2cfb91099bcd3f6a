#include "lifecycle/content_steps.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>

#include <cerrno>

#include <system_error>

#include "lifecycle/text_results.hpp"
#include "orvane/base/try.hpp"
#include "orvane/base/uuid.hpp"
#include "orvane/content-contracts/skill_name.hpp"
#include "agents/directory_readers.hpp"
#include "lifecycle/managed_artifacts.hpp"
#include "orvane/persistence/lifecycle/lifecycle_error.hpp"
#include "orvane/persistence/state/entry_failure.hpp"
#include "orvane/persistence/state/file_artifact_store.hpp"
#include "orvane/persistence/state/working_folders.hpp"
#include "lifecycle/artifact_repair.hpp"
#include "lifecycle/content_database.hpp"
#include "lifecycle/support.hpp"
#include "lifecycle/git_version_ledger.hpp"
#include "orvane/persistence/state/skill_metadata.hpp"
#include "state/content/artifact_folder.hpp"
#include "state/content/sound_artifacts.hpp"

namespace orvane::persistence::lifecycle {

namespace fs = std::filesystem;
namespace port = catalog::port;
using content::ContentMutation;

namespace {

constexpr std::string_view rolled_back = "rolled_back";
constexpr std::string_view completed = "completed";

// The journal writer of the content flows, telling the observer after each rewrite.
JournalWriter prepared_writer(const StepObserver& observe) {
  return [&observe](const state::ManagedStorage& storage, std::string_view operation_id,
                    const ContentMutation& mutation) -> std::expected<void, LifecycleError> {
    ORVANE_TRY_VOID(update_content_mutation(storage, operation_id, mutation));
    if (observe) observe("payload");
    return {};
  };
}

port::OperationResult<CenterSnapshot> operation_result(std::string operation_id, CenterSnapshot value,
                                                       const ContentMutation* mutation) {
  std::vector<std::string> affected;
  if (mutation != nullptr)
    for (const auto& transition : mutation->entries) affected.push_back(transition.agent_id);
  auto sorted = support::operation_result(std::move(operation_id), std::move(value), std::move(affected));
  return {std::move(sorted.operation_id), std::move(sorted.affected), std::move(sorted.value)};
}

// The skill after the change: the new hash, and the candidate as its origin when there is one.
CenterSnapshot changed_center(const ContentMutation& mutation) {
  CenterSnapshot value = mutation.center;
  value.artifact_hash = mutation.new_artifact_hash;
  if (mutation.candidate_item_id) value.origin_item_id = mutation.candidate_item_id;
  return value;
}

// The policy's refusal travels as itself; a storage failure as its text.
std::expected<void, port::CatalogMutationFailure> allowed(const state::ManagedStorage& storage, std::string_view center_id) {
  auto verdict = storage.validate_center_mutation(center_id);
  if (auto* frozen = std::get_if<state::FrozenAgentMutation>(&verdict)) return std::unexpected(std::move(*frozen));
  if (auto* failure = std::get_if<std::string>(&verdict)) return std::unexpected(std::move(*failure));
  return {};
}

// After a failed apply or commit: the disk work undone, then "rolled_back", then the failure.
// When the undo itself fails its failure is returned and the row stays for recovery.
StoreError undo(const state::ManagedStorage& storage, std::string_view operation_id, const ContentMutation& mutation,
                const state::StagedArtifact& staged, StoreError failure) {
  if (auto rolled = rollback_content_filesystem(storage, operation_id, mutation, staged); !rolled) return rolled.error();
  if (auto state = content_database::set_state(storage, operation_id, rolled_back); !state) return state.error();
  return failure;
}

// The artifact a restore makes current must be there and hold the content of its name.
template <class Read>
std::expected<void, LifecycleError> holds_version(const Read& read, std::string_view artifact_hash) {
  if (!read) return std::unexpected(StoreError::of(read.error()));
  if (!*read) return failed(version_artifact_missing);
  if (!(*read)->matches_artifact_hash(artifact_hash)) return failed(version_artifact_changed);
  return {};
}

// Prepare, scope, save: the part every content change shares before its disk work.
std::expected<ContentMutation, port::CatalogMutationFailure> open_change(
    const state::ManagedStorage& storage, std::string_view operation_id, const CenterSnapshot& center,
    std::string_view new_hash, std::string_view reason, const std::optional<fs::path>& git, bool published,
    const std::optional<port::ContentSourceSnapshot>& source_check, const std::optional<std::string>& candidate,
    std::string_view kind) {
  ORVANE_TRY(mutation, prepare_content_mutation(storage, center, new_hash, reason, git, published, source_check));
  mutation->candidate_item_id = candidate;
  ORVANE_TRY_VOID(storage.validate_scope(content::content_scope(*mutation)));
  ORVANE_TRY_VOID(save_content_mutation(storage, operation_id, *mutation, kind));
  return std::move(*mutation);
}

}  // namespace

std::expected<ContentMutation, LifecycleError> prepare_content_mutation(
    const state::ManagedStorage& storage, const CenterSnapshot& center, std::string_view new_artifact_hash,
    std::string_view reason, const std::optional<fs::path>& git_executable, bool artifact_published,
    const std::optional<port::ContentSourceSnapshot>& source_check) {
  const fs::path old_target = storage.artifact_path(center.artifact_hash);
  // A look the disk fails is reported as such, never as a missing artifact.
  auto found = storage.file_system().fstatat(AT_FDCWD, old_target, 0);
  // A current artifact that is gone is rebuilt from its version first, when git is there.
  if (!found && found.error().value() == ENOENT && git_executable) {
    ORVANE_TRY_VOID(artifact_repair::ensure_artifact(storage, git_executable, center, center.artifact_hash, false));
    found = storage.file_system().fstatat(AT_FDCWD, old_target, 0);
  }
  if (!found && found.error().value() != ENOENT && found.error().value() != ENOTDIR)
    return std::unexpected(std::string(state::system_failure(found.error().value()).message()));
  if (!found || !S_ISDIR(found->st_mode)) return failed(center_artifact_missing_text);
  ContentMutation mutation;
  ORVANE_TRY(entries, entry_transitions::read_entry_transitions(storage, center.id,
                                                                storage.working_path(center.id, center.artifact_hash),
                                                                storage.working_path(center.id, new_artifact_hash)));
  mutation.center = center;
  mutation.new_artifact_hash = std::string(new_artifact_hash);
  mutation.reason = std::string(reason);
  mutation.artifact_published = artifact_published;
  mutation.entries = std::move(*entries);
  mutation.git_executable = git_executable;
  mutation.source_check = source_check;
  return mutation;
}

std::expected<void, LifecycleError> save_content_mutation(const state::ManagedStorage& storage, std::string_view operation_id,
                                                      ContentMutation& mutation, std::string_view kind) {
  ORVANE_TRY(current, state::skill(storage, mutation.center.id));
  if (!*current || **current != mutation.center) return failed(content_database::state_stale_text);
  for (std::size_t index = 0; index < mutation.entries.size(); ++index) {
    auto& transition = mutation.entries[index];
    if (!transition.controlled) continue;
    auto prepared = agents::Replacement::prepare(transition.entry_path, transition.new_target,
                                                                operation_id, index, storage.file_system());
    if (!prepared) return std::unexpected(StoreError::of(prepared.error()));
    transition.replacement = std::move(*prepared);
  }
  return content_database::save(storage, operation_id, kind, mutation);
}

std::expected<void, LifecycleError> update_content_mutation(const state::ManagedStorage& storage, std::string_view operation_id,
                                                        const ContentMutation& mutation) {
  return content_database::update_prepared(storage, operation_id, mutation);
}

state::StagedArtifact staged_artifact(const fs::path& content_root, std::string_view operation_id,
                               std::string_view artifact_hash) {
  return state::StagedArtifact{std::string(operation_id), std::string(artifact_hash),
                        content_root / ".staging" / std::string(operation_id),
                        content_root / "sha256" / state::artifact_folder_name(artifact_hash)};
}

std::expected<void, LifecycleError> prepare_content_versions_with(const state::ManagedStorage& storage,
                                                              std::string_view operation_id, ContentMutation& mutation,
                                                              const JournalWriter& writer) {
  if (!mutation.git_executable) return {};
  const fs::path& git = *mutation.git_executable;
  if (mutation.reason == reason_center_changes) {
    ORVANE_TRY(prepared, version_ledger::prepare_center_change_version(storage, git, mutation));
    mutation.previous_version_ref = prepared->previous_ref;
    if (prepared->version) mutation.versions.push_back(std::move(*prepared->version));
    return writer(storage, operation_id, mutation);
  }
  ORVANE_TRY(known, content_database::has_version(storage, mutation.center.id, mutation.center.artifact_hash));
  // A current artifact changed in place no longer holds the baseline's bytes: none is recorded.
  bool record_baseline = !*known;
  if (record_baseline) {
    ORVANE_TRY(condition, artifact_repair::condition(storage, mutation.center.artifact_hash));
    record_baseline = *condition == artifact_repair::ArtifactCondition::Sound;
  }
  ORVANE_TRY(baseline, version_ledger::prepare_version(storage, git, mutation.center, mutation.center.artifact_hash,
                                                       "baseline", record_baseline, std::nullopt));
  mutation.previous_version_ref = baseline->previous_ref;
  std::optional<std::string> parent = mutation.previous_version_ref;
  if (baseline->version) {
    parent = baseline->version->git_revision;
    mutation.versions.push_back(std::move(*baseline->version));
  }
  CenterSnapshot changed = mutation.center;
  changed.artifact_hash = mutation.new_artifact_hash;
  ORVANE_TRY(next, version_ledger::prepare_version(storage, git, changed, mutation.new_artifact_hash, mutation.reason,
                                                   true, parent));
  if (next->version) mutation.versions.push_back(std::move(*next->version));
  return writer(storage, operation_id, mutation);
}

std::expected<void, LifecycleError> apply_content_filesystem(const state::ManagedStorage& storage, std::string_view operation_id,
                                                         ContentMutation& mutation, const state::StagedArtifact& staged,
                                                         const StepObserver& observe) {
  ORVANE_TRY_VOID(state::FileArtifactStore(storage.content_root(), storage.file_system_handle()).commit(staged));
  tell(observe, "artifact");
  const JournalWriter writer = prepared_writer(observe);
  ORVANE_TRY_VOID(prepare_content_versions_with(storage, operation_id, mutation, writer));
  return entry_transitions::apply_entry_transitions_with(storage, operation_id, mutation, writer, observe);
}

std::expected<void, LifecycleError> commit_content_database(const state::ManagedStorage& storage, std::string_view operation_id,
                                                        const ContentMutation& mutation) {
  return content_database::commit(storage, operation_id, mutation);
}

std::expected<void, LifecycleError> rollback_content_filesystem(const state::ManagedStorage& storage,
                                                            std::string_view operation_id,
                                                            const ContentMutation& mutation,
                                                            const state::StagedArtifact& staged) {
  ORVANE_TRY_VOID(entry_transitions::rollback_entry_transitions_with_cleanup(storage, operation_id, mutation, true));
  if (!mutation.artifact_published) return {};
  ORVANE_TRY_VOID(ManagedArtifactStore(storage).rollback_committed(staged));
  return {};
}

std::expected<void, LifecycleError> finish_content_filesystem(const state::ManagedStorage& storage, std::string_view operation_id,
                                                          const ContentMutation& mutation) {
  for (const auto& transition : mutation.entries) {
    if (!transition.replacement) continue;
    if (auto finished = transition.replacement->finish(storage.file_system()); !finished)
      return std::unexpected(StoreError::of(finished.error()));
  }
  ORVANE_TRY_VOID(support::remove_entry_staging(storage, operation_id));
  // The links left the old working folder at the commit.
  if (auto pruned = state::working_folders::prune(storage, mutation.center.id); !pruned)
    return std::unexpected(StoreError::of(pruned.error()));
  if (!mutation.git_executable) return {};
  std::optional<std::string> revision;
  if (!mutation.versions.empty()) revision = mutation.versions.back().git_revision;
  return version_ledger::finalize_version_ref(storage, *mutation.git_executable, mutation.center.id,
                                              mutation.previous_version_ref, revision);
}

std::expected<void, LifecycleError> finish_content_mutation(const state::ManagedStorage& storage, std::string_view operation_id,
                                                        const ContentMutation& mutation) {
  ORVANE_TRY_VOID(finish_content_filesystem(storage, operation_id, mutation));
  ORVANE_TRY_VOID(content_database::set_state(storage, operation_id, completed));
  // A leftover anchor is taken up by recovery and counted by the clean-up check meanwhile.
  (void)entry_transitions::cleanup_anchors(mutation, storage.file_system());
  return {};
}

PublishResult publish_existing_artifact(const state::ManagedStorage& storage, const CenterSnapshot& center,
                                        std::string_view artifact_hash, std::string_view reason,
                                        const std::optional<fs::path>& git_executable, const StepObserver& observe) {
  // The version's bytes are in versions.git whatever became of its artifact: a restore brings
  // them back, also over an in-place edit of the skill's current content.
  ORVANE_TRY_VOID(artifact_repair::ensure_artifact(storage, git_executable, center, artifact_hash, true));
  const state::FileArtifactStore files(storage.content_root(), storage.file_system_handle());
  // A current hash is measured through one buffer, so a version of any size is checked in
  // bounded memory, and not again while its files keep the stamps they had when the repair above
  // found them sound; a legacy one needs the bytes themselves.
  const std::string origin = center.origin_item_id.value_or("");
  if (!artifact_hash.starts_with(content_contracts::content_hash_prefix)) {
    ORVANE_TRY_VOID(holds_version(files.read_bundle(artifact_hash, center.name, origin), artifact_hash));
  } else if (!storage.sound_artifacts().still_sound(artifact_hash, storage.file_system(),
                                                    files.final_path(artifact_hash))) {
    ORVANE_TRY_VOID(holds_version(files.observe_bundle(artifact_hash, center.name, origin), artifact_hash));
  }
  const std::string operation_id = base::uuid_v7();
  if (artifact_hash == center.artifact_hash) {
    // The same content: the links keep their folder, which gets the version's bytes back whole
    // in one exchange, whatever was edited in it.
    if (storage.file_system().is_directory(storage.working_path(center.id, artifact_hash)).value_or(false)) {
      ORVANE_TRY_VOID(allowed(storage, center.id));
      if (auto fresh = state::working_folders::reseed(storage, center.id, artifact_hash); !fresh)
        return std::unexpected(StoreError::of(fresh.error()));
    }
    return operation_result(operation_id, center, nullptr);
  }
  ORVANE_TRY_VOID(allowed(storage, center.id));

  ORVANE_TRY(mutation, open_change(storage, operation_id, center, artifact_hash, reason, git_executable, false,
                                   std::nullopt, std::nullopt, content::restore_skill_kind));
  tell(observe, "save");
  const auto staged = staged_artifact(storage.content_root(), operation_id, artifact_hash);
  const JournalWriter writer = prepared_writer(observe);
  auto applied = prepare_content_versions_with(storage, operation_id, *mutation, writer);
  if (applied) applied = entry_transitions::apply_entry_transitions_with(storage, operation_id, *mutation, writer, observe);
  if (applied) applied = commit_content_database(storage, operation_id, *mutation);
  if (!applied) return std::unexpected(undo(storage, operation_id, *mutation, staged, std::move(applied.error())));
  tell(observe, "commit");
  if (finish_content_mutation(storage, operation_id, *mutation)) tell(observe, "finish");
  return operation_result(operation_id, changed_center(*mutation), &*mutation);
}

namespace content {
namespace {

// The skill already has this content by hash, but its artifact may no longer hold it (edited
// in place, or gone): the bundle's bytes are published again under the hash, so the agents'
// links show what the change reports.
template <class Bundle>
std::expected<void, port::CatalogMutationFailure> republish_same_content(const state::ManagedStorage& storage,
                                                                         std::string_view operation_id,
                                                                         const CenterSnapshot& center,
                                                                         const Bundle& bundle) {
  ORVANE_TRY(condition, artifact_repair::condition(storage, center.artifact_hash));
  if (*condition == artifact_repair::ArtifactCondition::Sound) return {};
  ORVANE_TRY_VOID(allowed(storage, center.id));
  const state::FileArtifactStore files(storage.content_root(), storage.file_system_handle());
  auto staged = files.stage(operation_id, bundle);
  if (!staged) return std::unexpected(StoreError::of(staged.error()));
  if (auto committed = files.commit(*staged); !committed) {
    (void)files.rollback(*staged);
    return std::unexpected(StoreError::of(committed.error()));
  }
  return {};
}

// A save reads the working copy, then points the links at a fresh copy of what it read: an edit
// written to the old copy in between would go with it when it is pruned. Swapped into place
// instead, the old copy (the saved content and any such edit) is what the links now lead to, and
// the fresh one is pruned. Right after the links moved, before the database's commit, so that the
// window in which an edit reaches the fresh copy is a few calls long; a recovery may then find
// the new copy edited, which it keeps. Answers whether the copies were exchanged.
bool carry_late_edits(const state::ManagedStorage& storage, const CenterSnapshot& center, std::string_view new_hash) {
  const auto& files = storage.file_system();
  const fs::path edited = storage.working_path(center.id, center.artifact_hash);
  const fs::path fresh = storage.working_path(center.id, new_hash);
  if (edited == fresh) return false;
  auto edited_info = files.fstatat(AT_FDCWD, edited, AT_SYMLINK_NOFOLLOW);
  auto fresh_info = files.fstatat(AT_FDCWD, fresh, AT_SYMLINK_NOFOLLOW);
  if (!edited_info || !fresh_info || !S_ISDIR(edited_info->st_mode) || !S_ISDIR(fresh_info->st_mode)) return false;
  // Best effort: without the swap the save stands as it was recorded.
  return files.renameat2(AT_FDCWD, edited, AT_FDCWD, fresh, RENAME_EXCHANGE).has_value();
}

// Either bundle kind: the files are staged from it, held or named, with the same records.
template <class Bundle>
PublishResult publish_bundle_locked(const state::ManagedStorage& storage, const CenterSnapshot& center, const Bundle& bundle,
                                    std::string_view reason, const std::optional<fs::path>& git_executable,
                                    const std::optional<port::ContentSourceSnapshot>& source_check,
                                    const StepObserver& observe) {
  if (auto valid = bundle.validate(); !valid) return std::unexpected(StoreError::of(valid.error()));
  if (content_contracts::name_key(bundle.name) != content_contracts::name_key(center.name))
    return failed(bundle_mismatch_text);
  const std::string operation_id = base::uuid_v7();
  const std::string new_hash = bundle.content_hash();
  if (new_hash == center.artifact_hash) {
    ORVANE_TRY_VOID(republish_same_content(storage, operation_id, center, bundle));
    return operation_result(operation_id, center, nullptr);
  }

  if (reason == reason_conflict_resolution || reason == reason_center_changes) {
    auto copy = agents::skill_content_hash(storage, center);
    if (!copy) return std::unexpected(StoreError::of(copy.error()));
    const bool replacing = reason == reason_conflict_resolution;
    const std::string& expected = replacing ? center.artifact_hash : new_hash;
    if (!*copy || **copy != expected)
      return failed(replacing ? changed_before_replacement_text : changed_before_preservation_text);
  }
  ORVANE_TRY_VOID(allowed(storage, center.id));

  std::optional<std::string> candidate;
  if (reason == reason_conflict_resolution) candidate = bundle.origin;
  ORVANE_TRY(mutation, open_change(storage, operation_id, center, new_hash, reason, git_executable, true, source_check,
                                   candidate, sync_skill_kind));
  tell(observe, "save");

  const state::FileArtifactStore files(storage.content_root(), storage.file_system_handle());
  auto staged = files.stage(operation_id, bundle);
  if (!staged) {
    ORVANE_TRY_VOID(content_database::set_state(storage, operation_id, rolled_back));
    return std::unexpected(StoreError::of(staged.error()));
  }
  tell(observe, "stage");
  ORVANE_TRY_VOID(commit_staged_content(storage, operation_id, *mutation, *staged, observe));
  // The change stands whatever the finish does: recovery completes the row at the next start.
  if (finish_content_mutation(storage, operation_id, *mutation)) tell(observe, "finish");
  return operation_result(operation_id, changed_center(*mutation), &*mutation);
}

}  // namespace

std::expected<void, LifecycleError> commit_staged_content(const state::ManagedStorage& storage, std::string_view operation_id,
                                                      ContentMutation& mutation, const state::StagedArtifact& staged,
                                                      const StepObserver& observe) {
  auto done = apply_content_filesystem(storage, operation_id, mutation, staged, observe);
  const bool carried = done && mutation.reason == reason_center_changes &&
                       carry_late_edits(storage, mutation.center, mutation.new_artifact_hash);
  if (done) done = commit_content_database(storage, operation_id, mutation);
  if (!done) {
    // Exchanged back, the undo finds each copy where the change left it.
    if (carried) (void)carry_late_edits(storage, mutation.center, mutation.new_artifact_hash);
    return std::unexpected(undo(storage, operation_id, mutation, staged, std::move(done.error())));
  }
  tell(observe, "commit");
  return {};
}

PublishResult publish_skill_bundle_locked(const state::ManagedStorage& storage, const CenterSnapshot& center,
                                          const content_contracts::ContentBundle& bundle, std::string_view reason,
                                          const std::optional<fs::path>& git_executable,
                                          const std::optional<port::ContentSourceSnapshot>& source_check,
                                          const StepObserver& observe) {
  return publish_bundle_locked(storage, center, bundle, reason, git_executable, source_check, observe);
}

PublishResult publish_skill_bundle_locked(const state::ManagedStorage& storage, const CenterSnapshot& center,
                                          const content_contracts::FileContentBundle& bundle, std::string_view reason,
                                          const std::optional<fs::path>& git_executable,
                                          const std::optional<port::ContentSourceSnapshot>& source_check,
                                          const StepObserver& observe) {
  return publish_bundle_locked(storage, center, bundle, reason, git_executable, source_check, observe);
}

}  // namespace content

}  // namespace orvane::persistence::lifecycle
