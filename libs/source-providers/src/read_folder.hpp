#pragma once
// A private folder of the git cache that one read fills with a member's files, for a library
// that copies named files: it lives as long as the read's content is held, and goes with it.
//
// The folders of one source are "read/<source id>/read-XXXXXX", beside a lock file that this
// process holds shared while any of its folders of that source lives (one open file for all of
// them, however many reads a batch holds). A process that ended without removing its folders
// leaves them behind; the next read of that source that finds the lock free (no read of any
// process in use) removes them before it makes its own. The folders themselves are not held
// (base::TemporaryDirectory holds an open folder each): a batch may hold more reads than a
// process may open files.

#include <expected>
#include <filesystem>
#include <memory>

#include "orvane/source-providers/source_access_error.hpp"

namespace orvane::source_providers::detail {

class SourceReadLock;

class ReadFolder {
public:
  // A new empty folder (0700) below `parent` ("read/<source id>"), created with its ancestors.
  static std::expected<std::shared_ptr<const ReadFolder>, SourceAccessError> create(const std::filesystem::path& parent);

  ReadFolder(const ReadFolder&) = delete;
  ReadFolder& operator=(const ReadFolder&) = delete;
  ~ReadFolder();

  const std::filesystem::path& path() const { return path_; }

private:
  ReadFolder(std::shared_ptr<SourceReadLock> lock, std::filesystem::path path)
      : lock_(std::move(lock)), path_(std::move(path)) {}

  // Let go after the destructor removed the folder.
  std::shared_ptr<SourceReadLock> lock_;
  std::filesystem::path path_;
};

}  // namespace orvane::source_providers::detail
