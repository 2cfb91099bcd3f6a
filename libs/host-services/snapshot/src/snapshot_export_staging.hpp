#pragma once
// The records of backup folders being staged, so that a staging folder a killed export left
// beside its destination is found and taken away by the next export or by recovery.
//
// Each export that is given a record folder writes one record there before it makes its staging
// folder: a private file holding the staging folder's path, and its device and inode once made.
// The exporter holds an exclusive lock on the record for as long as it runs, so a record whose
// lock can be taken belongs to an export that is gone. Its folder is removed only while it is
// the folder the record names (by identity, and by the staging prefix); one made but not yet
// recorded is removed only while empty. Anything else at the path is left where it is.

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "orvane/base/file_system.hpp"
#include "orvane/base/unique_fd.hpp"

namespace orvane::host_services::snapshot_export {

// Removes the entry `name` of the folder open at `directory` with everything in it, following
// no link; works on descriptors, so it hits the right entry even after the folder was moved.
void remove_entry(const base::FileSystem& file_system, int directory, const std::string& name);

class StagingRecord {
public:
  // A locked record naming `staging`, or none when the record folder cannot be written (the
  // export then goes on unrecorded, as a read-only data folder allows).
  static std::optional<StagingRecord> open(const base::FileSystem& file_system, const std::filesystem::path& records,
                                           const std::filesystem::path& staging);
  StagingRecord(StagingRecord&&) = default;
  StagingRecord& operator=(StagingRecord&&) = delete;
  StagingRecord(const StagingRecord&) = delete;
  // Removes the record: the staging folder is published or removed by then.
  ~StagingRecord();

  // Records the made folder's identity.
  void made(const struct stat& folder) const;

private:
  StagingRecord(const base::FileSystem& file_system, std::filesystem::path path, base::UniqueFd fd,
                std::filesystem::path staging);

  const base::FileSystem* file_system_;
  std::filesystem::path path_;
  base::UniqueFd fd_;
  std::filesystem::path staging_;
};

// Takes away the staging folders of every record whose export is gone, and those records.
// Answers one text per folder left in place (its path and why).
std::vector<std::string> remove_abandoned_stagings(const base::FileSystem& file_system,
                                                   const std::filesystem::path& records);

}  // namespace orvane::host_services::snapshot_export
