#pragma once
// The result of looking for an agent's command-line tool on this machine. Plain values, copied
// freely; not serialized.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace orvane::agent_contracts {

// The tool was found and passed its probe.
struct Installed {
  // As found in a search directory.
  std::filesystem::path executable;
  // The same path with symbolic links resolved.
  std::filesystem::path canonical_executable;
  // Trimmed output of the version probe; empty when only the fallback probe succeeded.
  std::string version;
  // The PATH value under which the tool runs.
  std::string execution_path;
  std::optional<std::filesystem::file_time_type> modified;
  std::uint64_t size = 0;

  friend bool operator==(const Installed&, const Installed&) = default;
};

// None of the agent's program names exists as a file in any search directory.
struct NotFound {
  friend bool operator==(const NotFound&, const NotFound&) = default;
};

// A working executable could not be established.
struct ProbeFailed {
  friend bool operator==(const ProbeFailed&, const ProbeFailed&) = default;
};

using AgentInstallationStatus = std::variant<Installed, NotFound, ProbeFailed>;

// "installed", "not_found" or "probe_failed", as views show the state.
std::string_view status_name(const AgentInstallationStatus& status);

// Agent id -> status, keys in ascending byte order.
struct AgentDetectionSnapshot {
  std::map<std::string, AgentInstallationStatus> entries;

  // True exactly when the id is present and `Installed`.
  bool is_installed(std::string_view agent_id) const { return installed(agent_id) != nullptr; }
  // The installed status of the id, or null.
  const Installed* installed(std::string_view agent_id) const;
  // True when any entry is `ProbeFailed`.
  bool has_probe_failure() const;

  friend bool operator==(const AgentDetectionSnapshot&, const AgentDetectionSnapshot&) = default;
};

}  // namespace orvane::agent_contracts
