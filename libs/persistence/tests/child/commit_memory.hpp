#pragma once
// The memory a commit of a skill folder costs: the folder read in one of the two forms, staged
// and committed into a content store, with the growth of the process's peak resident memory
// over the resident memory before it, in KiB.

#include <fstream>
#include <optional>
#include <string>

#include "orvane/persistence/state/content_health.hpp"
#include "orvane/persistence/state/file_artifact_store.hpp"

namespace orvane::persistence::testing {

// A "Vm...:" line of /proc/self/status, in KiB.
inline std::optional<long> memory_status_kib(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
  }
  return std::nullopt;
}

// `streamed`: the file-named form; else the bundle in memory. None when a step fails.
inline std::optional<long> peak_growth_of_commit(const std::filesystem::path& content_root,
                                                 const std::filesystem::path& folder, bool streamed) {
  const auto before = memory_status_kib("VmRSS");
  // From here the peak counts anew (writing 5 to clear_refs resets it to the resident size).
  if (!before || !(std::ofstream("/proc/self/clear_refs") << "5").flush()) return std::nullopt;
  const state::FileArtifactStore store(content_root);
  base::Result<state::StagedArtifact, state::LibraryError> staged =
      std::unexpected(state::LibraryError::artifact("not read"));
  if (streamed) {
    auto read = state::content_health::observe_bundle(folder, "large", "item-1");
    if (!read || !*read) return std::nullopt;
    staged = store.stage("op-1", **read);
  } else {
    auto read = state::content_health::read_bundle(folder, "large", "item-1");
    if (!read || !*read) return std::nullopt;
    staged = store.stage("op-1", **read);
  }
  if (!staged || !store.commit(*staged)) return std::nullopt;
  const auto peak = memory_status_kib("VmHWM");
  if (!peak) return std::nullopt;
  return *peak - *before;
}

}  // namespace orvane::persistence::testing
