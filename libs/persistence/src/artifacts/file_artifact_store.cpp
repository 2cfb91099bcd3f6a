/*
 * Keeps content bundles as directories named by their content hash, with the executable flags in a
 * separate modes record. A new artifact is written and flushed under a staging folder, then commit
 * renames the modes record and the tree into place. A planned removal first moves the tree aside,
 * after which it is either finished or restored. The operation identifier names the temporary
 * folders and the hash names the final ones, so a step can be continued or undone from its two
 * identifiers.
 */
#include "orvane/persistence/artifacts/file_artifact_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <type_traits>
#include <vector>

#include "entries/lexical_path.hpp"
#include "orvane/base/try.hpp"
#include "orvane/persistence/artifacts/content_health.hpp"
#include "orvane/persistence/entries/entry_failure.hpp"

namespace orvane::persistence {

namespace fs = std::filesystem;
using content_contracts::ContentBundle;

namespace {

constexpr const char* modes_file_name = "modes.json";

LibraryError artifact_error(std::string text) { return LibraryError::artifact(std::move(text)); }

LibraryError io_error(int error_number) {
  return LibraryError::io(std::error_code(error_number, std::generic_category()),
                          std::string(entry_materialization::system_failure(error_number).message()));
}

// Only the number carries over: the category becomes the generic one, so the value is taken as an
// errno number.
LibraryError io_error(const std::error_code& error) { return io_error(error.value()); }

// Translates a file system result into this library's error type so that ORVANE_TRY can pass it
// on. The void case has no value to move, hence the compile-time branch.
template <class T>
ArtifactResult<T> io(base::FsResult<T> result) {
  if (!result) return std::unexpected(io_error(result.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

// Answers false when the check itself fails: the step that relies on it then meets the fault.
bool something_at(const base::FileSystem& file_system, const fs::path& path) {
  return file_system.exists(path).value_or(false);
}

// A failed check counts as no directory, and so does a plain file at the path.
bool directory_at(const base::FileSystem& file_system, const fs::path& path) {
  return file_system.is_directory(path).value_or(false);
}

// The identifier becomes one folder name below the store's root, so it must pass before a path is
// built from it.
ArtifactResult<void> check_operation_id(std::string_view operation_id) {
  if (!is_operation_identifier(operation_id)) return std::unexpected(artifact_error("unsafe operation identifier"));
  return {};
}

ArtifactResult<void> check_hash(std::string_view hash) {
  if (!is_artifact_hash(hash)) return std::unexpected(artifact_error("invalid artifact hash"));
  return {};
}

// Must run before the path is joined to the staging folder: operator/ drops its left side when the
// right side is absolute.
ArtifactResult<void> check_relative(const std::string& path) {
  if (!content_contracts::validate_relative(path)) return std::unexpected(artifact_error("unsafe artifact path " + path));
  return {};
}

// Compares the paths component by component instead of as raw text.
bool same_path(const fs::path& left, const fs::path& right) {
  return entry_materialization::lexical_components(left.native()) ==
         entry_materialization::lexical_components(right.native());
}

// Creates a file exclusively and writes it whole, then starts its write-back without waiting:
// the caller flushes every file of the staging at the end, so the disk works on many at once.
ArtifactResult<void> write_artifact_file(const base::FileSystem& file_system, const fs::path& path,
                                         const content_contracts::ArtifactFile& file) {
  ORVANE_TRY(fd, io(file_system.create_file(path, file.bytes, 0666, /*flush=*/false)));
  // The result is ignored because this only starts the work early; flush_file later waits for the
  // data and reports a failure. An empty file has no bytes to start on.
  if (!file.bytes.empty()) (void)file_system.start_write_back(fd->get());
  ORVANE_TRY(info, io(file_system.fstat(fd->get())));
  // Starts from the mode the file really got, since the umask may have narrowed the requested
  // 0666. The mask drops the file type bits. A file created as 0644 becomes 0755 when executable
  // and stays 0644 otherwise.
  mode_t mode = info->st_mode & 07777;
  mode = file.executable ? (mode | 0111) : (mode & ~mode_t{0111});
  return io(file_system.fchmod(fd->get(), mode));
}

// Deletes whatever stands at the path (a tree without following links); absence is fine.
ArtifactResult<void> remove_tree(const base::FileSystem& file_system, const fs::path& path) {
  return io(file_system.remove_tree(path));
}

ArtifactResult<void> create_parents(const base::FileSystem& file_system, const fs::path& directory) {
  return io(file_system.create_directories(directory, 0777));
}

// Unlike create_parents this fails when the directory already exists, which keeps two stagings
// from sharing one folder.
ArtifactResult<void> create_one_directory(const base::FileSystem& file_system, const fs::path& directory) {
  return io(file_system.mkdirat(AT_FDCWD, directory, 0777));
}

// With no flags this follows ordinary rename rules: a directory cannot replace a non-empty one,
// and both paths must lie on the same file system.
ArtifactResult<void> rename_plain(const base::FileSystem& file_system, const fs::path& from, const fs::path& to) {
  return io(file_system.renameat2(AT_FDCWD, from, AT_FDCWD, to, 0));
}

// Makes the names in a directory durable (a renamed or created entry survives a power cut).
ArtifactResult<void> flush_directory(const base::FileSystem& file_system, const fs::path& directory) {
  return io(file_system.sync_directory(directory));
}

// The staging directory and every folder inside it, each once.
std::vector<fs::path> staging_folders(const fs::path& staging, const ContentBundle& bundle) {
  // A directory "a/b" and a file "a/c/x.txt" give the staging folder, a, a/b and a/c. The paths
  // must be relative: their parents end in an empty path, while the root is its own parent and the
  // loop would not stop.
  std::vector<fs::path> folders{staging};
  auto add_with_parents = [&](fs::path relative) {
    for (; !relative.empty(); relative = relative.parent_path()) folders.push_back(staging / relative);
  };
  for (const std::string& directory : bundle.directories) add_with_parents(directory);
  for (const auto& file : bundle.files) add_with_parents(fs::path(file.path).parent_path());
  // Sorting brings equal paths together, which std::unique needs because it drops only adjacent
  // duplicates.
  std::sort(folders.begin(), folders.end());
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  return folders;
}

// Waits until a file written earlier in this staging is on stable storage.
ArtifactResult<void> flush_file(const base::FileSystem& file_system, const fs::path& path) {
  // Fsync covers the file's data whichever descriptor wrote it, so a fresh read-only one is
  // enough. O_NOFOLLOW makes the open fail if the last component is a symbolic link.
  ORVANE_TRY(fd, io(file_system.open_at(AT_FDCWD, path, O_RDONLY | O_NOFOLLOW)));
  return io(file_system.fsync(fd->get()));
}

}  // namespace

// Accepts exactly 64 hex digits in either case, optionally after a lowercase "v2-", so 64 or 67
// characters in all. An empty string fails on its size.
bool is_artifact_hash(std::string_view hash) {
  if (hash.starts_with("v2-")) hash.remove_prefix(3);
  return hash.size() == 64 && std::all_of(hash.begin(), hash.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// Neither a dot nor a slash is allowed, so "..", "a/b" and the empty string are refused and the
// identifier stays a single folder name.
bool is_operation_identifier(std::string_view operation_id) {
  return !operation_id.empty() && std::all_of(operation_id.begin(), operation_id.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-';
  });
}

// Lowers the hex digits so that both spellings of a hash lead to one folder: "v2-AB" followed by
// more digits becomes "v2-ab" and so on. The prefix is left as it is. The hash is not checked
// here.
std::string artifact_folder_name(std::string_view hash) {
  std::string name(hash);
  const std::size_t digits = name.starts_with("v2-") ? 3 : 0;
  std::transform(name.begin() + static_cast<std::ptrdiff_t>(digits), name.end(), name.begin() + static_cast<std::ptrdiff_t>(digits),
                 [](char c) { return (c >= 'A' && c <= 'F') ? static_cast<char>(c - 'A' + 'a') : c; });
  return name;
}

fs::path FileArtifactStore::final_path(std::string_view hash) const {
  return root_ / "sha256" / artifact_folder_name(hash);
}
fs::path FileArtifactStore::staging_path(std::string_view operation_id) const {
  return root_ / ".staging" / std::string(operation_id);
}
fs::path FileArtifactStore::removal_path(std::string_view operation_id) const {
  return root_ / ".removals" / std::string(operation_id);
}
fs::path FileArtifactStore::published_modes_path(std::string_view hash) const {
  return root_ / ".file-modes" / artifact_folder_name(hash);
}
// Lies beside the published modes records. A valid hash cannot begin with a dot, so no published
// folder can collide with ".staging".
fs::path FileArtifactStore::staged_modes_path(std::string_view operation_id) const {
  return root_ / ".file-modes" / ".staging" / std::string(operation_id);
}

// The identifiers are checked first because the expected paths are built from them. The paths in
// the step must then equal those this store computes; the methods that change files use the
// computed paths, not the ones in the step.
ArtifactResult<void> FileArtifactStore::validate_artifact(const StagedArtifact& step) const {
  ORVANE_TRY_VOID(check_operation_id(step.operation_id));
  ORVANE_TRY_VOID(check_hash(step.artifact_hash));
  if (!same_path(step.staged_path, staging_path(step.operation_id)) ||
      !same_path(step.final_path, final_path(step.artifact_hash))) {
    return std::unexpected(artifact_error("artifact operation escapes private storage"));
  }
  return {};
}

// Expects the removal folder where validate_artifact expects the staging folder, so a step made by
// stage is refused by the removal methods and a planned removal is refused by commit.
ArtifactResult<void> FileArtifactStore::validate_removal(const StagedArtifact& step) const {
  ORVANE_TRY_VOID(check_operation_id(step.operation_id));
  ORVANE_TRY_VOID(check_hash(step.artifact_hash));
  if (!same_path(step.staged_path, removal_path(step.operation_id)) ||
      !same_path(step.final_path, final_path(step.artifact_hash))) {
    return std::unexpected(artifact_error("artifact removal escapes private storage"));
  }
  return {};
}

// Writes the whole bundle and its modes record into folders named by the operation, and returns
// the step that commit or rollback takes. Nothing stands at the returned final path on account of
// this call.
ArtifactResult<StagedArtifact> FileArtifactStore::stage(std::string_view operation_id,
                                                        const ContentBundle& bundle) const {
  ORVANE_TRY_VOID(check_operation_id(operation_id));
  const std::string hash = bundle.content_hash();
  const fs::path staging = staging_path(operation_id);
  const fs::path modes_folder = staged_modes_path(operation_id);
  ORVANE_TRY_VOID(create_parents(*file_system_, staging.parent_path()));
  // Stays outside fill on purpose: if the folder already exists, this fails and returns before the
  // cleanup below, which would otherwise delete the staging of an earlier call.
  ORVANE_TRY_VOID(create_one_directory(*file_system_, staging));

  auto fill = [&]() -> ArtifactResult<void> {
    std::vector<std::string> directories = bundle.directories;
    std::sort(directories.begin(), directories.end());
    for (const std::string& directory : directories) {
      ORVANE_TRY_VOID(check_relative(directory));
      ORVANE_TRY_VOID(create_parents(*file_system_, staging / directory));
    }
    LogicalModes modes;
    for (const auto& file : bundle.files) {
      ORVANE_TRY_VOID(check_relative(file.path));
      const fs::path path = staging / file.path;
      ORVANE_TRY_VOID(create_parents(*file_system_, path.parent_path()));
      ORVANE_TRY_VOID(write_artifact_file(*file_system_, path, file));
      // The flag is also kept in the modes record, apart from the permission bits set on the file.
      if (file.executable) modes.executable_files.insert(file.path);
    }
    // Every file's write-back was started as it was written; waiting for all of them only
    // now lets the disk work on many files at once. Nothing is published before this.
    for (const auto& file : bundle.files) {
      ORVANE_TRY_VOID(flush_file(*file_system_, staging / file.path));
    }
    // The folders' entries too: the rename that publishes the tree keeps only what is durable.
    for (const fs::path& folder : staging_folders(staging, bundle)) {
      ORVANE_TRY_VOID(flush_directory(*file_system_, folder));
    }
    ORVANE_TRY_VOID(create_parents(*file_system_, modes_folder.parent_path()));
    ORVANE_TRY_VOID(create_one_directory(*file_system_, modes_folder));
    std::string text;
    // Turns an exception from the writer into an error result, so that the cleanup after fill
    // still runs.
    try {
      text = write_logical_modes(modes);
    } catch (const std::exception& failure) {
      return std::unexpected(artifact_error(failure.what()));
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    ORVANE_TRY_VOID(io(file_system_->create_file(modes_folder / modes_file_name, {bytes, text.size()})));
    return flush_directory(*file_system_, modes_folder);
  };
  // Removes both folders whatever step failed. Failures of the cleanup itself are ignored so that
  // the caller sees the first error.
  if (auto filled = fill(); !filled) {
    (void)file_system_->remove_tree(staging);
    (void)file_system_->remove_tree(modes_folder);
    return std::unexpected(filled.error());
  }
  return StagedArtifact{std::string(operation_id), hash, staging, final_path(hash)};
}

// An empty optional means that no modes text was found, which commit treats differently from a
// failure. Text that does not parse, a format version other than 1 or a path that fails validation
// is an error.
ArtifactResult<std::optional<LogicalModes>> FileArtifactStore::read_modes(const fs::path& folder) const {
  auto text = content_health::read_regular_file(folder, modes_file_name);
  if (!text) return std::unexpected(artifact_error(std::string(text.error().message())));
  if (!*text) return std::optional<LogicalModes>();
  auto modes = parse_logical_modes(**text);
  if (!modes) return std::unexpected(artifact_error(std::string(modes.error().message())));
  if (modes->format_version != 1) return std::unexpected(artifact_error("unsupported logical artifact modes"));
  for (const std::string& path : modes->executable_files) {
    if (!content_contracts::validate_relative(path)) {
      return std::unexpected(artifact_error("artifact operation failed: unsafe artifact path " + path));
    }
  }
  return std::optional<LogicalModes>(std::move(*modes));
}

// Can be repeated after an interruption: the branches below look at what is already in place and
// do only the rest.
ArtifactResult<void> FileArtifactStore::commit(const StagedArtifact& step) const {
  ORVANE_TRY_VOID(validate_artifact(step));
  const fs::path published_folder = published_modes_path(step.artifact_hash);
  const fs::path staged_folder = staged_modes_path(step.operation_id);
  const fs::path final_directory = final_path(step.artifact_hash);
  const fs::path staging = staging_path(step.operation_id);
  // Both records are read before anything changes, so an unreadable one stops the commit with the
  // files untouched.
  ORVANE_TRY(published, read_modes(published_folder));
  ORVANE_TRY(staged, read_modes(staged_folder));

  // Happens when the same content was published before. The two records must agree; the staged one
  // is then redundant.
  if (*published && *staged) {
    if (**published != **staged) {
      return std::unexpected(artifact_error("logical artifact modes are missing or inconsistent"));
    }
    ORVANE_TRY_VOID(remove_tree(*file_system_, staged_folder));
  } else if (*staged) {
    // The modes record is moved and flushed before the tree, so a newly published tree does not
    // appear without its flags.
    ORVANE_TRY_VOID(rename_plain(*file_system_, staged_folder, published_folder));
    ORVANE_TRY_VOID(flush_directory(*file_system_, published_folder.parent_path()));
  } else if (!something_at(*file_system_, final_directory)) {
    return std::unexpected(artifact_error("logical artifact modes are missing or inconsistent"));
  }

  // The folder name is the content hash, so an artifact already in place stands for the same
  // content and the staged copy is dropped.
  if (something_at(*file_system_, final_directory)) {
    ORVANE_TRY_VOID(remove_tree(*file_system_, staging));
  } else {
    ORVANE_TRY_VOID(create_parents(*file_system_, final_directory.parent_path()));
    ORVANE_TRY_VOID(rename_plain(*file_system_, staging, final_directory));
  }
  // Also when a repeated commit finds the artifact in place: the rename before it may not be
  // durable yet. The database names the artifact only after this.
  return flush_directory(*file_system_, final_directory.parent_path());
}

// Shared end of rollback and cleanup_committed, which validate the step first. The published
// record goes only when no artifact stands at the final path, because an artifact published
// earlier under the same hash still needs it.
ArtifactResult<void> FileArtifactStore::rollback_modes(const StagedArtifact& step) const {
  ORVANE_TRY_VOID(remove_tree(*file_system_, staged_modes_path(step.operation_id)));
  if (!something_at(*file_system_, final_path(step.artifact_hash))) return remove_modes(step.artifact_hash);
  return {};
}

// Does not check the hash itself; the callers here have done so before.
ArtifactResult<void> FileArtifactStore::remove_modes(std::string_view artifact_hash) const {
  return remove_tree(*file_system_, published_modes_path(artifact_hash));
}

// Leaves the final directory alone. If a commit stopped after moving the modes record but before
// moving the tree, rollback_modes finds no artifact and removes that record too.
ArtifactResult<void> FileArtifactStore::rollback(const StagedArtifact& step) const {
  ORVANE_TRY_VOID(validate_artifact(step));
  ORVANE_TRY_VOID(remove_tree(*file_system_, staging_path(step.operation_id)));
  return rollback_modes(step);
}

// Also deletes the published tree, without asking whether anything still refers to it; that
// question belongs to the caller. With the tree gone, rollback_modes then drops the published
// modes record.
ArtifactResult<void> FileArtifactStore::cleanup_committed(const StagedArtifact& step) const {
  ORVANE_TRY_VOID(validate_artifact(step));
  ORVANE_TRY_VOID(remove_tree(*file_system_, staging_path(step.operation_id)));
  ORVANE_TRY_VOID(remove_tree(*file_system_, final_path(step.artifact_hash)));
  return rollback_modes(step);
}

// Deletes at once, with no way to restore. The tree goes before its modes record, so an
// interruption does not leave a whole tree without its flags.
ArtifactResult<void> FileArtifactStore::remove(std::string_view artifact_hash) const {
  ORVANE_TRY_VOID(check_hash(artifact_hash));
  ORVANE_TRY_VOID(remove_tree(*file_system_, final_path(artifact_hash)));
  return remove_modes(artifact_hash);
}

// Only computes the step and touches nothing on disk. Its staged path is the removal folder, as
// validate_removal requires.
ArtifactResult<StagedArtifact> FileArtifactStore::plan_removal(std::string_view operation_id,
                                                               std::string_view artifact_hash) const {
  ORVANE_TRY_VOID(check_operation_id(operation_id));
  ORVANE_TRY_VOID(check_hash(artifact_hash));
  return StagedArtifact{std::string(operation_id), std::string(artifact_hash), removal_path(operation_id),
                        final_path(artifact_hash)};
}

// Moves the tree aside but leaves the modes record in place, so restore_removal only has to move
// the tree back.
ArtifactResult<void> FileArtifactStore::stage_removal(const StagedArtifact& step) const {
  ORVANE_TRY_VOID(validate_removal(step));
  const fs::path removal = removal_path(step.operation_id);
  // An earlier call already moved the tree, so a repeat succeeds without looking at the final
  // path.
  if (directory_at(*file_system_, removal)) return {};
  const fs::path final_directory = final_path(step.artifact_hash);
  if (!directory_at(*file_system_, final_directory)) return std::unexpected(artifact_error("managed artifact is missing"));
  ORVANE_TRY_VOID(create_parents(*file_system_, removal.parent_path()));
  return rename_plain(*file_system_, final_directory, removal);
}

// Deletes the tree that was moved aside; absence is fine, so this can be repeated.
ArtifactResult<void> FileArtifactStore::finish_removal(const StagedArtifact& step) const {
  ORVANE_TRY_VOID(validate_removal(step));
  ORVANE_TRY_VOID(remove_tree(*file_system_, removal_path(step.operation_id)));
  // The same hash may have been published again since the tree was moved; that artifact keeps the
  // modes record.
  if (something_at(*file_system_, final_path(step.artifact_hash))) return {};
  return remove_modes(step.artifact_hash);
}

ArtifactResult<void> FileArtifactStore::restore_removal(const StagedArtifact& step) const {
  ORVANE_TRY_VOID(validate_removal(step));
  const fs::path removal = removal_path(step.operation_id);
  const fs::path final_directory = final_path(step.artifact_hash);
  // With an artifact already at the final path there is nothing to move back, and the copy set
  // aside is surplus. This also lets a repeated restore succeed.
  if (something_at(*file_system_, final_directory)) return remove_tree(*file_system_, removal);
  if (!something_at(*file_system_, removal)) return std::unexpected(artifact_error("managed artifact cannot be restored"));
  ORVANE_TRY_VOID(create_parents(*file_system_, final_directory.parent_path()));
  return rename_plain(*file_system_, removal, final_directory);
}

// Fails with base::Error, unlike most methods here, so the hash error is built by hand instead of
// through check_hash.
std::expected<std::optional<ContentBundle>, base::Error> FileArtifactStore::read_bundle(
    std::string_view artifact_hash, std::string_view skill_name, std::string_view origin) const {
  if (!is_artifact_hash(artifact_hash)) {
    return std::unexpected(base::Error("invalid_artifact_hash", "artifact operation failed: invalid artifact hash"));
  }
  return content_health::read_bundle(final_path(artifact_hash), skill_name, origin);
}

ArtifactResult<ArtifactState> FileArtifactStore::state(const StagedArtifact& step) const {
  ORVANE_TRY_VOID(validate_artifact(step));
  // The final directory is asked first, so the answer is Committed even if a staging folder
  // remains or another operation published the same hash.
  if (directory_at(*file_system_, final_path(step.artifact_hash))) return ArtifactState::Committed;
  if (directory_at(*file_system_, staging_path(step.operation_id))) return ArtifactState::Staged;
  return ArtifactState::Missing;
}

}  // namespace orvane::persistence
