/*
 * Carries out a journal of planned folder creations and file changes, and can complete or undo it.
 * apply_with_save makes the folders, then writes a file's new text under a staging name, has the
 * old file backed up and links the new one into place. The device and inode of what it created are
 * saved in the journal, and later calls use them to tell this request's files from others.
 * validate_applied checks the result, finish clears staging names and backups, and rollback walks
 * the journal backwards.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "native_configuration/native_failures.hpp"
#include "orvane/base/try.hpp"
#include "orvane/base/unique_fd.hpp"
#include "orvane/persistence/entries/directory_links.hpp"

namespace orvane::persistence::native_configuration {
namespace {

namespace fs = std::filesystem;
namespace links = entry_materialization::replacement;

std::expected<bool, base::Error> name_exists(const fs::path& path) {
  auto present = links::exists(path);
  if (!present) return std::unexpected(native_about(path, present.error()));
  return *present;
}

std::expected<EntryIdentity, base::Error> identity_of(const fs::path& path) {
  auto identity = links::unix::identity(path);
  if (!identity) return std::unexpected(native_about(path, identity.error()));
  return *identity;
}

// write may take fewer bytes than asked: of 10 bytes with 4 written, the next call starts at
// offset 4 with 6 left. A call interrupted by a signal is repeated. The fsync puts the text on
// disk before the file gets its published name.
std::expected<void, base::Error> write_all(int fd, const std::string& text, const fs::path& path) {
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t count = ::write(fd, text.data() + written, text.size() - written);
    if (count < 0) {
      if (errno == EINTR) continue;
      return native_unwritable(path, errno);
    }
    written += static_cast<std::size_t>(count);
  }
  if (::fsync(fd) != 0) return native_unwritable(path, errno);
  return {};
}

// Writes the staging file of `file` and returns its identity. A staging file that cannot be
// finished is removed again at once: it is this request's, and no record names it yet.
std::expected<EntryIdentity, base::Error> write_staging(const FileTarget& file) {
  // O_EXCL fails if the name is taken, so an existing file is not overwritten. The unlink below is
  // reached only once this open has created the file.
  base::UniqueFd staged(::open(file.staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!staged) return native_unwritable(file.staging, errno);
  auto written = [&]() -> std::expected<EntryIdentity, base::Error> {
    struct stat target {};
    // The new file takes over the permission bits of the file it replaces. Without a target stat
    // fails, and the mode stays 0666 less the umask.
    if (::stat(file.path.c_str(), &target) == 0 && ::fchmod(staged.get(), target.st_mode & 07777) != 0)
      return native_unwritable(file.staging, errno);
    ORVANE_TRY_VOID(write_all(staged.get(), *file.after, file.staging));
    struct stat own {};
    if (::fstat(staged.get(), &own) != 0) return native_unwritable(file.staging, errno);
    return EntryIdentity{static_cast<std::uint64_t>(own.st_dev), static_cast<std::uint64_t>(own.st_ino)};
  }();
  if (!written) ::unlink(file.staging.c_str());
  return written;
}

// The staging name without a recorded identity: a crash came between creating the file and
// recording it. The name is this request's own, so a regular file there that holds the start
// of the planned text is the interrupted write and goes; anything else stays.
std::expected<void, base::Error> remove_unrecorded_staging(const FileTarget& file) {
  struct stat status {};
  if (::lstat(file.staging.c_str(), &status) != 0) {
    if (errno == ENOENT) return {};
    return native_conflict(file.staging, os_error_text(errno));
  }
  auto foreign = [&] { return native_conflict(file.staging, "the staging name holds a file that is not this request's"); };
  // A file longer than the planned text cannot be the start of it, so size and type are tested
  // before anything is read.
  if (!file.after || !S_ISREG(status.st_mode) || static_cast<std::uintmax_t>(status.st_size) > file.after->size())
    return foreign();
  auto text = observe(file.home, file.staging);
  // For the planned text "abcdef", a file holding "abc" is the interrupted write and goes, while
  // "abx" stays and is reported.
  if (!text || !*text || !file.after->starts_with(**text)) return foreign();
  if (::unlink(file.staging.c_str()) != 0) return native_conflict(file.staging, os_error_text(errno));
  return {};
}

// A name that is already gone counts as removed, so a finish or rollback that was cut off can pass
// this step again.
std::expected<void, base::Error> remove_name(const fs::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return native_conflict(path, os_error_text(errno));
  return {};
}

// Removes the staging name while it is this request's staged file.
std::expected<void, base::Error> remove_staging(const FileTarget& file, bool second_name_counts) {
  ORVANE_TRY(present, name_exists(file.staging));
  if (!*present) return {};
  ORVANE_TRY(owned, owned_new(file, file.staging));
  bool removable = *owned;
  // rollback passes false here, which keeps an edited file: both names share one inode, so the
  // edit shows under the staging name too, and dropping that name could lose it.
  if (!removable && second_name_counts && file.staged) {
    // After publication the staging name is a second name of the published file: while the
    // target still is that file, dropping the staging name loses nothing, even if the file was
    // edited since.
    auto staging_identity = links::unix::identity(file.staging);
    auto target_identity = links::unix::identity(file.path);
    removable = staging_identity && target_identity && *staging_identity == *file.staged &&
                *target_identity == *file.staged;
  }
  if (!removable) return native_conflict(file.staging, "the staging name holds a file that is not this request's");
  return remove_name(file.staging);
}

}  // namespace

// Parents must be listed before their subfolders, and none of the folders may exist yet, as mkdir
// fails on an existing one. An error returns at once and leaves the finished steps in place;
// rollback undoes them from the recorded identities.
std::expected<void, base::Error> apply_with_save(Journal& journal, const JournalSave& save,
                                                const StepObserver& after_step) {
  auto passed = [&](std::string_view step) {
    if (after_step) after_step(step);
  };
  for (auto& directory : journal.directories) {
    if (::mkdir(directory.path.c_str(), 0777) != 0) return native_unwritable(directory.path, errno);
    ORVANE_TRY(identity, identity_of(directory.path));
    directory.identity = *identity;
    // Saved after each folder, so a crash in a later step still leaves the identity by which
    // rollback recognises it.
    ORVANE_TRY_VOID(save(journal));
    passed("directory");
  }
  for (auto& file : journal.files) {
    if (file.after) {
      ORVANE_TRY(identity, write_staging(file));
      file.staged = *identity;
      // Saved before anything changes at the real path, so a published file can be recognised
      // after a crash. A crash before this save is the case remove_unrecorded_staging handles.
      ORVANE_TRY_VOID(save(journal));
      passed("staged");
    }
    ORVANE_TRY(current, observe(file.home, file.path));
    // Checked after staging and directly before the backup step, which leaves another program
    // little time for an unnoticed edit.
    if (*current != file.before) return native_stale(file.path, "the file changed since the request was planned");
    if (file.backup) {
      if (auto staged = file.backup->stage(); !staged) return std::unexpected(native_about(file.path, staged.error()));
      // Reading the backup after it was taken catches an edit that came between the comparison
      // above and stage().
      ORVANE_TRY_VOID(validate_backup(file));
      passed("backup");
    }
    if (file.after) {
      // link fails if the path is occupied, where rename would replace the file there, so a
      // newcomer is kept. Afterwards both names share one inode, and owned_new recognises the file
      // under either.
      if (::link(file.staging.c_str(), file.path.c_str()) != 0)
        return native_conflict(file.path, "cannot publish: " + os_error_text(errno));
      passed("published");
    }
  }
  return {};
}

// Needs a recorded identity, the same device and inode, and the planned text. The identity alone
// is not enough: an edit in place keeps the inode, and a freed inode number can be used again.
std::expected<bool, base::Error> owned_new(const FileTarget& file, const fs::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0 || !file.staged) return false;
  ORVANE_TRY(identity, identity_of(path));
  if (*identity != *file.staged) return false;
  ORVANE_TRY(text, observe(file.home, path));
  return *text == file.after;
}

// An absent backup passes: this checks what a backup holds, not that one was taken.
std::expected<void, base::Error> validate_backup(const FileTarget& file) {
  if (!file.backup) return {};
  ORVANE_TRY(present, name_exists(file.backup->backup));
  if (!*present) return {};
  ORVANE_TRY(text, observe(file.home, file.backup->backup));
  if (*text != file.before) return native_conflict(file.backup->backup, "the backup does not hold the replaced text");
  return {};
}

std::expected<void, base::Error> validate_applied(const Journal& journal) {
  for (const auto& file : journal.files) {
    ORVANE_TRY(text, observe(file.home, file.path));
    // When the plan removes the file, `after` is unset, so a text found here is a conflict and
    // absence passes.
    if (*text) {
      ORVANE_TRY(owned, owned_new(file, file.path));
      if (*text != file.after || !*owned) return native_conflict(file.path, "the file is not the one published");
    } else if (file.after) {
      return native_conflict(file.path, "the published file is gone");
    }
    ORVANE_TRY_VOID(validate_backup(file));
  }
  return {};
}

// A file's checks come before its removals, so a backup with unexpected text stops the call while
// that file's staging name and backup are still untouched.
std::expected<void, base::Error> finish(const Journal& journal) {
  for (const auto& file : journal.files) {
    ORVANE_TRY_VOID(validate_path(file.home, file.path));
    ORVANE_TRY_VOID(validate_backup(file));
    ORVANE_TRY_VOID(remove_staging(file, true));
    if (file.backup) {
      if (auto done = file.backup->finish(); !done) return std::unexpected(native_conflict_from(file.backup->backup, done.error()));
    }
  }
  return {};
}

// Files come before folders because rmdir needs an empty folder. For a file, the published name is
// removed before its backup is asked to return, which frees the path.
std::expected<void, base::Error> rollback(const Journal& journal) {
  for (auto file = journal.files.rbegin(); file != journal.files.rend(); ++file) {
    ORVANE_TRY_VOID(validate_path(file->home, file->path));
    if (file->staged) {
      ORVANE_TRY(published, owned_new(*file, file->path));
      if (*published) ORVANE_TRY_VOID(remove_name(file->path));
      ORVANE_TRY_VOID(remove_staging(*file, false));
    } else {
      // No identity means that the staging file was not begun or that its identity was not saved,
      // so its text has to decide.
      ORVANE_TRY_VOID(remove_unrecorded_staging(*file));
    }
    if (file->backup) {
      // A backup that is not there (never taken, or already put back) has nothing to return;
      // whatever stands at the file then is not this request's.
      ORVANE_TRY(taken, name_exists(file->backup->backup));
      if (*taken) {
        if (auto back = file->backup->rollback(); !back)
          return std::unexpected(native_conflict_from(file->path, back.error()));
      }
    } else {
      // Only this request's staged file could have been published here; another file is a
      // newcomer and stays.
      auto occupant = links::unix::identity(file->path);
      // An owned file was removed above, so the staged identity still standing here means the text
      // no longer matches the plan. It is reported, not deleted.
      if (occupant && file->staged && *occupant == *file->staged)
        return native_conflict(file->path, "the published file was changed since");
    }
  }

  // Reverse order takes subfolders before the parents that hold them.
  for (auto directory = journal.directories.rbegin(); directory != journal.directories.rend(); ++directory) {
    // Without a recorded identity the folder cannot be shown to be this request's, so it stays.
    if (!directory->identity) continue;
    ORVANE_TRY(present, name_exists(directory->path));
    if (!*present) continue;
    ORVANE_TRY(identity, identity_of(directory->path));
    // Another folder now has this name, and it is left alone.
    if (*identity != *directory->identity) continue;
    // A folder that something else was put into stays, without an error. POSIX allows either
    // ENOTEMPTY or EEXIST for that case.
    if (::rmdir(directory->path.c_str()) != 0 && errno != ENOTEMPTY && errno != EEXIST)
      return native_conflict(directory->path, os_error_text(errno));
  }
  return {};
}

}  // namespace orvane::persistence::native_configuration
