/*
 * Carries out a planned journal on disk and settles it in either direction. Applying makes the
 * folders, then for each file writes the staging file, backs up the old file and links the staging
 * file to the target, with identities saved as they arise. Finishing drops the staging names and
 * backups, while rolling back undoes the steps in reverse. Both decide by recorded device and
 * inode numbers together with the file texts, so a name that is not provably this request's is
 * left alone or reported as a conflict.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "agents/native_failures.hpp"
#include "orvane/base/try.hpp"
#include "orvane/base/unique_fd.hpp"
#include "orvane/persistence/agents/agents_error.hpp"
#include "orvane/persistence/state/directory_links.hpp"

namespace orvane::persistence::agents::native_configuration {
namespace {

namespace fs = std::filesystem;

std::expected<bool, AgentsError> name_exists(const fs::path& path, const base::FileSystem& files) {
  ORVANE_TRY(present, about(path, state::links::exists(path, files)));
  return *present;
}

std::expected<state::EntryIdentity, AgentsError> identity_of(const fs::path& path, const base::FileSystem& files) {
  ORVANE_TRY(identity, about(path, state::links::identity(path, files)));
  return *identity;
}

// The flush comes before the caller learns the identity, so a journal that names the staging file
// is saved only once the text has been flushed. Otherwise a crash could leave a recorded file with
// part of its text missing.
std::expected<void, AgentsError> write_all(int fd, const std::string& text, const fs::path& path,
                                           const base::FileSystem& files) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  if (auto written = files.write_all(fd, {bytes, text.size()}); !written)
    return native_unwritable(path, written.error().value());
  if (auto flushed = files.fsync(fd); !flushed) return native_unwritable(path, flushed.error().value());
  return {};
}

// Writes the staging file of `file` and returns its identity. A staging file that cannot be
// finished is removed again at once: it is this request's, and no record names it yet.
std::expected<state::EntryIdentity, AgentsError> write_staging(const FileTarget& file, const base::FileSystem& files) {
  // O_EXCL makes the call fail on a name that appeared since planning, links included, instead of
  // writing into somebody else's file. The caller must have checked that `file.after` is set.
  auto staged = files.open_at(AT_FDCWD, file.staging, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (!staged) return native_unwritable(file.staging, staged.error().value());
  auto written = [&]() -> std::expected<state::EntryIdentity, base::Error> {
    // The new file takes over the permission bits of the file it replaces, following a link to
    // reach them. When there is no such file, the bits given at creation, less the umask, stay.
    if (auto target = files.fstatat(AT_FDCWD, file.path, 0)) {
      if (auto kept = files.fchmod(staged->get(), target->st_mode & 07777); !kept)
        return native_unwritable(file.staging, kept.error().value());
    }
    ORVANE_TRY_VOID(write_all(staged->get(), *file.after, file.staging, files));
    // Read from the open descriptor rather than by name, so it describes the file just written
    // even if the name has been changed meanwhile.
    auto own = files.fstat(staged->get());
    if (!own) return native_unwritable(file.staging, own.error().value());
    return state::EntryIdentity{static_cast<std::uint64_t>(own->st_dev), static_cast<std::uint64_t>(own->st_ino)};
  }();
  // The result of the removal is ignored so that the caller sees the failure that caused it.
  if (!written) (void)files.unlinkat(AT_FDCWD, file.staging, 0);
  return written;
}

// The staging name without a recorded identity: a crash came between creating the file and
// recording it. The name is this request's own, so a regular file there that holds the start
// of the planned text is the interrupted write and goes; anything else stays.
std::expected<void, AgentsError> remove_unrecorded_staging(const FileTarget& file, const base::FileSystem& files) {
  auto status = files.fstatat(AT_FDCWD, file.staging, AT_SYMLINK_NOFOLLOW);
  if (!status) {
    if (status.error().value() == ENOENT) return {};
    return native_conflict(file.staging, os_error_text(status.error().value()));
  }
  auto foreign = [&] { return native_conflict(file.staging, "the staging name holds a file that is not this request's"); };
  // A file that is to be removed has no staging file, so whatever stands there is foreign. So is a
  // file longer than the planned text, which no interrupted write could have produced.
  if (!file.after || !S_ISREG(status->st_mode) || static_cast<std::uintmax_t>(status->st_size) > file.after->size())
    return foreign();
  auto text = observe(file.home, file.staging, files);
  // With "abcdef" planned, a file holding "abc" is taken for the interrupted write, and so is an
  // empty one; "abx" is not.
  if (!text || !*text || !file.after->starts_with(**text)) return foreign();
  if (auto removed = files.unlinkat(AT_FDCWD, file.staging, 0); !removed)
    return native_conflict(file.staging, os_error_text(removed.error().value()));
  return {};
}

// A name that is already gone counts as removed, so a clean-up that was interrupted can be run
// again.
std::expected<void, AgentsError> remove_name(const fs::path& path, const base::FileSystem& files) {
  if (auto removed = files.unlinkat(AT_FDCWD, path, 0); !removed && removed.error().value() != ENOENT)
    return native_conflict(path, os_error_text(removed.error().value()));
  return {};
}

// Removes the staging name while it is this request's staged file.
std::expected<void, AgentsError> remove_staging(const FileTarget& file, bool second_name_counts,
                                                const base::FileSystem& files) {
  ORVANE_TRY(present, name_exists(file.staging, files));
  if (!*present) return {};
  ORVANE_TRY(owned, owned_new(file, file.staging, files));
  bool removable = *owned;
  // `finish` asks for this looser rule, since the published file may rightly have been edited by
  // then; `rollback` does not, so there an edited file is a conflict.
  if (!removable && second_name_counts && file.staged) {
    // After publication the staging name is a second name of the published file: while the
    // target still is that file, dropping the staging name loses nothing, even if the file was
    // edited since.
    auto staging_identity = state::links::identity(file.staging, files);
    auto target_identity = state::links::identity(file.path, files);
    removable = staging_identity && target_identity && *staging_identity == *file.staged &&
                *target_identity == *file.staged;
  }
  if (!removable) return native_conflict(file.staging, "the staging name holds a file that is not this request's");
  return remove_name(file.staging, files);
}

}  // namespace

std::expected<void, AgentsError> apply_with_save(Journal& journal, const JournalSave& save, const StepObserver& after_step,
                                                const base::FileSystem& files) {
  auto passed = [&](std::string_view step) {
    if (after_step) after_step(step);
  };
  // The order, shallowest first, matters: a parent must exist before its child. A folder that
  // meanwhile appeared makes mkdir fail and is not adopted, so a rollback cannot take it for this
  // request's.
  for (auto& directory : journal.directories) {
    if (auto made = files.mkdirat(AT_FDCWD, directory.path, 0777); !made)
      return native_unwritable(directory.path, made.error().value());
    ORVANE_TRY(identity, identity_of(directory.path, files));
    directory.identity = *identity;
    ORVANE_TRY_VOID(save(journal));
    passed("directory");
  }
  for (auto& file : journal.files) {
    if (file.after) {
      ORVANE_TRY(identity, write_staging(file, files));
      file.staged = *identity;
      // Saved before the file is published, because the identity is what lets a later rollback
      // recognise the target as this request's.
      ORVANE_TRY_VOID(save(journal));
      passed("staged");
    }
    // Read again after staging, right before the file is touched, to catch an edit made since
    // planning.
    ORVANE_TRY(current, observe(file.home, file.path, files));
    if (*current != file.before) return native_stale(file.path, "the file changed since the request was planned");
    if (file.backup) {
      // The link below does not replace an existing name, so publishing relies on this step having
      // freed the target. For a removal this is the last step: nothing is published afterwards.
      ORVANE_TRY_VOID(about(file.path, file.backup->stage(files)));
      ORVANE_TRY_VOID(validate_backup(file, files));
      passed("backup");
    }
    if (file.after) {
      // Unlike a rename, a hard link fails when the target name exists, so a file that appeared in
      // between is not overwritten. The staging name stays as a second name of the same file until
      // `finish` or `rollback` drops it.
      if (auto linked = files.linkat(AT_FDCWD, file.staging, AT_FDCWD, file.path, 0); !linked)
        return native_conflict(file.path, "cannot publish: " + os_error_text(linked.error().value()));
      passed("published");
    }
  }
  return {};
}

// Both tests are needed: an edit in place keeps the inode but changes the text, and a copy has the
// same text under another inode. A missing name or an unrecorded identity is a plain false, not a
// failure.
std::expected<bool, AgentsError> owned_new(const FileTarget& file, const fs::path& path, const base::FileSystem& files) {
  if (!files.fstatat(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW) || !file.staged) return false;
  ORVANE_TRY(identity, identity_of(path, files));
  if (*identity != *file.staged) return false;
  ORVANE_TRY(text, observe(file.home, path, files));
  return *text == file.after;
}

std::expected<void, AgentsError> validate_backup(const FileTarget& file, const base::FileSystem& files) {
  if (!file.backup) return {};
  ORVANE_TRY(present, name_exists(file.backup->backup, files));
  // A missing backup passes, since it may not have been taken yet or may already have been dropped
  // or put back.
  if (!*present) return {};
  ORVANE_TRY(text, observe(file.home, file.backup->backup, files));
  if (*text != file.before) return native_conflict(file.backup->backup, "the backup does not hold the replaced text");
  return {};
}

std::expected<void, AgentsError> validate_applied(const Journal& journal, const base::FileSystem& files) {
  for (const auto& file : journal.files) {
    ORVANE_TRY(text, observe(file.home, file.path, files));
    if (*text) {
      // For a removed file no identity was recorded, so `owned_new` is false and any file at the
      // target is a conflict.
      ORVANE_TRY(owned, owned_new(file, file.path, files));
      if (*text != file.after || !*owned) return native_conflict(file.path, "the file is not the one published");
    } else if (file.after) {
      return native_conflict(file.path, "the published file is gone");
    }
    ORVANE_TRY_VOID(validate_backup(file, files));
  }
  return {};
}

std::expected<void, AgentsError> finish(const Journal& journal, const base::FileSystem& files) {
  for (const auto& file : journal.files) {
    ORVANE_TRY_VOID(validate_path(file.home, file.path, files));
    // Checked before anything of this file is dropped, so a backup with the wrong text stops the
    // clean-up while both names still stand.
    ORVANE_TRY_VOID(validate_backup(file, files));
    ORVANE_TRY_VOID(remove_staging(file, true, files));
    if (file.backup) {
      ORVANE_TRY_VOID(conflict_at(file.backup->backup, file.backup->finish(files)));
    }
  }
  return {};
}

std::expected<void, AgentsError> rollback(const Journal& journal, const base::FileSystem& files) {
  // Undoes the files in the reverse of the order they were applied, and all of them before the
  // folders, which can be removed only once empty.
  for (auto file = journal.files.rbegin(); file != journal.files.rend(); ++file) {
    ORVANE_TRY_VOID(validate_path(file->home, file->path, files));
    if (file->staged) {
      // The target is removed only while it is the staged file with the planned text, which frees
      // the name for the backup. If it was edited in place, it stays, and the staging name, being
      // the same file, then fails its own check and stops the rollback.
      ORVANE_TRY(published, owned_new(*file, file->path, files));
      if (*published) ORVANE_TRY_VOID(remove_name(file->path, files));
      ORVANE_TRY_VOID(remove_staging(*file, false, files));
    } else {
      ORVANE_TRY_VOID(remove_unrecorded_staging(*file, files));
    }
    if (file->backup) {
      // A backup that is not there (never taken, or already put back) has nothing to return;
      // whatever stands at the file then is not this request's.
      ORVANE_TRY(taken, name_exists(file->backup->backup, files));
      if (*taken) {
        ORVANE_TRY_VOID(conflict_at(file->path, file->backup->rollback(files)));
      }
    } else {
      // Only this request's staged file could have been published here; another file is a
      // newcomer and stays.
      auto occupant = state::links::identity(file->path, files);
      // Reached with the staged identity still at the target only when its text was changed and
      // the staging name is already gone. Removing it would lose that edit, so it is reported.
      if (occupant && file->staged && *occupant == *file->staged)
        return native_conflict(file->path, "the published file was changed since");
    }
  }

  // Deepest first, so that /h/a/b is gone before /h/a is tried.
  for (auto directory = journal.directories.rbegin(); directory != journal.directories.rend(); ++directory) {
    // Without a recorded identity nothing proves that this request made the folder, so it stays;
    // so does a different folder now standing under the same name.
    if (!directory->identity) continue;
    ORVANE_TRY(present, name_exists(directory->path, files));
    if (!*present) continue;
    ORVANE_TRY(identity, identity_of(directory->path, files));
    if (*identity != *directory->identity) continue;
    auto removed = files.unlinkat(AT_FDCWD, directory->path, AT_REMOVEDIR);
    // Either code can mean that the folder is not empty. Somebody else's files are in it then, so
    // it is kept and the rollback still succeeds.
    if (!removed && removed.error().value() != ENOTEMPTY && removed.error().value() != EEXIST)
      return native_conflict(directory->path, os_error_text(removed.error().value()));
  }
  return {};
}

}  // namespace orvane::persistence::agents::native_configuration
