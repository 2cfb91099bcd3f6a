#pragma once
// A directory made with mkdtemp and removed with everything in it when the owner goes away. It holds
// the file system it is removed through, so one kept in a static (a benchmark's fixture) can still be
// removed from the exit handlers, whatever other static went before it.
//
// While it lives, the folder is held: its owner keeps an exclusive advisory lock on the folder
// itself, which the kernel lets go when the process ends however it ends. A folder of the same
// prefix that nobody holds was left by a process killed before it could remove it (SIGKILL, a
// crash, a power cut): `remove_abandoned` removes those, and never one a live process holds.

#include <expected>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>

#include "orvane/base/error.hpp"
#include "orvane/base/unique_fd.hpp"

namespace orvane::base {

class FileSystem;

class TemporaryDirectory {
public:
  // Made under `parent` (the system's temporary folder when empty), named prefix + random;
  // "temporary_directory_failed" when the folder could not be made.
  static std::expected<TemporaryDirectory, Error> create(std::string_view prefix = "orvane-",
                                                         const std::filesystem::path& parent = {});
  // As `create`, after removing the abandoned folders of the prefix there the first time this
  // process makes one (the programs' own folders, which a killed run would leave for good).
  static std::expected<TemporaryDirectory, Error> create_sweeping(std::string_view prefix,
                                                                  const std::filesystem::path& parent = {});
  // As `create_sweeping`, failing with the system's error, for a caller whose failures carry one.
  static std::expected<TemporaryDirectory, std::error_code> create_sweeping_or_system_error(
      std::string_view prefix, const std::filesystem::path& parent);
  // Removes every folder under `parent` (the system's temporary folder when empty) named `prefix`
  // and mkdtemp's six characters that this user owns and no live process holds. What cannot be
  // looked at or removed stays.
  static void remove_abandoned(std::string_view prefix, const std::filesystem::path& parent = {});
  TemporaryDirectory(TemporaryDirectory&& other) noexcept;
  TemporaryDirectory& operator=(TemporaryDirectory&&) = delete;
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  ~TemporaryDirectory();

  const std::filesystem::path& path() const { return path_; }
  // The folder was renamed away whole (published): nothing is left to remove, and the lock goes.
  void release();

private:
  struct Made {};
  TemporaryDirectory(Made, std::filesystem::path path, UniqueFd held);

  std::filesystem::path path_;
  std::shared_ptr<const FileSystem> files_;
  // The lock on the folder; closed after the destructor removed it.
  UniqueFd held_;
};

}  // namespace orvane::base
