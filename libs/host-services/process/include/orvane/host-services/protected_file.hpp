#pragma once
// Openers of the small private state files (locks, journals, binding and activity files) that
// never follow a symbolic link planted at the path and never use anything but a regular file.
// Nothing here locks: callers lock, read and write the file by their own rules.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/unique_fd.hpp"

namespace orvane::host_services {

class ProtectedFileError {
public:
  // A refusal of the operating system, with its errno value.
  static ProtectedFileError system(int error_number);
  // The path held something other than a regular file.
  static ProtectedFileError not_regular();

  std::string_view code() const { return "io_error"; }
  // The system's reason, or "regular private file required".
  std::string_view message() const { return message_; }
  // The errno value of a system refusal; absent for the regular-file refusal.
  std::optional<int> error_number() const { return error_number_; }

private:
  std::optional<int> error_number_;
  std::string message_;
};

// Opens for reading and writing, creating the file with mode 0600 when missing (never truncating).
std::expected<base::UniqueFd, ProtectedFileError> open_protected_file(const std::filesystem::path& path);
// Opens for reading only; never creates.
std::expected<base::UniqueFd, ProtectedFileError> read_protected_file(const std::filesystem::path& path);

}  // namespace orvane::host_services
