// Reading a backup folder. Every entry is opened relative to its folder's descriptor without
// following links and observed before and after it is read; a second walk collects the same
// observations again, so a folder changed at any point of the read is refused as a whole.

#include "snapshot_export_read.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>
#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "orvane/base/sha256.hpp"
#include "orvane/base/thread_start.hpp"
#include "orvane/base/try.hpp"
#include "orvane/host-services/snapshot_directory_store.hpp"
#include "orvane/snapshot-format/codec.hpp"
#include "orvane/snapshot-format/digest.hpp"
#include "snapshot_export_files.hpp"

namespace orvane::host_services::snapshot_export {
namespace {

using sync_contracts::SnapshotDirectoryError;
using sync_contracts::SnapshotFileTree;
using Kind = SnapshotDirectoryError::Kind;
using Observations = std::map<std::string, FileObservation>;

SnapshotDirectoryError invalid(std::string_view detail) { return SnapshotDirectoryError::backup_invalid(std::string(detail)); }
// A refusal of one entry of the snapshot folder, named as the user finds it in the backup folder.
SnapshotDirectoryError invalid_at(std::string_view detail, std::string_view path) {
  return SnapshotDirectoryError::backup_invalid(std::string(detail),
                                                std::string(export_snapshot_name) + "/" + std::string(path));
}
SnapshotDirectoryError unavailable() { return Kind::StorageUnavailable; }
SnapshotDirectoryError changed() { return invalid("export_changed_during_read"); }

bool is_regular(const FileObservation& observation) { return (observation.mode & S_IFMT) == S_IFREG; }

// The digest a manifest names (64 lowercase hex digits, as its validation holds it to).
base::Sha256Digest digest_of(std::string_view hex) {
  const auto value = [](char digit) { return digit <= '9' ? digit - '0' : digit - 'a' + 10; };
  base::Sha256Digest digest{};
  for (std::size_t index = 0; index < digest.size() && 2 * index + 1 < hex.size(); ++index)
    digest[index] = static_cast<std::uint8_t>(value(hex[2 * index]) * 16 + value(hex[2 * index + 1]));
  return digest;
}

std::string child_path(const std::string& parent, const std::string& name) {
  return parent.empty() ? name : parent + "/" + name;
}

// From this many entries on, a folder's entries are read on a few threads (a backup's skills
// folder holds one folder per skill); each entry is checked and observed as it is alone.
constexpr std::size_t parallel_reading_floor = 64;
constexpr unsigned most_reading_threads = 4;

// The stamp an `fstat` of the same state gives.
content_contracts::FileStamp stamp_of(const FileObservation& seen) {
  const auto nanoseconds = [](const FileTime& time) { return time.seconds * 1'000'000'000 + time.nanoseconds; };
  return {static_cast<std::uint64_t>(seen.device), seen.inode, seen.size, nanoseconds(seen.modified),
          nanoseconds(seen.changed), seen.mode};
}

// What the second walk found against the first walk's observations: it saw the same entries in
// the same states when every entry it met matched one and it met as many as the first.
struct SecondWalk {
  const Observations& first;
  std::atomic<std::size_t> matched{0};
  std::atomic<bool> differs{false};

  void compare(const std::string& path, const FileObservation& seen) {
    const auto found = first.find(path);
    if (found == first.end() || found->second != seen) differs = true;
    else ++matched;
  }
  bool same() const { return !differs && matched == first.size(); }
};

class PackageReader {
public:
  // `root` is the folder's "snapshot" folder, by the path its stored files are read again at.
  // Without `hash_members`, a skill's file is named by the manifest's digest, which the one read
  // that digests the tree then checks.
  PackageReader(const base::FileSystem& file_system, const ExportManifest& manifest, std::filesystem::path root,
                bool hash_members)
      : PackageReader(file_system, manifest, folders_of(manifest)) {
    root_ = std::move(root);
    hash_members_ = hash_members;
  }

  // The first walk: checks and reads every entry below the folder open at `directory`.
  std::expected<void, SnapshotDirectoryError> read(int directory, const std::string& relative) {
    auto folder = observe(file_system_, directory);
    if (!folder) return std::unexpected(unavailable());
    observations_[relative] = *folder;
    auto listed = names(file_system_, directory);
    if (!listed) return std::unexpected(unavailable());
    if (!helper_ && listed->size() >= parallel_reading_floor) {
      ORVANE_TRY(readers, shared(*listed, [&](PackageReader& reader, const std::string& name) {
                   return reader.read_entry(directory, relative, name);
                 }));
      for (PackageReader& reader : *readers) {
        observations_.merge(reader.observations_);
        tree_.merge(reader.tree_);
      }
    } else {
      for (const auto& name : *listed)
        if (auto read = read_entry(directory, relative, name); !read) return read;
    }
    auto folder_after = observe(file_system_, directory);
    if (!folder_after) return std::unexpected(unavailable());
    if (*folder_after != *folder) return std::unexpected(changed());
    return {};
  }

  // The second walk: every entry observed again, contents left unread, and compared with the
  // first walk's observation as it is met rather than gathered into a second map of the whole
  // folder. Only a failure to observe ends the walk; what differs is the caller's to refuse.
  std::expected<void, SnapshotDirectoryError> collect(int directory, const std::string& relative,
                                                      SecondWalk& second) const {
    auto folder = observe(file_system_, directory);
    if (!folder) return std::unexpected(unavailable());
    auto listed = names(file_system_, directory);
    if (!listed) return std::unexpected(unavailable());
    if (!helper_ && listed->size() >= parallel_reading_floor) {
      ORVANE_TRY_VOID(shared(*listed, [&](PackageReader& reader, const std::string& name) {
        return reader.collect_entry(directory, relative, name, second);
      }));
    } else {
      for (const auto& name : *listed)
        if (auto walked = collect_entry(directory, relative, name, second); !walked) return walked;
    }
    // The folder last: an entry the first walk would refuse is refused as it would be, not as
    // the change of its folder that replacing it made.
    second.compare(relative, *folder);
    return {};
  }

  const Observations& observations() const { return observations_; }
  SnapshotFileTree take_tree() { return std::move(tree_); }

private:
  // A reader of some entries of a folder for `shared`: the same expectations, its own
  // findings, and no sharing of its own.
  PackageReader helper() const {
    PackageReader reader(file_system_, manifest_, expected_folders_);
    reader.helper_ = true;
    reader.hash_members_ = hash_members_;
    reader.root_ = root_;
    return reader;
  }

  // The SHA-256 of the open file's `size` bytes, read a buffer at a time (a shorter file fails).
  std::expected<base::Sha256Digest, SnapshotDirectoryError> hash_file(int fd, std::uint64_t size) {
    if (buffer_.empty()) buffer_.resize(64 * 1024);
    base::Sha256 hash;
    for (std::uint64_t left = size; left > 0;) {
      auto got = file_system_.read(fd, std::span(buffer_.data(), static_cast<std::size_t>(
                                                                     std::min<std::uint64_t>(left, buffer_.size()))));
      if (!got) return std::unexpected(unavailable());
      if (*got == 0) return std::unexpected(changed());
      hash.update(std::span<const std::uint8_t>(buffer_.data(), *got));
      left -= *got;
    }
    return hash.finish();
  }

  PackageReader(const base::FileSystem& file_system, const ExportManifest& manifest,
                std::shared_ptr<const std::set<std::string>> expected_folders)
      : file_system_(file_system), manifest_(manifest), expected_folders_(std::move(expected_folders)) {}

  // Every folder a listed file lies in.
  static std::shared_ptr<const std::set<std::string>> folders_of(const ExportManifest& manifest) {
    auto folders = std::make_shared<std::set<std::string>>();
    for (const auto& [path, file] : manifest.files)
      for (auto slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
        folders->insert(path.substr(0, slash));
    return folders;
  }

  // One entry of the folder open at `directory`: checked, read (a folder walked), and observed
  // again after.
  std::expected<void, SnapshotDirectoryError> read_entry(int directory, const std::string& relative,
                                                         const std::string& name) {
    const std::string path = child_path(relative, name);
    // A skill's file that the tree's digest checks is looked at by its name alone here (it is
    // opened, without following a link, where that read reads it); a link is refused as opening
    // it would refuse it.
    if (!hash_members_ && snapshot_format::is_member_file(path)) {
      auto seen = observe_entry(file_system_, directory, name);
      if (!seen || seen->is_symlink) return std::unexpected(unavailable());
      if (is_regular(*seen)) return take_file(-1, path, *seen);
    }
    auto child = open_child(file_system_, directory, name);
    if (!child) return std::unexpected(unavailable());
    auto before = observe(file_system_, child->get());
    if (!before) return std::unexpected(unavailable());
    if (before->is_dir) {
      if (!expected_folders_->contains(path)) return std::unexpected(invalid_at("unlisted_export_directory", path));
      if (auto walked = read(child->get(), path); !walked) return walked;
    } else if (is_regular(*before)) {
      ORVANE_TRY_VOID(take_file(child->get(), path, *before));
    } else {
      return std::unexpected(invalid_at("unsafe_export_entry", path));
    }
    auto after = observe(file_system_, child->get());
    if (!after) return std::unexpected(unavailable());
    if (*after != *before) return std::unexpected(changed());
    return {};
  }

  // A regular file seen so, open at `fd` (none for a skill's file left to the tree's digest):
  // checked against its manifest entry and taken into the tree.
  std::expected<void, SnapshotDirectoryError> take_file(int fd, const std::string& path, const FileObservation& seen) {
    auto listed_file = manifest_.files.find(path);
    if (listed_file == manifest_.files.end()) return std::unexpected(invalid_at("unlisted_export_file", path));
    const ExportFile& expected = listed_file->second;
    if (seen.size != expected.bytes) return std::unexpected(invalid_at("export_checksum_mismatch", path));
    if (snapshot_format::is_member_file(path)) {
      // A skill's file is named, not held, by its manifest digest, which its bytes are checked
      // against here or by the read that digests the tree; it is read again where it is copied,
      // and must then still be in this state.
      base::Sha256Digest digest = digest_of(expected.sha256);
      if (hash_members_) {
        ORVANE_TRY(hashed, hash_file(fd, expected.bytes));
        if (*hashed != digest) return std::unexpected(invalid_at("export_checksum_mismatch", path));
      }
      auto stored = std::make_shared<const snapshot_format::StoredBytes>(
          snapshot_format::StoredBytes{root_ / path, digest, stamp_of(seen)});
      tree_[path] = {{}, expected.executable, std::move(stored)};
    } else {
      auto bytes = file_system_.read_bounded_bytes(fd, expected.bytes, expected.bytes);
      if (!bytes) return std::unexpected(unavailable());
      if (export_checksum(*bytes) != expected.sha256)
        return std::unexpected(invalid_at("export_checksum_mismatch", path));
      tree_[path] = {std::move(*bytes), expected.executable};
    }
    observations_[path] = seen;
    return {};
  }

  // One entry of the folder open at `directory`, observed again. A file is observed by its name:
  // only a folder needs opening, to be listed. A link is refused as the first walk's open
  // refuses it.
  std::expected<void, SnapshotDirectoryError> collect_entry(int directory, const std::string& relative,
                                                            const std::string& name, SecondWalk& second) const {
    auto observation = observe_entry(file_system_, directory, name);
    if (!observation || observation->is_symlink) return std::unexpected(unavailable());
    const std::string path = child_path(relative, name);
    if (observation->is_dir) {
      auto child = open_child(file_system_, directory, name);
      if (!child) return std::unexpected(unavailable());
      return collect(child->get(), path, second);
    }
    second.compare(path, *observation);
    return {};
  }

  // `each(reader, name)` for every entry of a folder, on a few threads, each with a helper
  // reader of its own whose findings the caller takes in. Every entry is done, so the answer is
  // the one doing them in name order gives: the first failing entry's failure.
  template <typename Each>
  std::expected<std::vector<PackageReader>, SnapshotDirectoryError> shared(const std::vector<std::string>& listed,
                                                                           Each each) const {
    const unsigned threads = base::sharing_threads(listed.size(), parallel_reading_floor, most_reading_threads);
    std::vector<PackageReader> readers;
    readers.reserve(threads);
    for (unsigned slot = 0; slot < threads; ++slot) readers.push_back(helper());
    std::vector<std::optional<SnapshotDirectoryError>> failures(listed.size());
    base::share_indices(threads, listed.size(), [&](unsigned slot, std::size_t index) {
      if (auto done = each(readers[slot], listed[index]); !done) failures[index] = std::move(done).error();
    });
    for (auto& failure : failures)
      if (failure) return std::unexpected(std::move(*failure));
    return readers;
  }

  const base::FileSystem& file_system_;
  const ExportManifest& manifest_;
  std::shared_ptr<const std::set<std::string>> expected_folders_;
  bool helper_ = false;
  bool hash_members_ = true;
  std::filesystem::path root_;
  std::vector<std::uint8_t> buffer_;
  Observations observations_;
  SnapshotFileTree tree_;
};

std::expected<SnapshotFileTree, SnapshotDirectoryError> read_folder(const base::FileSystem& file_system,
                                                                     const std::filesystem::path& folder,
                                                                     bool hash_members) {
  auto root = open_root(file_system, folder);
  if (!root) return std::unexpected(unavailable());
  auto root_seen = observe(file_system, root->get());
  if (!root_seen) return std::unexpected(unavailable());
  auto top = names(file_system, root->get());
  if (!top) return std::unexpected(unavailable());
  if (*top != std::vector<std::string>{std::string(export_manifest_name), std::string(export_snapshot_name)})
    return std::unexpected(invalid("invalid_export_root"));

  const std::string manifest_name(export_manifest_name);
  auto manifest_file = open_child(file_system, root->get(), manifest_name);
  if (!manifest_file) return std::unexpected(unavailable());
  auto manifest_seen = observe(file_system, manifest_file->get());
  if (!manifest_seen) return std::unexpected(unavailable());
  if (!is_regular(*manifest_seen)) return std::unexpected(invalid("unsafe_export_entry"));
  ORVANE_TRY(manifest, ExportManifest::read(file_system, manifest_file->get()));
  auto manifest_now = observe(file_system, manifest_file->get());
  if (!manifest_now) return std::unexpected(unavailable());
  if (*manifest_now != *manifest_seen) return std::unexpected(changed());
  ORVANE_TRY_VOID(manifest->validate());

  const std::string snapshot_name(export_snapshot_name);
  auto snapshot = open_child(file_system, root->get(), snapshot_name);
  if (!snapshot) return std::unexpected(unavailable());
  auto snapshot_seen = observe(file_system, snapshot->get());
  if (!snapshot_seen) return std::unexpected(unavailable());
  if (!snapshot_seen->is_dir) return std::unexpected(invalid("unsafe_export_entry"));

  std::filesystem::path absolute = folder.is_absolute() ? folder : std::filesystem::current_path() / folder;
  PackageReader reader(file_system, *manifest, absolute / snapshot_name, hash_members);
  ORVANE_TRY_VOID(reader.read(snapshot->get(), ""));
  SnapshotFileTree tree = reader.take_tree();
  if (tree.size() != manifest->files.size()) return std::unexpected(invalid("export_file_missing"));
  // The second walk compares observations alone: the manifest's map need not outlive the first.
  *manifest = ExportManifest{};

  auto snapshot_again = open_child(file_system, root->get(), snapshot_name);
  if (!snapshot_again) return std::unexpected(unavailable());
  SecondWalk second{reader.observations()};
  ORVANE_TRY_VOID(reader.collect(snapshot_again->get(), "", second));
  if (!second.same()) return std::unexpected(changed());

  auto manifest_end = observe(file_system, manifest_file->get());
  if (!manifest_end) return std::unexpected(unavailable());
  if (*manifest_end != *manifest_seen) return std::unexpected(changed());
  auto manifest_reopened = open_child(file_system, root->get(), manifest_name);
  if (!manifest_reopened) return std::unexpected(unavailable());
  auto manifest_by_name = observe(file_system, manifest_reopened->get());
  if (!manifest_by_name) return std::unexpected(unavailable());
  if (!is_regular(*manifest_by_name) || *manifest_by_name != *manifest_seen) return std::unexpected(changed());

  auto root_end = observe(file_system, root->get());
  if (!root_end) return std::unexpected(unavailable());
  if (*root_end != *root_seen) return std::unexpected(changed());
  auto root_reopened = open_root(file_system, folder);
  if (!root_reopened) return std::unexpected(unavailable());
  auto root_by_path = observe(file_system, root_reopened->get());
  if (!root_by_path) return std::unexpected(unavailable());
  if (*root_by_path != *root_seen) return std::unexpected(changed());

  // Whether it decodes, without a copy of the skills' files (decoding never reads them).
  ORVANE_TRY_VOID(snapshot_format::check_decodes(tree));
  return tree;
}

}  // namespace

std::expected<SnapshotFileTree, SnapshotDirectoryError> read_package(const base::FileSystem& file_system,
                                                                      const std::filesystem::path& folder) {
  return read_folder(file_system, folder, true);
}

std::expected<sync_contracts::DigestedSnapshotFileTree, SnapshotDirectoryError> read_digested_package(
    const base::FileSystem& file_system, const std::filesystem::path& folder) {
  ORVANE_TRY(tree, read_folder(file_system, folder, false));
  // Each skill's file is read once, in the tree's order, against its stamp and its manifest digest.
  auto digest = snapshot_format::checked_snapshot_digest(*tree);
  if (!digest) {
    if (digest.error().error == std::errc::bad_message)
      return std::unexpected(invalid_at("export_checksum_mismatch", digest.error().path));
    if (digest.error().error == std::errc::resource_unavailable_try_again) return std::unexpected(changed());
    return std::unexpected(unavailable());
  }
  return sync_contracts::DigestedSnapshotFileTree{std::move(*tree), std::move(*digest)};
}

}  // namespace orvane::host_services::snapshot_export
