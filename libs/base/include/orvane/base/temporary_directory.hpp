#pragma once
// A directory made with mkdtemp and removed with everything in it when the owner goes away. It holds
// the file system it is removed through, so one kept in a static (a benchmark's fixture) can still be
// removed from the exit handlers, whatever other static went before it.

#include <expected>
#include <filesystem>
#include <memory>
#include <string_view>

#include "orvane/base/error.hpp"

namespace orvane::base {

class FileSystem;

class TemporaryDirectory {
public:
  // Made under `parent` (the system's temporary folder when empty), named prefix + random;
  // "temporary_directory_failed" when the folder could not be made.
  static std::expected<TemporaryDirectory, Error> create(std::string_view prefix = "orvane-",
                                                         const std::filesystem::path& parent = {});
  TemporaryDirectory(TemporaryDirectory&& other) noexcept;
  TemporaryDirectory& operator=(TemporaryDirectory&&) = delete;
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  ~TemporaryDirectory();

  const std::filesystem::path& path() const { return path_; }

private:
  struct Made {};
  TemporaryDirectory(Made, std::filesystem::path path);

  std::filesystem::path path_;
  std::shared_ptr<const FileSystem> files_;
};

}  // namespace orvane::base
