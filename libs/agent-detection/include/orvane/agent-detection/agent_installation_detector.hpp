#pragma once
// AgentInstallationDetector: finds each agent's command-line tool, checks by running it that it
// works, and answers with an AgentDetectionSnapshot. Scans are shared between concurrent
// callers (one full scan at a time; callers arriving during it get its result), cached for 30 s
// (5 s when an entry is ProbeFailed) and revalidated against the file system before a cached
// answer is reused; the first answer of a scan that no caller asked for (the one the Runtime starts
// while it opens) is that caller's own scan and is not walked again. Up to four threads probe agents in parallel; every probe process runs in
// that agent's own scope of the host process runner. Thread-safe; never fails.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "orvane/agent-contracts/agent_provider_capability.hpp"
#include "orvane/agent-detection/search_directories.hpp"
#include "orvane/base/clock.hpp"
#include "orvane/host-services/host_process.hpp"

namespace orvane::agent_detection {

// The fixed values of detection; tests may shorten the probe times.
struct DetectionLimits {
  std::chrono::milliseconds probe_budget = std::chrono::seconds(8);
  std::chrono::milliseconds run_timeout = std::chrono::seconds(4);
  std::uint64_t output_limit = 65536;
  std::chrono::seconds cache_lifetime = std::chrono::seconds(30);
  std::chrono::seconds probe_failed_cache_lifetime = std::chrono::seconds(5);
  std::size_t max_probe_threads = 4;
};

class AgentInstallationDetector final : public agent_contracts::AgentDetectionCapability {
public:
  // Asks each provider once for its agent id and its program names. The cache's
  // age is measured on `clock`.
  AgentInstallationDetector(std::filesystem::path home, host_services::HostProcess process,
                            const std::vector<std::shared_ptr<agent_contracts::AgentProviderCapability>>& providers,
                            EnvironmentLookup environment = process_environment(), DetectionLimits limits = {},
                            std::shared_ptr<const base::Clock> clock = base::system_clock());

  agent_contracts::AgentDetectionSnapshot scan() const override;
  // A scan for the caller still to come: its first `scan` within the lifetime takes the result
  // as it is, later ones revalidate it as usual.
  void scan_ahead() const;
  bool revalidate(const agent_contracts::AgentDetectionSnapshot& snapshot) const override;

  // The ordered search directories, computed anew on every call.
  std::vector<std::filesystem::path> directories() const;

  // The status of one agent given its program names.
  agent_contracts::AgentInstallationStatus probe_agent(const std::vector<std::string>& program_names,
                                                       const std::vector<std::filesystem::path>& directories) const;

  // Count of completed full scans.
  std::uint64_t generation() const;

private:
  struct Agent {
    std::string id;
    std::vector<std::string> program_names;
  };

  struct ScanState {
    std::optional<std::chrono::steady_clock::time_point> last_scan;
    std::uint64_t generation = 0;
    agent_contracts::AgentDetectionSnapshot cache;
    bool scanning = false;
    // Set by a scan no caller waited for, cleared by the first caller that takes its result.
    bool unclaimed = false;
  };

  agent_contracts::AgentDetectionSnapshot scan(bool ahead) const;
  agent_contracts::AgentDetectionSnapshot full_scan() const;
  bool revalidate_entry(const std::string& agent_id, const agent_contracts::AgentInstallationStatus& status,
                        const std::vector<std::filesystem::path>& directories) const;

  std::filesystem::path home_;
  host_services::HostProcess process_;
  std::vector<Agent> agents_;
  EnvironmentLookup environment_;
  DetectionLimits limits_;
  std::shared_ptr<const base::Clock> clock_;

  mutable std::mutex state_mutex_;
  mutable std::condition_variable state_changed_;
  mutable ScanState state_;
};

}  // namespace orvane::agent_detection
