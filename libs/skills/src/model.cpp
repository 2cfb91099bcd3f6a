#include <nlohmann/json.hpp>

#include "orvane/skills/model.hpp"

#include "orvane/base/try.hpp"
#include "orvane/base/utf8.hpp"

namespace orvane::skills::model {
namespace {

using nlohmann::ordered_json;

ordered_json model_optional_text(const std::optional<std::string>& text) {
  return text ? ordered_json(*text) : ordered_json(nullptr);
}

std::expected<ordered_json, base::Error> model_paths(const std::vector<std::filesystem::path>& paths) {
  ordered_json texts = ordered_json::array();
  for (const auto& path : paths) {
    ORVANE_TRY(text, catalog::port::path_text(path));
    texts.push_back(std::move(*text));
  }
  return texts;
}

}  // namespace

std::string_view to_string(SkillApplicationCommand command) {
  return command == SkillApplicationCommand::Enable ? "enable" : "disable";
}

std::optional<SkillApplicationCommand> parse_skill_application_command(std::string_view text) {
  if (text == "enable") return SkillApplicationCommand::Enable;
  if (text == "disable") return SkillApplicationCommand::Disable;
  return std::nullopt;
}

std::string_view to_string(SkillAggregateState state) {
  switch (state) {
    case SkillAggregateState::Off: return "off";
    case SkillAggregateState::On: return "on";
    case SkillAggregateState::Mixed: return "mixed";
  }
  return "mixed";
}

std::string_view to_string(SourceConflictResolution resolution) {
  return resolution == SourceConflictResolution::KeepCenter ? "keep_center" : "save_center_then_sync";
}

ordered_json to_json(const MasterControl& control) {
  ordered_json value = ordered_json::object();
  if (control.disabled_reason) value["disabledReason"] = *control.disabled_reason;
  value["state"] = std::string(to_string(control.state));
  value["command"] = std::string(to_string(control.command));
  value["revision"] = control.revision;
  return value;
}

std::expected<ordered_json, base::Error> to_json(const SkillApplicationSnapshot& snapshot) {
  ordered_json entry = nullptr;
  if (snapshot.entry_path) {
    if (!base::is_valid_utf8(*snapshot.entry_path))
      return std::unexpected(catalog::port::path_text(*snapshot.entry_path).error());
    entry = *snapshot.entry_path;
  }
  ordered_json actions = ordered_json::array();
  for (auto action : snapshot.actions) actions.push_back(std::string(agent_applications::to_string(action)));
  ordered_json value = ordered_json::object();
  value["state"] = std::string(agent_applications::to_string(snapshot.state));
  value["relationExists"] = snapshot.relation_exists;
  value["reasonCode"] = model_optional_text(snapshot.reason_code);
  value["actions"] = std::move(actions);
  value["entryPath"] = std::move(entry);
  if (snapshot.content_relation) value["contentRelation"] = std::string(content_contracts::to_string(*snapshot.content_relation));
  if (const auto& failed = snapshot.extension_failure) {
    value["extensionFailure"] = ordered_json{{"extensionId", failed->extension_id},
                                             {"operation", failed->operation},
                                             {"code", failed->code},
                                             {"message", failed->message}};
  }
  return value;
}

std::expected<ordered_json, base::Error> to_json(const AgentApplicationDetail& detail) {
  ORVANE_TRY(agent, agent_contracts::to_json(detail.agent));
  ORVANE_TRY(application, to_json(detail.application));
  ordered_json value = ordered_json::object();
  value["agent"] = std::move(*agent);
  value["application"] = std::move(*application);
  value["revision"] = detail.revision;
  return value;
}

std::expected<ordered_json, base::Error> to_json(const SkillRow& row) {
  ordered_json applications = ordered_json::array();
  for (const auto& detail : row.applications) {
    ORVANE_TRY(json, to_json(detail));
    applications.push_back(std::move(*json));
  }
  ordered_json value = ordered_json::object();
  value["id"] = row.id;
  value["name"] = row.name;
  value["artifactHash"] = row.artifact_hash;
  value["applications"] = std::move(applications);
  value["master"] = row.master ? to_json(*row.master) : ordered_json(nullptr);
  return value;
}

ordered_json to_json(const BuiltInSkill& skill) {
  ordered_json descriptions = ordered_json::object();
  descriptions["zh-CN"] = skill.descriptions.zh_cn;
  descriptions["en"] = skill.descriptions.en;
  ordered_json value = ordered_json::object();
  value["id"] = skill.id;
  value["itemId"] = skill.item_id;
  value["name"] = skill.name;
  value["descriptions"] = std::move(descriptions);
  value["centerId"] = model_optional_text(skill.center_id);
  value["conflictingCenterId"] = model_optional_text(skill.conflicting_center_id);
  value["hidden"] = skill.hidden;
  value["installedAgentIds"] = skill.installed_agent_ids;
  value["updateAvailable"] = skill.update_available;
  value["nameConflict"] = skill.name_conflict;
  value["sourceMissing"] = skill.source_missing;
  return value;
}

std::expected<ordered_json, base::Error> to_json(const LeftOutAgent& agent) {
  ORVANE_TRY(descriptor, agent_contracts::to_json(agent.agent));
  ordered_json value = ordered_json::object();
  value["agent"] = std::move(*descriptor);
  value["code"] = agent.code;
  value["message"] = agent.message;
  return value;
}

std::expected<ordered_json, base::Error> to_json(const std::vector<LeftOutAgent>& agents) {
  ordered_json list = ordered_json::array();
  for (const auto& agent : agents) {
    ORVANE_TRY(json, to_json(agent));
    list.push_back(std::move(*json));
  }
  return list;
}

std::expected<ordered_json, base::Error> to_json(const SkillsSnapshot& snapshot) {
  ordered_json agents = ordered_json::array();
  for (const auto& agent : snapshot.agents) {
    ORVANE_TRY(json, agent_contracts::to_json(agent));
    agents.push_back(std::move(*json));
  }
  ordered_json skills = ordered_json::array();
  for (const auto& row : snapshot.skills) {
    ORVANE_TRY(json, to_json(row));
    skills.push_back(std::move(*json));
  }
  ordered_json built_ins = ordered_json::array();
  for (const auto& skill : snapshot.built_ins) built_ins.push_back(to_json(skill));
  ordered_json issues = ordered_json::array();
  for (const auto& issue : snapshot.storage_issues) issues.push_back(catalog::port::to_json(issue));
  ordered_json value = ordered_json::object();
  value["agents"] = std::move(agents);
  value["total"] = snapshot.skills.size();
  value["skills"] = std::move(skills);
  value["builtIns"] = std::move(built_ins);
  value["storageIssues"] = std::move(issues);
  ORVANE_TRY(left_out, to_json(snapshot.left_out_agents));
  value["leftOutAgents"] = std::move(*left_out);
  return value;
}

ordered_json to_json(const SkillApplicationTarget& target) {
  ordered_json value = ordered_json::object();
  if (target.agent_id) {
    value["kind"] = "agent";
    value["agentId"] = *target.agent_id;
  } else {
    value["kind"] = "all_detected";
  }
  return value;
}

ordered_json to_json(const SkillApplicationRequest& request) {
  ordered_json value = ordered_json::object();
  value["centerId"] = request.center_id;
  value["target"] = to_json(request.target);
  value["command"] = std::string(to_string(request.command));
  value["revision"] = request.revision;
  value["requestId"] = request.request_id;
  return value;
}

ordered_json to_json(const AgentConflictRequest& request) {
  ordered_json value = ordered_json::object();
  value["centerId"] = request.center_id;
  value["agentId"] = request.agent_id;
  value["candidateItemId"] = model_optional_text(request.candidate_item_id);
  value["choice"] = request.choice;
  value["previewToken"] = request.preview_token;
  value["requestId"] = request.request_id;
  return value;
}

std::expected<ordered_json, base::Error> to_json(const PreviewFacts& facts) {
  ORVANE_TRY(entry, agent_contracts::to_json(facts.entry));
  ordered_json value = ordered_json::object();
  value["center"] = content_contracts::to_json(facts.center);
  value["entry"] = std::move(*entry);
  value["center_hash"] = facts.center_hash;
  value["entry_hash"] = facts.entry_hash;
  value["entry_identity"] = facts.entry_identity;
  value["candidate_item_id"] = model_optional_text(facts.candidate_item_id);
  value["candidate_revision"] = model_optional_text(facts.candidate_revision);
  value["choice"] = facts.choice;
  return value;
}

ordered_json to_json(const RestoreAgentOriginalRequest& request) {
  ordered_json value = ordered_json::object();
  value["centerId"] = request.center_id;
  value["agentId"] = request.agent_id;
  value["originalId"] = request.original_id;
  value["confirmation"] = request.confirmation;
  value["requestId"] = request.request_id;
  return value;
}

std::expected<ordered_json, base::Error> to_json(const ExportAgentOriginalRequest& request) {
  ORVANE_TRY(destination, catalog::port::path_text(request.destination));
  ordered_json value = ordered_json::object();
  value["centerId"] = request.center_id;
  value["originalId"] = request.original_id;
  value["destination"] = std::move(*destination);
  value["requestId"] = request.request_id;
  return value;
}

std::expected<ordered_json, base::Error> to_json(const SourceConflictAffectedCenter& center) {
  ORVANE_TRY(paths, model_paths(center.managed_entry_paths));
  ordered_json value = ordered_json::object();
  value["centerId"] = center.center_id;
  value["name"] = center.name;
  value["managedEntryPaths"] = std::move(*paths);
  return value;
}

std::expected<ordered_json, base::Error> to_json(const SourceConflictPreview& preview) {
  ordered_json centers = ordered_json::array();
  for (const auto& center : preview.affected_centers) {
    ORVANE_TRY(json, to_json(center));
    centers.push_back(std::move(*json));
  }
  ordered_json value = ordered_json::object();
  value["keepCenterConfirmation"] = preview.keep_center_confirmation;
  value["saveCenterThenSyncConfirmation"] = preview.save_center_then_sync_confirmation;
  value["centerId"] = preview.center_id;
  value["savedArtifactHash"] = preview.saved_artifact_hash;
  value["actualContentHash"] = preview.actual_content_hash;
  value["sourceRevision"] = preview.source_revision;
  value["sourceContentHash"] = preview.source_content_hash;
  value["affectedCenters"] = std::move(centers);
  value["gitAvailable"] = preview.git_available;
  return value;
}

}  // namespace orvane::skills::model
