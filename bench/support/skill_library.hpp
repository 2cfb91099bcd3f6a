#pragma once
// For benchmarks over a library the program made itself: a folder of skills added as a local
// source, and every candidate taken into the library in one decision.

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "program_home.hpp"

namespace orvane::bench {

// Writes `count` skills into `<root>/skills` (the same folder on every call) and takes them into the
// library of `data` (this home's when none is given); answers what failed, or nothing.
inline std::string add_skill_library(const ProgramHome& home, int count, const std::filesystem::path& data = {}) {
  const std::filesystem::path skills = home.root() / "skills";
  for (int i = 0; i < count; ++i) {
    const std::string name = "skill-" + std::to_string(i);
    std::filesystem::create_directories(skills / name);
    std::ofstream(skills / name / "SKILL.md")
        << "---\nname: " << name << "\ndescription: Benchmark skill " << i << ".\n---\nBody " << i << ".\n";
  }
  if (!home.run({"discover", "source", "add", "--provider", "local-directory", "--input", "path=" + skills.string()},
                data)) {
    return "discover source add failed";
  }
  if (!home.run({"discover", "snapshot"}, data)) return "discover snapshot failed";
  nlohmann::json snapshot = home.answer_json();
  std::vector<std::string> decide{"discover", "decide"};
  if (snapshot.is_object() && snapshot["data"]["sources"].size() == 1) {
    for (const auto& item : snapshot["data"]["sources"][0]["items"]) {
      decide.push_back("--set");
      decide.push_back(item["id"].get<std::string>() + "=managed");
    }
  }
  if (decide.size() != 2 + 2 * static_cast<std::size_t>(count)) return "discover snapshot lacks candidates";
  if (!home.run(decide, data)) return "discover decide failed";
  return {};
}

}  // namespace orvane::bench
