/*
 * Converts an entry plan to and from JSON and checks the two ends of a skill entry exchange. The
 * request check looks at the caller's own inputs, and the answer check compares a returned plan
 * with those same inputs. Reading goes from text through strict parsing to field-by-field typing,
 * so a plan that parses is well formed but still has to pass the answer check. All path checks
 * work on the text of the path and never touch the disk.
 */
#include "orvane/agent-contracts/entry_plan.hpp"

#include <array>

#include <nlohmann/json.hpp>

#include "orvane/base/json.hpp"
#include "orvane/base/path_parts.hpp"
#include "orvane/base/try.hpp"
#include "record_json.hpp"

namespace orvane::agent_contracts {

namespace fs = std::filesystem;
using detail::Json;

namespace {

// The order is a contract: the reader takes indexes 0 to 4 as strings and index 5 as the boolean,
// and a record written as an array is matched by these positions.
constexpr std::array<std::string_view, 6> entry_plan_keys = {"agent_id",   "home_path",   "root_path",
                                                             "entry_path", "target_path", "create_root"};

const AgentProviderError invalid_plan_error{extension_invalid_plan_code, "Extension returned an unsafe Skill entry"};

// Whole components are compared, so "/a/../b" is caught while "/a/..b" passes.
bool has_dot_components(const fs::path& path) {
  for (const auto& part : path) {
    if (part == "." || part == "..") return true;
  }
  return false;
}

// Component-wise: `inner` lies strictly below `outer`.
bool strictly_inside(const fs::path& inner, const fs::path& outer) {
  auto o = outer.begin();
  auto i = inner.begin();
  for (; o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing separator of the outer path
    if (i == inner.end() || *i != *o) return false;
  }
  // Something non-empty must remain in `inner`. With outer "/home/u", "/home/u/x" leaves "x" and
  // passes, while "/home/u/" leaves only an empty component and fails.
  for (; i != inner.end(); ++i) {
    if (!i->empty()) return true;
  }
  return false;
}

}  // namespace

std::expected<Json, base::Error> to_json(const AgentEntryPlan& plan) {
  Json out = Json::object();
  out["agent_id"] = plan.agent_id;
  const std::array<std::pair<std::string_view, const fs::path*>, 4> paths = {
      {{"home_path", &plan.home_path},
       {"root_path", &plan.root_path},
       {"entry_path", &plan.entry_path},
       {"target_path", &plan.target_path}}};
  for (const auto& [key, path] : paths) {
    ORVANE_TRY(text, detail::path_json(*path));
    out[std::string(key)] = std::move(*text);
  }
  out["create_root"] = plan.create_root;
  return out;
}

std::expected<AgentEntryPlan, base::Error> agent_entry_plan_from_json(const Json& value) {
  ORVANE_TRY(record, detail::record_fields(value, entry_plan_keys, "an entry plan"));
  const auto& fields = *record;
  std::array<std::string, 5> texts;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    ORVANE_TRY(text, detail::as_string(*fields[i], entry_plan_keys[i]));
    texts[i] = std::move(*text);
  }
  ORVANE_TRY(create_root, detail::as_bool(*fields[5], entry_plan_keys[5]));
  return AgentEntryPlan{std::move(texts[0]), texts[1], texts[2], texts[3], texts[4], *create_root};
}

std::expected<AgentEntryPlan, base::Error> read_agent_entry_plan(std::string_view text) {
  ORVANE_TRY(value, base::strict_json_ordered(text));
  return agent_entry_plan_from_json(*value);
}

std::expected<void, AgentProviderError> check_skill_entry_request(const fs::path& home, std::string_view skill_name,
                                                                  const fs::path& artifact) {
  if (!home.is_absolute() || !artifact.is_absolute()) {
    return std::unexpected(AgentProviderError(invalid_path_code, "Agent and artifact paths must be absolute"));
  }
  if (!base::is_plain_name(skill_name)) {
    return std::unexpected(AgentProviderError(unsafe_skill_name_code, "Skill name is not a safe path segment"));
  }
  return {};
}

std::expected<void, AgentProviderError> check_skill_entry_answer(const AgentEntryPlan& plan, std::string_view agent_id,
                                                                 const fs::path& home, std::string_view skill_name,
                                                                 const fs::path& artifact) {
  // The root must begin with the components of home and hold no dots, so a home containing ".."
  // cannot pass. With root "/home/u/skills" and name "demo", the entry must equal
  // "/home/u/skills/demo". An absolute right operand would replace the root in `/`, so
  // `skill_name` has to be a plain segment already.
  const bool sound = plan.agent_id == agent_id && plan.home_path == home && plan.root_path.is_absolute() &&
                     !has_dot_components(plan.root_path) && strictly_inside(plan.root_path, home) &&
                     plan.entry_path == plan.root_path / std::string(skill_name) && plan.target_path == artifact &&
                     plan.create_root;
  if (!sound) return std::unexpected(invalid_plan_error);
  return {};
}

}  // namespace orvane::agent_contracts
