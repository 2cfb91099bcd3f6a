#pragma once
// Subagent requests as the subagents feature would plan them, shared by the store tests and the
// child process of the crash tests: subagents, their installations, and a batch whose native
// changes come from the installation changes with each file's text observed from the disk.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvane/content-contracts/skill_name.hpp"
#include "agents/native_configuration_steps.hpp"
#include "orvane/persistence/state/managed_storage.hpp"
#include "orvane/subagents/native_config_changes.hpp"
#include "orvane/subagents/subagent_records.hpp"

namespace orvane::persistence::testing {

using subagents::NativeConfigContent;
using subagents::NativeConfigFile;
using subagents::Subagent;
using subagents::SubagentBatch;
using subagents::SubagentInstallation;
using subagents::SubagentMutation;

inline Subagent subagent(std::string id, std::string name, std::uint64_t revision = 1,
                         std::vector<std::string> member_keys = {}) {
  Subagent result{std::move(id), std::move(name), "Reviews changes", "Be thorough.", revision, {}};
  for (auto& key : member_keys) result.members.push_back({std::move(key)});
  return result;
}

inline NativeConfigFile text_file(std::filesystem::path path, std::string text) {
  return {std::move(path), {NativeConfigContent::Text{std::move(text)}}};
}

inline NativeConfigFile json_entry(std::filesystem::path path, std::vector<std::string> keys,
                                   nlohmann::ordered_json value) {
  return {std::move(path), {NativeConfigContent::JsonEntry{std::move(keys), std::move(value)}}};
}

inline SubagentInstallation installation(const Subagent& installed, std::string agent_id,
                                         const std::filesystem::path& home, std::vector<NativeConfigFile> files) {
  return {installed.id, std::move(agent_id), installed.revision, home, std::move(files)};
}

// Creates the subagents and installs them.
inline SubagentMutation install(std::vector<Subagent> created, std::vector<SubagentInstallation> installed) {
  SubagentMutation mutation;
  for (auto& one : created) mutation.subagents.push_back({std::nullopt, std::move(one)});
  for (auto& one : installed) mutation.installations.push_back({std::nullopt, std::move(one)});
  return mutation;
}

// Uninstalls and deletes the subagents (each with all of its installations, as stored).
inline SubagentMutation uninstall(std::vector<Subagent> deleted, std::vector<SubagentInstallation> installed) {
  SubagentMutation mutation;
  for (auto& one : installed) mutation.installations.push_back({std::move(one), std::nullopt});
  for (auto& one : deleted) {
    mutation.installation_sets[one.id] = {};
    for (const auto& change : mutation.installations)
      if (change.before->subagent_id == one.id) mutation.installation_sets[one.id].push_back(*change.before);
    mutation.subagents.push_back({std::move(one), std::nullopt});
  }
  return mutation;
}

// The batch of a mutation, each file's text observed now (none when it cannot be read).
inline SubagentBatch batch(std::string request_id, SubagentMutation mutation) {
  auto changes = subagents::native_config_changes(mutation.installations);
  std::vector<subagents::NativeConfigChange> native = changes ? *changes : std::vector<subagents::NativeConfigChange>{};
  for (auto& change : native) {
    auto text = agents::native_configuration::observe(change.home_path, change.path);
    if (text) change.observed = *text;
  }
  return {request_id, "fingerprint of " + request_id, std::move(mutation), std::move(native)};
}

inline void write_text(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

inline void add_library_skill(const state::ManagedStorage& storage, std::string_view id, std::string_view name) {
  auto held = storage.state_store().persistence_connection();
  if (!held) return;
  auto statement = held->connection().prepare(
      "INSERT INTO centers (id, kind, name, normalized_name, artifact_hash) VALUES (?1, 'skill', ?2, ?3, ?4)");
  if (!statement) return;
  statement->bind(1, id).bind(2, name).bind(3, content_contracts::name_key(name)).bind(4, "v2-" + std::string(64, '0'));
  (void)statement->run();
}

// The crash sweep's request, over a home where "Tidy" is installed for OpenCode and the user
// keeps a Codex configuration: create "Reviewer" and install it for Claude Code (a prompt file
// under two folders that do not exist yet) and for Codex (an entry in the shared file), and
// uninstall and delete "Tidy".
namespace crash {

inline constexpr const char* setup_id = "0190f1a2-3b4c-7d5e-8f60-000000000001";
inline constexpr const char* request_id = "0190f1a2-3b4c-7d5e-8f60-000000000002";
inline constexpr const char* codex_config = "// Codex settings\n{\n  model: 'o3', // keep\n  agents: {},\n}\n";

inline std::filesystem::path prompt_path(const std::filesystem::path& home) { return home / ".claude/agents/reviewer.md"; }
inline std::filesystem::path codex_path(const std::filesystem::path& home) { return home / ".codex/config.json5"; }
inline std::filesystem::path tidy_path(const std::filesystem::path& home) { return home / ".opencode/agent/tidy.md"; }

inline SubagentInstallation tidy_installation(const std::filesystem::path& home) {
  return installation(subagent("0190f1a2-0000-7000-8000-00000000a001", "Tidy"), "opencode", home,
                      {text_file(tidy_path(home), "# Tidy\n")});
}

inline SubagentBatch setup(const std::filesystem::path& home) {
  return batch(setup_id, install({subagent("0190f1a2-0000-7000-8000-00000000a001", "Tidy")}, {tidy_installation(home)}));
}

inline SubagentBatch request(const std::filesystem::path& home) {
  const Subagent reviewer = subagent(request_id, "Reviewer");
  SubagentMutation mutation = install(
      {reviewer}, {installation(reviewer, "claude-code", home, {text_file(prompt_path(home), "# Reviewer\n")}),
                   installation(reviewer, "codex", home,
                                {json_entry(codex_path(home), {"agents", "reviewer"}, {{"prompt", "Be thorough."}})})});
  SubagentMutation removal = uninstall({subagent("0190f1a2-0000-7000-8000-00000000a001", "Tidy")}, {tidy_installation(home)});
  mutation.subagents.insert(mutation.subagents.end(), removal.subagents.begin(), removal.subagents.end());
  mutation.installations.insert(mutation.installations.end(), removal.installations.begin(), removal.installations.end());
  mutation.installation_sets = removal.installation_sets;
  return batch(request_id, std::move(mutation));
}

// Two requests that share nothing: "Alpha" for Claude Code and "Beta" for Codex.
inline constexpr const char* alpha_id = "0190f1a2-3b4c-7d5e-8f60-00000000000a";
inline constexpr const char* beta_id = "0190f1a2-3b4c-7d5e-8f60-00000000000b";

inline SubagentBatch single(const char* id, const char* name, const char* agent, const std::filesystem::path& home,
                            const char* relative) {
  const Subagent created = subagent(id, name);
  return batch(id, install({created}, {installation(created, agent, home,
                                                    {text_file(home / relative, std::string("# ") + name + "\n")})}));
}

inline SubagentBatch alpha(const std::filesystem::path& home) {
  return single(alpha_id, "Alpha", "claude-code", home, ".claude/agents/alpha.md");
}
inline SubagentBatch beta(const std::filesystem::path& home) {
  return single(beta_id, "Beta", "codex", home, ".codex/agents/beta.md");
}

}  // namespace crash
}  // namespace orvane::persistence::testing
