#pragma once
// How the system speaks about one coding agent: its display record, whether its skill
// directory may be used, and what it supports for subagents. Descriptors are produced fresh on
// every request and only ever written out.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "orvane/base/error.hpp"

namespace orvane::agent_contracts {

// Whether an agent's skill directory may be used. Written {"state":"available"} or
// {"state":"unavailable","code":...,"message":...}.
struct AgentAvailability {
  bool available = true;
  // Stable snake_case reason and an English sentence; empty when available.
  std::string code;
  std::string message;

  static AgentAvailability make_available() { return {}; }
  static AgentAvailability make_unavailable(std::string code, std::string message) {
    return {false, std::move(code), std::move(message)};
  }

  friend bool operator==(const AgentAvailability&, const AgentAvailability&) = default;
};

inline constexpr std::string_view invalid_home_code = "invalid_home";
inline constexpr std::string_view invalid_home_message = "Agent home directory is not absolute";
inline constexpr std::string_view unsafe_root_code = "unsafe_root";

// The display record of one agent.
struct AgentDescriptor {
  std::string id;
  std::string display_name;
  // Front-end text key; "agents." + id for extension agents.
  std::string display_name_key;
  std::uint16_t order = 0;
  AgentAvailability availability;
  // The home directory joined with the agent's skills root, whether or not it exists.
  std::filesystem::path user_skills_path;
  bool can_create_root = true;
  std::optional<std::string> icon;

  friend bool operator==(const AgentDescriptor&, const AgentDescriptor&) = default;
};

nlohmann::ordered_json to_json(const AgentAvailability& availability);

// Keys "id","displayName","displayNameKey","order","availability","userSkillsPath",
// "canCreateRoot" and "icon" (left out when there is none). Fails with "invalid_path_text"
// ("path contains invalid UTF-8 characters") for a skills path that is not UTF-8.
std::expected<nlohmann::ordered_json, base::Error> to_json(const AgentDescriptor& descriptor);

// What an agent supports for subagents.
struct SubagentCapability {
  bool supported = false;
  std::string mechanism;
  std::string reload;
  // Lowest tool version (semantic-version text) accepting an empty role prompt.
  std::optional<std::string> empty_prompt_minimum_version;

  // "supported" false, empty texts, no minimum version.
  static SubagentCapability unsupported() { return {}; }

  friend bool operator==(const SubagentCapability&, const SubagentCapability&) = default;
};

// All four keys; "emptyPromptMinimumVersion" is null when absent.
nlohmann::ordered_json to_json(const SubagentCapability& capability);
// "supported", "mechanism" and "reload" are required; the minimum version may be missing or
// null; unknown keys are ignored. Text readers refuse a repeated key ("invalid_json").
std::expected<SubagentCapability, base::Error> subagent_capability_from_json(const nlohmann::ordered_json& value);
std::expected<SubagentCapability, base::Error> read_subagent_capability(std::string_view text);

}  // namespace orvane::agent_contracts
