#pragma once
// Account imports as the tests and the crash child run them: a temporary home with fake
// `claude` and `codex` tools, a device session that plans their links and subagent files the
// way the agents do (Claude Code under .claude, Codex under .codex; only Claude Code takes
// subagents), snapshots built skill by skill, and the crash sweep's two libraries.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "orvane/content-contracts/skill_name.hpp"
#include "orvane/persistence/snapshot/apply.hpp"
#include "snapshot/journal.hpp"
#include "snapshot/records.hpp"
#include "orvane/persistence/snapshot/snapshot_capture.hpp"
#include "orvane/snapshot-format/codec.hpp"
#include "orvane/snapshot-format/digest.hpp"
#include "orvane/subagents/subagent_records.hpp"
#include "orvane/sync-contracts/port.hpp"

namespace orvane::persistence::testing::import {

namespace fs = std::filesystem;
using agent_contracts::AgentEntryPlan;
using agent_contracts::AgentProviderError;
using agent_contracts::NativeSubagentDefinition;
using agent_contracts::NativeSubagentPlan;
using snapshot_format::model::AccountSnapshot;

inline std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// The agents this device knows: where their skills go and whether they take subagents.
struct FakeAgent {
  std::string tool;
  std::string skills;
  bool subagents = false;
};

inline const std::map<std::string, FakeAgent>& fake_agents() {
  static const std::map<std::string, FakeAgent> agents = {
      {"claude-code", {"claude", ".claude/skills", true}},
      {"codex", {"codex", ".codex/skills", false}},
  };
  return agents;
}

// Puts an executable `claude` and `codex` into home/bin.
inline void install_fake_tools(const fs::path& home) {
  fs::create_directories(home / "bin");
  for (const auto& [id, agent] : fake_agents()) {
    const fs::path tool = home / "bin" / agent.tool;
    std::ofstream(tool) << "#!/bin/sh\necho " << agent.tool << " 1.0.0\n";
    fs::permissions(tool, fs::perms::owner_all);
  }
}

inline fs::path subagent_file(const fs::path& home, std::string_view key) {
  return home / ".claude/agents" / (std::string(key) + ".md");
}

// The subagent file Claude Code gets: its name, description, prompt and member links.
inline std::string subagent_text(const NativeSubagentDefinition& definition) {
  std::string text = "---\nname: " + definition.name + "\ndescription: " + definition.description + "\n---\n" +
                     definition.role_prompt + "\n";
  for (const auto& skill : definition.skills) text += "skill: " + skill.name + " -> " + skill.path.string() + "\n";
  return text;
}

// A device whose agents are available while their tool is installed in home/bin.
class FakeDevice final : public sync_contracts::SnapshotDeviceSession {
public:
  explicit FakeDevice(fs::path home) : home_(std::move(home)) {}

  fs::path home() const override { return home_; }
  std::vector<fs::path> backup_roots() const override { return {}; }

  std::expected<AgentEntryPlan, AgentProviderError> skill_entry(std::string_view agent_id, std::string_view skill_name,
                                                               const fs::path& artifact) const override {
    const FakeAgent* agent = available(agent_id);
    if (agent == nullptr)
      return std::unexpected(AgentProviderError(sync_contracts::agent_unavailable_code,
                                                sync_contracts::agent_unavailable_message));
    const fs::path root = home_ / agent->skills;
    return AgentEntryPlan{std::string(agent_id), home_, root, root / std::string(skill_name), artifact,
                          !fixed_roots.contains(std::string(agent_id))};
  }

  bool revalidate() const override { return still_valid; }
  bool agent_active(std::string_view agent_id) const override { return !inactive.contains(std::string(agent_id)); }

  std::expected<NativeSubagentPlan, AgentProviderError> subagent(
      std::string_view agent_id, const NativeSubagentDefinition& definition) const override {
    const FakeAgent* agent = available(agent_id);
    if (agent == nullptr)
      return std::unexpected(AgentProviderError(sync_contracts::agent_unavailable_code,
                                                sync_contracts::agent_unavailable_message));
    if (!agent->subagents)
      return std::unexpected(AgentProviderError(sync_contracts::subagent_unsupported_code,
                                                sync_contracts::native_roles_unsupported_message));
    const std::string key = content_contracts::name_key(definition.name);
    return NativeSubagentPlan{std::string(agent_id), home_,
                              {{subagent_file(home_, key), {subagents::NativeConfigContent::Text{subagent_text(definition)}}}},
                              {}};
  }

  // Agents whose skill root may not be created.
  std::set<std::string> fixed_roots;
  std::set<std::string> inactive;
  bool still_valid = true;

private:
  const FakeAgent* available(std::string_view agent_id) const {
    auto found = fake_agents().find(std::string(agent_id));
    if (found == fake_agents().end()) return nullptr;
    struct stat status {};
    if (::stat((home_ / "bin" / found->second.tool).c_str(), &status) != 0 || (status.st_mode & S_IXUSR) == 0)
      return nullptr;
    return &found->second;
  }

  fs::path home_;
};

// An exporter for libraries without sources: nothing is ever asked.
class NoExporter final : public sync_contracts::SourceConfigurationExporter {
public:
  std::expected<source_contracts::SourceObject, source_contracts::SourceProviderError> export_source_configuration(
      const source_contracts::SourceProviderId&, const source_contracts::KnownProviderSource&) const override {
    return std::unexpected(source_contracts::SourceProviderError("provider_not_found", "no sources here", false));
  }
};

// A skill named `name` holding SKILL.md with `text` (and one empty folder).
inline void add_skill(AccountSnapshot& snapshot, std::string_view name, std::string_view text) {
  snapshot_format::model::PortableSkill skill;
  skill.object.name = std::string(name);
  skill.files["SKILL.md"] = {bytes_of("---\ndescription: " + std::string(text) + "\n---\n"), false};
  skill.files["scripts/run.sh"] = {bytes_of("#!/bin/sh\necho " + std::string(text) + "\n"), true};
  skill.empty_directories.insert("assets");
  snapshot.skills[content_contracts::name_key(name)] = std::move(skill);
}

inline void enable(AccountSnapshot& snapshot, const std::string& agent_id, std::string_view name, bool enabled = true) {
  snapshot.agents[agent_id].skill_intents[content_contracts::name_key(name)] = enabled;
}

inline void add_subagent(AccountSnapshot& snapshot, std::string_view name, std::string prompt,
                         std::vector<std::string> members) {
  snapshot_format::model::PortableSubagent subagent;
  subagent.object.name = std::string(name);
  subagent.object.description = "Reviews changes";
  for (const auto& member : members) subagent.object.skills.insert({"skill", content_contracts::name_key(member)});
  subagent.prompt = std::move(prompt);
  snapshot.subagents[content_contracts::name_key(name)] = std::move(subagent);
}

inline std::string digest_of(const AccountSnapshot& snapshot) {
  auto tree = snapshot_format::encode_snapshot(snapshot);
  return tree ? snapshot_format::snapshot_digest(*tree) : "";
}

// The library as capture reads it now.
inline std::expected<AccountSnapshot, sync_contracts::SnapshotCaptureError> capture(const state::ManagedStorage& storage) {
  return snapshot::snapshot_capture::capture_account_snapshot(storage, NoExporter());
}

inline std::string library_digest(const state::ManagedStorage& storage) {
  auto captured = capture(storage);
  return captured ? digest_of(*captured) : "capture failed: " + std::string(captured.error().code());
}

inline sync_contracts::SnapshotImportPlan plan_for(const state::ManagedStorage& storage, AccountSnapshot target) {
  return {library_digest(storage), std::move(target), {}};
}

// Records the subagent stored under `key` as installed for Claude Code, with its file written
// as the device plans it (no member links bound).
inline bool install_subagent(const state::ManagedStorage& storage, const fs::path& home, std::string_view key) {
  auto held = storage.state_store().persistence_connection();
  if (!held) return false;
  auto row = held->connection().prepare(
      "SELECT id, name, description, role_prompt, revision FROM subagents WHERE normalized_name = ?1");
  if (!row) return false;
  row->bind(1, key);
  auto found = row->step();
  if (!found || !*found) return false;
  const NativeSubagentDefinition definition{row->column_text(0), row->column_text(1), row->column_text(2),
                                            row->column_text(3), {}};
  const subagents::SubagentInstallation installation{
      definition.id, "claude-code", static_cast<std::uint64_t>(row->column_int64(4)), home,
      {{subagent_file(home, key), {subagents::NativeConfigContent::Text{subagent_text(definition)}}}}};
  fs::create_directories(subagent_file(home, key).parent_path());
  std::ofstream(subagent_file(home, key)) << subagent_text(definition);
  auto value = subagents::to_json(installation);
  if (!value) return false;
  auto text = snapshot::snapshot_import::records::json(*value);
  if (!text) return false;
  auto insert = held->connection().prepare(
      "INSERT INTO subagent_installations (subagent_id, agent_id, configuration_json) VALUES (?1, ?2, ?3)");
  if (!insert) return false;
  insert->bind(1, definition.id).bind(2, "claude-code").bind(3, *text);
  return insert->run().has_value();
}

// The crash sweep: a local library of Alpha and Beta (linked for Claude Code)
// and the Reviewer subagent installed for Claude Code, and a target that changes Alpha, drops
// Beta, adds Gamma for Codex under a skills folder that does not exist yet, and changes the
// Reviewer's prompt.
namespace sweep {

inline AccountSnapshot local() {
  AccountSnapshot snapshot;
  add_skill(snapshot, "Alpha", "first alpha");
  add_skill(snapshot, "Beta", "beta");
  enable(snapshot, "claude-code", "Alpha");
  enable(snapshot, "claude-code", "Beta");
  add_subagent(snapshot, "Reviewer", "Review carefully.", {"Alpha"});
  return snapshot;
}

inline AccountSnapshot target() {
  AccountSnapshot snapshot;
  add_skill(snapshot, "Alpha", "second alpha");
  add_skill(snapshot, "Gamma", "gamma");
  enable(snapshot, "claude-code", "Alpha");
  enable(snapshot, "codex", "Gamma");
  add_subagent(snapshot, "Reviewer", "Review even more carefully.", {"Alpha"});
  return snapshot;
}

// Sets up the local library under `home`; the Codex skills folder is left to the import.
inline bool set_up(const state::ManagedStorage& storage, const fs::path& home) {
  install_fake_tools(home);
  FakeDevice device(home);
  auto done = snapshot::snapshot_import::apply_account_snapshot(storage, plan_for(storage, local()), NoExporter(), device);
  return done && install_subagent(storage, home, "reviewer");
}

}  // namespace sweep

}  // namespace orvane::persistence::testing::import
