/*
 * Builds a library on disk and in the database, then computes and commits the removal of its
 * skill. arrange has to succeed first: plan reads the impact from that stored state, and
 * run_removal makes a new plan on each call. The path helpers serve both the files and the
 * database rows, so recorded and real entry paths match.
 */
#pragma once
// The removal the removal tests use: library skill "skill-1" ("Writer", content "v1") from the
// managed item "i-1", linked into claude-code's skill directory of a temporary home, and applied
// to codex too, where the user has since put a folder of their own at the entry. Its version ref
// file exists in versions.git.

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "orvane/persistence/state/directory_links.hpp"
#include "orvane/persistence/state/file_artifact_store.hpp"
#include "lifecycle/removal.hpp"
#include "orvane/persistence/state/working_folders.hpp"
#include "orvane/persistence/state/managed_storage.hpp"
#include "child/content_change.hpp"
#include "lifecycle/removal_impact.hpp"

namespace orvane::persistence::testing::skill_removal {

namespace fs = std::filesystem;

inline fs::path claude_entry(const fs::path& home) { return home / ".claude-code" / "skills" / "Writer"; }
inline fs::path codex_entry(const fs::path& home) { return home / ".codex" / "skills" / "Writer"; }
inline fs::path version_ref(const state::ManagedStorage& storage) {
  return storage.version_repository() / "refs" / "skills" / "skill-1";
}

inline bool run_sql(const state::ManagedStorage& storage, const std::string& sql) {
  auto held = storage.state_store().persistence_connection();
  return held && held->connection().execute(sql).has_value();
}

// The artifact hash; empty when arranging failed.
inline std::string arrange(const state::ManagedStorage& storage, const fs::path& home) {
  state::FileArtifactStore files(storage.content_root());
  auto staged = files.stage("setup-removal", content::bundle("v1"));
  if (!staged || !files.commit(*staged)) return {};
  const std::string hash = staged->artifact_hash;
  // The working folder is seeded first because the link below points at it and not at the content
  // store.
  if (!state::working_folders::seed(storage, "skill-1", hash)) return {};
  const fs::path target = storage.working_path("skill-1", hash);
  if (!state::create_directory_link(target, claude_entry(home))) return {};
  // For codex a real folder stands where a link would be, while its managed_entries row below
  // still records the working folder as the expected target. For claude-code record and disk
  // agree, so one removal meets both cases.
  fs::create_directories(codex_entry(home));
  std::ofstream(codex_entry(home) / "SKILL.md") << "# Writer\nmine\n";
  // An output stream doesn't create missing folders, so the parent has to exist before the ref is
  // written.
  fs::create_directories(version_ref(storage).parent_path());
  std::ofstream(version_ref(storage)) << "0123456789abcdef0123456789abcdef01234567\n";
  // Rows come before those that name them: the item refers to source 's-1', and the origin to both
  // 'skill-1' and 'i-1'. Center, applications and entries all carry the same hash.
  const bool inserted = run_sql(
      storage,
      "INSERT INTO centers(id, kind, name, normalized_name, artifact_hash) VALUES ('skill-1', 'skill', 'Writer',"
      " 'writer', '" + hash + "');"
      "INSERT INTO sources(id, provider_id, provider_key, name, locator, revision, provider_state_json,"
      " metadata_json, status, present) VALUES ('s-1', 'local', 'k-1', 'Local', '/somewhere', 'rev-1', '{}', '{}',"
      " 'ready', 1);"
      "INSERT INTO items(id, source_id, kind, name, relative_path, content_hash, read_token_json, present) VALUES"
      " ('i-1', 's-1', 'skill', 'Writer', 'Writer', '', '{}', 1);"
      "INSERT INTO decisions(item_id, decision) VALUES ('i-1', 'managed');"
      "INSERT INTO origins(center_id, item_id) VALUES ('skill-1', 'i-1');"
      "INSERT INTO agent_applications(center_id, agent_id, applied_artifact_hash) VALUES"
      " ('skill-1', 'codex', '" + hash + "'), ('skill-1', 'claude-code', '" + hash + "');"
      "INSERT INTO managed_entries(agent_id, entry_name, center_id, entry_path, expected_target_path,"
      " expected_artifact_hash) VALUES ('claude-code', 'Writer', 'skill-1', '" + claude_entry(home).string() + "', '" +
          target.string() + "', '" + hash + "'), ('codex', 'Writer', 'skill-1', '" + codex_entry(home).string() +
          "', '" + target.string() + "', '" + hash + "');");
  return inserted ? hash : std::string();
}

inline catalog::port::ContentRemovalPlan plan(const state::ManagedStorage& storage) {
  auto impact = lifecycle::removal::skill_removal_impact(storage, "skill-1");
  // When the impact can't be read, a default-constructed one goes into the plan, and the outcome
  // is left to the commit.
  return {impact.value_or(catalog::port::ContentRemovalImpact{}), content_contracts::UnmanagedDecision::Pending};
}

inline bool run_removal(const state::ManagedStorage& storage, const lifecycle::StepObserver& after_step) {
  // The plan is finished before the commit starts, so the observer hears of the commit's steps
  // alone. An observer that counts from 1 and kills at 2 dies in its second call, and 0 matches no
  // call.
  return lifecycle::removal::commit_skill_removal(storage, plan(storage), after_step).has_value();
}

}  // namespace orvane::persistence::testing::skill_removal
