#pragma once
// Skills, agents and application batches for the application store tests and their child
// process: a library skill with a real artifact directory, agents whose skill roots lie in a
// temporary home, and batches planned from what the store observes on disk.

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "agents/application_batch_steps.hpp"
#include "orvane/persistence/state/directory_links.hpp"
#include "orvane/persistence/agents/managed_application_store.hpp"
#include "orvane/persistence/state/file_artifact_store.hpp"
#include "orvane/persistence/state/managed_storage.hpp"

namespace orvane::persistence::testing::applications {

namespace fs = std::filesystem;
using agent_applications::ApplicationBatch;
using agent_applications::ApplicationChange;
using agent_applications::ApplicationPlan;
using agent_contracts::AgentEntryPlan;
using content_contracts::CenterSnapshot;

inline constexpr const char* skill_id = "skill-writer";
inline constexpr const char* skill_name = "Writer";

inline std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

inline content_contracts::ContentBundle writer_bundle(std::string_view version) {
  return {"item-writer", skill_name, {"notes"},
          {{"SKILL.md", bytes("# Writer " + std::string(version) + "\n"), false},
           {"notes/a.txt", bytes("notes " + std::string(version) + "\n"), false}}};
}

// Publishes the bundle into the content store and returns its artifact hash (empty on failure).
inline std::string publish_artifact(const state::ManagedStorage& storage, const content_contracts::ContentBundle& bundle,
                                    std::string_view operation) {
  state::FileArtifactStore store(storage.content_root(), storage.file_system_handle());
  auto staged = store.stage(operation, bundle);
  if (!staged || !store.commit(*staged)) return {};
  return staged->artifact_hash;
}

// Writes the bundle's files below `folder`, as a user's own copy of the skill.
inline void write_bundle(const fs::path& folder, const content_contracts::ContentBundle& bundle) {
  for (const auto& directory : bundle.directories) fs::create_directories(folder / directory);
  fs::create_directories(folder);
  for (const auto& file : bundle.files)
    std::ofstream(folder / file.path, std::ios::binary).write(reinterpret_cast<const char*>(file.bytes.data()),
                                                              static_cast<std::streamsize>(file.bytes.size()));
}

// Inserts or moves the skill's row to the artifact; returns the skill as the store reads it.
inline bool put_skill(const state::ManagedStorage& storage, std::string_view artifact_hash) {
  auto held = storage.state_store().persistence_connection();
  if (!held) return false;
  auto statement = held->connection().prepare(
      "INSERT INTO centers(id, kind, name, normalized_name, artifact_hash) VALUES (?1, 'skill', ?2, 'writer', ?3)"
      " ON CONFLICT(id) DO UPDATE SET artifact_hash = excluded.artifact_hash");
  if (!statement) return false;
  statement->bind(1, skill_id).bind(2, skill_name).bind(3, artifact_hash);
  return statement->run().has_value();
}

inline CenterSnapshot skill(std::string_view artifact_hash) {
  return CenterSnapshot{skill_id, content_contracts::ContentKind::Skill, skill_name, std::string(artifact_hash),
                        std::nullopt};
}

// The entry plan of the agent ("claude-code" -> home/.claude-code/skills/Writer).
inline AgentEntryPlan entry(const state::ManagedStorage& storage, const fs::path& home, std::string_view agent,
                            std::string_view artifact_hash, bool create_root = true) {
  const fs::path root = home / ("." + std::string(agent)) / "skills";
  return AgentEntryPlan{std::string(agent), home, root, root / skill_name, storage.working_path(skill_id, artifact_hash),
                        create_root};
}

// The skill's current artifact hash; empty when it cannot be read.
inline std::string current_hash(const state::ManagedStorage& storage) {
  auto held = storage.state_store().persistence_connection();
  if (!held) return {};
  auto statement = held->connection().prepare("SELECT artifact_hash FROM centers WHERE id = ?1");
  if (!statement) return {};
  statement->bind(1, skill_id);
  if (!statement->step().value_or(false)) return {};
  return statement->column_text(0);
}

// One change planned from what the store observes now.
inline std::optional<ApplicationChange> change(const agents::ManagedApplicationStore& store, const CenterSnapshot& center,
                                               AgentEntryPlan plan, ApplicationPlan application,
                                               std::optional<agent_applications::SameContentAdoption> adoption = {}) {
  auto relation = store.direct_application(center.id, plan.agent_id);
  auto observation = store.observe_entry(center.id, plan);
  if (!relation || !observation) return std::nullopt;
  return ApplicationChange{std::move(plan), *relation, std::move(adoption), *observation, application};
}

// The adoption of the user's folder at the entry (its identity and content hash).
inline agent_applications::SameContentAdoption adoption_of(const fs::path& folder, std::string_view content_hash) {
  auto identity = state::links::identity(folder);
  return {identity ? state::links::to_json_text(*identity) : std::string(),
          std::string(content_hash)};
}

namespace sweep {

inline constexpr const char* request_id = "0190f1a2-3b4c-7d5e-8f60-0000000000a1";
inline constexpr const char* setup_id = "0190f1a2-3b4c-7d5e-8f60-0000000000a0";

// The state before the swept request: version one of the skill applied to codex and opencode,
// then the skill moved on to version two; openclaw holds the user's own copy of version two.
inline bool arrange(const state::ManagedStorage& storage, const fs::path& home) {
  const std::string first = publish_artifact(storage, writer_bundle("one"), "setup-one");
  const std::string second = publish_artifact(storage, writer_bundle("two"), "setup-two");
  if (first.empty() || second.empty() || !put_skill(storage, first)) return false;
  agents::ManagedApplicationStore store(storage);
  const auto old = skill(first);
  std::vector<ApplicationChange> changes;
  for (const char* agent : {"codex", "opencode"}) {
    auto planned = change(store, old, entry(storage, home, agent, first), ApplicationPlan::enable());
    if (!planned) return false;
    changes.push_back(std::move(*planned));
  }
  if (!store.commit_applications(ApplicationBatch{old, std::move(changes), setup_id, "setup"})) return false;
  write_bundle(entry(storage, home, "openclaw", second).entry_path, writer_bundle("two"));
  return put_skill(storage, second);
}

// Enable for claude-code (its root missing), retarget codex, disable opencode, adopt openclaw.
inline std::optional<ApplicationBatch> request(const state::ManagedStorage& storage, const fs::path& home) {
  const std::string hash = current_hash(storage);
  if (hash.empty()) return std::nullopt;
  agents::ManagedApplicationStore store(storage);
  const auto center = skill(hash);
  const fs::path adopted = entry(storage, home, "openclaw", hash).entry_path;
  auto content = content_contracts::ContentBundle(writer_bundle("two")).content_hash();
  std::vector<ApplicationChange> changes;
  for (auto planned : {change(store, center, entry(storage, home, "claude-code", hash), ApplicationPlan::enable()),
                       change(store, center, entry(storage, home, "codex", hash), ApplicationPlan::retarget_managed()),
                       change(store, center, entry(storage, home, "opencode", hash), ApplicationPlan::disable(true)),
                       change(store, center, entry(storage, home, "openclaw", hash), ApplicationPlan::adopt_same_content(),
                              adoption_of(adopted, content))}) {
    if (!planned) return std::nullopt;
    changes.push_back(std::move(*planned));
  }
  return ApplicationBatch{center, std::move(changes), request_id, "sweep"};
}

// The swept request without its adoption (enable, retarget, disable).
inline std::optional<ApplicationBatch> links_request(const state::ManagedStorage& storage, const fs::path& home) {
  auto planned = request(storage, home);
  if (planned) std::erase_if(planned->changes, [](const auto& change) { return change.adoption.has_value(); });
  return planned;
}

}  // namespace sweep

}  // namespace orvane::persistence::testing::applications
