#pragma once
// AgentInvocationService: runs an agent's command-line tool headlessly for one prompt and
// returns the parsed answer.
//
// It decides which agents may be invoked, checks an installed tool once for compatibility and
// safety (cached per installation), validates user arguments and the process plan an agent
// returns, admits at most `limit` runs at once strictly first come first served, answers a
// repeated request id with the first outcome, and supports cancellation and an orderly
// shutdown.
//
// A plan an agent returns is checked before it runs, for real runs as for probes: its program
// must be the executable detection found, its working directory the scratch folder the service
// made for the run, its files must stay inside that folder, and it may not set `PATH` or a
// loader variable (`LD_*`, `DYLD_*`).
//
// The service is a cheap handle; copies share one state. Every operation may be called from any
// thread. No lock is held while a process runs, a provider is called or detection scans.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/agent-contracts/agent_invocation.hpp"
#include "orvane/base/error.hpp"
#include "orvane/agent-contracts/agent_provider_capability.hpp"
#include "orvane/host-services/host_process.hpp"

namespace orvane::agent_invocation {

using agent_contracts::AgentCliArgument;
using agent_contracts::AgentInvocationError;

// Failure codes of the compatibility check, shown as a descriptor's `unavailableReason`.
inline constexpr std::string_view agent_unavailable_reason = "agent_unavailable";
inline constexpr std::string_view agent_probe_failed_reason = "agent_probe_failed";
inline constexpr std::string_view agent_invocation_unsupported_reason = "agent_invocation_unsupported";
inline constexpr std::string_view agent_safety_unverified_reason = "agent_safety_unverified";

inline constexpr std::size_t min_invocation_limit = 1;
inline constexpr std::size_t max_invocation_limit = 5;

enum class RequestState : std::uint8_t { Queued = 0, Running = 1, Succeeded = 2, Failed = 3, Cancelled = 4 };

class AgentInvocationService {
public:
  using Providers = std::vector<std::shared_ptr<agent_contracts::AgentInvocationCapability>>;

  // `invalid_arguments` when the limit is outside 1..5 or two providers share an agent id.
  static std::expected<AgentInvocationService, AgentInvocationError> create(
      const Providers& providers, std::shared_ptr<agent_contracts::AgentDetectionCapability> detection,
      const host_services::HostProcess& process, std::size_t limit);

  // One per provider in ascending agent id order; an agent whose tool is missing or fails its
  // check is unavailable with the reason code.
  std::vector<agent_contracts::AgentInvocationDescriptor> descriptors() const;

  // The capabilities of one installed tool, or a failure whose code is the reason. Cached per
  // installation (agent, canonical executable, size, modification time, execution PATH); failures
  // are not cached.
  std::expected<agent_contracts::AgentInvocationCapabilities, base::Error> compatibility(
      const agent_contracts::AgentInvocationCapability& provider, const agent_contracts::Installed& installed) const;

  // `agent_unavailable` for an unknown agent, `invalid_arguments` for arguments that break the rules.
  std::expected<void, AgentInvocationError> validate_arguments(std::string_view agent_id,
                                                               const std::vector<AgentCliArgument>& arguments) const;

  // Blocks until the run ends. A request id seen before returns its stored outcome.
  std::expected<agent_contracts::AgentInvocationResult, AgentInvocationError> invoke(
      const agent_contracts::AgentInvocationRequest& request, const std::vector<AgentCliArgument>& arguments) const;

  // Checks the plan against the executable and the scratch folder, writes its files and runs it
  // with PATH set to `execution_path`. `invalid_arguments` for a plan that breaks a rule.
  std::expected<host_services::HostProcessOutput, AgentInvocationError> run_plan(
      std::uint64_t timeout_ms, std::uint64_t max_output_bytes, const agent_contracts::AgentProcessPlan& plan,
      const std::filesystem::path& executable, const std::filesystem::path& workspace, const std::string& execution_path,
      const host_services::CancelFlag& cancel) const;

  // "agent_probe_failed" unless the safety plan starts `executable` in `workspace`, lists no
  // files, and neither sets nor removes PATH nor sets a loader variable.
  static std::expected<void, base::Error> validate_safety_plan(const agent_contracts::AgentProcessPlan& plan,
                                                               const std::filesystem::path& executable,
                                                               const std::filesystem::path& workspace);

  // True when a record exists for the id (its cancel flag is then set).
  bool cancel(std::string_view request_id) const;
  // From now on every invoke returns `cancelled`; running and queued requests are cancelled.
  void request_shutdown() const;
  // True when no request is waiting or running.
  bool shutdown_ready() const;

  // The state of a request id, none when unseen.
  std::optional<RequestState> request_state(std::string_view request_id) const;
  // The request ids waiting for admission, front first.
  std::vector<std::string> queued_requests() const;

  struct State;

private:
  explicit AgentInvocationService(std::shared_ptr<State> state) : state_(std::move(state)) {}

  std::expected<agent_contracts::AgentInvocationCapabilities, base::Error> check_compatibility(
      const agent_contracts::AgentInvocationCapability& provider, const agent_contracts::Installed& installed) const;

  std::shared_ptr<State> state_;
};

}  // namespace orvane::agent_invocation
