/*
 * Asks an agent's component what it can do with subagents, and which native files one subagent
 * definition would become. The returned plan counts only as a proposal: each of its files is
 * compared with the folders and shared configuration the manifest declares, with the home folder
 * and with the data directory. A single file that fails rejects the whole plan, so a caller never
 * gets part of one. Nothing here writes the planned files.
 */
#include <algorithm>
#include <variant>

#include <nlohmann/json.hpp>

#include "orvane/agent-contracts/native_config.hpp"
#include "orvane/base/json.hpp"
#include "orvane/base/path_parts.hpp"
#include "orvane/base/try.hpp"
#include "agent_paths.hpp"
#include "orvane/extension-runtime/wasm_agent.hpp"

namespace orvane::extension_runtime {
namespace {

namespace fs = std::filesystem;
using agent_contracts::AgentProviderError;
using agent_contracts::NativeConfigContent;
using agent_contracts::NativeConfigFile;
using Json = nlohmann::json;

std::unexpected<AgentProviderError> invalid_plan(std::string_view message) {
  return std::unexpected(AgentProviderError(agent_contracts::extension_invalid_plan_code, message));
}

// Inside `folder` and not the folder itself.
bool strictly_within(const fs::path& path, const fs::path& folder) {
  // The part count rules out the folder itself: `root/a.md` has one part more than `root` and
  // passes, while `root` has the same number and fails.
  return lies_within(path, folder) && path_components(path).size() > path_components(folder).size();
}

// dump() throws on a string that is not valid UTF-8, so no size means the value cannot be written
// as JSON, and `within_grant` refuses it.
std::optional<std::size_t> compact_size(const nlohmann::ordered_json& value) {
  try {
    return value.dump().size();
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

// Whether one file lies inside the write scopes the manifest declares.
bool within_grant(const NativeConfigFile& file, const fs::path& home, const ExtensionManifest& manifest,
                  const std::string& subagent_name) {
  if (const auto* text = std::get_if<NativeConfigContent::Text>(&file.content.value)) {
    if (text->text.size() > agent_contracts::max_native_content_bytes) return false;
    // A text entry stands for a whole file, so it has to lie below a declared root. A manifest
    // that declares no roots refuses every text file.
    return std::ranges::any_of(manifest.subagent_roots,
                               [&](const std::string& root) { return strictly_within(file.path, home / root); });
  }
  const auto& entry = std::get<NativeConfigContent::JsonEntry>(file.content.value);
  const auto size = compact_size(*entry.value);
  if (!size || *size > agent_contracts::max_native_content_bytes) return false;
  for (const auto& [relative, prefix] : manifest.subagent_shared_config) {
    if (!same_path(file.path, home / relative)) continue;
    // The keys must be the declared prefix plus this subagent's name and nothing else. With the
    // prefix `agents` and the name `reviewer`, only `agents`, `reviewer` passes; `agents` alone
    // would replace the entries of other subagents.
    std::vector<std::string> expected = prefix;
    expected.push_back(subagent_name);
    if (entry.keys == expected) return true;
  }
  return false;
}

// A shared configuration file that is a symbolic link is never read or written through: the
// guest would see whatever the link points to, and the write would replace the link.
std::expected<void, AgentProviderError> refuse_linked_shared_files(const fs::path& home,
                                                                   const ExtensionManifest& manifest) {
  for (const auto& [relative, keys] : manifest.subagent_shared_config) {
    const fs::path path = home / relative;
    std::error_code error;
    // symlink_status looks at the link itself, where status would describe its target. A file that
    // does not exist yet is no link and passes, so its first write can still be planned.
    if (fs::is_symlink(fs::symlink_status(path, error))) {
      return std::unexpected(AgentProviderError("subagent_native_config_unsafe", path.string() + ": is a symbolic link"));
    }
  }
  return {};
}

}  // namespace

// A failed call and an unreadable answer both come out as unsupported, so the caller sees no error
// here.
agent_contracts::SubagentCapability WasmAgent::subagent_capability() const {
  auto answer = call("subagent-capability", Json());
  if (!answer) return agent_contracts::SubagentCapability::unsupported();
  auto capability = agent_contracts::read_subagent_capability(*answer);
  if (!capability) return agent_contracts::SubagentCapability::unsupported();
  return std::move(*capability);
}

std::expected<agent_contracts::NativeSubagentPlan, AgentProviderError> WasmAgent::plan_subagent(
    const fs::path& home, const agent_contracts::NativeSubagentDefinition& definition) const {
  auto definition_json = agent_contracts::to_json(definition);
  if (!definition_json) {
    return std::unexpected(AgentProviderError(agent_contracts::extension_failed_code,
                                              "extension_component: input is not valid UTF-8"));
  }
  if (!granted(Permission::SubagentFiles)) {
    return std::unexpected(AgentProviderError("extension_permission_required",
                                              "Subagent files (subagent_files) are not granted to " + manifest().id +
                                                  "; grant them with `orvane extensions grant`"));
  }
  // Has to come before the call, since the component may look at the shared files while it makes
  // the plan.
  ORVANE_TRY_VOID(refuse_linked_shared_files(home, manifest()));
  auto answer = call("subagent-plan", Json{{"definition", base::sort_keys(*definition_json)}, {"home", home.native()}});
  if (!answer) {
    // An error the component itself reports supplies the error code, with a fixed message beside
    // it. Every other kind of failure gets the general code and keeps its text in the message.
    if (answer.error().kind == ComponentCallError::Kind::Guest) {
      return std::unexpected(AgentProviderError(answer.error().text, "Native subagent configuration is unavailable"));
    }
    return std::unexpected(
        AgentProviderError(agent_contracts::extension_failed_code, "extension_component: " + answer.error().text));
  }
  auto plan = agent_contracts::read_native_subagent_plan(*answer);
  if (!plan) return invalid_plan("Invalid native configuration plan");
  // The plan has to name this agent and this home, and hold at least one file and at most the
  // maximum.
  if (plan->agent_id != identity().agent_id || !same_path(plan->home_path, home) || plan->files.empty() ||
      plan->files.size() > agent_contracts::max_native_plan_files) {
    return invalid_plan("Invalid native configuration scope");
  }
  const fs::path agent_skills = home / ".agents/skills";
  for (const auto& file : plan->files) {
    // A path with `..` can begin with a declared root and still name a file outside it, so it is
    // refused as written. The shared `.agents/skills` folder is refused even when a declared root
    // contains it.
    if (!within_grant(file, home, manifest(), definition.name) || !file.path.is_absolute() ||
        base::has_parent_part(file.path.native()) || lies_within(file.path, agent_skills)) {
      return invalid_plan("Native configuration is outside the extension grant");
    }
    const auto parts = path_components(file.path);
    if (parts.size() < 2) return invalid_plan("Native configuration has no parent");
    fs::path parent;
    // Joins all parts but the last: `<home>/.demo/agents/a.md` gives `<home>/.demo/agents`, the
    // folder that is then validated against the home.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) parent /= parts[i];
    ORVANE_TRY_VOID(validate_agent_root(home, parent));
    if (auto reached = data_directory_.reached_by(file.path)) {
      return invalid_plan("Native configuration reaches the data directory " + reached->string());
    }
  }
  return std::move(*plan);
}

}  // namespace orvane::extension_runtime
