#pragma once
// What detection needs to know of a candidate file, read with stat (following links).

#include <cstdint>
#include <filesystem>
#include <optional>

namespace orvane::agent_detection::detail {

struct FileFacts {
  bool regular = false;
  bool executable = false;  // any execute bit (owner, group or other)
  std::uint64_t size = 0;
  std::optional<std::filesystem::file_time_type> modified;
};

enum class LookOutcome { Found, Absent, Failed };

struct Look {
  LookOutcome outcome = LookOutcome::Absent;
  FileFacts facts;
};

// Found: metadata was read. Absent: nothing is there. Failed: a dangling symbolic link is there,
// or the metadata could not be read for another reason.
Look look_at(const std::filesystem::path& candidate);

// Whether a regular file is there, links followed: one stat, for a check that asks nothing
// more (whether a dangling link is there makes no difference to it).
bool regular_file_at(const std::filesystem::path& candidate);

// The path with every symbolic link resolved; none on error.
std::optional<std::filesystem::path> canonical_path(const std::filesystem::path& path);

}  // namespace orvane::agent_detection::detail
