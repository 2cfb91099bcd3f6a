/*
 * Sets up the conflict, commits its resolution and then undoes it. arrange has to run first,
 * because run_resolution looks up the skill row it inserts and request observes the folder it
 * writes. run_resolution turns the current state of disk and database into a request and commits
 * it; run_restore then refers to that resolution by its request id. Both pass the caller's step
 * observer on to the commit and answer true only when the commit succeeded.
 */
#pragma once
// The agent conflict the resolution tests use: library skill "skill-1" ("Writer", content "v1")
// and, in the temporary home, claude-code's own folder ~/.claude-code/skills/Writer holding an
// executable script, a nested `.git` folder and an empty folder. The agent's user source names
// the folder as candidate "i-agent". The request carries what a preview observes right now.

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "orvane/catalog/port_records.hpp"
#include "agents/directory_readers.hpp"
#include "lifecycle/agent_conflict.hpp"
#include "lifecycle/agent_original_restore_steps.hpp"
#include "orvane/persistence/state/file_artifact_store.hpp"
#include "orvane/persistence/state/managed_storage.hpp"
#include "child/content_change.hpp"

namespace orvane::persistence::testing::agent_conflict {

namespace fs = std::filesystem;

// Also names the saved original: run_restore passes it as original_id, so the resolution and the
// restore must use the same value.
inline constexpr std::string_view request_id = "0190a5f2-7c1d-7b3e-8f00-0000000000a1";
inline constexpr std::string_view agent = "claude-code";
// The restore is an operation of its own and needs an id different from request_id, which it uses
// to name the original.
inline constexpr std::string_view restore_id = "0190a5f2-7c1d-7b3e-8f00-0000000000d1";

inline fs::path skill_root(const fs::path& home) { return home / ".claude-code" / "skills"; }
inline fs::path entry(const fs::path& home) { return skill_root(home) / "Writer"; }

inline void write_text(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The user's own folder: a skill file, an executable script, a nested repository, an empty folder.
inline void write_user_folder(const fs::path& folder, std::string_view body = "mine") {
  write_text(folder / "SKILL.md", "# Writer\n" + std::string(body) + "\n");
  write_text(folder / "run.sh", "#!/bin/sh\necho run\n");
  // A newly written file is not executable, so the mode is set after writing. It gives the tests a
  // permission that a saved and restored folder can lose.
  fs::permissions(folder / "run.sh", fs::perms(0755));
  write_text(folder / ".git" / "HEAD", "ref: refs/heads/main\n");
  // write_text creates only the parents of files, so a folder without files has to be made
  // explicitly.
  fs::create_directories(folder / "empty");
}

// Runs SQL on the storage's connection; false on a failure.
inline bool run_sql(const state::ManagedStorage& storage, const std::string& sql) {
  auto held = storage.state_store().persistence_connection();
  return held && held->connection().execute(sql).has_value();
}

// Publishes the artifact before any row is written, since the centers row needs its hash. Returns
// the skill as a snapshot, or a default one with an empty id when staging or committing the
// artifact fails.
inline content_contracts::CenterSnapshot arrange(const state::ManagedStorage& storage, const fs::path& home) {
  state::FileArtifactStore files(storage.content_root());
  auto staged = files.stage("setup-agent-conflict", content::bundle("v1"));
  if (!staged || !files.commit(*staged)) return {};
  const std::string hash = staged->artifact_hash;
  write_user_folder(entry(home));
  // canonical fails on a path that does not exist, so the user's folder must be written first. It
  // also resolves links in the temporary path, so the source row holds the real location.
  const std::string locator = fs::canonical(skill_root(home)).string();
  // The item's relative path 'Writer' joined to the source's locator gives the agent's folder, and
  // the metadata marks the source as claude-code's user source. Together these rows let the
  // candidate look-up in request find 'i-agent'; changing one without the others would break that
  // match.
  run_sql(storage,
          "INSERT INTO centers(id, kind, name, normalized_name, artifact_hash) VALUES ('skill-1', 'skill', 'Writer',"
          " 'writer', '" + hash + "');"
          "INSERT INTO sources(id, provider_id, provider_key, name, locator, revision, provider_state_json,"
          " metadata_json, status, present) VALUES ('s-agent', 'agent-skills', 'claude-code-user', 'Claude Code', '" +
              locator + "', 'rev-1', '{}', '{\"agentSourceKind\":\"user\",\"agentId\":\"claude-code\"}', 'ready', 1);"
          "INSERT INTO items(id, source_id, kind, name, relative_path, content_hash, read_token_json, present) VALUES"
          " ('i-agent', 's-agent', 'skill', 'Writer', 'Writer', '', '{}', 1);"
          "INSERT INTO decisions(item_id, decision) VALUES ('i-agent', 'pending');");
  return content_contracts::CenterSnapshot{"skill-1", content_contracts::ContentKind::Skill, "Writer", hash,
                                           std::nullopt};
}

inline agent_contracts::AgentEntryPlan plan(const state::ManagedStorage& storage, const fs::path& home,
                                            const content_contracts::CenterSnapshot& center) {
  // The target is the working folder of the artifact the given snapshot names, so a snapshot with
  // an outdated hash gives a plan that leads to the old version.
  return agent_contracts::AgentEntryPlan{std::string(agent), home, skill_root(home), entry(home),
                                         storage.working_path(center.id, center.artifact_hash), true};
}

// What a preview sees now, as the commit request.
inline catalog::port::AgentConflictMutationRequest request(const state::ManagedStorage& storage, const fs::path& home,
                                                           const content_contracts::CenterSnapshot& center) {
  catalog::port::AgentConflictMutationRequest made;
  made.request_id = std::string(request_id);
  made.fingerprint = "fingerprint-1";
  made.center = center;
  // Must be filled before the candidate look-ups below, which take made.entry to find the folder's
  // item.
  made.entry = plan(storage, home, center);
  const state::FileArtifactStore files(storage.content_root());
  // The look-up can fail or find nothing. A failure throws through value(), while a missing
  // artifact becomes an empty hash.
  made.center_hash = agents::artifact_content_hash(files, center.artifact_hash).value().value_or("");
  auto bundle = agents::skill_directory_bundle(entry(home), "Writer");
  // Both layers are checked: the read may fail, or succeed without a bundle. In either case
  // entry_hash keeps its default, so a request can still be built when the folder is missing.
  if (bundle && *bundle) made.entry_hash = (*bundle)->content_hash();
  made.entry_identity = agents::skill_directory_identity(entry(home)).value_or("");
  // A failed look-up and an absent candidate both end as no candidate, and then no revision is
  // asked for.
  made.candidate_item_id = lifecycle::agent_conflict::candidate_id(storage, made.entry).value_or(std::nullopt);
  if (made.candidate_item_id)
    made.candidate_revision =
        lifecycle::agent_conflict::candidate_revision(storage, *made.candidate_item_id, made.entry)
            .value_or(std::nullopt);
  return made;
}

inline bool run_resolution(const state::ManagedStorage& storage, const fs::path& home,
                           const lifecycle::StepObserver& after_step) {
  auto center = state::skill(storage, "skill-1");
  // False covers both a failed read and a missing skill row, the latter being what happens when
  // arrange has not run.
  if (!center || !*center) return false;
  return lifecycle::agent_conflict::commit_agent_conflict(storage, request(storage, home, **center),
                                                                      after_step)
      .has_value();
}

// After a resolution: gives the saved folder back to its agent.
inline bool run_restore(const state::ManagedStorage& storage, const fs::path& home,
                        const lifecycle::StepObserver& after_step) {
  // Read again instead of taken from arrange, so the plan uses the artifact hash the row holds
  // after the resolution.
  auto center = state::skill(storage, "skill-1");
  if (!center || !*center) return false;
  // The identity of whatever stands at the entry now, after the resolution, not of the user's
  // original folder. It has to be taken just before the commit, which receives it as the expected
  // state of the entry.
  auto identity = agents::skill_directory_identity(entry(home));
  if (!identity) return false;
  catalog::agent_original::AgentOriginalRestoreRequest request;
  request.original_id = std::string(request_id);
  request.center = **center;
  request.entry = plan(storage, home, **center);
  request.expected_entry_identity = *identity;
  request.request_id = std::string(restore_id);
  request.fingerprint = "fingerprint-restore";
  return lifecycle::agent_original_restore::commit(storage, request, after_step).has_value();
}

}  // namespace orvane::persistence::testing::agent_conflict
