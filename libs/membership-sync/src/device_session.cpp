// The device session of one import: a picture of the agents taken at its start.

#include "orvane/membership-sync/device_session.hpp"

#include <utility>

#include "orvane/subagents/empty_prompt_version.hpp"

namespace orvane::membership_sync {
namespace {

using agent_contracts::AgentProviderError;

AgentProviderError unavailable() {
  return {sync_contracts::agent_unavailable_code, sync_contracts::agent_unavailable_message};
}

// The result keeps the order of the agents, so position n describes agents[n]. The index that find
// returns and the comparison in revalidate both depend on this.
std::vector<agent_contracts::AgentDescriptor> describe(const AgentProviders& agents, const std::filesystem::path& home) {
  std::vector<agent_contracts::AgentDescriptor> descriptors;
  descriptors.reserve(agents.size());
  for (const auto& agent : agents) descriptors.push_back(agent->descriptor(home));
  return descriptors;
}

}  // namespace

DeviceSession::DeviceSession(std::vector<agent_contracts::AgentDescriptor> descriptors, AgentProviders agents,
                             std::filesystem::path home,
                             std::shared_ptr<const agent_contracts::AgentDetectionCapability> detector,
                             agent_contracts::AgentDetectionSnapshot detection)
    : descriptors_(std::move(descriptors)),
      agents_(std::move(agents)),
      home_(std::move(home)),
      detector_(std::move(detector)),
      detection_(std::move(detection)) {}

// Agents whose descriptor said unavailable at the start of the session add no root. The answer
// comes from the stored descriptors, so it stays the same for the life of the session.
std::vector<std::filesystem::path> DeviceSession::backup_roots() const {
  std::vector<std::filesystem::path> roots;
  for (const auto& descriptor : descriptors_)
    if (descriptor.availability.available) roots.push_back(descriptor.user_skills_path);
  return roots;
}

// The returned index is valid in both descriptors_ and agents_, because the loop stops at the
// shorter of the two. A match needs the id, a detected installation and an available descriptor
// together; an entry that fails one of them is passed over and the search goes on.
std::optional<std::size_t> DeviceSession::find(std::string_view agent_id) const {
  const std::size_t count = std::min(descriptors_.size(), agents_.size());
  for (std::size_t at = 0; at < count; ++at) {
    const auto& descriptor = descriptors_[at];
    if (descriptor.id == agent_id && detection_.is_installed(agent_id) && descriptor.availability.available) return at;
  }
  return std::nullopt;
}

std::expected<agent_contracts::AgentEntryPlan, AgentProviderError> DeviceSession::skill_entry(
    std::string_view agent_id, std::string_view skill_name, const std::filesystem::path& artifact) const {
  auto at = find(agent_id);
  // An unknown agent, one not installed and one not available end in the same error, so the caller
  // cannot tell them apart.
  if (!at) return std::unexpected(unavailable());
  return agents_[*at]->plan_skill_entry(home_, skill_name, artifact);
}

// The detection is checked first, then the agents are described afresh and compared with the
// stored picture, order included. False means the session no longer matches the device, and a new
// one has to come from begin.
bool DeviceSession::revalidate() const {
  if (!detector_->revalidate(detection_)) return false;
  return describe(agents_, home_) == descriptors_;
}

// Unlike find, this does not ask the detection, so an agent can be active here and still be
// refused by skill_entry. The first descriptor with the id decides, and an unknown id counts as
// inactive.
bool DeviceSession::agent_active(std::string_view agent_id) const {
  for (const auto& descriptor : descriptors_)
    if (descriptor.id == agent_id) return descriptor.availability.available;
  return false;
}

std::expected<agent_contracts::NativeSubagentPlan, AgentProviderError> DeviceSession::subagent(
    std::string_view agent_id, const agent_contracts::NativeSubagentDefinition& subagent) const {
  auto at = find(agent_id);
  if (!at) return std::unexpected(unavailable());
  const auto& agent = agents_[*at];
  const auto capability = agent->subagent_capability();
  if (!capability.supported)
    return std::unexpected(
        AgentProviderError(sync_contracts::subagent_unsupported_code, sync_contracts::native_roles_unsupported_message));
  // The version stays empty when the detection has no record of the agent or recorded an empty
  // text, so the check below sees "no version" and not a blank one.
  std::optional<std::string> version;
  if (const auto* installed = detection_.installed(agent_id); installed && !installed->version.empty())
    version = installed->version;
  // The error keeps the code of the failed check but carries the message of this library.
  if (auto accepted = subagents::validate_empty_prompt_version(subagent.role_prompt, capability, version); !accepted)
    return std::unexpected(
        AgentProviderError(accepted.error().code(), sync_contracts::native_role_prompt_unsupported_message));
  return agent->plan_subagent(home_, subagent);
}

ImportDevicePlanner::ImportDevicePlanner(AgentProviders agents, std::filesystem::path home,
                                         std::shared_ptr<const agent_contracts::AgentDetectionCapability> detector)
    : agents_(std::move(agents)), home_(std::move(home)), detector_(std::move(detector)) {}

std::expected<std::unique_ptr<sync_contracts::SnapshotDeviceSession>, sync_contracts::SnapshotApplyError>
ImportDevicePlanner::begin() {
  // The agents, home and detector are copied into the session and not moved, so one planner can
  // begin many sessions, each with its own descriptors and scan.
  auto descriptors = describe(agents_, home_);
  auto detection = detector_->scan();
  return std::make_unique<DeviceSession>(std::move(descriptors), agents_, home_, detector_, std::move(detection));
}

}  // namespace orvane::membership_sync
