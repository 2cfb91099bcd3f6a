// Writing backup folders: staged next to the destination, flushed, read back, published by a
// rename that never replaces anything, then the parent flushed. The snapshot's files and folders
// are flushed together by one flush of their file system before the manifest, written last, makes
// the folder a backup.

#include "orvane/host-services/snapshot_directory_store.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/base/try.hpp"
#include "orvane/base/tree_sync.hpp"
#include "orvane/base/path_parts.hpp"
#include "orvane/base/thread_start.hpp"
#include "orvane/base/uuid.hpp"
#include "orvane/content-contracts/file_stamp.hpp"
#include "orvane/snapshot-format/codec.hpp"
#include "snapshot_export_files.hpp"
#include "snapshot_export_read.hpp"
#include "snapshot_export_staging.hpp"

namespace orvane::host_services {
namespace {

namespace fs = std::filesystem;
using sync_contracts::SnapshotDirectoryError;
using sync_contracts::SnapshotExportReceipt;
using sync_contracts::SnapshotFileTree;
using DirectoryKind = SnapshotDirectoryError::Kind;

SnapshotDirectoryError unavailable() { return DirectoryKind::StorageUnavailable; }
// A write that the system refused names its reason and the backup folder it was written for.
SnapshotDirectoryError unavailable(std::error_code error, const fs::path& place = {}) {
  return snapshot_export::refused_write(error, place);
}
// The same failure with the backup folder named, for a write deeper down that could not name it.
SnapshotDirectoryError at_destination(SnapshotDirectoryError error, const fs::path& destination) {
  if (error.kind() != DirectoryKind::StorageUnavailable || error.detail().empty()) return error;
  return SnapshotDirectoryError::storage_unavailable(destination.string() + ": " + error.detail());
}
// A write's step, its failure as `unavailable` words it.
template <class T>
std::expected<T, SnapshotDirectoryError> write_step(std::expected<T, std::error_code> result,
                                                    const fs::path& place = {}) {
  return base::failure_as(std::move(result), [&place](std::error_code error) { return unavailable(error, place); });
}
// A step of deeper writes, its failure naming the backup folder as `at_destination` does.
template <class T>
std::expected<T, SnapshotDirectoryError> destination_step(std::expected<T, SnapshotDirectoryError> result,
                                                          const fs::path& destination) {
  return base::failure_as(std::move(result), [&destination](const SnapshotDirectoryError& error) {
    return at_destination(error, destination);
  });
}
SnapshotDirectoryError invalid(std::string_view detail) { return SnapshotDirectoryError::backup_invalid(std::string(detail)); }

// A managed folder as a canonical path: its nearest existing ancestor canonicalised, the
// missing trailing components appended again.
std::expected<fs::path, SnapshotDirectoryError> resolve_root(const fs::path& root) {
  fs::path absolute = root.is_absolute() ? root : fs::current_path() / root;
  if (!absolute.has_filename()) absolute = absolute.parent_path();
  if (absolute == absolute.root_path()) return std::unexpected(unavailable());
  std::vector<fs::path> missing;
  fs::path existing = absolute;
  for (;;) {
    std::error_code error;
    fs::path canonical = fs::canonical(existing, error);
    if (!error) {
      for (auto part = missing.rbegin(); part != missing.rend(); ++part) canonical /= *part;
      return canonical;
    }
    if (error != std::errc::no_such_file_or_directory || existing == existing.root_path())
      return std::unexpected(unavailable());
    missing.push_back(existing.filename());
    existing = existing.parent_path();
  }
}

char staging_character(std::uint8_t byte) {
  constexpr std::string_view alphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
  return alphabet[byte % alphabet.size()];
}

std::string staging_name() {
  std::uint8_t random[6];
  base::random_bytes(random, sizeof random);
  std::string name(export_staging_prefix);
  for (auto byte : random) name += staging_character(byte);
  return name;
}

// The staging folder, removed (through the parent's descriptor) unless it was published.
class Staging {
public:
  Staging(const base::FileSystem& file_system, int parent, std::string name)
      : file_system_(file_system), parent_(parent), name_(std::move(name)) {}
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;
  ~Staging() {
    if (!published_) snapshot_export::remove_entry(file_system_, parent_, name_);
  }
  void published() { published_ = true; }

private:
  const base::FileSystem& file_system_;
  int parent_;
  std::string name_;
  bool published_ = false;
};

// The folders open on the way to the file written last, outermost first. The tree's paths come
// in order, so the files of one folder follow each other and each folder is made and opened once,
// where opening every folder of every file's path cost five opens a file.
struct OpenFolders {
  std::vector<std::pair<std::string, base::UniqueFd>> chain;  // name of each folder, its descriptor
};

// Copies a stored file's bytes, holes left as holes, from the file still in the state its digest
// was taken in (the read back checks the bytes themselves).
std::expected<void, SnapshotDirectoryError> copy_stored(const base::FileSystem& file_system,
                                                        const snapshot_format::StoredBytes& stored, int to) {
  auto from = file_system.open_at(AT_FDCWD, stored.path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (!from) return std::unexpected(unavailable());
  auto before = file_system.fstat(from->get());
  if (!before) return std::unexpected(unavailable());
  if (!S_ISREG(before->st_mode) || content_contracts::file_stamp(*before) != stored.stamp)
    return std::unexpected(invalid("export_source_changed"));
  ORVANE_TRY_VOID(write_step(file_system.copy_keeping_holes(from->get(), to, stored.stamp.size)));
  auto after = file_system.fstat(from->get());
  if (!after) return std::unexpected(unavailable());
  if (content_contracts::file_stamp(*after) != stored.stamp) return std::unexpected(invalid("export_source_changed"));
  return {};
}

// Writes one file below the staging "snapshot" folder, making the folders it needs. The caller
// flushes them all at once.
std::expected<void, SnapshotDirectoryError> write_file(const base::FileSystem& file_system, int snapshot,
                                                       const std::string& path, const sync_contracts::SnapshotFile& file,
                                                       OpenFolders& open) {
  std::vector<std::string_view> segments;
  std::string_view rest = path;
  for (std::size_t slash = rest.find('/'); slash != std::string_view::npos; slash = rest.find('/')) {
    segments.push_back(rest.substr(0, slash));
    rest.remove_prefix(slash + 1);
  }
  std::size_t kept = 0;
  while (kept < open.chain.size() && kept < segments.size() && open.chain[kept].first == segments[kept]) ++kept;
  open.chain.resize(kept);
  for (std::size_t index = kept; index < segments.size(); ++index) {
    const int directory = open.chain.empty() ? snapshot : open.chain.back().second.get();
    const std::string segment(segments[index]);
    // A folder left behind on the way is never met again: paths in order visit each folder once.
    ORVANE_TRY_VOID(write_step(file_system.mkdirat(directory, segment, 0777)));
    auto next = file_system.open_at(directory, segment, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (!next) return std::unexpected(unavailable());
    open.chain.emplace_back(segment, std::move(*next));
  }
  const int directory = open.chain.empty() ? snapshot : open.chain.back().second.get();
  const std::string name(rest);
  if (name.empty()) return std::unexpected(invalid("invalid_export_path"));
  // A backup holds the library's files, private ones included, and keeps no file's modes but
  // its executable flag: every file is owner-only.
  constexpr int created_flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  ORVANE_TRY(created, write_step(file_system.open_at(directory, name, created_flags, 0600)));
  if (file.stored) {
    ORVANE_TRY_VOID(copy_stored(file_system, *file.stored, created->get()));
  } else {
    ORVANE_TRY_VOID(write_step(file_system.write_all(created->get(), file.bytes)));
  }
  // The flush that follows the last file then finds this one's bytes on their way to the disk.
  (void)file_system.start_write_back(created->get());
  // Created without any execute bit, a plain file already has its modes: only an executable one
  // needs them changed.
  if (!file.executable) return {};
  auto info = file_system.fstat(created->get());
  if (!info) return std::unexpected(unavailable());
  const mode_t permissions = info->st_mode & 07777;
  const mode_t wanted = permissions | 0100;
  if (!file_system.fchmod(created->get(), wanted)) return std::unexpected(unavailable());
  return {};
}

constexpr std::string_view skills_folder = "library/skills/";

// The length of the skill folder's path ("library/skills/<name>/") that `path` lies in, else 0.
std::size_t skill_prefix(std::string_view path) {
  if (!path.starts_with(skills_folder)) return 0;
  const auto slash = path.find('/', skills_folder.size());
  return slash == std::string_view::npos ? 0 : slash + 1;
}

// From this many skills on, a few threads write the skills' folders side by side: each file costs
// a few calls that wait on the file system, and skills share no folder.
constexpr std::size_t parallel_skills_floor = 64;
constexpr unsigned most_writing_threads = 4;

// Writes every file of the tree below the staging "snapshot" folder: what lies outside the skills'
// folders first, then the skills, each skill's files on one thread. The first failure in the
// tree's order is the answer; the caller removes the staging either way.
std::expected<void, SnapshotDirectoryError> write_files(const base::FileSystem& file_system, int snapshot,
                                                        const SnapshotFileTree& tree) {
  using Entry = SnapshotFileTree::const_iterator;
  std::vector<std::pair<Entry, Entry>> skills;  // each skill's run of files, in order
  OpenFolders folders;
  for (auto at = tree.begin(); at != tree.end();) {
    const std::size_t prefix = skill_prefix(at->first);
    if (prefix == 0) {
      ORVANE_TRY_VOID(write_file(file_system, snapshot, at->first, at->second, folders));
      ++at;
      continue;
    }
    const std::string_view folder(at->first.data(), prefix);
    auto end = std::next(at);
    while (end != tree.end() && end->first.starts_with(folder)) ++end;
    skills.emplace_back(at, end);
    at = end;
  }
  folders.chain.clear();
  if (skills.empty()) return {};
  // The skills' parent is made here, once, unless a file outside the skills' folders made it.
  int parent = snapshot;
  std::vector<base::UniqueFd> parents;
  for (const std::string_view segment : {std::string_view("library"), std::string_view("skills")}) {
    const std::string name(segment);
    if (auto made = file_system.mkdirat(parent, name, 0777); !made && made.error().value() != EEXIST)
      return std::unexpected(unavailable(made.error()));
    auto opened = file_system.open_at(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (!opened) return std::unexpected(unavailable());
    parent = opened->get();
    parents.push_back(std::move(*opened));
  }
  std::vector<std::optional<SnapshotDirectoryError>> failures(skills.size());
  const unsigned threads = base::sharing_threads(skills.size(), parallel_skills_floor, most_writing_threads);
  base::share_indices(threads, skills.size(), [&](unsigned, std::size_t index) {
    OpenFolders own;
    for (auto at = skills[index].first; at != skills[index].second; ++at) {
      const std::string below = at->first.substr(skills_folder.size());
      if (auto written = write_file(file_system, parent, below, at->second, own); !written) {
        failures[index] = std::move(written).error();
        return false;
      }
    }
    return true;
  });
  for (auto& failure : failures)
    if (failure) return std::unexpected(std::move(*failure));
  return {};
}

}  // namespace

FileSnapshotDirectoryStore::FileSnapshotDirectoryStore(const base::FileSystem& file_system, fs::path staging_records)
    : file_system_(&file_system), staging_records_(std::move(staging_records)) {}

std::vector<std::string> FileSnapshotDirectoryStore::remove_abandoned_stagings() const {
  if (staging_records_.empty()) return {};
  return snapshot_export::remove_abandoned_stagings(*file_system_, staging_records_);
}

std::expected<sync_contracts::SnapshotFileTree, SnapshotDirectoryError> FileSnapshotDirectoryStore::read_export(
    const fs::path& folder) const {
  return snapshot_export::read_package(*file_system_, folder);
}

std::expected<sync_contracts::DigestedSnapshotFileTree, SnapshotDirectoryError>
FileSnapshotDirectoryStore::read_digested_export(const fs::path& folder) const {
  return snapshot_export::read_digested_package(*file_system_, folder);
}

std::expected<void, SnapshotDirectoryError> FileSnapshotDirectoryStore::validate(
    const fs::path& destination, const std::vector<fs::path>& managed_folders) const {
  for (const auto& managed : managed_folders) {
    ORVANE_TRY(root, resolve_root(managed));
    if (snapshot_export::path_contains(*root, destination) || snapshot_export::path_contains(destination, *root))
      return std::unexpected(DirectoryKind::DestinationManaged);
    auto opened = snapshot_export::open_root(*file_system_, *root);
    if (!opened) {
      // Nothing there (or not a folder): it cannot hold the destination.
      const int error = opened.error().value();
      if (error == ENOENT || error == ENOTDIR) continue;
      return std::unexpected(unavailable());
    }
    for (fs::path ancestor = destination.parent_path();; ancestor = ancestor.parent_path()) {
      auto same = snapshot_export::same_directory(*file_system_, ancestor, opened->get());
      if (!same) return std::unexpected(unavailable());
      if (*same) return std::unexpected(DirectoryKind::DestinationManaged);
      if (ancestor == ancestor.root_path() || ancestor.empty()) break;
    }
  }
  return {};
}

std::expected<SnapshotExportReceipt, SnapshotDirectoryError> FileSnapshotDirectoryStore::write_export(
    const fs::path& destination, const SnapshotFileTree& tree, const std::vector<fs::path>& managed_folders) {
  const base::FileSystem& file_system = *file_system_;
  ORVANE_TRY_VOID(snapshot_format::check_decodes(tree));

  const fs::path name = destination.filename();
  if (!base::is_plain_name(name.native())) return std::unexpected(invalid("invalid_export_destination"));
  std::error_code error;
  const fs::path parent = fs::canonical(destination.has_parent_path() ? destination.parent_path() : fs::path("."), error);
  if (error) return std::unexpected(unavailable());
  const fs::path resolved = parent / name;

  ORVANE_TRY_VOID(validate(resolved, managed_folders));
  auto existing = file_system.fstatat(AT_FDCWD, resolved, AT_SYMLINK_NOFOLLOW);
  if (existing) return std::unexpected(DirectoryKind::DestinationExists);
  if (existing.error().value() != ENOENT) return std::unexpected(unavailable());

  auto parent_fd = snapshot_export::open_root(file_system, parent);
  if (!parent_fd) return std::unexpected(unavailable());
  // What an export killed before left beside its destination goes first.
  (void)remove_abandoned_stagings();
  std::string staging_folder;
  // Declared before the staging, so that it outlives the folder's removal.
  std::optional<snapshot_export::StagingRecord> record;
  for (;;) {
    staging_folder = staging_name();
    record.reset();
    if (!staging_records_.empty()) {
      if (auto opened = snapshot_export::StagingRecord::open(file_system, staging_records_, parent / staging_folder))
        record.emplace(std::move(*opened));
    }
    auto made = file_system.mkdirat(parent_fd->get(), staging_folder, 0700);
    if (made) break;
    if (made.error().value() != EEXIST) return std::unexpected(unavailable(made.error(), parent));
  }
  Staging staging(file_system, parent_fd->get(), staging_folder);
  if (record) {
    if (auto made = file_system.fstatat(parent_fd->get(), staging_folder, AT_SYMLINK_NOFOLLOW)) record->made(*made);
  }
  const fs::path staging_path = parent / staging_folder;
  auto staging_fd = snapshot_export::open_root(file_system, staging_path);
  if (!staging_fd) return std::unexpected(unavailable());

  // Held only until it is written: the read back reads the written one.
  std::optional<ExportManifest> manifest = ExportManifest::from_tree(tree);
  ORVANE_TRY(receipt, manifest->receipt());

  const std::string snapshot_name(export_snapshot_name);
  ORVANE_TRY_VOID(write_step(file_system.mkdirat(staging_fd->get(), snapshot_name, 0777), resolved));
  auto snapshot_fd = snapshot_export::open_root(file_system, staging_path / snapshot_name);
  if (!snapshot_fd) return std::unexpected(unavailable());
  ORVANE_TRY_VOID(destination_step(write_files(file_system, snapshot_fd->get(), tree), resolved));
  // Every file's bytes and every folder's entries; the export's own, not the whole disk's.
  ORVANE_TRY_VOID(write_step(base::sync_tree(file_system, staging_path / snapshot_name), resolved));

  const std::string manifest_name(export_manifest_name);
  constexpr int manifest_flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  ORVANE_TRY(manifest_file,
             write_step(file_system.open_at(staging_fd->get(), manifest_name, manifest_flags, 0666), resolved));
  ORVANE_TRY_VOID(destination_step(manifest->write(file_system, manifest_file->get()), resolved));
  manifest.reset();
  ORVANE_TRY_VOID(write_step(file_system.fsync(manifest_file->get()), resolved));
  manifest_file->reset();
  ORVANE_TRY_VOID(write_step(file_system.fsync(staging_fd->get()), resolved));

  ORVANE_TRY(read_back, snapshot_export::read_package(file_system, staging_path));
  if (*read_back != tree) return std::unexpected(invalid("export_verification_failed"));

  auto same_parent = snapshot_export::same_directory(file_system, parent, parent_fd->get());
  if (!same_parent) return std::unexpected(unavailable());
  if (!*same_parent) return std::unexpected(invalid("export_parent_changed"));
  ORVANE_TRY_VOID(validate(resolved, managed_folders));

  auto renamed = file_system.renameat2(parent_fd->get(), staging_folder, parent_fd->get(), name, RENAME_NOREPLACE);
  if (!renamed) {
    if (renamed.error().value() == EEXIST) return std::unexpected(DirectoryKind::DestinationExists);
    return std::unexpected(unavailable());
  }
  // The new name is durable only once the parent is flushed. Should that fail, the folder just
  // published is taken back (if it is still ours) rather than reported as a backup that a power
  // cut could lose.
  if (auto flushed = file_system.fsync(parent_fd->get()); !flushed) {
    auto ours = file_system.fstat(staging_fd->get());
    auto there = file_system.fstatat(parent_fd->get(), name, AT_SYMLINK_NOFOLLOW);
    if (ours && there && ours->st_dev == there->st_dev && ours->st_ino == there->st_ino)
      snapshot_export::remove_entry(file_system, parent_fd->get(), name.string());
    staging.published();
    return std::unexpected(unavailable(flushed.error(), resolved));
  }
  staging.published();
  return *receipt;
}

}  // namespace orvane::host_services
