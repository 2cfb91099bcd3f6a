/*
 * Writes files and minimal skill manifests for tests; make_skill builds on write_file and names
 * the skill after the last part of its folder.
 */
#pragma once
// Small helpers that lay out skill trees in a temporary directory.

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace orvane::source_providers::testing {

inline void write_file(const std::filesystem::path& path, std::string_view text) {
  // Opening an output stream creates no folders, so the parents must exist first.
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline void make_skill(const std::filesystem::path& directory, std::string_view description = "a skill") {
  write_file(directory / "SKILL.md", "---\nname: " + directory.filename().string() + "\ndescription: " +
                                         std::string(description) + "\n---\n# Skill\n");
}

}  // namespace orvane::source_providers::testing
