#include "orvane/persistence/state/file_artifact_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>
#include <system_error>
#include <type_traits>
#include <vector>

#include "state/content/file_bytes_copy.hpp"
#include "state/content/file_stamp.hpp"
#include "state/links/lexical_path.hpp"
#include "orvane/base/error_cause.hpp"
#include "orvane/base/try.hpp"
#include "orvane/base/path_parts.hpp"
#include "orvane/base/tree_sync.hpp"
#include "orvane/persistence/state/state_error.hpp"
#include "orvane/persistence/state/content_health.hpp"
#include "state/content/artifact_folder.hpp"
#include "state/content/logical_modes.hpp"

namespace orvane::persistence::state {

namespace fs = std::filesystem;
using content_contracts::ContentBundle;

namespace {

constexpr const char* modes_file_name = "modes.json";

LibraryError artifact_error(std::string text) { return LibraryError::artifact(std::move(text)); }

LibraryError io_error(int error_number) {
  return LibraryError::io(std::error_code(error_number, std::generic_category()),
                          system_error_text(error_number));
}

LibraryError io_error(const std::error_code& error) { return io_error(error.value()); }

template <class T>
base::Result<T, LibraryError> io(base::Result<T, std::error_code> result) {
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

bool directory_at(const base::FileSystem& file_system, const fs::path& path) {
  return file_system.is_directory(path).value_or(false);
}

base::Result<void, LibraryError> check_operation_id(std::string_view operation_id) {
  if (!base::is_identifier_name(operation_id)) return std::unexpected(artifact_error("unsafe operation identifier"));
  return {};
}

base::Result<void, LibraryError> check_hash(std::string_view hash) {
  if (!is_artifact_hash(hash)) return std::unexpected(artifact_error("invalid artifact hash"));
  return {};
}

base::Result<void, LibraryError> check_relative(const std::string& path) {
  if (!content_contracts::validate_relative(path)) return std::unexpected(artifact_error("unsafe artifact path " + path));
  return {};
}

// Deletes whatever stands at the path (a tree without following links); absence is fine.
base::Result<void, LibraryError> remove_tree(const base::FileSystem& file_system, const fs::path& path) {
  return io(file_system.remove_tree(path));
}

// The store's own folders (`sha256`, `.staging`, `.removals`, `.file-modes` and what they hold
// directly) are owner-only: the skills' files inside may be private. The store's root lies in
// the data directory, which may be a link the user made; below it no link is followed.
base::Result<void, LibraryError> create_parents(const base::FileSystem& file_system, const fs::path& store_root,
                                                const fs::path& directory) {
  return io(file_system.create_directories_below(store_root.parent_path(), directory, 0700));
}

base::Result<void, LibraryError> create_one_directory(const base::FileSystem& file_system, const fs::path& directory) {
  return io(file_system.mkdirat(AT_FDCWD, directory, 0700));
}

base::Result<void, LibraryError> rename_plain(const base::FileSystem& file_system, const fs::path& from,
                                              const fs::path& to) {
  return io(file_system.renameat2(AT_FDCWD, from, AT_FDCWD, to, 0));
}

// Makes the names in a directory durable (a renamed or created entry survives a power cut).
base::Result<void, LibraryError> flush_directory(const base::FileSystem& file_system, const fs::path& directory) {
  return io(file_system.sync_directory(directory));
}

// One file of a staging: where it goes and whether it is executable.
struct StagedFile {
  std::string_view path;
  bool executable = false;
  bool owner_only = false;
};

// Writes one file's bytes into its new staging file.
using FileWriter = std::function<base::Result<void, LibraryError>(std::size_t index, int target)>;

// The path's components without empty and "." ones (a checked path has no ".."), and the
// path of each of its parents, added to `folders`.
void add_with_parents(std::string_view path, bool with_last, std::vector<std::string>& folders) {
  std::string joined;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view component = path.substr(start, end - start);
    start = end + 1;
    if (component.empty() || component == ".") continue;
    if (!joined.empty()) folders.push_back(joined);
    joined += (joined.empty() ? "" : "/") + std::string(component);
  }
  if (with_last && !joined.empty()) folders.push_back(joined);
}

// Every folder inside the staging (relative, "" for the staging itself), each once, parents first.
std::vector<std::string> staging_folders(const std::vector<std::string>& directories,
                                         const std::vector<StagedFile>& files) {
  std::vector<std::string> folders{""};
  for (const std::string& directory : directories) add_with_parents(directory, true, folders);
  for (const StagedFile& file : files) add_with_parents(file.path, false, folders);
  std::sort(folders.begin(), folders.end());
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  return folders;
}

// A folder of a published artifact: its names never change. Moving it to another folder needs
// the owner's write permission on it, so removals open it up first (`open_folder`).
constexpr mode_t sealed_folder_mode = 0555;

base::Result<void, LibraryError> chmod_folder(const base::FileSystem& file_system, const fs::path& folder,
                                              mode_t mode) {
  ORVANE_TRY(fd, io(file_system.open_at(AT_FDCWD, folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)));
  return io(file_system.fchmod(fd->get(), mode));
}

// Every folder of the tree read-only, the deepest first.
base::Result<void, LibraryError> seal_folders(const base::FileSystem& file_system, const fs::path& folder) {
  ORVANE_TRY(fd, io(file_system.open_at(AT_FDCWD, folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)));
  ORVANE_TRY(info, io(file_system.fstat(fd->get())));
  ORVANE_TRY(names, io(file_system.list(fd->get())));
  for (const auto& name : *names) {
    ORVANE_TRY(child, io(file_system.fstatat(fd->get(), name, AT_SYMLINK_NOFOLLOW)));
    if (S_ISDIR(child->st_mode)) ORVANE_TRY_VOID(seal_folders(file_system, folder / name));
  }
  if ((info->st_mode & 07777) == sealed_folder_mode) return {};
  return io(file_system.fchmod(fd->get(), sealed_folder_mode));
}

// Every file of the tree without write permission and every folder read-only, the deepest
// first: one walk, each entry looked at once.
base::Result<void, LibraryError> seal_tree(const base::FileSystem& file_system, const fs::path& folder) {
  ORVANE_TRY(fd, io(file_system.open_at(AT_FDCWD, folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)));
  ORVANE_TRY(info, io(file_system.fstat(fd->get())));
  ORVANE_TRY(names, io(file_system.list(fd->get())));
  for (const auto& name : *names) {
    ORVANE_TRY(child, io(file_system.fstatat(fd->get(), name, AT_SYMLINK_NOFOLLOW)));
    if (S_ISDIR(child->st_mode)) {
      ORVANE_TRY_VOID(seal_tree(file_system, folder / name));
    } else if (S_ISREG(child->st_mode) && (child->st_mode & 0222) != 0) {
      ORVANE_TRY(file, io(file_system.open_at(fd->get(), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)));
      ORVANE_TRY_VOID(io(file_system.fchmod(file->get(), child->st_mode & 07555)));
    }
  }
  if ((info->st_mode & 07777) == sealed_folder_mode) return {};
  return io(file_system.fchmod(fd->get(), sealed_folder_mode));
}

// Owner-only is not part of the content hash: the same bytes published again as private (or no
// longer private) make the published files so, the latest publication being the one a library
// or an import asked for. Only the group's and others' bits change; a file missing on either side
// is left alone.
base::Result<void, LibraryError> follow_staged_privacy(const base::FileSystem& file_system, const fs::path& staged,
                                                       const fs::path& published) {
  ORVANE_TRY(fd, io(file_system.open_at(AT_FDCWD, staged, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)));
  ORVANE_TRY(names, io(file_system.list(fd->get())));
  for (const auto& name : *names) {
    ORVANE_TRY(child, io(file_system.fstatat(fd->get(), name, AT_SYMLINK_NOFOLLOW)));
    if (S_ISDIR(child->st_mode)) {
      ORVANE_TRY_VOID(follow_staged_privacy(file_system, staged / name, published / name));
      continue;
    }
    if (!S_ISREG(child->st_mode)) continue;
    auto target = file_system.fstatat(AT_FDCWD, published / name, AT_SYMLINK_NOFOLLOW);
    if (!target || !S_ISREG(target->st_mode)) continue;
    const bool private_file = (child->st_mode & 044) == 0;
    if (private_file == ((target->st_mode & 044) == 0)) continue;
    const mode_t owner = target->st_mode & 0700;
    const mode_t mode = private_file ? owner : owner | (owner & 0500) >> 3 | (owner & 0500) >> 6;
    ORVANE_TRY(file, io(file_system.open_at(AT_FDCWD, published / name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)));
    ORVANE_TRY_VOID(io(file_system.fchmod(file->get(), (target->st_mode & 07000) | mode)));
  }
  return {};
}

// The artifact's own folder writable by its owner, so that it can move (nothing inside changes).
base::Result<void, LibraryError> open_folder(const base::FileSystem& file_system, const fs::path& folder) {
  auto info = file_system.fstatat(AT_FDCWD, folder, AT_SYMLINK_NOFOLLOW);
  if (!info || !S_ISDIR(info->st_mode) || (info->st_mode & S_IWUSR) != 0) return {};
  return chmod_folder(file_system, folder, (info->st_mode & 07777) | S_IRWXU);
}

// Makes a written tree durable (its files' data, then its folders' names): only what is in the
// tree, so another program's unwritten data on the same disk is never waited for.
base::Result<void, LibraryError> flush_tree(const base::FileSystem& file_system, const fs::path& folder) {
  return io(base::sync_tree(file_system, folder));
}

// Creates the staging's files exclusively, relative to the open staging directory, and has
// `write` fill each. Only an executable file needs its mode changed: a new file has no execute
// bit. Each file starts its write-back at once; the staging's flush, or the batch's, waits for
// it. A batch's files are created as they publish, without write permission (the descriptor
// writes them all the same): nothing opens them for writing before publishing, which then has
// no file's mode to change.
base::Result<void, LibraryError> write_files(const base::FileSystem& file_system, int staging,
                                             const std::vector<StagedFile>& files, const FileWriter& write,
                                             bool batched) {
  const mode_t write_bits = batched ? 0 : 0222;
  for (std::size_t index = 0; index < files.size(); ++index) {
    const StagedFile& file = files[index];
    // A private file is created private: it is never readable by others, not even while written.
    const mode_t mode = (file.owner_only ? 0600 : 0666) & (0555 | write_bits);
    ORVANE_TRY(fd, io(file_system.open_at(staging, std::string(file.path),
                                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode)));
    ORVANE_TRY_VOID(write(index, fd->get()));
    (void)file_system.start_write_back(fd->get());
    if (!file.executable) continue;
    ORVANE_TRY(info, io(file_system.fstat(fd->get())));
    const mode_t execute = file.owner_only ? 0100 : 0111;
    ORVANE_TRY_VOID(io(file_system.fchmod(fd->get(), (info->st_mode & 07777) | execute)));
  }
  return {};
}

// Writes a whole staging: its folders, its files and its modes record, then makes all of it
// durable (each file's data, then each folder's names), so nothing is published that a power
// cut could take back. Without `flush` the caller flushes the whole batch's stagings at once
// before publishing any of it.
base::Result<void, LibraryError> fill_staging(const base::FileSystem& file_system, const fs::path& store_root,
                                              const fs::path& staging, const fs::path& modes_folder,
                                              const std::vector<std::string>& directories,
                                              const std::vector<StagedFile>& files, const FileWriter& write,
                                              bool flush) {
  for (const std::string& directory : directories) ORVANE_TRY_VOID(check_relative(directory));
  for (const StagedFile& file : files) ORVANE_TRY_VOID(check_relative(std::string(file.path)));
  const std::vector<std::string> folders = staging_folders(directories, files);
  ORVANE_TRY(root, io(file_system.open_at(AT_FDCWD, staging, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)));
  for (const std::string& folder : folders) {
    if (!folder.empty()) ORVANE_TRY_VOID(io(file_system.mkdirat(root->get(), folder, 0777)));
  }
  ORVANE_TRY_VOID(write_files(file_system, root->get(), files, write, /*batched=*/!flush));

  LogicalModes modes;
  for (const StagedFile& file : files) {
    if (file.executable) modes.executable_files.insert(std::string(file.path));
  }
  std::string text;
  try {
    text = write_logical_modes(modes);
  } catch (const std::exception& failure) {
    return std::unexpected(artifact_error(failure.what()));
  }
  ORVANE_TRY_VOID(create_parents(file_system, store_root, modes_folder.parent_path()));
  ORVANE_TRY_VOID(create_one_directory(file_system, modes_folder));
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  ORVANE_TRY(modes_file, io(file_system.create_file(modes_folder / modes_file_name, {bytes, text.size()}, 0600,
                                                      /*flush=*/false)));
  (void)file_system.start_write_back(modes_file->get());
  if (!flush) return {};
  ORVANE_TRY_VOID(flush_tree(file_system, staging));
  return flush_tree(file_system, modes_folder);
}

LibraryError source_changed() { return artifact_error(std::string(content_health::changed_during_observation_text)); }

// An open of the source; a link where the reading saw none is named for what it is (a folder
// opened without following a link answers ENOTDIR for one), anything else in a folder's place
// is a change.
base::Result<base::UniqueFd, LibraryError> open_source_entry(const base::FileSystem& file_system, int directory,
                                                             const std::string& name, int flags) {
  auto opened = file_system.open_at(directory, name, flags | O_NOFOLLOW | O_CLOEXEC);
  if (opened) return std::move(*opened);
  const int error = opened.error().value();
  if (error == ELOOP) return std::unexpected(artifact_error(std::string(content_health::redirected_path_text)));
  if (error == ENOTDIR && (flags & O_DIRECTORY) != 0) {
    auto seen = file_system.fstatat(directory, name, AT_SYMLINK_NOFOLLOW);
    if (seen && S_ISLNK(seen->st_mode)) {
      return std::unexpected(artifact_error(std::string(content_health::redirected_path_text)));
    }
    if (seen) return std::unexpected(source_changed());
  }
  return std::unexpected(io_error(opened.error()));
}

// Copies a named file's bytes into the staging file: shared blocks (FICLONE) where the file
// system allows, else a copy in the kernel (copy_file_range), else through one buffer. The
// source must be in the state its digest was taken in, before and after the copy: then the
// copy holds the bytes of that digest without being read again.
class NamedFileCopier {
public:
  NamedFileCopier(const base::FileSystem& file_system, int source_root)
      : file_system_(file_system), source_root_(source_root) {}

  base::Result<void, LibraryError> copy(const content_contracts::NamedFile& file, int target) {
    ORVANE_TRY(source, open_source(file.path));
    ORVANE_TRY_VOID(check_stamp(source->get(), file.stamp));
    ORVANE_TRY_VOID(copy_bytes(source->get(), target, file.stamp.size));
    return check_stamp(source->get(), file.stamp);
  }

private:
  // Opens the file below the source root, one component at a time and following no link.
  base::Result<base::UniqueFd, LibraryError> open_source(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    int directory = source_root_;
    if (slash != std::string_view::npos) {
      ORVANE_TRY(folder, open_folder(std::string(path.substr(0, slash))));
      directory = *folder;
    }
    const std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
    return open_source_entry(file_system_, directory, name, O_RDONLY | O_NONBLOCK);
  }

  // Folders are kept open: the files of one folder follow each other.
  base::Result<int, LibraryError> open_folder(const std::string& relative) {
    if (auto found = folders_.find(relative); found != folders_.end()) return found->second.get();
    const std::size_t slash = relative.rfind('/');
    int parent = source_root_;
    if (slash != std::string::npos) {
      ORVANE_TRY(above, open_folder(relative.substr(0, slash)));
      parent = *above;
    }
    const std::string name = slash == std::string::npos ? relative : relative.substr(slash + 1);
    ORVANE_TRY(fd, open_source_entry(file_system_, parent, name, O_RDONLY | O_DIRECTORY));
    const int opened = fd->get();
    folders_.emplace(relative, std::move(*fd));
    return opened;
  }

  base::Result<void, LibraryError> check_stamp(int fd, const content_contracts::FileStamp& expected) {
    ORVANE_TRY(info, io(file_system_.fstat(fd)));
    if (!S_ISREG(info->st_mode) || file_stamp(*info) != expected) return std::unexpected(source_changed());
    return {};
  }

  base::Result<void, LibraryError> copy_bytes(int from, int to, std::uint64_t size) {
    ORVANE_TRY(copied, io(artifacts::copy_file_bytes(file_system_, from, to, size, ways_, buffer_)));
    if (*copied == artifacts::CopyEnd::source_ended) return std::unexpected(source_changed());
    return {};
  }

  const base::FileSystem& file_system_;
  int source_root_;
  std::map<std::string, base::UniqueFd> folders_;
  std::vector<std::uint8_t> buffer_;
  artifacts::CopyWays ways_;
};

// Stages the files under `.staging/<operation id>`; on failure nothing of it is left.
base::Result<StagedArtifact, LibraryError> stage_files(const FileArtifactStore& store,
                                                       const base::FileSystem& file_system,
                                                       std::string_view operation_id, const std::string& hash,
                                                       const std::vector<std::string>& directories,
                                                       const std::vector<StagedFile>& files, const FileWriter& write,
                                                       bool flush = true) {
  ORVANE_TRY_VOID(check_operation_id(operation_id));
  const fs::path staging = store.staging_path(operation_id);
  const fs::path modes_folder = store.staged_modes_path(operation_id);
  ORVANE_TRY_VOID(create_parents(file_system, store.root(), staging.parent_path()));
  // The skill's own folders keep the usual mode: the store's folders around them are private,
  // and a folder given back to an agent reads as any other.
  ORVANE_TRY_VOID(io(file_system.mkdirat(AT_FDCWD, staging, 0777)));
  if (auto filled = fill_staging(file_system, store.root(), staging, modes_folder, directories, files, write, flush);
      !filled) {
    (void)file_system.remove_tree(staging);
    (void)file_system.remove_tree(modes_folder);
    return std::unexpected(filled.error());
  }
  return StagedArtifact{std::string(operation_id), hash, staging, store.final_path(hash)};
}

}  // namespace

bool is_artifact_hash(std::string_view hash) {
  if (hash.starts_with("v2-")) hash.remove_prefix(3);
  return hash.size() == 64 && std::all_of(hash.begin(), hash.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

fs::path FileArtifactStore::final_path(std::string_view hash) const {
  return root_ / "sha256" / artifact_folder_name(hash);
}
fs::path FileArtifactStore::staging_path(std::string_view operation_id) const {
  return staging_root(root_) / std::string(operation_id);
}
fs::path FileArtifactStore::removal_path(std::string_view operation_id) const {
  return root_ / ".removals" / std::string(operation_id);
}
fs::path FileArtifactStore::published_modes_path(std::string_view hash) const {
  return root_ / ".file-modes" / artifact_folder_name(hash);
}
fs::path FileArtifactStore::staged_modes_path(std::string_view operation_id) const {
  return state::staged_modes_path(root_, operation_id);
}

base::Result<void, LibraryError> FileArtifactStore::validate_artifact(const StagedArtifact& step) const {
  ORVANE_TRY_VOID(check_operation_id(step.operation_id));
  ORVANE_TRY_VOID(check_hash(step.artifact_hash));
  if (!same_lexical_path(step.staged_path, staging_path(step.operation_id)) ||
      !same_lexical_path(step.final_path, final_path(step.artifact_hash))) {
    return std::unexpected(artifact_error("artifact operation escapes private storage"));
  }
  return {};
}

base::Result<void, LibraryError> FileArtifactStore::validate_removal(const StagedArtifact& step) const {
  ORVANE_TRY_VOID(check_operation_id(step.operation_id));
  ORVANE_TRY_VOID(check_hash(step.artifact_hash));
  if (!same_lexical_path(step.staged_path, removal_path(step.operation_id)) ||
      !same_lexical_path(step.final_path, final_path(step.artifact_hash))) {
    return std::unexpected(artifact_error("artifact removal escapes private storage"));
  }
  return {};
}

base::Result<StagedArtifact, LibraryError> FileArtifactStore::stage(std::string_view operation_id,
                                                                    const ContentBundle& bundle) const {
  return stage_bundle(operation_id, bundle, true);
}

base::Result<StagedArtifact, LibraryError> FileArtifactStore::stage_unflushed(std::string_view operation_id,
                                                                              const ContentBundle& bundle) const {
  return stage_bundle(operation_id, bundle, false);
}

base::Result<StagedArtifact, LibraryError> FileArtifactStore::stage_bundle(std::string_view operation_id,
                                                                           const ContentBundle& bundle,
                                                                           bool flush) const {
  std::vector<StagedFile> files;
  files.reserve(bundle.files.size());
  for (const auto& file : bundle.files) files.push_back({file.path, file.executable, file.owner_only});
  return stage_files(
      *this, *file_system_, operation_id, bundle.content_hash(), bundle.directories, files,
      [&](std::size_t index, int target) -> base::Result<void, LibraryError> {
        return io(file_system_->write_all(target, bundle.files[index].bytes));
      },
      flush);
}

base::Result<void, LibraryError> FileArtifactStore::flush_stagings() const {
  // The stagings of the batch: the caller holds the mutation lock, and recovery removes what an
  // interrupted one left, so these are the ones just written.
  std::vector<fs::path> folders;
  for (fs::path folder : {staging_root(root_), staging_root(root_ / ".file-modes")})
    if (directory_at(*file_system_, folder)) folders.push_back(std::move(folder));
  return io(base::sync_trees(*file_system_, folders));
}

base::Result<void, LibraryError> FileArtifactStore::flush_stagings(const std::vector<WrittenStaging>& written) const {
  std::vector<fs::path> files;
  std::vector<fs::path> folders;
  for (const WrittenStaging& staging : written) {
    ORVANE_TRY_VOID(check_operation_id(staging.operation_id));
    const fs::path root = staging_path(staging.operation_id);
    std::vector<StagedFile> named;
    named.reserve(staging.files.size());
    // Each path was checked when its file was written.
    for (std::string_view path : staging.files) {
      named.push_back({path});
      files.push_back(root / path);
    }
    for (const std::string& folder : staging_folders(staging.directories, named))
      folders.push_back(folder.empty() ? root : root / folder);
    const fs::path modes_folder = staged_modes_path(staging.operation_id);
    files.push_back(modes_folder / modes_file_name);
    folders.push_back(modes_folder);
  }
  // The folders that hold the stagings' own names.
  if (!written.empty())
    for (const fs::path& folder : {staging_root(root_), staging_root(root_ / ".file-modes")}) folders.push_back(folder);
  return io(base::sync_written(*file_system_, files, folders));
}

base::Result<void, LibraryError> FileArtifactStore::flush_published() const {
  // The folders every commit renames into; a folder that no commit created is not there.
  for (const fs::path& folder : {root_ / "sha256", root_ / ".file-modes"}) {
    if (something_at(*file_system_, folder)) ORVANE_TRY_VOID(flush_directory(*file_system_, folder));
  }
  return {};
}

base::Result<StagedArtifact, LibraryError> FileArtifactStore::stage(
    std::string_view operation_id, const content_contracts::FileContentBundle& bundle) const {
  return stage_named(operation_id, bundle, true);
}

base::Result<StagedArtifact, LibraryError> FileArtifactStore::stage_unflushed(
    std::string_view operation_id, const content_contracts::FileContentBundle& bundle) const {
  return stage_named(operation_id, bundle, false);
}

base::Result<StagedArtifact, LibraryError> FileArtifactStore::stage_unflushed(
    std::string_view operation_id, const content_contracts::FileContentBundle& bundle,
    const std::set<std::string>& owner_only_files) const {
  return stage_named(operation_id, bundle, false, &owner_only_files);
}

base::Result<StagedArtifact, LibraryError> FileArtifactStore::stage_named(
    std::string_view operation_id, const content_contracts::FileContentBundle& bundle, bool flush,
    const std::set<std::string>* owner_only_files) const {
  ORVANE_TRY_VOID(check_operation_id(operation_id));
  ORVANE_TRY(source_root,
             io(file_system_->open_at(AT_FDCWD, bundle.root, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)));
  std::vector<StagedFile> files;
  files.reserve(bundle.files.size());
  for (const auto& file : bundle.files)
    files.push_back({file.path, file.executable,
                     owner_only_files != nullptr ? owner_only_files->contains(file.path) : (file.stamp.mode & 044) == 0});
  NamedFileCopier copier(*file_system_, source_root->get());
  return stage_files(*this, *file_system_, operation_id, bundle.content_hash(), bundle.directories, files,
                     [&](std::size_t index, int target) { return copier.copy(bundle.files[index], target); },
                     flush);
}

base::Result<std::optional<LogicalModes>, LibraryError> FileArtifactStore::read_modes(const fs::path& folder) const {
  auto text = content_health::read_regular_file(folder, modes_file_name, *file_system_);
  if (!text) {
    // A failing disk is reported as such; a record that is missing or not a plain file is the
    // store's own inconsistency.
    if (text.error().failed_in_system()) return std::unexpected(io_error(text.error().system_error()));
    return std::unexpected(base::caused_by(artifact_error(std::string(text.error().message())), text.error()));
  }
  if (!*text) return std::optional<LogicalModes>();
  auto modes = parse_logical_modes(**text);
  if (!modes) return std::unexpected(base::caused_by(artifact_error(std::string(modes.error().message())), modes.error()));
  if (modes->format_version != 1) return std::unexpected(artifact_error("unsupported logical artifact modes"));
  for (const std::string& path : modes->executable_files) {
    if (!content_contracts::validate_relative(path)) {
      return std::unexpected(artifact_error("artifact operation failed: unsafe artifact path " + path));
    }
  }
  return std::optional<LogicalModes>(std::move(*modes));
}

base::Result<void, LibraryError> FileArtifactStore::commit(const StagedArtifact& step) const {
  return commit_step(step, true);
}

base::Result<void, LibraryError> FileArtifactStore::commit_unflushed(const StagedArtifact& step) const {
  return commit_step(step, false);
}

base::Result<void, LibraryError> FileArtifactStore::commit_step(const StagedArtifact& step, bool flush) const {
  ORVANE_TRY_VOID(validate_artifact(step));
  const fs::path published_folder = published_modes_path(step.artifact_hash);
  const fs::path staged_folder = staged_modes_path(step.operation_id);
  const fs::path final_directory = final_path(step.artifact_hash);
  const fs::path staging = staging_path(step.operation_id);
  // Only a staging that can still publish itself (its modes record is there) takes the place
  // of a damaged artifact.
  if (something_at(*file_system_, final_directory) && something_at(*file_system_, staging) &&
      something_at(*file_system_, staged_folder))
    ORVANE_TRY_VOID(set_aside_damaged(step));
  ORVANE_TRY(published, read_modes(published_folder));
  ORVANE_TRY(staged, read_modes(staged_folder));

  if (*published && *staged) {
    if (**published != **staged) {
      if (something_at(*file_system_, final_directory))
        return std::unexpected(artifact_error("logical artifact modes are missing or inconsistent"));
      // Nothing is published under the hash: the record is a leftover, and the staged one is
      // the record of the bytes about to be published.
      ORVANE_TRY_VOID(remove_tree(*file_system_, published_folder));
      ORVANE_TRY_VOID(rename_plain(*file_system_, staged_folder, published_folder));
      if (flush) ORVANE_TRY_VOID(flush_directory(*file_system_, published_folder.parent_path()));
    } else {
      ORVANE_TRY_VOID(remove_tree(*file_system_, staged_folder));
    }
  } else if (*staged) {
    ORVANE_TRY_VOID(rename_plain(*file_system_, staged_folder, published_folder));
    if (flush) ORVANE_TRY_VOID(flush_directory(*file_system_, published_folder.parent_path()));
  } else if (!something_at(*file_system_, final_directory)) {
    return std::unexpected(artifact_error("logical artifact modes are missing or inconsistent"));
  }

  if (something_at(*file_system_, final_directory)) {
    if (something_at(*file_system_, staging)) ORVANE_TRY_VOID(follow_staged_privacy(*file_system_, staging, final_directory));
    ORVANE_TRY_VOID(remove_tree(*file_system_, staging));
  } else {
    ORVANE_TRY_VOID(create_parents(*file_system_, root_, final_directory.parent_path()));
    ORVANE_TRY_VOID(rename_plain(*file_system_, staging, final_directory));
  }
  // Publishing seals it: a published hash always names these bytes. Its folders become
  // read-only after the move (a folder that moves must be writable).
  ORVANE_TRY_VOID(seal_tree(*file_system_, final_directory));
  // Also when a repeated commit finds the artifact in place: the rename before it may not be
  // durable yet. The database names the artifact only after this.
  if (!flush) return {};
  return flush_directory(*file_system_, final_directory.parent_path());
}

base::Result<void, LibraryError> FileArtifactStore::set_aside_damaged(const StagedArtifact& step) const {
  const fs::path final_directory = final_path(step.artifact_hash);
  // A current hash is measured through one buffer, so an artifact of any size is checked in
  // bounded memory; a legacy one needs the bytes themselves.
  if (step.artifact_hash.starts_with(content_contracts::content_hash_prefix)) {
    auto observed = content_health::observe_bundle(final_directory, "", "", *file_system_);
    if (observed && *observed && (*observed)->matches_artifact_hash(step.artifact_hash)) return {};
    if (observed && !*observed) return {};
  } else {
    auto published = content_health::read_bundle(final_directory, "", "", *file_system_);
    if (published && *published && (*published)->matches_artifact_hash(step.artifact_hash)) return {};
    if (published && !*published) return {};
  }
  // Unreadable (a link or a special file placed inside) or other bytes: either way it is not
  // the content of its name, and the staged copy is.
  const fs::path aside = removal_path(step.operation_id + "-damaged");
  ORVANE_TRY_VOID(remove_tree(*file_system_, aside));
  ORVANE_TRY_VOID(create_parents(*file_system_, root_, aside.parent_path()));
  ORVANE_TRY_VOID(open_folder(*file_system_, final_directory));
  ORVANE_TRY_VOID(rename_plain(*file_system_, final_directory, aside));
  // A leftover of a failed deletion holds nothing anyone refers to.
  (void)file_system_->remove_tree(aside);
  return {};
}

base::Result<void, LibraryError> FileArtifactStore::rollback_modes(const StagedArtifact& step) const {
  ORVANE_TRY_VOID(remove_tree(*file_system_, staged_modes_path(step.operation_id)));
  if (!something_at(*file_system_, final_path(step.artifact_hash))) return remove_modes(step.artifact_hash);
  return {};
}

base::Result<void, LibraryError> FileArtifactStore::remove_modes(std::string_view artifact_hash) const {
  return remove_tree(*file_system_, published_modes_path(artifact_hash));
}

base::Result<void, LibraryError> FileArtifactStore::rollback(const StagedArtifact& step) const {
  ORVANE_TRY_VOID(validate_artifact(step));
  ORVANE_TRY_VOID(remove_tree(*file_system_, staging_path(step.operation_id)));
  return rollback_modes(step);
}

base::Result<void, LibraryError> FileArtifactStore::cleanup_committed(const StagedArtifact& step) const {
  ORVANE_TRY_VOID(validate_artifact(step));
  ORVANE_TRY_VOID(remove_tree(*file_system_, staging_path(step.operation_id)));
  ORVANE_TRY_VOID(remove_tree(*file_system_, final_path(step.artifact_hash)));
  return rollback_modes(step);
}

base::Result<void, LibraryError> FileArtifactStore::remove(std::string_view artifact_hash) const {
  ORVANE_TRY_VOID(check_hash(artifact_hash));
  ORVANE_TRY_VOID(remove_tree(*file_system_, final_path(artifact_hash)));
  return remove_modes(artifact_hash);
}

base::Result<StagedArtifact, LibraryError> FileArtifactStore::plan_removal(std::string_view operation_id,
                                                                           std::string_view artifact_hash) const {
  ORVANE_TRY_VOID(check_operation_id(operation_id));
  ORVANE_TRY_VOID(check_hash(artifact_hash));
  return StagedArtifact{std::string(operation_id), std::string(artifact_hash), removal_path(operation_id),
                        final_path(artifact_hash)};
}

base::Result<void, LibraryError> FileArtifactStore::stage_removal(const StagedArtifact& step) const {
  ORVANE_TRY_VOID(validate_removal(step));
  const fs::path removal = removal_path(step.operation_id);
  if (directory_at(*file_system_, removal)) return {};
  const fs::path final_directory = final_path(step.artifact_hash);
  if (!directory_at(*file_system_, final_directory)) return std::unexpected(artifact_error("managed artifact is missing"));
  ORVANE_TRY_VOID(create_parents(*file_system_, root_, removal.parent_path()));
  ORVANE_TRY_VOID(open_folder(*file_system_, final_directory));
  return rename_plain(*file_system_, final_directory, removal);
}

base::Result<void, LibraryError> FileArtifactStore::finish_removal(const StagedArtifact& step) const {
  ORVANE_TRY_VOID(validate_removal(step));
  ORVANE_TRY_VOID(remove_tree(*file_system_, removal_path(step.operation_id)));
  if (something_at(*file_system_, final_path(step.artifact_hash))) return {};
  return remove_modes(step.artifact_hash);
}

base::Result<void, LibraryError> FileArtifactStore::restore_removal(const StagedArtifact& step) const {
  ORVANE_TRY_VOID(validate_removal(step));
  const fs::path removal = removal_path(step.operation_id);
  const fs::path final_directory = final_path(step.artifact_hash);
  if (something_at(*file_system_, final_directory)) return remove_tree(*file_system_, removal);
  if (!something_at(*file_system_, removal)) return std::unexpected(artifact_error("managed artifact cannot be restored"));
  ORVANE_TRY_VOID(create_parents(*file_system_, root_, final_directory.parent_path()));
  ORVANE_TRY_VOID(rename_plain(*file_system_, removal, final_directory));
  return seal_folders(*file_system_, final_directory);
}

base::Result<void, LibraryError> FileArtifactStore::seal(std::string_view artifact_hash) const {
  ORVANE_TRY_VOID(check_hash(artifact_hash));
  const fs::path final_directory = final_path(artifact_hash);
  if (!directory_at(*file_system_, final_directory)) return {};
  return seal_tree(*file_system_, final_directory);
}

base::Result<void, LibraryError> FileArtifactStore::open_for_move(std::string_view artifact_hash) const {
  ORVANE_TRY_VOID(check_hash(artifact_hash));
  return open_folder(*file_system_, final_path(artifact_hash));
}

namespace {

std::unexpected<content_health::ReadFailure> invalid_hash_read() {
  return std::unexpected(content_health::ReadFailure(
      base::Error("invalid_artifact_hash", "artifact operation failed: invalid artifact hash")));
}

}  // namespace

base::Result<std::optional<ContentBundle>, content_health::ReadFailure> FileArtifactStore::read_bundle(
    std::string_view artifact_hash, std::string_view skill_name, std::string_view origin) const {
  if (!is_artifact_hash(artifact_hash)) return invalid_hash_read();
  return content_health::read_bundle(final_path(artifact_hash), skill_name, origin, *file_system_);
}

std::optional<ContentBundle> FileArtifactStore::read_sealed_bundle(std::string_view artifact_hash,
                                                                  std::string_view skill_name,
                                                                  std::string_view origin) const {
  if (!is_artifact_hash(artifact_hash)) return std::nullopt;
  return content_health::read_sealed_bundle(final_path(artifact_hash), skill_name, origin, *file_system_);
}

base::Result<std::optional<content_contracts::FileContentBundle>, content_health::ReadFailure>
FileArtifactStore::observe_bundle(std::string_view artifact_hash, std::string_view skill_name,
                                  std::string_view origin) const {
  if (!is_artifact_hash(artifact_hash)) return invalid_hash_read();
  return content_health::observe_bundle(final_path(artifact_hash), skill_name, origin, *file_system_);
}

base::Result<ArtifactState, LibraryError> FileArtifactStore::state(const StagedArtifact& step) const {
  ORVANE_TRY_VOID(validate_artifact(step));
  if (directory_at(*file_system_, final_path(step.artifact_hash))) return ArtifactState::Committed;
  if (directory_at(*file_system_, staging_path(step.operation_id))) return ArtifactState::Staged;
  return ArtifactState::Missing;
}

}  // namespace orvane::persistence::state
