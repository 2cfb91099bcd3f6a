/*
 * Names installation states and answers questions about a detection snapshot by looking through
 * its entries.
 */
#include "orvane/agent-contracts/installation_status.hpp"

namespace orvane::agent_contracts {

std::string_view status_name(const AgentInstallationStatus& status) {
  if (std::holds_alternative<Installed>(status)) return "installed";
  if (std::holds_alternative<NotFound>(status)) return "not_found";
  return "probe_failed";
}

// Null means either an unknown agent or one in another state. The pointer refers into `entries`,
// so it lasts only as long as that entry.
const Installed* AgentDetectionSnapshot::installed(std::string_view agent_id) const {
  auto it = entries.find(std::string(agent_id));
  if (it == entries.end()) return nullptr;
  return std::get_if<Installed>(&it->second);
}

bool AgentDetectionSnapshot::has_probe_failure() const {
  for (const auto& [id, status] : entries) {
    if (std::holds_alternative<ProbeFailed>(status)) return true;
  }
  return false;
}

}  // namespace orvane::agent_contracts
