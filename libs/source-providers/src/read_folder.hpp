#pragma once
// A private folder of the git cache that one read fills with a member's files, for a library
// that copies named files: it lives as long as the read's content is held, and goes with it.
//
// The folders of one source are "read/<source id>/read-XXXXXX", beside a lock file that this
// process holds shared while any of its folders of that source lives (one open file for all of
// them, however many reads a batch holds). A process that ended without removing its folders
// leaves them behind; the next read of that source that finds the lock free (no read of any
// process in use) removes them before it makes its own.

#include <expected>
#include <filesystem>
#include <memory>

#include "orvane/source-providers/source_access_error.hpp"
#include "stage_folder.hpp"

namespace orvane::source_providers::detail {

class SourceReadLock;

class ReadFolder {
public:
  // A new empty folder (0700) below `parent` ("read/<source id>"), created with its ancestors.
  static std::expected<std::shared_ptr<const ReadFolder>, SourceAccessError> create(const std::filesystem::path& parent);

  const std::filesystem::path& path() const { return folder_.path(); }

private:
  ReadFolder(std::shared_ptr<SourceReadLock> lock, StageFolder folder)
      : lock_(std::move(lock)), folder_(std::move(folder)) {}

  // Declared first, so it is let go after the folder is removed.
  std::shared_ptr<SourceReadLock> lock_;
  StageFolder folder_;
};

}  // namespace orvane::source_providers::detail
