#include "orvane/skills/applications.hpp"

#include "orvane/base/sha256.hpp"
#include "orvane/base/try.hpp"

namespace orvane::skills::applications {

std::expected<std::string, SkillsError> digest(const nlohmann::ordered_json& value) {
  try {
    return base::sha256_hex(value.dump());
  } catch (const nlohmann::json::exception& error) {
    return std::unexpected(SkillsError::state(error.what()));
  }
}

std::expected<std::string, SkillsError> digest(const std::expected<nlohmann::ordered_json, base::Error>& value) {
  if (!value) return std::unexpected(SkillsError::state(value.error().message()));
  return digest(*value);
}

std::expected<std::string, SkillsError> applications_revision(
    const model::CenterSnapshot& skill,
    std::span<const std::pair<const model::AgentDescriptor*, const model::SkillApplicationSnapshot*>> rows) {
  nlohmann::ordered_json pairs = nlohmann::ordered_json::array();
  for (const auto& [agent, application] : rows) {
    auto agent_json = agent_contracts::to_json(*agent);
    if (!agent_json) return std::unexpected(SkillsError::state(agent_json.error().message()));
    auto application_json = model::to_json(*application);
    if (!application_json) return std::unexpected(SkillsError::state(application_json.error().message()));
    pairs.push_back(nlohmann::ordered_json::array({std::move(*agent_json), std::move(*application_json)}));
  }
  return digest(nlohmann::ordered_json::array({content_contracts::to_json(skill), std::move(pairs)}));
}

std::expected<std::optional<model::MasterControl>, SkillsError> master_control(
    const model::CenterSnapshot& skill, std::span<const model::AgentApplicationDetail> details) {
  if (details.empty()) return std::optional<model::MasterControl>();
  std::vector<std::pair<const model::AgentDescriptor*, const model::SkillApplicationSnapshot*>> rows;
  std::size_t enabled = 0;
  for (const auto& detail : details) {
    rows.emplace_back(&detail.agent, &detail.application);
    if (detail.application.state == model::ApplicationState::Enabled) ++enabled;
  }
  ORVANE_TRY(revision, applications_revision(skill, rows));
  model::MasterControl control;
  control.state = enabled == 0                ? model::SkillAggregateState::Off
                  : enabled == details.size() ? model::SkillAggregateState::On
                                              : model::SkillAggregateState::Mixed;
  control.command = enabled == details.size() ? model::SkillApplicationCommand::Disable
                                              : model::SkillApplicationCommand::Enable;
  control.revision = std::move(*revision);
  return std::optional<model::MasterControl>(std::move(control));
}

}  // namespace orvane::skills::applications
