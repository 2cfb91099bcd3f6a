/*
 * Carries out, checks, completes and undoes the planned link changes of an import. `apply` makes
 * the folders, stages the links, reports the record and then publishes; `validate_applied`
 * compares the disk with that record, and afterwards either `finish` removes the leftovers or
 * `rollback` restores the former state. The phases share nothing but the `Entries` record, in
 * which `apply` stores the identities that the later phases compare. The `directories` functions
 * at the end plan, create and remove single folders for these phases.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "orvane/base/try.hpp"
#include "snapshot/snapshot_error.hpp"
#include "orvane/persistence/state/state_error.hpp"
#include "agents/agent_root.hpp"
#include "orvane/persistence/state/directory_links.hpp"
#include "snapshot/entries.hpp"
#include "snapshot/import_support.hpp"
#include "snapshot/parallel_steps.hpp"

namespace orvane::persistence::snapshot::snapshot_import::entries {
namespace {

namespace fs = std::filesystem;
namespace em = agents;
using namespace support;

using Roots = std::set<std::pair<fs::path, fs::path>>;

// Each distinct (home, root) pair of the targets once: the targets of one agent share one.
Roots roots_of(const Entries& entries) {
  Roots roots;
  for (const auto& target : entries.targets) roots.emplace(target.entry.home_path, target.entry.root_path);
  return roots;
}

// One root that fails its check fails the whole set. Without targets there are no roots, and the
// answer is true.
bool roots_safe(const Roots& roots, const base::FileSystem& files) {
  for (const auto& [home, root] : roots)
    if (!agents::agent_root::validate_agent_root(home, root, files)) return false;
  return true;
}

// The one root a link is made in, checked again before that link: a root swapped meanwhile is
// caught at its next link, and the commit checks every root once more.
bool root_safe(const EntryTarget& target, const base::FileSystem& files) {
  return agents::agent_root::validate_agent_root(target.entry.home_path, target.entry.root_path, files).has_value();
}

// The links are made side by side when every change makes a new one under a name of its own (an
// import into a library without them, a device's first sync): no step then waits for another to
// free or move a name. Replacements and removals go one by one, in the journal's order, as do the
// steps an observer watches.
unsigned link_threads(const Entries& entries, bool observed = false) {
  // A single `Replace` or `Remove` among hundreds of `Create` changes is enough to bring the whole
  // list down to one thread.
  const bool only_new = std::ranges::all_of(entries.targets, [](const EntryTarget& target) {
    return std::holds_alternative<EntryChange::Create>(target.change.value) ||
           std::holds_alternative<EntryChange::Keep>(target.change.value);
  });
  return only_new ? parallel::threads_for(entries.targets.size(), observed) : 1u;
}

void notify(const StepObserver& observer, std::string_view step) {
  if (observer) observer(step);
}

// An identity that cannot be read counts as a mismatch, so doubt makes the check fail.
bool has_identity(const fs::path& path, const state::EntryIdentity& identity, const base::FileSystem& files) {
  auto current = state::links::identity(path, files);
  return current && *current == identity;
}

// True only when the test itself worked and found nothing. A failed test gives false, so "not
// absent" does not prove that something is there.
bool absent(const fs::path& path, const base::FileSystem& files) {
  auto present = state::links::exists(path, files);
  return present && !*present;
}

bool points_to(const fs::path& entry, const fs::path& target, const base::FileSystem& files) {
  auto redirect = state::redirect_points_to(entry, target, files);
  return redirect && *redirect;
}

// Whether the disk shows this one change as done. Besides the entry itself, it checks that the
// link moved aside still leads to its old artifact, because `rollback` would have to put that link
// back.
bool applied(const EntryTarget& target, const base::FileSystem& files) {
  const fs::path& entry = target.entry.entry_path;
  if (const auto* replace = std::get_if<EntryChange::Replace>(&target.change.value)) {
    const auto& replacement = replace->replacement;
    // The former link lies under `old_staging` when the record has one, otherwise under `staging`,
    // the name the new link was staged at.
    const fs::path& previous = replacement.old_staging ? *replacement.old_staging : replacement.staging;
    if (target.before_target && !leads_to(previous, *target.before_target, files)) return false;
    // A replacement without a staged identity never passes, since nothing could prove that the
    // entry is the import's own link.
    return replacement.staged && has_identity(entry, *replacement.staged, files) &&
           points_to(entry, target.entry.target_path, files);
  }
  if (const auto* remove = std::get_if<EntryChange::Remove>(&target.change.value)) {
    if (remove->backup && target.before_target && !leads_to(remove->backup->backup, *target.before_target, files))
      return false;
    return absent(entry, files);
  }
  if (const auto* keep = std::get_if<EntryChange::Keep>(&target.change.value))
    return has_identity(entry, keep->identity, files) && leads_to(entry, target.entry.target_path, files);
  const auto& creation = std::get<EntryChange::Create>(target.change.value).creation;
  if (creation.staged) {
    if (!has_identity(entry, *creation.staged, files)) return false;
  } else if (state::links::identity(entry, files)) {
    return false;
  }
  return points_to(entry, target.entry.target_path, files);
}

// Unlike `absent`, this passes a failed test on to the caller, who must not mistake it for
// "nothing there".
std::expected<bool, SnapshotError> present(const fs::path& path, const base::FileSystem& files) {
  ORVANE_TRY(found, state::links::exists(path, files));
  return *found;
}

}  // namespace

// Writes into `entries` while it works: new folders get their identity here, and staging runs on
// the record's own objects. Nothing is undone on failure; that is left to `rollback` with the same
// record.
base::Result<void, SnapshotApplyError> apply(Entries& entries, const Progress& progress, const StepObserver& observer,
                                             const base::FileSystem& files) {
  const Roots roots = roots_of(entries);
  // Nothing has been touched yet, so this failure returns without calling `progress`.
  if (!roots_safe(roots, files)) return device_conflict();

  // The folders' identities and the staged links' identities are stored together, once, after
  // the staging pass (every store rewrites the whole journal): not after each folder or entry.
  // A crash before that leaves folders without their identity, which the rollback removes while
  // they are empty, and links under this import's own side names that no record names yet,
  // which the rollback removes as its own all the same.
  bool made = true;
  // `directories::create` makes one folder and not its parents, so the list must stay parents
  // first, and the loop stops at the first failure because later folders may lie inside the
  // missing one.
  for (auto& directory : entries.directories) {
    if (!directories::create(directory, files)) {
      made = false;
      break;
    }
    notify(observer, "directory-made");
    notify(observer, "directory");
  }
  if (!made) {
    // If the second of three folders fails, the first already has its identity, and this call
    // reports it before the error goes out. A failure of `progress` itself takes precedence over
    // the conflict.
    ORVANE_TRY_VOID(progress(entries));
    return device_conflict();
  }
  const unsigned threads = link_threads(entries, bool(observer));
  base::Result<void, SnapshotApplyError> staging = parallel::each_index(
      entries.targets.size(), threads, [&](std::size_t index) -> base::Result<void, SnapshotApplyError> {
        // Each step touches only the target at its own index, so steps running side by side never
        // write to the same element.
        EntryTarget& target = entries.targets[index];
        if (!root_safe(target, files)) return device_conflict();
        // Starts as success, so `Keep` and `Remove`, which have nothing to stage, pass through
        // unchanged.
        base::Result<void, state::EntryFailure> staged;
        if (auto* create = std::get_if<EntryChange::Create>(&target.change.value))
          staged = create->creation.stage(files);
        if (auto* replace = std::get_if<EntryChange::Replace>(&target.change.value))
          staged = replace->replacement.stage(files);
        if (!staged) return device_conflict();
        notify(observer, "staged");
        return {};
      });
  // Must come before the staging result is looked at: after a failure halfway, the links staged so
  // far still have to be reported. It must also precede publishing, so that the record is known
  // before any entry in use changes.
  ORVANE_TRY_VOID(progress(entries));
  if (!staging) return staging;
  return parallel::each_index(
      entries.targets.size(), threads, [&](std::size_t index) -> base::Result<void, SnapshotApplyError> {
        const EntryTarget& target = entries.targets[index];
        // Time has passed since staging, `progress` included, so the root is checked again right
        // before the entry changes.
        if (!root_safe(target, files)) return device_conflict();
        base::Result<void, state::EntryFailure> published;
        if (const auto* create = std::get_if<EntryChange::Create>(&target.change.value))
          published = create->creation.publish(files);
        if (const auto* replace = std::get_if<EntryChange::Replace>(&target.change.value))
          published = replace->replacement.apply(files);
        // A removal does its first work here by moving the entry to its backup name. Without a
        // backup nothing was on disk, and the step succeeds without acting.
        if (const auto* remove = std::get_if<EntryChange::Remove>(&target.change.value); remove && remove->backup)
          published = remove->backup->stage(files);
        if (!published) return device_conflict();
        notify(observer, "published");
        return {};
      });
}

base::Result<void, SnapshotApplyError> validate_applied(const Entries& entries, const base::FileSystem& files) {
  if (!roots_safe(roots_of(entries), files)) return device_conflict();
  // Checking only reads, so the thread count does not depend on the kinds of change, unlike in
  // `apply` and `finish`.
  return parallel::each_index(entries.targets.size(), parallel::threads_for(entries.targets.size()),
                              [&](std::size_t index) -> base::Result<void, SnapshotApplyError> {
                                if (!applied(entries.targets[index], files)) return device_conflict();
                                return {};
                              });
}

base::Result<void, SnapshotApplyError> finish(const Entries& entries, const base::FileSystem& files) {
  // The failure here is "state_incomplete" and not a device conflict: the import is already
  // committed, and only its cleanup is outstanding.
  if (!roots_safe(roots_of(entries), files)) return state_incomplete();
  return parallel::each_index(
      entries.targets.size(), link_threads(entries), [&](std::size_t index) -> base::Result<void, SnapshotApplyError> {
        const EntryTarget& target = entries.targets[index];
        base::Result<void, state::EntryFailure> done;
        if (const auto* create = std::get_if<EntryChange::Create>(&target.change.value))
          done = create->creation.cleanup_staging(files);
        if (const auto* replace = std::get_if<EntryChange::Replace>(&target.change.value)) {
          done = replace->replacement.cleanup_original(files);
          // The anchor goes only after the original has been removed; if that fails, the anchor
          // stays on disk for a later run.
          if (done) done = replace->replacement.cleanup_anchor(files);
        }
        if (const auto* remove = std::get_if<EntryChange::Remove>(&target.change.value); remove && remove->backup)
          done = remove->backup->finish(files);
        if (!done) return state_incomplete();
        return {};
      });
}

base::Result<void, SnapshotApplyError> rollback(const Entries& entries, const base::FileSystem& files) {
  if (!entries.targets.empty() && !roots_safe(roots_of(entries), files)) return state_incomplete();
  // The links are undone before the folders, because a folder can be removed only once it is
  // empty. The first failure ends the rollback and leaves the remaining changes and all folders as
  // they are, for another run. `Keep` changed nothing and has nothing to undo.
  for (auto target = entries.targets.rbegin(); target != entries.targets.rend(); ++target) {
    base::Result<void, state::EntryFailure> undone;
    if (const auto* create = std::get_if<EntryChange::Create>(&target->change.value))
      undone = create->creation.rollback(files);
    if (const auto* replace = std::get_if<EntryChange::Replace>(&target->change.value))
      undone = replace->replacement.rollback(files);
    if (const auto* remove = std::get_if<EntryChange::Remove>(&target->change.value); remove && remove->backup)
      undone = remove->backup->rollback(files);
    if (!undone) return state_incomplete();
  }
  // Children go before parents: of "/h/a" and "/h/a/b", "b" is removed first. The other way round
  // "a" would still be filled, which `directories::rollback` accepts as success, and it would stay
  // behind.
  for (auto directory = entries.directories.rbegin(); directory != entries.directories.rend(); ++directory)
    if (!directories::rollback(*directory, files)) return state_incomplete();
  return {};
}

// Only collects names and does not look at the disk. A creation staged at S, a replacement with
// anchor A and staging T, and a removal with backup B give S, A, T, B. `Keep` and a removal
// without a backup add nothing. A new kind of leftover in `finish` needs its name here too, or
// `pending_cleanup` will not notice it.
std::vector<fs::path> cleanup_leftovers(const Entries& entries) {
  std::vector<fs::path> leftovers;
  for (const auto& target : entries.targets) {
    if (const auto* create = std::get_if<EntryChange::Create>(&target.change.value))
      leftovers.push_back(create->creation.staging);
    if (const auto* replace = std::get_if<EntryChange::Replace>(&target.change.value)) {
      const auto& replacement = replace->replacement;
      // With `old_staging` set, that is the only name listed; the anchor and `staging` count only
      // without it.
      if (replacement.old_staging) {
        leftovers.push_back(*replacement.old_staging);
      } else {
        if (replacement.anchor) leftovers.push_back(*replacement.anchor);
        leftovers.push_back(replacement.staging);
      }
    }
    if (const auto* remove = std::get_if<EntryChange::Remove>(&target.change.value); remove && remove->backup)
      leftovers.push_back(remove->backup->backup);
  }
  return leftovers;
}

// Stops at the first name found, so a failing test matters only if it comes before that. An empty
// list gives false.
std::expected<bool, SnapshotError> any_present(const std::vector<fs::path>& leftovers, const base::FileSystem& files) {
  for (const auto& leftover : leftovers) {
    ORVANE_TRY(found, present(leftover, files));
    if (*found) return true;
  }
  return false;
}

std::expected<bool, SnapshotError> pending_cleanup(const Entries& entries, const base::FileSystem& files) {
  return any_present(cleanup_leftovers(entries), files);
}

}  // namespace orvane::persistence::snapshot::snapshot_import::entries

namespace orvane::persistence::snapshot::snapshot_import::entries::directories {
namespace {

namespace fs = std::filesystem;
namespace em = agents;

std::expected<bool, SnapshotError> present(const fs::path& path, const base::FileSystem& files) {
  ORVANE_TRY(found, state::links::exists(path, files));
  return *found;
}

// Splits a path for comparison part by part. A trailing slash yields an empty last part, which is
// dropped, so "/home/u/" and "/home/u" both give "/", "home", "u".
std::vector<fs::path> components(const fs::path& path) {
  std::vector<fs::path> parts;
  for (const auto& part : path)
    if (!part.empty()) parts.push_back(part);
  return parts;
}

}  // namespace

// The caller can pass the same `found` set for many roots: shared folders are kept once, and the
// set's path order puts a parent before its children, the order that creation needs.
std::expected<void, SnapshotError> missing(const fs::path& home, const fs::path& root, std::set<fs::path>& found,
                                         const base::FileSystem& files) {
  if (auto safe = agents::agent_root::validate_agent_root(home, root, files); !safe)
    return std::unexpected(StoreError::of(safe.error()));
  ORVANE_TRY(home_present, present(home, files));
  if (!*home_present) found.insert(home);

  const auto home_parts = components(home);
  const auto root_parts = components(root);
  // Comparing whole parts keeps "/home/user" from counting as inside "/home/u", which a comparison
  // of the text would allow.
  if (root_parts.size() < home_parts.size() || !std::equal(home_parts.begin(), home_parts.end(), root_parts.begin()))
    return std::unexpected(std::string("unsafe Agent root"));
  fs::path path = home;
  // With home "/home/u" (3 parts) and root "/home/u/x/skills" (5 parts), the loop tests
  // "/home/u/x" at index 3 and "/home/u/x/skills" at index 4. A root equal to the home adds
  // nothing here.
  for (std::size_t index = home_parts.size(); index < root_parts.size(); ++index) {
    path /= root_parts[index];
    ORVANE_TRY(exists, present(path, files));
    if (!*exists) found.insert(path);
  }
  return {};
}

// A file-system call on the import's own folders, its failure the system's text.
template <class T>
std::expected<T, SnapshotError> system_call(base::Result<T, std::error_code> result) {
  return failing_as(std::move(result),
                    [](const std::error_code& error) { return SnapshotError(os_error_text(error.value())); });
}

std::expected<void, SnapshotError> create(OwnedDirectory& directory, const base::FileSystem& files) {
  ORVANE_TRY(exists, present(directory.path, files));
  if (*exists) return std::unexpected(std::string("Agent root changed before publication"));
  // `mkdirat` fails if something has appeared at the path since the test above, so a folder made
  // by someone else is never recorded as the import's. The process umask narrows the 0777 mode.
  ORVANE_TRY_VOID(system_call(files.mkdirat(AT_FDCWD, directory.path, 0777)));
  // If the identity cannot be read, the new folder stays on disk without one, and `rollback` then
  // removes it only while it is empty.
  auto identity = state::links::identity(directory.path, files);
  if (!identity) return std::unexpected(StoreError::of(identity.error()));
  directory.identity = *identity;
  return {};
}

std::expected<void, SnapshotError> rollback(const OwnedDirectory& directory, const base::FileSystem& files) {
  ORVANE_TRY(exists, present(directory.path, files));
  // Already gone counts as done, so a repeated rollback succeeds.
  if (!*exists) return {};
  auto identity = state::links::identity(directory.path, files);
  if (!identity) return std::unexpected(StoreError::of(identity.error()));
  // Someone else's folder now stands here: it is not the import's to remove.
  if (directory.identity && *identity != *directory.identity) return {};
  // The link itself is examined, not what it leads to, so a symbolic link standing at this path is
  // left alone. This matters most when no identity was recorded to compare.
  ORVANE_TRY(status, system_call(files.fstatat(AT_FDCWD, directory.path, AT_SYMLINK_NOFOLLOW)));
  if (!S_ISDIR(status->st_mode)) return {};
  // The system removes the folder only if it is empty, testing and removing in one call, so a file
  // added at the last moment is not lost.
  auto removed = files.unlinkat(AT_FDCWD, directory.path, AT_REMOVEDIR);
  if (removed) return {};
  // Filled meanwhile: what is inside is not the import's either.
  const int error = removed.error().value();
  // POSIX allows either ENOTEMPTY or EEXIST for a folder that is not empty; ENOENT means that it
  // vanished after the test above. Other errors, such as a missing permission, are reported.
  if (error == ENOTEMPTY || error == EEXIST || error == ENOENT) return {};
  return std::unexpected(os_error_text(error));
}

}  // namespace orvane::persistence::snapshot::snapshot_import::entries::directories
