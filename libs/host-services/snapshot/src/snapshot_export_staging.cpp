/*
 * Keeps a locked record on disk for a backup folder being staged, so that a later sweep can clear
 * away what an interrupted export left. The record names the staging folder first and gains its
 * device and inode once the folder is made, which decides how much a sweep may remove. The
 * exclusive lock lasts as long as the record's descriptor, so a record that can be locked has no
 * running export behind it. A sweep takes each such record, removes the folder it describes, and
 * drops the record unless that removal failed.
 */
#include "snapshot_export_staging.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

#include "orvane/base/path_json.hpp"
#include "orvane/base/uuid.hpp"
#include "orvane/host-services/snapshot_directory_store.hpp"
#include "snapshot_export_files.hpp"

namespace orvane::host_services::snapshot_export {
namespace {

namespace fs = std::filesystem;

// A record is a few hundred bytes; anything longer is not one.
constexpr std::size_t record_limit = 64u << 10;
// Close-on-exec matters for the lock too: a program started meanwhile would otherwise inherit the
// descriptor and hold the lock after the export ended.
constexpr int record_flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC;

// With a null `folder` the text holds the path alone, which a sweep reads as a folder that may
// exist but has nothing written into it.
std::string record_text(const fs::path& staging, const struct stat* folder) {
  nlohmann::ordered_json value = {{"staging", base::byte_preserving_path_value(staging)}};
  if (folder != nullptr) {
    value["device"] = static_cast<std::uint64_t>(folder->st_dev);
    value["inode"] = static_cast<std::uint64_t>(folder->st_ino);
  }
  return value.dump();
}

// Replaces the whole record: emptied first so no tail of a longer text survives, and written at
// offset 0 wherever the descriptor stands. The first failing step ends it.
bool write_record(const base::FileSystem& file_system, int fd, const std::string& text) {
  const std::span bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  return file_system.ftruncate(fd, 0) && file_system.write_all_at(fd, bytes, 0) && file_system.fdatasync(fd);
}

struct Recorded {
  fs::path staging;
  // Device and inode of the folder as made; empty until then.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> identity;
};

std::optional<Recorded> read_record(const base::FileSystem& file_system, int fd) {
  auto text = file_system.read_bounded(fd, record_limit);
  if (!text) return std::nullopt;
  // Parsing without exceptions turns an empty or cut-off record into a discarded value, which is
  // no object and so is refused below.
  auto value = nlohmann::json::parse(*text, nullptr, false);
  if (!value.is_object() || !value.contains("staging")) return std::nullopt;
  auto staging = base::path_from_byte_preserving_value(value["staging"]);
  if (!staging || !staging->is_absolute() || !staging->has_parent_path()) return std::nullopt;
  Recorded recorded{std::move(*staging), std::nullopt};
  const auto device = value.find("device");
  const auto inode = value.find("inode");
  // One number without the other identifies nothing, so the record then counts as having no
  // identity.
  if (device != value.end() && inode != value.end() && device->is_number_unsigned() && inode->is_number_unsigned())
    recorded.identity = std::pair{device->get<std::uint64_t>(), inode->get<std::uint64_t>()};
  return recorded;
}

std::string reason(int error) { return std::error_code(error, std::generic_category()).message(); }

// Takes the recorded staging folder away; an answer names what stays and why.
std::optional<std::string> remove_recorded(const base::FileSystem& file_system, const Recorded& recorded) {
  const std::string name = recorded.staging.filename().string();
  // The record's text alone can't direct a removal at a folder whose name lacks the staging
  // prefix. An empty answer here and below lets the sweep drop the record.
  if (!name.starts_with(export_staging_prefix)) return std::nullopt;
  auto parent = open_root(file_system, recorded.staging.parent_path());
  if (!parent) {
    if (parent.error().value() == ENOENT || parent.error().value() == ENOTDIR) return std::nullopt;
    return recorded.staging.string() + ": " + reason(parent.error().value());
  }
  auto info = file_system.fstatat(parent->get(), name, AT_SYMLINK_NOFOLLOW);
  if (!info) {
    if (info.error().value() == ENOENT) return std::nullopt;
    return recorded.staging.string() + ": " + reason(info.error().value());
  }
  // The status is of the name itself, so a link to a folder stops here as well.
  if (!S_ISDIR(info->st_mode)) return std::nullopt;
  if (!recorded.identity) {
    // Made but not yet recorded: nothing was written into it, so it goes only while empty.
    auto removed = file_system.unlinkat(parent->get(), name, AT_REMOVEDIR);
    // A folder already gone needs nothing more, and one with content stays without being reported;
    // systems may answer either of the last two codes for it.
    if (!removed && removed.error().value() != ENOENT && removed.error().value() != ENOTEMPTY &&
        removed.error().value() != EEXIST)
      return recorded.staging.string() + ": " + reason(removed.error().value());
    return std::nullopt;
  }
  // The name may have been reused: recorded as device 5, inode 120 and found as device 5, inode
  // 131, it is another folder and stays.
  if (static_cast<std::uint64_t>(info->st_dev) != recorded.identity->first ||
      static_cast<std::uint64_t>(info->st_ino) != recorded.identity->second)
    return std::nullopt;
  remove_entry(file_system, parent->get(), name);
  // `remove_entry` reports no failures, so a second look at the name tells whether the folder
  // went.
  auto left = file_system.fstatat(parent->get(), name, AT_SYMLINK_NOFOLLOW);
  if (left) return recorded.staging.string() + ": the unfinished backup folder could not be removed";
  return std::nullopt;
}

}  // namespace

// Removes children before their folder, since only an empty folder can be unlinked. Links are
// unlinked, not entered, and failures are passed over, so one stubborn entry leaves its parents
// but not its siblings.
void remove_entry(const base::FileSystem& file_system, int directory, const std::string& name) {
  auto info = file_system.fstatat(directory, name, AT_SYMLINK_NOFOLLOW);
  if (!info) return;
  if (S_ISDIR(info->st_mode)) {
    if (auto opened = file_system.open_at(directory, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) {
      if (auto children = file_system.list(opened->get()))
        for (const auto& child : *children) remove_entry(file_system, opened->get(), child);
    }
    (void)file_system.unlinkat(directory, name, AT_REMOVEDIR);
  } else {
    (void)file_system.unlinkat(directory, name, 0);
  }
}

StagingRecord::StagingRecord(const base::FileSystem& file_system, fs::path path, base::UniqueFd fd, fs::path staging)
    : file_system_(&file_system), path_(std::move(path)), fd_(std::move(fd)), staging_(std::move(staging)) {}

std::optional<StagingRecord> StagingRecord::open(const base::FileSystem& file_system, const fs::path& records,
                                                 const fs::path& staging) {
  if (!file_system.create_directories(records, 0700)) return std::nullopt;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const fs::path path = records / base::uuid_v4();
    auto fd = file_system.open_at(AT_FDCWD, path, record_flags | O_CREAT | O_EXCL, 0600);
    if (!fd) return std::nullopt;
    if (!file_system.flock(fd->get(), LOCK_EX)) return std::nullopt;
    // A sweep that took the lock first found it empty and removed it: another name.
    auto info = file_system.fstat(fd->get());
    if (!info) return std::nullopt;
    // Going on with an unlinked file would leave the export without a record any later sweep could
    // find.
    if (info->st_nlink == 0) continue;
    StagingRecord record(file_system, path, std::move(*fd), staging);
    // On failure `record` goes out of scope here, and its destructor takes the file away again.
    if (!write_record(file_system, record.fd_.get(), record_text(staging, nullptr))) return std::nullopt;
    return record;
  }
  return std::nullopt;
}

StagingRecord::~StagingRecord() {
  // A record that was moved from holds no descriptor and must not unlink the path. Otherwise the
  // name goes before the descriptor closes, so the lock is still held while it does.
  if (!fd_) return;
  (void)file_system_->unlinkat(AT_FDCWD, path_, 0);
}

void StagingRecord::made(const struct stat& folder) const {
  (void)write_record(*file_system_, fd_.get(), record_text(staging_, &folder));
}

// Answers one line for each folder that could not be removed; a records folder that can't be
// opened or listed gives an empty answer.
std::vector<std::string> remove_abandoned_stagings(const base::FileSystem& file_system, const fs::path& records) {
  std::vector<std::string> left;
  auto folder = open_root(file_system, records);
  if (!folder) return left;
  auto entries = file_system.list(folder->get());
  if (!entries) return left;
  for (const auto& entry : *entries) {
    auto fd = file_system.open_at(folder->get(), entry, record_flags);
    if (!fd) continue;
    // Held: its export is still running.
    if (!file_system.flock(fd->get(), LOCK_EX | LOCK_NB)) continue;
    const auto recorded = read_record(file_system, fd->get());
    if (recorded) {
      if (auto kept = remove_recorded(file_system, *recorded)) {
        // The record stays along with its folder, so the next sweep tries again.
        left.push_back(std::move(*kept));
        continue;
      }
    }
    (void)file_system.unlinkat(folder->get(), entry, 0);
  }
  return left;
}

}  // namespace orvane::host_services::snapshot_export
