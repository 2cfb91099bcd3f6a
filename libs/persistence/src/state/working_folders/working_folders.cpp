#include "orvane/persistence/state/working_folders.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "state/content/artifact_folder.hpp"
#include "state/content/file_bytes_copy.hpp"
#include "state/content/sound_artifacts.hpp"
#include "orvane/base/thread_start.hpp"
#include "orvane/base/try.hpp"
#include "orvane/base/uuid.hpp"
#include "orvane/content-contracts/content_bundle.hpp"
#include "orvane/content-contracts/file_stamp.hpp"
#include "orvane/persistence/state/content_health.hpp"
#include "orvane/persistence/state/file_artifact_store.hpp"
#include "orvane/persistence/state/state_error.hpp"
#include "orvane/persistence/state/managed_storage.hpp"
#include "state/database/database_steps.hpp"

namespace orvane::persistence::state::working_folders {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view seed_prefix = ".seed-";
// From this many skills on, pruning lists their folders on up to four threads.
constexpr std::size_t parallel_prune_floor = 64;
constexpr unsigned most_prune_threads = 4;

std::unexpected<StateError> failed(const std::error_code& error, const fs::path& path) {
  return std::unexpected(file_failure(error.value(), path));
}

// One file's bytes into another: a real copy, never a hard link, so the copy is the skill's own.
// `ways` is the tree's: a way the file system refused is not tried again for each file.
base::Result<void, StateError> copy_bytes(const base::FileSystem& files, int from, int to, std::uint64_t size,
                                          const fs::path& path, artifacts::CopyWays& ways) {
  std::vector<std::uint8_t> buffer;
  auto copied = artifacts::copy_file_bytes(files, from, to, size, ways, buffer);
  if (!copied) return failed(copied.error(), path);
  if (*copied == artifacts::CopyEnd::source_ended) return std::unexpected(file_failure(EIO, path));
  return {};
}

// The store's modes, with the owner allowed to write.
mode_t writable(mode_t mode) { return (mode & 0777) | S_IWUSR | S_IRUSR; }

std::string child_of(const std::string& relative, const std::string& name) {
  return relative.empty() ? name : relative + "/" + name;
}

// `sources` gets each source file's stamp once its bytes were copied, and the folders.
base::Result<void, StateError> copy_file(const base::FileSystem& files, const fs::path& from, const fs::path& to,
                                         const std::string& relative, FolderStamps& sources,
                                         artifacts::CopyWays& ways) {
  auto source = files.open_at(AT_FDCWD, from, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (!source) return failed(source.error(), from);
  auto info = files.fstat(source->get());
  if (!info) return failed(info.error(), from);
  auto target = files.open_at(AT_FDCWD, to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (!target) return failed(target.error(), to);
  ORVANE_TRY_VOID(copy_bytes(files, source->get(), target->get(), static_cast<std::uint64_t>(info->st_size), to, ways));
  if (auto moded = files.fchmod(target->get(), writable(info->st_mode)); !moded) return failed(moded.error(), to);
  auto after = files.fstat(source->get());
  if (!after) return failed(after.error(), from);
  sources.files.emplace(relative, content_contracts::file_stamp(*after));
  return {};
}

// A real copy of the tree; a link or special file in the store is refused (it holds none).
base::Result<void, StateError> copy_tree(const base::FileSystem& files, const fs::path& from, const fs::path& to,
                                         const std::string& relative, FolderStamps& sources,
                                         artifacts::CopyWays& ways) {
  auto info = files.fstatat(AT_FDCWD, from, AT_SYMLINK_NOFOLLOW);
  if (!info) return failed(info.error(), from);
  if (S_ISREG(info->st_mode)) return copy_file(files, from, to, relative, sources, ways);
  if (!S_ISDIR(info->st_mode)) return std::unexpected(file_failure(ELOOP, from));
  if (!relative.empty()) sources.directories.insert(relative);
  if (auto made = files.mkdirat(AT_FDCWD, to, 0700); !made) return failed(made.error(), to);
  std::vector<std::string> names;
  {
    auto directory = files.open_at(AT_FDCWD, from, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (!directory) return failed(directory.error(), from);
    auto listed = files.list(directory->get());
    if (!listed) return failed(listed.error(), from);
    names = std::move(*listed);
  }
  std::ranges::sort(names);
  for (const auto& name : names)
    ORVANE_TRY_VOID(copy_tree(files, from / name, to / name, child_of(relative, name), sources, ways));
  auto folder = files.open_at(AT_FDCWD, to, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (!folder) return failed(folder.error(), to);
  if (auto moded = files.fchmod(folder->get(), writable(info->st_mode) | S_IXUSR); !moded) return failed(moded.error(), to);
  return {};
}

std::expected<bool, StateError> holds_artifact(const base::FileSystem& files, const fs::path& folder,
                                               const content_contracts::FileContentBundle& bundle,
                                               std::string_view artifact_hash);

// Whether a folder's files are the content its hash names; a failed reading is its failure.
std::expected<bool, StateError> holds_its_hash(const base::FileSystem& files, const fs::path& folder,
                                               std::string_view artifact_hash) {
  ORVANE_TRY(bundle, content_health::observe_bundle(folder, "", "", files));
  if (!*bundle) return false;
  return holds_artifact(files, folder, **bundle, artifact_hash);
}

// The skill's name where the database has it, else its id.
std::string skill_named(const ManagedStorage& storage, std::string_view skill_id) {
  auto held = storage.state_store().connection();
  if (!held) return std::string(skill_id);
  auto statement = held->connection().prepare("SELECT name FROM centers WHERE id = ?1");
  if (!statement) return std::string(skill_id);
  statement->bind(1, skill_id);
  auto row = statement->step();
  if (!row || !*row) return std::string(skill_id);
  return statement->column_text(0) + " (" + std::string(skill_id) + ")";
}

StateError changed_artifact(const ManagedStorage& storage, std::string_view skill_id, std::string_view artifact_hash,
                            const fs::path& artifact) {
  return StateError(std::string(changed_artifact_code),
                    std::string(changed_artifact_code) + ": the content " + std::string(artifact_hash) +
                        " of skill " + skill_named(storage, skill_id) + " no longer holds the bytes of its hash: " +
                        artifact.string() + "; `orvane skills recover` rebuilds it where a version holds them");
}

// A fresh copy of the artifact beside the working folder, under a name no reader takes for one.
std::expected<fs::path, StateError> fresh_copy(const ManagedStorage& storage, std::string_view skill_id,
                                                std::string_view artifact_hash, Copied copied) {
  const auto& files = storage.file_system();
  const fs::path target = storage.working_path(skill_id, artifact_hash);
  const fs::path artifact = storage.artifact_path(artifact_hash);
  const fs::path copy = target.parent_path() / (std::string(seed_prefix) + target.filename().string());
  // The data directory may be a link the user made; below it no link is followed.
  if (auto made = files.create_directories_below(storage.root(), target.parent_path(), 0700); !made)
    return failed(made.error(), target.parent_path());
  if (auto removed = files.remove_tree(copy); !removed) return failed(removed.error(), copy);
  FolderStamps sources;
  artifacts::CopyWays ways;
  if (auto copied = copy_tree(files, artifact, copy, "", sources, ways); !copied) {
    (void)files.remove_tree(copy);
    return std::unexpected(copied.error());
  }
  // The copy is what agents are served and what reads as the user's own afterwards: it must hold
  // the bytes of its hash, whatever happened to the artifact in the store. Files unchanged since
  // they were found sound were not touched in between, so hashing the copy would tell nothing new.
  if (copied == Copied::as_it_is) return copy;
  if (artifact_hash.starts_with(content_contracts::content_hash_prefix) &&
      storage.sound_artifacts().matches(artifact_folder_name(artifact_hash), sources))
    return copy;
  if (auto sound = holds_its_hash(files, copy, artifact_hash); !sound || !*sound) {
    (void)files.remove_tree(copy);
    if (!sound) return std::unexpected(sound.error());
    return std::unexpected(changed_artifact(storage, skill_id, artifact_hash, artifact));
  }
  return copy;
}

// The working folders that managed entries point at: their paths, and the identities of those
// recorded under another spelling of the data directory (a link to it, or the folder a link of
// the user's leads to), which a folder of this spelling is matched by.
struct Referenced {
  std::set<std::string> paths;
  std::set<std::pair<dev_t, ino_t>> elsewhere;

  bool holds(const base::FileSystem& files, const fs::path& folder) const {
    if (paths.contains(folder.lexically_normal().string())) return true;
    if (elsewhere.empty()) return false;
    auto info = files.fstatat(AT_FDCWD, folder, AT_SYMLINK_NOFOLLOW);
    return info && elsewhere.contains({info->st_dev, info->st_ino});
  }
};

std::expected<Referenced, StateError> referenced_targets(const ManagedStorage& storage, std::string_view skill_id) {
  ORVANE_TRY(held, storage.state_store().connection());
  ORVANE_TRY(
      statement,
      CodedSql::prepare(held->connection(),
                        skill_id.empty() ? "SELECT expected_target_path FROM managed_entries"
                                         : "SELECT expected_target_path FROM managed_entries WHERE center_id = ?1"));
  if (!skill_id.empty()) statement->bind(1, skill_id);
  const std::string here = storage.content_root().lexically_normal().string() + "/";
  Referenced targets;
  while (true) {
    ORVANE_TRY(row, CodedSql::step(*statement));
    if (!*row) return targets;
    std::string target = fs::path(statement->column_text(0)).lexically_normal().string();
    if (!target.starts_with(here)) {
      auto info = storage.file_system().fstatat(AT_FDCWD, target, AT_SYMLINK_NOFOLLOW);
      if (info && S_ISDIR(info->st_mode)) targets.elsewhere.insert({info->st_dev, info->st_ino});
    }
    targets.paths.insert(std::move(target));
  }
}

std::expected<std::vector<std::string>, StateError> names_in(const base::FileSystem& files, const fs::path& folder) {
  auto directory = files.open_at(AT_FDCWD, folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (!directory) {
    if (directory.error().value() == ENOENT) return std::vector<std::string>();
    return failed(directory.error(), folder);
  }
  auto listed = files.list(directory->get());
  if (!listed) return failed(listed.error(), folder);
  return std::move(*listed);
}

// Whether the folder's files are the content its hash names. A legacy hash is over the bytes
// themselves, which the digests cannot stand in for.
std::expected<bool, StateError> holds_artifact(const base::FileSystem& files, const fs::path& folder,
                                               const content_contracts::FileContentBundle& bundle,
                                               std::string_view artifact_hash) {
  if (artifact_hash.starts_with(content_contracts::content_hash_prefix))
    return bundle.content_hash() == artifact_folder_name(artifact_hash);
  ORVANE_TRY(bytes, content_health::read_bundle(folder, "", "", files));
  return *bytes && (*bytes)->matches_artifact_hash(artifact_folder_name(artifact_hash));
}

// The contents the database knows of a skill: its current artifact and its versions.
struct KnownContent {
  std::optional<std::string> current;
  std::set<std::string> hashes;
};

std::expected<KnownContent, StateError> known_content(const ManagedStorage& storage, std::string_view skill_id) {
  ORVANE_TRY(held, storage.state_store().connection());
  ORVANE_TRY(statement,
             CodedSql::prepare(held->connection(),
                               "SELECT artifact_hash, 1 FROM centers WHERE id = ?1 "
                               "UNION ALL SELECT artifact_hash, 0 FROM content_versions WHERE center_id = ?1"));
  statement->bind(1, skill_id);
  KnownContent known;
  while (true) {
    ORVANE_TRY(row, CodedSql::step(*statement));
    if (!*row) return known;
    std::string hash = artifact_folder_name(statement->column_text(0));
    if (statement->column_int64(1) == 1) known.current = hash;
    known.hashes.insert(std::move(hash));
  }
}

// A folder no link points at goes unless it holds edits the database does not know; one that
// cannot be read is kept too, since what it holds is not known. Anything but a folder is nobody's
// (agents reach a working copy as a folder), as a seed finds too.
std::expected<bool, StateError> holds_unknown_edits(const ManagedStorage& storage, const fs::path& folder,
                                                    std::string_view name, const KnownContent& known) {
  const auto& files = storage.file_system();
  if (auto info = files.fstatat(AT_FDCWD, folder, AT_SYMLINK_NOFOLLOW); info && !S_ISDIR(info->st_mode)) return false;
  auto bundle = content_health::observe_bundle(folder, "", "", files);
  if (!bundle) return true;
  if (!*bundle) return false;
  if (is_artifact_hash(name)) {
    auto same = holds_artifact(files, folder, **bundle, name);
    if (!same) return true;
    if (*same) return false;
  }
  return !known.hashes.contains((*bundle)->content_hash());
}

base::Result<void, StateError> prune_folder(const ManagedStorage& storage, std::string_view skill_id,
                                            const Referenced& kept, Unsaved unsaved,
                                            std::vector<fs::path>* left_behind) {
  const auto& files = storage.file_system();
  const fs::path skill_folder = storage.working_folders(skill_id);
  ORVANE_TRY(names, names_in(files, skill_folder));
  std::size_t left = names->size();
  std::optional<KnownContent> known;
  for (const auto& name : *names) {
    const fs::path folder = skill_folder / name;
    if (kept.holds(files, folder)) continue;
    if (unsaved == Unsaved::keep && !name.starts_with(seed_prefix)) {
      if (!known) {
        ORVANE_TRY(read, known_content(storage, skill_id));
        known = std::move(*read);
      }
      ORVANE_TRY(edited, holds_unknown_edits(storage, folder, name, *known));
      if (*edited) {
        if (left_behind != nullptr && known->current != name) left_behind->push_back(folder);
        continue;
      }
    }
    if (auto removed = files.remove_tree(folder); !removed) return failed(removed.error(), folder);
    --left;
  }
  if (left == 0) {
    auto removed = files.unlinkat(AT_FDCWD, skill_folder, AT_REMOVEDIR);
    if (!removed && removed.error().value() != ENOENT) return failed(removed.error(), skill_folder);
  }
  return {};
}

}  // namespace

StateError file_failure(int error_number, const fs::path& path) {
  return base::Error("io_error", system_error_text(error_number) + ": " + path.string());
}

base::Result<void, StateError> seed(const ManagedStorage& storage, std::string_view skill_id,
                                    std::string_view artifact_hash, Copied copied) {
  const auto& files = storage.file_system();
  const fs::path target = storage.working_path(skill_id, artifact_hash);
  auto present = files.fstatat(AT_FDCWD, target, AT_SYMLINK_NOFOLLOW);
  if (present && S_ISDIR(present->st_mode)) return {};
  if (!present && present.error().value() != ENOENT) return failed(present.error(), target);
  if (present) {
    // Not a folder: nothing of the user's, since agents reach the working folder through it.
    if (auto removed = files.remove_tree(target); !removed) return failed(removed.error(), target);
  }
  ORVANE_TRY(copy, fresh_copy(storage, skill_id, artifact_hash, copied));
  if (auto moved = files.renameat2(AT_FDCWD, *copy, AT_FDCWD, target, RENAME_NOREPLACE); !moved) {
    (void)files.remove_tree(*copy);
    return failed(moved.error(), target);
  }
  return {};
}

base::Result<void, StateError> reseed(const ManagedStorage& storage, std::string_view skill_id,
                                      std::string_view artifact_hash) {
  const auto& files = storage.file_system();
  const fs::path target = storage.working_path(skill_id, artifact_hash);
  auto present = files.fstatat(AT_FDCWD, target, AT_SYMLINK_NOFOLLOW);
  if (!present && present.error().value() == ENOENT) return seed(storage, skill_id, artifact_hash);
  if (!present) return failed(present.error(), target);
  ORVANE_TRY(copy, fresh_copy(storage, skill_id, artifact_hash, Copied::verified));
  // One exchange: the links never see a half-made folder, and the edited copy goes whole.
  if (auto swapped = files.renameat2(AT_FDCWD, *copy, AT_FDCWD, target, RENAME_EXCHANGE); !swapped) {
    (void)files.remove_tree(*copy);
    return failed(swapped.error(), target);
  }
  // Edits no version holds are moved aside beside it, where pruning keeps them and recovery
  // names them, rather than deleted.
  ORVANE_TRY(known, known_content(storage, skill_id));
  ORVANE_TRY(edited, holds_unknown_edits(storage, *copy, target.filename().string(), *known));
  if (*edited) {
    const fs::path aside = target.parent_path() / (target.filename().string() + ".edited-" + base::uuid_v7());
    if (auto moved = files.renameat2(AT_FDCWD, *copy, AT_FDCWD, aside, RENAME_NOREPLACE); !moved)
      return failed(moved.error(), aside);
    return {};
  }
  if (auto removed = files.remove_tree(*copy); !removed) return failed(removed.error(), *copy);
  return {};
}

std::expected<std::optional<WorkingCopy>, StateError> working_copy(const ManagedStorage& storage,
                                                                   std::string_view skill_id,
                                                                   std::string_view artifact_hash) {
  const fs::path folder = storage.working_path(skill_id, artifact_hash);
  ORVANE_TRY(bundle, content_health::observe_bundle(folder, "", "", storage.file_system()));
  if (!*bundle) return std::optional<WorkingCopy>();
  ORVANE_TRY(same, holds_artifact(storage.file_system(), folder, **bundle, artifact_hash));
  std::string hash = (*bundle)->content_hash();
  return std::optional<WorkingCopy>(WorkingCopy{std::move(**bundle), std::move(hash), !*same});
}

namespace {

// A database older than its journal does not know the folders made since: none goes on its word.
bool older_database(const ManagedStorage& storage) {
  auto missing = storage.state_store().missing_journal_change();
  return !missing || missing->has_value();
}

}  // namespace

base::Result<void, StateError> prune(const ManagedStorage& storage, std::string_view skill_id, Unsaved unsaved) {
  if (skill_id.empty()) return {};
  if (unsaved == Unsaved::keep && older_database(storage)) return {};
  ORVANE_TRY(kept, referenced_targets(storage, skill_id));
  return prune_folder(storage, skill_id, *kept, unsaved, nullptr);
}

namespace {

// Each skill's folders are its own: runs of consecutive skills are pruned on a few threads, the
// first failing skill in the given order is the answer, and what is left behind keeps that order.
base::Result<void, StateError> prune_folders(const ManagedStorage& storage, std::span<const std::string_view> skill_ids,
                                             const Referenced& kept, std::vector<fs::path>* left_behind) {
  const unsigned threads = base::sharing_threads(skill_ids.size(), parallel_prune_floor, most_prune_threads);
  const std::size_t per_run = (skill_ids.size() + threads - 1) / threads;
  std::vector<std::optional<std::pair<std::size_t, StateError>>> failures(threads);
  std::vector<std::vector<fs::path>> left(threads);
  base::run_slots(threads, [&](unsigned slot) {
    const std::size_t end = std::min(skill_ids.size(), (slot + 1) * per_run);
    for (std::size_t index = slot * per_run; index < end; ++index) {
      if (skill_ids[index].empty()) continue;
      if (auto pruned = prune_folder(storage, skill_ids[index], kept, Unsaved::keep,
                                     left_behind == nullptr ? nullptr : &left[slot]);
          !pruned) {
        failures[slot].emplace(index, std::move(pruned).error());
        return;
      }
    }
  });
  for (auto& failure : failures)
    if (failure) return std::unexpected(std::move(failure->second));
  if (left_behind != nullptr)
    for (auto& folders : left) left_behind->insert(left_behind->end(), folders.begin(), folders.end());
  return {};
}

}  // namespace

base::Result<void, StateError> prune(const ManagedStorage& storage, const std::vector<std::string_view>& skill_ids) {
  if (skill_ids.size() == 1) return prune(storage, skill_ids.front());
  if (skill_ids.empty() || older_database(storage)) return {};
  ORVANE_TRY(kept, referenced_targets(storage, ""));
  return prune_folders(storage, skill_ids, *kept, nullptr);
}

std::expected<std::vector<fs::path>, StateError> prune_all(const ManagedStorage& storage) {
  const fs::path root = storage.content_root() / "working";
  ORVANE_TRY(names, names_in(storage.file_system(), root));
  std::vector<fs::path> left_behind;
  if (names->empty() || older_database(storage)) return left_behind;
  ORVANE_TRY(kept, referenced_targets(storage, ""));
  std::vector<std::string_view> skill_ids;
  skill_ids.reserve(names->size());
  for (const auto& name : *names)
    if (!name.starts_with('.')) skill_ids.push_back(name);
  ORVANE_TRY_VOID(prune_folders(storage, skill_ids, *kept, &left_behind));
  return left_behind;
}

}  // namespace orvane::persistence::state::working_folders
