#include "orvane/persistence/artifacts/file_artifact_store.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#include "entries/lexical_path.hpp"
#include "orvane/base/try.hpp"
#include "orvane/base/unique_fd.hpp"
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

LibraryError io_error(const std::error_code& error) { return io_error(error.value()); }

bool something_at(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

bool directory_at(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Deletes whatever stands at the path (a tree without following links); absence is fine.
ArtifactResult<void> remove_tree(const fs::path& path) {
  std::error_code error;
  fs::remove_all(path, error);
  if (error && error.value() != ENOENT) return std::unexpected(io_error(error));
  return {};
}

ArtifactResult<void> create_parents(const fs::path& directory) {
  std::error_code error;
  fs::create_directories(directory, error);  // 0777 before the umask
  if (error) return std::unexpected(io_error(error));
  return {};
}

ArtifactResult<void> create_one_directory(const fs::path& directory) {
  if (::mkdir(directory.c_str(), 0777) != 0) return std::unexpected(io_error(errno));
  return {};
}

ArtifactResult<void> rename_plain(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(io_error(errno));
  return {};
}

ArtifactResult<void> check_operation_id(std::string_view operation_id) {
  if (!is_operation_identifier(operation_id)) return std::unexpected(artifact_error("unsafe operation identifier"));
  return {};
}

ArtifactResult<void> check_hash(std::string_view hash) {
  if (!is_artifact_hash(hash)) return std::unexpected(artifact_error("invalid artifact hash"));
  return {};
}

ArtifactResult<void> check_relative(const std::string& path) {
  if (!content_contracts::validate_relative(path)) return std::unexpected(artifact_error("unsafe artifact path " + path));
  return {};
}

bool same_path(const fs::path& left, const fs::path& right) {
  return entry_materialization::lexical_components(left.native()) ==
         entry_materialization::lexical_components(right.native());
}

// Creates a file exclusively and writes it whole; `flush` also waits for stable storage.
// Without it, write-back is only started, and the caller flushes the file later.
ArtifactResult<base::UniqueFd> write_new_file(const fs::path& path, std::span<const std::uint8_t> bytes,
                                              bool flush = true) {
  base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd) return std::unexpected(io_error(errno));
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t put = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
    if (put < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(io_error(errno));
    }
    written += static_cast<std::size_t>(put);
  }
  if (flush) {
    if (::fsync(fd.get()) != 0) return std::unexpected(io_error(errno));
  } else if (!bytes.empty()) {
    (void)::sync_file_range(fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
  }
  return fd;
}

// Waits until a file written earlier in this staging is on stable storage.
ArtifactResult<void> flush_file(const fs::path& path) {
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return std::unexpected(io_error(errno));
  if (::fsync(fd.get()) != 0) return std::unexpected(io_error(errno));
  return {};
}

ArtifactResult<void> write_artifact_file(const fs::path& path, const content_contracts::ArtifactFile& file) {
  ORVANE_TRY(fd, write_new_file(path, file.bytes, false));
  struct stat info {};
  if (::fstat(fd->get(), &info) != 0) return std::unexpected(io_error(errno));
  mode_t mode = info.st_mode & 07777;
  mode = file.executable ? (mode | 0111) : (mode & ~mode_t{0111});
  if (::fchmod(fd->get(), mode) != 0) return std::unexpected(io_error(errno));
  return {};
}

}  // namespace

bool is_artifact_hash(std::string_view hash) {
  if (hash.starts_with("v2-")) hash.remove_prefix(3);
  return hash.size() == 64 && std::all_of(hash.begin(), hash.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

bool is_operation_identifier(std::string_view operation_id) {
  return !operation_id.empty() && std::all_of(operation_id.begin(), operation_id.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-';
  });
}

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
fs::path FileArtifactStore::staged_modes_path(std::string_view operation_id) const {
  return root_ / ".file-modes" / ".staging" / std::string(operation_id);
}

ArtifactResult<void> FileArtifactStore::validate_artifact(const StagedArtifact& step) const {
  ORVANE_TRY_VOID(check_operation_id(step.operation_id));
  ORVANE_TRY_VOID(check_hash(step.artifact_hash));
  if (!same_path(step.staged_path, staging_path(step.operation_id)) ||
      !same_path(step.final_path, final_path(step.artifact_hash))) {
    return std::unexpected(artifact_error("artifact operation escapes private storage"));
  }
  return {};
}

ArtifactResult<void> FileArtifactStore::validate_removal(const StagedArtifact& step) const {
  ORVANE_TRY_VOID(check_operation_id(step.operation_id));
  ORVANE_TRY_VOID(check_hash(step.artifact_hash));
  if (!same_path(step.staged_path, removal_path(step.operation_id)) ||
      !same_path(step.final_path, final_path(step.artifact_hash))) {
    return std::unexpected(artifact_error("artifact removal escapes private storage"));
  }
  return {};
}

ArtifactResult<StagedArtifact> FileArtifactStore::stage(std::string_view operation_id,
                                                        const ContentBundle& bundle) const {
  ORVANE_TRY_VOID(check_operation_id(operation_id));
  const std::string hash = bundle.content_hash();
  const fs::path staging = staging_path(operation_id);
  const fs::path modes_folder = staged_modes_path(operation_id);
  ORVANE_TRY_VOID(create_parents(staging.parent_path()));
  ORVANE_TRY_VOID(create_one_directory(staging));

  auto fill = [&]() -> ArtifactResult<void> {
    std::vector<std::string> directories = bundle.directories;
    std::sort(directories.begin(), directories.end());
    for (const std::string& directory : directories) {
      ORVANE_TRY_VOID(check_relative(directory));
      ORVANE_TRY_VOID(create_parents(staging / directory));
    }
    LogicalModes modes;
    for (const auto& file : bundle.files) {
      ORVANE_TRY_VOID(check_relative(file.path));
      const fs::path path = staging / file.path;
      ORVANE_TRY_VOID(create_parents(path.parent_path()));
      ORVANE_TRY_VOID(write_artifact_file(path, file));
      if (file.executable) modes.executable_files.insert(file.path);
    }
    // Every file's write-back was started as it was written; waiting for all of them only
    // now lets the disk work on many files at once. Nothing is published before this.
    for (const auto& file : bundle.files) {
      ORVANE_TRY_VOID(flush_file(staging / file.path));
    }
    ORVANE_TRY_VOID(create_parents(modes_folder.parent_path()));
    ORVANE_TRY_VOID(create_one_directory(modes_folder));
    std::string text;
    try {
      text = write_logical_modes(modes);
    } catch (const std::exception& failure) {
      return std::unexpected(artifact_error(failure.what()));
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    ORVANE_TRY_VOID(write_new_file(modes_folder / modes_file_name, {bytes, text.size()}));
    return {};
  };
  if (auto filled = fill(); !filled) {
    std::error_code ignored;
    fs::remove_all(staging, ignored);
    fs::remove_all(modes_folder, ignored);
    return std::unexpected(filled.error());
  }
  return StagedArtifact{std::string(operation_id), hash, staging, final_path(hash)};
}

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

ArtifactResult<void> FileArtifactStore::commit(const StagedArtifact& step) const {
  ORVANE_TRY_VOID(validate_artifact(step));
  const fs::path published_folder = published_modes_path(step.artifact_hash);
  const fs::path staged_folder = staged_modes_path(step.operation_id);
  const fs::path final_directory = final_path(step.artifact_hash);
  const fs::path staging = staging_path(step.operation_id);
  ORVANE_TRY(published, read_modes(published_folder));
  ORVANE_TRY(staged, read_modes(staged_folder));

  if (*published && *staged) {
    if (**published != **staged) {
      return std::unexpected(artifact_error("logical artifact modes are missing or inconsistent"));
    }
    ORVANE_TRY_VOID(remove_tree(staged_folder));
  } else if (*staged) {
    ORVANE_TRY_VOID(rename_plain(staged_folder, published_folder));
  } else if (!something_at(final_directory)) {
    return std::unexpected(artifact_error("logical artifact modes are missing or inconsistent"));
  }

  if (something_at(final_directory)) {
    return remove_tree(staging);
  }
  ORVANE_TRY_VOID(create_parents(final_directory.parent_path()));
  return rename_plain(staging, final_directory);
}

ArtifactResult<void> FileArtifactStore::rollback_modes(const StagedArtifact& step) const {
  ORVANE_TRY_VOID(remove_tree(staged_modes_path(step.operation_id)));
  if (!something_at(final_path(step.artifact_hash))) return remove_modes(step.artifact_hash);
  return {};
}

ArtifactResult<void> FileArtifactStore::remove_modes(std::string_view artifact_hash) const {
  return remove_tree(published_modes_path(artifact_hash));
}

ArtifactResult<void> FileArtifactStore::rollback(const StagedArtifact& step) const {
  ORVANE_TRY_VOID(validate_artifact(step));
  ORVANE_TRY_VOID(remove_tree(staging_path(step.operation_id)));
  return rollback_modes(step);
}

ArtifactResult<void> FileArtifactStore::cleanup_committed(const StagedArtifact& step) const {
  ORVANE_TRY_VOID(validate_artifact(step));
  ORVANE_TRY_VOID(remove_tree(staging_path(step.operation_id)));
  ORVANE_TRY_VOID(remove_tree(final_path(step.artifact_hash)));
  return rollback_modes(step);
}

ArtifactResult<void> FileArtifactStore::remove(std::string_view artifact_hash) const {
  ORVANE_TRY_VOID(check_hash(artifact_hash));
  ORVANE_TRY_VOID(remove_tree(final_path(artifact_hash)));
  return remove_modes(artifact_hash);
}

ArtifactResult<StagedArtifact> FileArtifactStore::plan_removal(std::string_view operation_id,
                                                               std::string_view artifact_hash) const {
  ORVANE_TRY_VOID(check_operation_id(operation_id));
  ORVANE_TRY_VOID(check_hash(artifact_hash));
  return StagedArtifact{std::string(operation_id), std::string(artifact_hash), removal_path(operation_id),
                        final_path(artifact_hash)};
}

ArtifactResult<void> FileArtifactStore::stage_removal(const StagedArtifact& step) const {
  ORVANE_TRY_VOID(validate_removal(step));
  const fs::path removal = removal_path(step.operation_id);
  if (directory_at(removal)) return {};
  const fs::path final_directory = final_path(step.artifact_hash);
  if (!directory_at(final_directory)) return std::unexpected(artifact_error("managed artifact is missing"));
  ORVANE_TRY_VOID(create_parents(removal.parent_path()));
  return rename_plain(final_directory, removal);
}

ArtifactResult<void> FileArtifactStore::finish_removal(const StagedArtifact& step) const {
  ORVANE_TRY_VOID(validate_removal(step));
  ORVANE_TRY_VOID(remove_tree(removal_path(step.operation_id)));
  if (something_at(final_path(step.artifact_hash))) return {};
  return remove_modes(step.artifact_hash);
}

ArtifactResult<void> FileArtifactStore::restore_removal(const StagedArtifact& step) const {
  ORVANE_TRY_VOID(validate_removal(step));
  const fs::path removal = removal_path(step.operation_id);
  const fs::path final_directory = final_path(step.artifact_hash);
  if (something_at(final_directory)) return remove_tree(removal);
  if (!something_at(removal)) return std::unexpected(artifact_error("managed artifact cannot be restored"));
  ORVANE_TRY_VOID(create_parents(final_directory.parent_path()));
  return rename_plain(removal, final_directory);
}

std::expected<std::optional<ContentBundle>, base::Error> FileArtifactStore::read_bundle(
    std::string_view artifact_hash, std::string_view skill_name, std::string_view origin) const {
  if (!is_artifact_hash(artifact_hash)) {
    return std::unexpected(base::Error("invalid_artifact_hash", "artifact operation failed: invalid artifact hash"));
  }
  return content_health::read_bundle(final_path(artifact_hash), skill_name, origin);
}

ArtifactResult<ArtifactState> FileArtifactStore::state(const StagedArtifact& step) const {
  ORVANE_TRY_VOID(validate_artifact(step));
  if (directory_at(final_path(step.artifact_hash))) return ArtifactState::Committed;
  if (directory_at(staging_path(step.operation_id))) return ArtifactState::Staged;
  return ArtifactState::Missing;
}

}  // namespace orvane::persistence
