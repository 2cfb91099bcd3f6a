/*
 * Keeps the private bare git repository of version history in step with the versions the database
 * records. A missing repository is built under a side name and renamed into place, but only while
 * the database records no version, since a fresh one would hide the loss of the old. The damage
 * check compares the newest recorded version of each skill with the refs on disk, and the mending
 * step turns that comparison into `create` commands for git, then measures again. Leftover locks
 * and scratch branches are deleted before git runs, so making, mending and clearing belong under
 * the mutation lock.
 */
#include "lifecycle/version_repository.hpp"

#include "orvane/persistence/lifecycle/version_history.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <unordered_set>

#include "lifecycle/git_version_ledger.hpp"
#include "lifecycle/packed_refs.hpp"
#include "lifecycle/version_tree.hpp"
#include "orvane/base/error_cause.hpp"
#include "orvane/base/path_parts.hpp"
#include "orvane/base/try.hpp"
#include "orvane/host-services/git_environment.hpp"

namespace orvane::persistence::lifecycle::version_ledger {
namespace {

namespace fs = std::filesystem;

// The side name a new repository is made under, beside the repository.
fs::path making_path(const fs::path& repository) { return repository.parent_path() / "versions.git.making"; }

// `scratch_branch` in the batch import spells its branches below this same prefix; the two must
// change together, or branches left by a cut-off stream are no longer found.
constexpr std::string_view scratch_refs = "refs/orvane-version-batch";

// The text names the path and the system's message, while the error code itself goes along as the
// cause.
LifecycleError io_failure(const fs::path& path, const std::error_code& error) {
  return base::caused_by(LifecycleError(path.string() + ": " + error.message()), error);
}

// A file-system call at `path`, its failure as `io_failure` words it.
template <class T>
std::expected<T, LifecycleError> at(const fs::path& path, base::Result<T, std::error_code> result) {
  return failing_as(std::move(result), [&](const std::error_code& error) { return io_failure(path, error); });
}

// A file that is already gone counts as removed, so clearing can be repeated after an
// interruption; another error is reported with its path.
std::expected<void, LifecycleError> remove_if_present(const base::FileSystem& files, const fs::path& path) {
  if (auto removed = files.unlinkat(AT_FDCWD, path, 0); !removed && removed.error().value() != ENOENT)
    return std::unexpected(io_failure(path, removed.error()));
  return {};
}

// The repository appears under its real name only once it is complete: init, check, mode and
// rename happen in that order, so a crash before the rename leaves just the side folder, which the
// next call removes.
std::expected<void, LifecycleError> make_repository(const state::ManagedStorage& storage, const fs::path& git) {
  const fs::path& repository = storage.version_repository();
  const base::FileSystem& files = storage.file_system();
  const fs::path making = making_path(repository);
  // Only this function makes the side folder, under the mutation lock: what is there is a
  // making that was cut off.
  ORVANE_TRY_VOID(at(making, files.remove_tree(making)));
  auto init = host_services::git_command(git);
  init.args({"init", "--bare", "--quiet", making.string()});
  ORVANE_TRY_VOID(run_git(storage, init));
  // The made folder must pass the same test that later calls apply to the real one, or a
  // repository would be renamed into place only to be judged half made next time.
  if (repository_condition(files, making) != RepositoryCondition::Whole)
    return std::unexpected("version_git_failed: git init left " + making.string() + " incomplete");
  // Access is narrowed to the owner while the folder still has its side name, so the repository
  // never stands under its final name with a wider mode.
  ORVANE_TRY_VOID(at(making, files.fchmodat(AT_FDCWD, making, 0700, 0)));
  // The rename refuses an existing target instead of replacing it, so a half-made repository has
  // to be removed before this function is called.
  ORVANE_TRY_VOID(at(repository, files.renameat2(AT_FDCWD, making, AT_FDCWD, repository, RENAME_NOREPLACE)));
  // The rename is an entry in the parent directory; syncing that directory makes it last through a
  // power loss.
  ORVANE_TRY_VOID(at(repository.parent_path(), files.sync_directory(repository.parent_path())));
  return {};
}

// The ref names of a packed-refs file's "<object id> <name>" lines (its header and peeled lines
// name none), each once, so a library's thousand refs are not each searched for through the file.
std::unordered_set<std::string_view> packed_ref_names(std::string_view text) {
  // The names are views into `text`, so the caller's buffer must outlive the set and stay
  // unchanged.
  std::unordered_set<std::string_view> names;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    // Only lines ended by a line break are read; a cut-off last line yields no name.
    if (end == std::string_view::npos) break;
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    if (line.starts_with('#') || line.starts_with('^')) continue;
    if (const std::size_t space = line.find(' '); space != std::string_view::npos) names.insert(line.substr(space + 1));
  }
  return names;
}

}  // namespace

// Gives one pair of skill id and commit per skill, ordered by id. The newest `created_at` wins and
// the greater id decides a tie: versions 5 and 7 made at the same time give 7. The join leaves out
// versions whose skill has no row in `centers`.
std::expected<std::vector<std::pair<std::string, std::string>>, LifecycleError> recorded_heads(
    const state::ManagedStorage& storage) {
  auto held = storage.state_store().persistence_connection();
  if (!held) return std::unexpected(StoreError::of(held.error()));
  ORVANE_TRY(statement, held->connection().prepare(
      "SELECT v.center_id, v.git_revision FROM content_versions v JOIN centers c ON c.id = v.center_id"
      " WHERE v.id = (SELECT w.id FROM content_versions w WHERE w.center_id = v.center_id"
      " ORDER BY w.created_at DESC, w.id DESC LIMIT 1) ORDER BY v.center_id"));
  std::vector<std::pair<std::string, std::string>> heads;
  while (true) {
    ORVANE_TRY(row, statement->step());
    if (!*row) return heads;
    heads.emplace_back(statement->column_text(0), statement->column_text(1));
  }
}

// Links are not followed, so a link in place of the repository or of one of its four entries
// counts as half made. Only ENOENT on the top folder means absent; other stat failures also give
// half made.
RepositoryCondition repository_condition(const base::FileSystem& files, const fs::path& repository) {
  auto top = files.fstatat(AT_FDCWD, repository, AT_SYMLINK_NOFOLLOW);
  if (!top) return top.error().value() == ENOENT ? RepositoryCondition::Absent : RepositoryCondition::HalfMade;
  if (!S_ISDIR(top->st_mode)) return RepositoryCondition::HalfMade;
  for (const auto& [name, folder] : {std::pair{"HEAD", false}, std::pair{"config", false}, std::pair{"objects", true},
                                     std::pair{"refs", true}}) {
    auto entry = files.fstatat(AT_FDCWD, repository / name, AT_SYMLINK_NOFOLLOW);
    if (!entry || (folder ? !S_ISDIR(entry->st_mode) : !S_ISREG(entry->st_mode))) return RepositoryCondition::HalfMade;
  }
  return RepositoryCondition::Whole;
}

// Counts versions without the join `recorded_heads` uses, so even a version whose skill row is
// gone keeps `ensure_repository` from starting an empty history.
std::expected<bool, LifecycleError> versions_recorded(const state::ManagedStorage& storage) {
  auto held = storage.state_store().persistence_connection();
  if (!held) return std::unexpected(StoreError::of(held.error()));
  ORVANE_TRY(statement, held->connection().prepare("SELECT EXISTS(SELECT 1 FROM content_versions)"));
  ORVANE_TRY(row, statement->step());
  return *row && statement->column_int64(0) != 0;
}

// A whole repository returns at once, without touching the database. Otherwise the recorded
// versions are checked before anything is removed or made.
std::expected<void, LifecycleError> ensure_repository(const state::ManagedStorage& storage, const fs::path& git) {
  const fs::path& repository = storage.version_repository();
  const base::FileSystem& files = storage.file_system();
  const RepositoryCondition condition = repository_condition(files, repository);
  if (condition == RepositoryCondition::Whole) return {};
  if (!repository.has_parent_path()) return std::unexpected(std::string("version repository has no parent"));
  ORVANE_TRY(recorded, versions_recorded(storage));
  if (*recorded)
    return std::unexpected(std::string(history_missing) + ": the version history " + repository.string() +
                           (condition == RepositoryCondition::Absent ? " is missing" : " is incomplete") +
                           " though the library records versions; put it back from a copy of the data directory");
  // No version is recorded: a repository cut off while it was made, or one a change made and
  // undid, holds nothing of the history.
  if (condition == RepositoryCondition::HalfMade) ORVANE_TRY_VOID(at(repository, files.remove_tree(repository)));
  // The data directory may be, or lie below, a link the user made.
  if (auto made = files.create_directories_through_links(repository.parent_path()); !made)
    return std::unexpected(base::caused_by(LifecycleError(std::string(made.error().message())), made.error()));
  return make_repository(storage, git);
}

std::expected<void, LifecycleError> remove_cut_off_making(const state::ManagedStorage& storage) {
  const fs::path making = making_path(storage.version_repository());
  return at(making, storage.file_system().remove_tree(making));
}

// With no ids only the scratch branches are cleared. The id "abc" stands for the file
// refs/skills/abc.lock. A lock is deleted without asking who holds it, so no other git may be
// writing to the repository meanwhile.
std::expected<void, LifecycleError> clear_own_locks(const state::ManagedStorage& storage,
                                                    std::span<const std::string> center_ids) {
  const fs::path& repository = storage.version_repository();
  const base::FileSystem& files = storage.file_system();
  for (const std::string& id : center_ids) {
    // The id becomes part of a path that is deleted, so one that is not a plain identifier is
    // passed over.
    if (!base::is_identifier_name(id)) continue;
    ORVANE_TRY_VOID(remove_if_present(files, repository / "refs" / "skills" / (id + ".lock")));
  }
  // The batch import's branches live only while its stream runs.
  const fs::path scratch = repository / fs::path(std::string(scratch_refs));
  auto folder = files.open_at(AT_FDCWD, scratch, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  // Usually no import was cut off and the folder does not exist, which is success.
  if (!folder) return {};
  ORVANE_TRY(names, at(scratch, files.list(folder->get())));
  for (const std::string& name : *names) ORVANE_TRY_VOID(remove_if_present(files, scratch / name));
  return {};
}

// An empty optional means that no damage was found. A ref counts as present by its name alone;
// whether it holds the recorded commit is not compared.
std::expected<std::optional<HistoryDamage>, LifecycleError> history_damage(const state::ManagedStorage& storage) {
  ORVANE_TRY(heads, recorded_heads(storage));
  if (heads->empty()) return std::optional<HistoryDamage>();
  const fs::path& repository = storage.version_repository();
  const base::FileSystem& files = storage.file_system();
  HistoryDamage damage;
  if (repository_condition(files, repository) != RepositoryCondition::Whole) {
    damage.state = "repository_missing";
    for (auto& [id, revision] : *heads) damage.center_ids.push_back(id);
    damage.detail = "the version history " + repository.string() +
                    " is missing or incomplete though the library records versions of " +
                    std::to_string(heads->size()) + " skills; put it back from a copy of the data directory";
    return damage;
  }
  std::string packed;
  // Without a packed-refs file `packed` stays empty and each ref is looked for as a loose file.
  if (auto file = files.open_at(AT_FDCWD, repository / "packed-refs", O_RDONLY | O_CLOEXEC | O_NOFOLLOW)) {
    ORVANE_TRY(read, at(repository / "packed-refs", files.read_bounded(file->get(), most_packed_refs_bytes)));
    packed = std::move(*read);
  }
  const auto packed_names = packed_ref_names(packed);
  for (auto& [id, revision] : *heads) {
    const std::string ref = version_ref(id);
    // Git may keep a ref packed, loose or both, so one place is enough; asking the set first saves
    // a file lookup per packed ref.
    if (packed_names.contains(ref)) continue;
    ORVANE_TRY(loose, at(repository / ref, files.exists(repository / ref)));
    if (*loose) continue;
    damage.center_ids.push_back(id);
  }
  if (damage.center_ids.empty()) return std::optional<HistoryDamage>();
  damage.state = "refs_missing";
  damage.detail = "the version refs of " + std::to_string(damage.center_ids.size()) + " skills are missing from " +
                  (repository / "refs" / "skills").string() + " (" + damage.center_ids.front() +
                  (damage.center_ids.size() > 1 ? ", ..." : "") + "); `orvane skills recover` makes them again";
  return damage;
}

}  // namespace orvane::persistence::lifecycle::version_ledger

namespace orvane::persistence::lifecycle {

// Damage that remains is returned as a list entry, while an error means the check itself could not
// be carried out. An empty list means no damage was found.
std::expected<std::vector<state::RecoveryFailure>, LifecycleError> mend_version_history(
    const state::ManagedStorage& storage, const std::filesystem::path& git_executable) {
  namespace ledger = version_ledger;
  // The guard lives until the function returns, so the locks cleared and the refs created below
  // cannot belong to another change under way.
  ORVANE_TRY(guard, storage.mutation_coordinator().acquire());
  ORVANE_TRY_VOID(ledger::remove_cut_off_making(storage));
  ORVANE_TRY(damage, ledger::history_damage(storage));
  // Only missing refs can be made again from the database, which knows each commit's id; the
  // commits of a missing repository are not in it.
  if (*damage && (*damage)->state == "refs_missing") {
    ORVANE_TRY(heads, ledger::recorded_heads(storage));
    std::string creates;
    for (const auto& [id, revision] : *heads)
      if (std::ranges::find((*damage)->center_ids, id) != (*damage)->center_ids.end())
        creates += "create " + ledger::version_ref(id) + " " + revision + "\n";
    // One leftover lock would make git refuse its ref, and with it the whole transaction.
    ORVANE_TRY_VOID(ledger::clear_own_locks(storage, (*damage)->center_ids));
    auto command = ledger::repository_command(storage, git_executable, {"update-ref", "--stdin"});
    command.stdin_bytes(std::string_view(creates));
    // A commit that is gone too leaves the refs as they were; the report names them.
    (void)ledger::run_git(storage, command);
    // The refs found on disk decide the report, not git's exit status.
    ORVANE_TRY(again, ledger::history_damage(storage));
    damage = std::move(*again);
  }
  std::vector<state::RecoveryFailure> failures;
  if (*damage)
    failures.push_back({"", "version_history", (*damage)->state,
                        std::string(ledger::history_missing) + ": " + (*damage)->detail});
  return failures;
}

}  // namespace orvane::persistence::lifecycle
