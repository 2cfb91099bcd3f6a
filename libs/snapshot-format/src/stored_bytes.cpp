/*
 * Gives access to snapshot files whose bytes are either held in memory or left on disk under a
 * path, digest and stamp. read_content and load_content share read_stored, which checks the stamp
 * before and after reading; load_content also checks the digest. stored_files_unchanged compares
 * stamps without reading, and stored_bundle describes a skill that lies entirely under one folder
 * on disk. A file that no longer matches is reported, not read again.
 */
#include "orvane/snapshot-format/stored_bytes.hpp"

#include <fcntl.h>

#include <array>
#include <atomic>
#include <set>
#include <vector>

#include "orvane/base/file_system.hpp"
#include "orvane/base/thread_start.hpp"
#include "orvane/base/try.hpp"
#include "orvane/content-contracts/file_stamp.hpp"

namespace orvane::snapshot_format {
namespace {

constexpr std::size_t parallel_looking_floor = 64;
constexpr unsigned most_looking_threads = 4;

std::unexpected<std::error_code> changed() { return std::unexpected(std::make_error_code(std::errc::resource_unavailable_try_again)); }

// A regular file whose stamp is still the one it was named with.
bool as_stored(const struct stat& seen, const StoredBytes& stored) {
  return S_ISREG(seen.st_mode) && content_contracts::file_stamp(seen) == stored.stamp;
}

std::expected<void, std::error_code> read_stored(const StoredBytes& stored, const ContentChunk& each) {
  const base::FileSystem& files = *base::real_file_system();
  // O_NOFOLLOW makes a symbolic link in the file's place fail to open, and O_NONBLOCK keeps the
  // open from waiting on a FIFO, which the regular file test then turns away.
  ORVANE_TRY(fd, files.open_at(AT_FDCWD, stored.path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  ORVANE_TRY(before, files.fstat(fd->get()));
  if (!as_stored(*before, stored)) return changed();
  std::array<std::uint8_t, 64 * 1024> buffer{};
  // Reads exactly the stamped size: 150,000 bytes take at least three reads, of 65,536, 65,536 and
  // 18,928. An empty file is not read but has its stamp checked twice.
  std::uint64_t left = stored.stamp.size;
  while (left > 0) {
    ORVANE_TRY(got, files.read(fd->get(), std::span(buffer.data(), static_cast<std::size_t>(
                                                                        std::min<std::uint64_t>(left, buffer.size())))));
    // End of file before the stamped size means the file shrank; without this test left would stay
    // above zero and the loop would not end.
    if (*got == 0) return changed();
    // Chunks go out before the last stamp check, so a caller must drop what it received if the
    // call fails. The span points into a buffer that the next read overwrites.
    each(std::span<const std::uint8_t>(buffer.data(), *got));
    left -= *got;
  }
  ORVANE_TRY(after, files.fstat(fd->get()));
  if (content_contracts::file_stamp(*after) != stored.stamp) return changed();
  return {};
}

}  // namespace

base::Sha256Digest SnapshotFile::digest() const {
  // The recorded digest is returned as it stands, without looking at the disk.
  if (stored) return stored->digest;
  return base::sha256(std::span<const std::uint8_t>(bytes));
}

bool operator==(const SnapshotFile& left, const SnapshotFile& right) {
  if (left.executable != right.executable || left.size() != right.size()) return false;
  // With both files held the bytes decide. Once either is stored the digests do, so a held and a
  // stored file of the same content are equal.
  if (!left.stored && !right.stored) return left.bytes == right.bytes;
  return left.digest() == right.digest();
}

std::expected<void, std::error_code> read_content(const SnapshotFile& file, const ContentChunk& each) {
  if (!file.stored) {
    each(file.bytes);
    return {};
  }
  return read_stored(*file.stored, each);
}

std::expected<std::vector<std::uint8_t>, std::error_code> load_content(const SnapshotFile& file) {
  if (!file.stored) return file.bytes;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(static_cast<std::size_t>(file.stored->stamp.size));
  ORVANE_TRY_VOID(read_stored(*file.stored, [&](std::span<const std::uint8_t> chunk) {
    bytes.insert(bytes.end(), chunk.begin(), chunk.end());
  }));
  // Catches what the stamps cannot: content that does not match the recorded digest although the
  // stamp does.
  if (base::sha256(std::span<const std::uint8_t>(bytes)) != file.stored->digest) return changed();
  return bytes;
}

bool stored_files_unchanged(const model::AccountSnapshot& snapshot) {
  const base::FileSystem& files = *base::real_file_system();
  // Each look waits on the file system: a large library's skills are looked at on a few threads.
  std::vector<const model::PortableSkill*> skills;
  skills.reserve(snapshot.skills.size());
  for (const auto& [key, skill] : snapshot.skills) skills.push_back(&skill);
  // Atomic because several threads may set it. A look that fails, as for a deleted file, counts as
  // a change too.
  std::atomic<bool> changed_one{false};
  const unsigned threads = base::sharing_threads(skills.size(), parallel_looking_floor, most_looking_threads);
  base::share_indices(threads, skills.size(), [&](unsigned, std::size_t index) {
    for (const auto& [path, file] : skills[index]->files) {
      if (!file.stored) continue;
      auto seen = files.fstatat(AT_FDCWD, file.stored->path, AT_SYMLINK_NOFOLLOW);
      if (!seen || !as_stored(*seen, *file.stored)) {
        changed_one = true;
        return false;
      }
    }
    return true;
  });
  return !changed_one;
}

std::optional<content_contracts::FileContentBundle> stored_bundle(const model::PortableSkill& skill,
                                                                  std::string origin) {
  // Without a file there is no stored path to take the root from.
  if (skill.files.empty()) return std::nullopt;
  content_contracts::FileContentBundle bundle{std::move(origin), skill.object.name, {}, {}, {}, nullptr};
  std::set<std::string> folders;
  // Adds each folder above a path: "a/b/c.txt" gives "a" and "a/b".
  auto add_parents = [&](std::string_view path) {
    for (auto slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1))
      folders.emplace(path.substr(0, slash));
  };
  for (const auto& [path, file] : skill.files) {
    if (!file.stored) return std::nullopt;
    const std::string& full = file.stored->path.native();
    // "<root>/<path>": the root is what stands before the member path.
    if (full.size() <= path.size() + 1 || !full.ends_with(path) || full[full.size() - path.size() - 1] != '/')
      return std::nullopt;
    // "/lib/demo/a/b.txt" with the member "a/b.txt" has 17 and 7 bytes, so the first 9 are the
    // root, "/lib/demo". Files under different roots give no bundle.
    const std::filesystem::path root(full.substr(0, full.size() - path.size() - 1));
    if (bundle.root.empty()) bundle.root = root;
    if (bundle.root != root) return std::nullopt;
    add_parents(path);
    bundle.files.push_back({path, file.executable, file.stored->digest, file.stored->stamp});
  }
  for (const auto& directory : skill.empty_directories) {
    add_parents(directory);
    folders.insert(directory);
  }
  // The set leaves the folders sorted and without duplicates, a parent ahead of its children.
  bundle.directories.assign(folders.begin(), folders.end());
  return bundle;
}

}  // namespace orvane::snapshot_format
