/*
 * Keeps the versions of a skill as git commits, with one ref per skill naming the current one.
 * Preparing writes the commit but leaves the ref alone; finalizing moves the ref from the previous
 * revision to the new one, and rolling back moves it the other way. The caller therefore has to
 * keep the previous revision that preparing returned and pass it to either step. The
 * GitVersionLedger methods forward to the free functions with the storage they hold, and the list
 * of versions is read from the database, not from git.
 */
#include "lifecycle/git_version_ledger.hpp"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <system_error>

#include "lifecycle/artifact_repair.hpp"
#include "lifecycle/version_batch.hpp"
#include "lifecycle/version_repository.hpp"
#include "lifecycle/version_tree.hpp"
#include "orvane/base/error_cause.hpp"
#include "orvane/base/build_settings.hpp"
#include "orvane/base/path_parts.hpp"
#include "orvane/base/try.hpp"
#include "orvane/base/uuid.hpp"
#include "orvane/host-services/git_environment.hpp"
#include "orvane/host-services/host_process.hpp"
#include "orvane/host-services/process_text.hpp"
#include "lifecycle/support.hpp"
#include "lifecycle/content_steps.hpp"
#include "orvane/persistence/lifecycle/lifecycle_error.hpp"
#include "orvane/persistence/state/state_error.hpp"
#include "state/records/library_records.hpp"

namespace orvane::persistence::lifecycle::version_ledger {
namespace {

namespace fs = std::filesystem;
using Revision = std::optional<std::string>;

}  // namespace

namespace {

// The ref's value; none when git cannot resolve it (the ref does not exist).
std::expected<Revision, LifecycleError> read_ref(const state::ManagedStorage& storage, const fs::path& git,
                                             std::string_view center_id) {
  if (!storage.process()) return std::unexpected(std::string("process runner is unavailable"));
  ORVANE_TRY(output,
             storage.process()->run(repository_command(storage, git, {"rev-parse", "--verify", version_ref(center_id)})));
  // Having no exit code is an error, while a nonzero one below is an answer. Reading a killed git
  // as "no ref" would make an existing ref look absent.
  if (!output->exit_code()) return std::unexpected("version_git_failed: git ended by a signal");
  if (*output->exit_code() != 0) return Revision();
  // git ends its output with a newline; left in, the value would not equal the same revision
  // passed in by a caller of move_version_ref.
  return Revision(std::string(host_services::trim_whitespace(host_services::lossy_utf8(output->stdout))));
}

// A git killed while it wrote the ref leaves its lock, which would refuse every later write.
std::expected<void, LifecycleError> update_ref(const state::ManagedStorage& storage, const fs::path& git,
                                           std::string_view center_id, std::vector<std::string> arguments) {
  // Callers pass what follows the subcommand: {ref, new, old} becomes "update-ref ref new old".
  arguments.insert(arguments.begin(), "update-ref");
  auto done = run_git(storage, repository_command(storage, git, arguments));
  if (!done) {
    (void)clear_own_locks(storage, std::array{std::string(center_id)});
    // The result of clearing the lock is dropped on purpose, so the caller sees why git failed and
    // not how the clearing went.
    return std::unexpected(std::move(done).error());
  }
  return {};
}

}  // namespace

std::string commit_message(std::string_view center_id, std::string_view artifact_hash, std::string_view reason) {
  // For skill s1, hash ab12 and reason edit this gives the lines "center-id: s1", "artifact-hash:
  // ab12", "reason: edit" and a last one with the time.
  return "center-id: " + std::string(center_id) + "\nartifact-hash: " + std::string(artifact_hash) +
         "\nreason: " + std::string(reason) + "\ntime: " + std::to_string(support::unix_timestamp());
}

// Skill s1 gives "refs/skills/s1". The id goes in unchanged, so move_version_ref checks its form
// before it writes a ref.
std::string version_ref(std::string_view center_id) { return "refs/skills/" + std::string(center_id); }

std::expected<PreparedVersion, LifecycleError> prepare_version(const state::ManagedStorage& storage, const fs::path& git,
                                                                    const state::library::CenterSnapshot& center,
                                                                    std::string_view artifact_hash,
                                                                    std::string_view reason, bool create,
                                                                    const Revision& parent_override) {
  // The repository has to exist before the ref is read, or a missing repository would look like a
  // missing ref.
  ORVANE_TRY_VOID(ensure_repository(storage, git));
  ORVANE_TRY(previous, read_ref(storage, git, center.id));
  // Without create the caller still learns where the ref stands, but gets no version and no commit
  // is written.
  if (!create) return PreparedVersion{*previous, std::nullopt};
  if (!base::is_identifier_name(center.id)) return std::unexpected(std::string(unsafe_center));

  // A version is its hash's bytes: an artifact changed in place is never recorded under it.
  ORVANE_TRY(condition, artifact_repair::condition(storage, artifact_hash));
  if (*condition == artifact_repair::ArtifactCondition::Changed)
    return std::unexpected(std::string(version_artifact_changed) + ": the content " + std::string(artifact_hash) +
                           " of skill " + center.name + " no longer holds the bytes of its hash");
  // The override changes only the commit's parent. With the ref at A and an override of B, the
  // commit descends from B while the returned previous revision is still A, which is what
  // finalizing has to compare with the ref.
  const Revision parent = parent_override ? parent_override : *previous;
  const fs::path artifact = storage.artifact_path(artifact_hash);
  if (!artifact.has_parent_path()) return std::unexpected(std::string("Artifact has no parent"));
  ORVANE_TRY(tree, write_tree(storage, git, artifact));

  std::vector<std::string> arguments = {"commit-tree", *tree};
  // With neither an override nor an existing ref there is no parent, and the commit starts a new
  // history.
  if (parent) arguments.insert(arguments.end(), {"-p", *parent});
  arguments.insert(arguments.end(), {"-m", commit_message(center.id, artifact_hash, reason)});
  auto command = repository_command(storage, git, arguments);
  // git prefers these variables to its configuration, so commits get the same name and email on a
  // machine where git has no user set up.
  for (const char* who : {"GIT_AUTHOR", "GIT_COMMITTER"}) {
    command.env(std::string(who) + "_NAME", std::string(base::product_name));
    command.env(std::string(who) + "_EMAIL", std::string(base::version_commit_email));
  }
  // No ref names the new commit yet. If the operation is dropped here, the skill's ref needs no
  // repair and the commit is merely an unreferenced object.
  ORVANE_TRY(commit, run_git(storage, command));
  return PreparedVersion{
      *previous, state::library::PreparedIngestVersion{.id = base::uuid_v7(),
                                                .center_id = center.id,
                                                .artifact_hash = std::string(artifact_hash),
                                                .git_revision = std::move(*commit),
                                                .reason = std::string(reason),
                                                .created_at = support::unix_timestamp()}};
}

std::expected<PreparedVersion, LifecycleError> prepare_center_change_version(
    const state::ManagedStorage& storage, const fs::path& git, const content::ContentMutation& mutation) {
  // No parent override is given, so the new version follows the one the skill's ref names now.
  return prepare_version(storage, git, mutation.center, mutation.new_artifact_hash, mutation.reason, true, std::nullopt);
}

namespace {

// Moves a skill's version ref from one commit to another (no `to`: deletes it), unless it is there
// already; a ref that someone else moved meanwhile is refused.
std::expected<void, LifecycleError> move_version_ref(const state::ManagedStorage& storage, const fs::path& git,
                                                     std::string_view center_id, const Revision& from,
                                                     const Revision& to) {
  if (!base::is_identifier_name(center_id)) return std::unexpected(std::string(unsafe_center));
  // Done before the ref is read or written, since a lock left by an earlier git would make the
  // update fail.
  ORVANE_TRY_VOID(clear_own_locks(storage, std::array{std::string(center_id)}));
  ORVANE_TRY(current, read_ref(storage, git, center_id));
  // Tested before the expected value, so repeating a finished move succeeds. For a move from A to
  // B, a ref at B returns here, one at A is moved, and one at C is refused. Two absent values also
  // compare equal: rolling back a first version that was never finalized has nothing to delete.
  if (*current == to) return {};
  if (*current != from) return std::unexpected(std::string(ref_changed));
  // An empty old value makes git refuse when the ref appeared in the meantime.
  if (to) return update_ref(storage, git, center_id, {version_ref(center_id), *to, from.value_or("")});
  // A ref to delete exists at this point and equals from, so from holds a value. git compares it
  // once more when deleting, which covers a change made since the read above.
  return update_ref(storage, git, center_id, {"-d", version_ref(center_id), from.value_or("")});
}

}  // namespace

std::expected<void, LifecycleError> finalize_version_ref(const state::ManagedStorage& storage, const fs::path& git,
                                                     std::string_view center_id, const Revision& previous,
                                                     const Revision& revision) {
  // No revision means that no version was created, so the ref stays where it is.
  if (!revision) return {};
  return move_version_ref(storage, git, center_id, previous, revision);
}

std::expected<void, LifecycleError> rollback_version_ref(const state::ManagedStorage& storage, const fs::path& git,
                                                     std::string_view center_id, const Revision& previous,
                                                     const Revision& revision) {
  if (!revision) return {};
  // The same move with its ends exchanged: the ref must stand at the new revision and goes back to
  // the previous one. If there was no previous one, the ref is deleted.
  return move_version_ref(storage, git, center_id, revision, previous);
}

std::expected<PreparedVersion, state::StateError> GitVersionLedger::prepare_version(
    const fs::path& git_executable, const state::library::CenterSnapshot& center, std::string_view artifact_hash,
    std::string_view reason, bool create_version, const Revision& parent_revision) {
  // The qualifier is needed: inside the class the bare name would find this member function first
  // and not the free one.
  return version_ledger::prepare_version(storage_, git_executable, center, artifact_hash, reason, create_version,
                                         parent_revision);
}

std::expected<void, state::StateError> GitVersionLedger::finalize_version_ref(const fs::path& git_executable,
                                                                       std::string_view center_id,
                                                                       const Revision& expected_previous,
                                                                       const Revision& new_revision) {
  return version_ledger::finalize_version_ref(storage_, git_executable, center_id, expected_previous, new_revision);
}

std::expected<void, state::StateError> GitVersionLedger::rollback_version_ref(const fs::path& git_executable,
                                                                       std::string_view center_id,
                                                                       const Revision& expected_previous,
                                                                       const Revision& new_revision) {
  return version_ledger::rollback_version_ref(storage_, git_executable, center_id, expected_previous, new_revision);
}

std::expected<std::vector<PreparedVersion>, state::StateError> GitVersionLedger::prepare_versions(
    const fs::path& git_executable, std::span<const VersionRequest> requests) {
  return version_ledger::prepare_versions(storage_, git_executable, requests);
}

std::expected<void, state::StateError> GitVersionLedger::finalize_version_refs(const fs::path& git_executable,
                                                                        std::span<const VersionRefMove> moves) {
  return version_ledger::finalize_version_refs(storage_, git_executable, moves);
}

std::expected<std::vector<catalog::port::ContentVersion>, LifecycleError> content_versions(const state::ManagedStorage& storage,
                                                                                       std::string_view center_id) {
  ORVANE_TRY(held, storage.state_store().connection());
  // The newest version comes first. The id settles equal times, so the order is the same on each
  // call; ids from base::uuid_v7 begin with their creation time, which keeps the later version
  // ahead when the clocks differ by milliseconds.
  ORVANE_TRY(statement, held->connection().prepare(
      "SELECT id, center_id, artifact_hash, git_revision, reason, created_at FROM content_versions"
      " WHERE center_id = ?1 ORDER BY created_at DESC, id DESC"));
  statement->bind(1, center_id);
  std::vector<catalog::port::ContentVersion> versions;
  while (true) {
    ORVANE_TRY(row, statement->step());
    // The end of the rows is the only successful way out, so a skill without versions gives an
    // empty list and not an error.
    if (!*row) return versions;
    // The values are placed by position, so the SELECT's columns and the fields of ContentVersion
    // must keep the same order.
    versions.push_back({statement->column_text(0), statement->column_text(1), statement->column_text(2),
                        statement->column_text(3), statement->column_text(4), statement->column_int64(5), false});
  }
}

}  // namespace orvane::persistence::lifecycle::version_ledger
