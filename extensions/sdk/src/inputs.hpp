#pragma once
// Readers of the guest's JSON inputs: unknown keys are ignored; a missing required key, a wrong
// type or text that is not one JSON object makes the input unreadable (nullopt).

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "orvane/extension-sdk/agent_profile.hpp"

namespace orvane::extension_sdk {

std::optional<nlohmann::json> read_input_object(std::string_view input);
std::optional<std::string> string_field(const nlohmann::json& object, std::string_view key);

struct SkillTargetInput {
  std::string home;
  std::string skill_name;
  std::string artifact_path;
};

std::optional<std::string> read_home_input(std::string_view input);
std::optional<SkillTargetInput> read_skill_target_input(std::string_view input);
std::optional<ProcessInput> read_process_input(std::string_view input);
std::optional<SubagentInput> read_subagent_input(std::string_view input);

}  // namespace orvane::extension_sdk
