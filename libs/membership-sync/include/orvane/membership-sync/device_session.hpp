#pragma once
// This device as an import sees it: `ImportDevicePlanner::begin` takes one picture of the
// agents (their descriptors for the home folder, which of their tools are installed) and every
// placement decision of the apply goes through the `DeviceSession` holding it. `revalidate`
// says whether the picture still holds; the session itself never changes.
//
// The planner is immutable and may be shared by threads; a session belongs to one operation.

#include <filesystem>
#include <memory>
#include <vector>

#include "orvane/agent-contracts/agent_provider_capability.hpp"
#include "orvane/sync-contracts/port.hpp"

namespace orvane::membership_sync {

using AgentProviders = std::vector<std::shared_ptr<const agent_contracts::AgentProviderCapability>>;

class DeviceSession final : public sync_contracts::SnapshotDeviceSession {
public:
  DeviceSession(std::vector<agent_contracts::AgentDescriptor> descriptors, AgentProviders agents,
                std::filesystem::path home, std::shared_ptr<const agent_contracts::AgentDetectionCapability> detector,
                agent_contracts::AgentDetectionSnapshot detection);

  std::filesystem::path home() const override { return home_; }
  // The skill folders of the available agents, in agent order.
  std::vector<std::filesystem::path> backup_roots() const override;
  // "agent_unavailable" unless the agent is known, installed and available.
  std::expected<agent_contracts::AgentEntryPlan, agent_contracts::AgentProviderError> skill_entry(
      std::string_view agent_id, std::string_view skill_name, const std::filesystem::path& artifact) const override;
  // False once detection or any agent's descriptor differs from the picture.
  bool revalidate() const override;
  // From the descriptors alone (not the installation scan).
  bool agent_active(std::string_view agent_id) const override;
  // "agent_unavailable", "subagent_unsupported", or the empty-prompt version refusal.
  std::expected<agent_contracts::NativeSubagentPlan, agent_contracts::AgentProviderError> subagent(
      std::string_view agent_id, const agent_contracts::NativeSubagentDefinition& subagent) const override;

private:
  // The position of an installed, available agent with that id.
  std::optional<std::size_t> find(std::string_view agent_id) const;

  std::vector<agent_contracts::AgentDescriptor> descriptors_;
  AgentProviders agents_;
  std::filesystem::path home_;
  std::shared_ptr<const agent_contracts::AgentDetectionCapability> detector_;
  agent_contracts::AgentDetectionSnapshot detection_;
};

class ImportDevicePlanner final : public sync_contracts::SnapshotDevicePlanner {
public:
  // `agents` in the runtime's agent order.
  ImportDevicePlanner(AgentProviders agents, std::filesystem::path home,
                      std::shared_ptr<const agent_contracts::AgentDetectionCapability> detector);

  // Never fails.
  std::expected<std::unique_ptr<sync_contracts::SnapshotDeviceSession>, sync_contracts::SnapshotApplyError> begin()
      override;

private:
  AgentProviders agents_;
  std::filesystem::path home_;
  std::shared_ptr<const agent_contracts::AgentDetectionCapability> detector_;
};

}  // namespace orvane::membership_sync
