#pragma once
// Where one library skill's managed entry goes inside an agent's skill directory. Kept in
// journals and stored records with snake_case keys.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "orvane/agent-contracts/agent_provider_error.hpp"
#include "orvane/base/error.hpp"

namespace orvane::agent_contracts {

struct AgentEntryPlan {
  std::string agent_id;
  std::filesystem::path home_path;
  // The agent's skill directory: home joined with the agent's skills root.
  std::filesystem::path root_path;
  // The root joined with the skill name as one path segment.
  std::filesystem::path entry_path;
  // The library artifact directory the entry points to.
  std::filesystem::path target_path;
  bool create_root = true;

  friend bool operator==(const AgentEntryPlan&, const AgentEntryPlan&) = default;
};

// Keys "agent_id","home_path","root_path","entry_path","target_path","create_root" in that
// order; "invalid_path_text" for a path that is not UTF-8.
std::expected<nlohmann::ordered_json, base::Error> to_json(const AgentEntryPlan& plan);
// The object form (all six keys required, unknown keys ignored) or an array of the six values
// in field order. Text is read strictly (a repeated key is refused).
std::expected<AgentEntryPlan, base::Error> agent_entry_plan_from_json(const nlohmann::ordered_json& value);
std::expected<AgentEntryPlan, base::Error> read_agent_entry_plan(std::string_view text);

inline constexpr std::string_view invalid_path_code = "invalid_path";
inline constexpr std::string_view unsafe_skill_name_code = "unsafe_skill_name";
inline constexpr std::string_view extension_invalid_plan_code = "extension_invalid_plan";
inline constexpr std::string_view extension_failed_code = "extension_failed";

// The checks `plan_skill_entry` makes before asking the agent: absolute home and artifact
// ("invalid_path"), a skill name that is one safe segment ("unsafe_skill_name").
std::expected<void, AgentProviderError> check_skill_entry_request(const std::filesystem::path& home,
                                                                  std::string_view skill_name,
                                                                  const std::filesystem::path& artifact);

// The checks of an agent's answer: it names the agent and the home, its root is an absolute
// folder inside the home, its entry is the root joined with the skill name, its target is the
// artifact and it may create the root. A breach is "extension_invalid_plan".
std::expected<void, AgentProviderError> check_skill_entry_answer(const AgentEntryPlan& plan,
                                                                 std::string_view agent_id,
                                                                 const std::filesystem::path& home,
                                                                 std::string_view skill_name,
                                                                 const std::filesystem::path& artifact);

}  // namespace orvane::agent_contracts
