#pragma once
// The files a run captures output in. They live in the system temporary directory and are gone
// when the run ends, whatever its outcome.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <vector>

#include "orvane/base/unique_fd.hpp"
#include "orvane/host-services/host_process.hpp"

namespace orvane::host_services {

// A file with no name in any directory (O_TMPFILE, else created and unlinked at once).
std::expected<base::UniqueFd, ProcessError> anonymous_temporary_file();

// A named file, removed when this object goes away; the streaming runner opens it twice.
class NamedTemporaryFile {
public:
  static std::expected<NamedTemporaryFile, ProcessError> create();
  NamedTemporaryFile(NamedTemporaryFile&& other) noexcept;
  NamedTemporaryFile& operator=(NamedTemporaryFile&&) = delete;
  ~NamedTemporaryFile();

  int fd() const { return fd_.get(); }
  const std::filesystem::path& path() const { return path_; }

private:
  NamedTemporaryFile(base::UniqueFd fd, std::filesystem::path path) : fd_(std::move(fd)), path_(std::move(path)) {}
  base::UniqueFd fd_;
  std::filesystem::path path_;
};

// The child's standard input: the null device, or a rewound anonymous file holding the bytes.
std::expected<base::UniqueFd, ProcessError> input_stdio(const HostProcessCommand& command);

// The size of an open file; false when its metadata cannot be read.
std::expected<std::uint64_t, int> file_size(int fd);

// Reads a capture from its start: at most limit bytes, else "process_output_too_large".
std::expected<std::vector<std::uint8_t>, ProcessError> read_limited(int fd, std::uint64_t limit);

}  // namespace orvane::host_services
