#include <nlohmann/json.hpp>

#include "orvane/base/try.hpp"
#include "orvane/subagents/subagent_views.hpp"

namespace orvane::subagents {
namespace {

using Ordered = nlohmann::ordered_json;

Ordered optional_text(const std::optional<std::string>& text) { return text ? Ordered(*text) : Ordered(nullptr); }

Ordered texts(const std::vector<std::string>& values) {
  Ordered list = Ordered::array();
  for (const auto& value : values) list.push_back(value);
  return list;
}

}  // namespace

std::string_view to_string(AgentReferenceState state) {
  switch (state) {
    case AgentReferenceState::NotFound: return "not_found";
    case AgentReferenceState::ProbeFailed: return "probe_failed";
    case AgentReferenceState::TargetUnavailable: return "target_unavailable";
  }
  return "not_found";
}

Ordered to_json(const SubagentMemberView& view) {
  Ordered json = Ordered::object();
  json["nameKey"] = view.name_key;
  json["name"] = view.name;
  json["description"] = optional_text(view.description);
  json["reasonCode"] = optional_text(view.reason_code);
  return json;
}

Ordered to_json(const SubagentInstallationView& view) {
  Ordered issues = Ordered::array();
  for (const auto& issue : view.dependency_issues) {
    Ordered item = Ordered::object();
    item["nameKey"] = issue.name_key;
    item["reasonCode"] = issue.reason_code;
    issues.push_back(std::move(item));
  }
  Ordered json = Ordered::object();
  json["agentId"] = view.agent_id;
  json["installed"] = view.installed;
  json["revision"] = view.revision ? Ordered(*view.revision) : Ordered(nullptr);
  json["configurationState"] = view.configuration_state;
  json["dependencyIssues"] = std::move(issues);
  json["loadState"] = view.load_state;
  json["diagnostics"] = texts(view.diagnostics);
  return json;
}

Ordered to_json(const SubagentView& view) {
  Ordered members = Ordered::array();
  for (const auto& member : view.members) members.push_back(to_json(member));
  Ordered installations = Ordered::array();
  for (const auto& installation : view.installations) installations.push_back(to_json(installation));
  Ordered json = Ordered::object();
  json["subagent"] = to_json(view.subagent);
  json["members"] = std::move(members);
  json["agentIds"] = texts(view.agent_ids);
  json["reasonCode"] = optional_text(view.reason_code);
  json["installations"] = std::move(installations);
  return json;
}

std::expected<Ordered, base::Error> to_json(const SubagentAgentView& view) {
  ORVANE_TRY(agent, agent_contracts::to_json(view.agent));
  Ordered json = Ordered::object();
  json["agent"] = std::move(*agent);
  json["capability"] = agent_contracts::to_json(view.capability);
  return json;
}

std::expected<Ordered, base::Error> to_json(const AgentReferenceView& view) {
  ORVANE_TRY(agent, agent_contracts::to_json(view.agent));
  Ordered json = Ordered::object();
  json["agent"] = std::move(*agent);
  json["state"] = to_string(view.state);
  return json;
}

std::expected<Ordered, base::Error> to_json(const SubagentsSnapshot& snapshot) {
  Ordered subagents = Ordered::array();
  for (const auto& view : snapshot.subagents) subagents.push_back(to_json(view));
  Ordered agents = Ordered::array();
  for (const auto& view : snapshot.agents) {
    ORVANE_TRY(json, to_json(view));
    agents.push_back(std::move(*json));
  }
  Ordered references = Ordered::array();
  for (const auto& view : snapshot.agent_references) {
    ORVANE_TRY(json, to_json(view));
    references.push_back(std::move(*json));
  }
  Ordered members = Ordered::array();
  for (const auto& member : snapshot.members) members.push_back(to_json(member));
  Ordered issues = Ordered::array();
  for (const auto& issue : snapshot.storage_issues) issues.push_back(content_contracts::to_json(issue));
  Ordered json = Ordered::object();
  json["subagents"] = std::move(subagents);
  json["agents"] = std::move(agents);
  json["agentReferences"] = std::move(references);
  json["members"] = std::move(members);
  json["storageIssues"] = std::move(issues);
  return json;
}

}  // namespace orvane::subagents
