#pragma once
// What the content reader records of an open file or directory, through its descriptor.
// Two observations are equal when every field is equal.

#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "orvane/base/error.hpp"

namespace orvane::persistence::content_health {

struct Timestamp {
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
  friend bool operator==(const Timestamp&, const Timestamp&) = default;
};

struct Observation {
  Timestamp modified;
  std::optional<Timestamp> created;  // where the file system records a birth time
  std::uint64_t size = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint32_t mode = 0;
  bool directory = false;
  bool link = false;
  friend bool operator==(const Observation&, const Observation&) = default;
};

// statx through the descriptor (AT_EMPTY_PATH), with the birth time when there is one.
std::expected<Observation, base::Error> observe(int fd);

// Called after a file's bytes were read and before its observation is checked again; lets a
// test change a file in the middle of a reading. Empty in production.
using AfterFileReadHook = std::function<void(const std::string& relative_path)>;
void set_after_file_read_hook(AfterFileReadHook hook);

}  // namespace orvane::persistence::content_health
