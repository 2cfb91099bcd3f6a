#pragma once
// The records of an agent's subagent planning: the definition it is asked to install, and the
// files of its own configuration that must hold what (camelCase keys; content kinds are
// snake_case values).

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/agent-contracts/agent_provider_error.hpp"
#include "orvane/base/error.hpp"
#include "orvane/base/json_value.hpp"

namespace orvane::agent_contracts {

// What must be in one configuration file.
struct NativeConfigContent {
  // The file consists of exactly this text and belongs to the subagent as a whole.
  struct Text {
    std::string text;
    friend bool operator==(const Text&, const Text&) = default;
  };
  // A shared JSON5 document owned by the agent: the member reached from the root object by
  // following `keys` holds `value` (which may be null); the rest is not the subagent's.
  struct JsonEntry {
    std::vector<std::string> keys;
    base::OrderedJsonValue value;
    friend bool operator==(const JsonEntry&, const JsonEntry&) = default;
  };

  std::variant<Text, JsonEntry> value;

  // The key path of the content; a `Text` counts as the empty path.
  const std::vector<std::string>& key_path() const;

  friend bool operator==(const NativeConfigContent&, const NativeConfigContent&) = default;
};

struct NativeConfigFile {
  std::filesystem::path path;
  NativeConfigContent content;

  friend bool operator==(const NativeConfigFile&, const NativeConfigFile&) = default;
};

// Two contents address the same place when their files have the same path and equal key paths.
bool same_native_target(const NativeConfigFile& a, const NativeConfigFile& b);

// One member skill of a subagent as handed to an agent. Written only.
struct NativeSkillBinding {
  std::string name;
  std::filesystem::path path;

  friend bool operator==(const NativeSkillBinding&, const NativeSkillBinding&) = default;
};

// The subagent as handed to an agent. Written only.
struct NativeSubagentDefinition {
  std::string id;
  std::string name;
  std::string description;
  std::string role_prompt;
  std::vector<NativeSkillBinding> skills;

  friend bool operator==(const NativeSubagentDefinition&, const NativeSubagentDefinition&) = default;
};

// An agent's answer to `plan_subagent`.
struct NativeSubagentPlan {
  std::string agent_id;
  std::filesystem::path home_path;
  std::vector<NativeConfigFile> files;
  std::vector<std::string> diagnostics;

  friend bool operator==(const NativeSubagentPlan&, const NativeSubagentPlan&) = default;
};

inline constexpr std::size_t max_native_plan_files = 16;
inline constexpr std::size_t max_native_content_bytes = 4'194'304;

// Writers put "kind" first inside a content; paths that are not UTF-8 fail with
// "invalid_path_text".
nlohmann::ordered_json to_json(const NativeConfigContent& content);
std::expected<nlohmann::ordered_json, base::Error> to_json(const NativeConfigFile& file);
std::expected<nlohmann::ordered_json, base::Error> to_json(const NativeSkillBinding& binding);
std::expected<nlohmann::ordered_json, base::Error> to_json(const NativeSubagentDefinition& definition);
std::expected<nlohmann::ordered_json, base::Error> to_json(const NativeSubagentPlan& plan);

// Readers take objects (the struct records also their array form in field order), ignore keys
// they do not know, and refuse a missing required key. "kind" may stand anywhere in a content.
std::expected<NativeConfigContent, base::Error> native_config_content_from_json(const nlohmann::ordered_json& value);
std::expected<NativeConfigFile, base::Error> native_config_file_from_json(const nlohmann::ordered_json& value);
std::expected<NativeSubagentPlan, base::Error> native_subagent_plan_from_json(const nlohmann::ordered_json& value);
// Text is read strictly (a repeated key is refused).
std::expected<NativeConfigFile, base::Error> read_native_config_file(std::string_view text);
std::expected<NativeSubagentPlan, base::Error> read_native_subagent_plan(std::string_view text);

// The rule a provider applies before handing a plan on: it names `agent_id` and `home`, holds
// 1 to 16 files with absolute paths, and no content is larger than 4 MiB (a text by its
// length, a JSON value by its compact text). A breach is "extension_invalid_plan".
std::expected<void, AgentProviderError> check_native_subagent_plan(const NativeSubagentPlan& plan,
                                                                   std::string_view agent_id,
                                                                   const std::filesystem::path& home);

}  // namespace orvane::agent_contracts
