#pragma once
// The source conflict the preservation tests resolve: "Writer" ("skill-1", linked into two agents,
// its stored check marking a source conflict) and "Notes" ("skill-2", linked into one agent, with a
// stored check of its own) record the same artifact, whose SKILL.md was then edited in place.
// `preservation_request` builds the request as the feature's preview would see it.

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "agents/directory_readers.hpp"
#include "orvane/persistence/state/file_artifact_store.hpp"
#include "orvane/persistence/lifecycle/source_check_commit.hpp"
#include "orvane/persistence/state/working_folders.hpp"
#include "lifecycle/source_conflict.hpp"
#include "orvane/persistence/state/skill_metadata.hpp"
#include "child/content_change.hpp"

namespace orvane::persistence::testing::source_conflict {

namespace fs = std::filesystem;

inline const std::string source_content_hash = "v2-" + std::string(64, 'b');

inline fs::path notes_entry(const fs::path& home) { return home / ".codex" / "skills" / "Notes"; }
// Where the content fixture links "Writer" for an agent.
inline fs::path writer_entry(const fs::path& home, std::string_view agent) {
  return home / ("." + std::string(agent)) / "skills" / "Writer";
}

inline std::string run_sql(const state::ManagedStorage& storage, const std::string& sql) {
  auto held = storage.state_store().persistence_connection();
  if (!held) return "no connection";
  auto done = held->connection().execute(sql);
  return done ? "" : std::string(done.error().message());
}

// After the "Writer" skill of the content fixture exists: adds "Notes" on the same artifact and
// the two stored checks, then makes the same edit in both skills' copies. Empty on success.
inline std::string arrange_conflict(const state::ManagedStorage& storage, const fs::path& home, std::string_view hash) {
  if (!state::working_folders::seed(storage, "skill-2", hash)) return "cannot seed the working folder";
  const fs::path target = storage.working_path("skill-2", hash);
  const fs::path entry = notes_entry(home);
  fs::create_directories(entry.parent_path());
  fs::create_directory_symlink(target, entry);
  const std::string h(hash);
  std::string failure = run_sql(
      storage,
      "INSERT INTO centers(id, kind, name, normalized_name, artifact_hash) VALUES ('skill-2', 'skill', 'Notes', 'notes', '" +
          h + "');"
          "INSERT INTO agent_applications(center_id, agent_id, applied_artifact_hash) VALUES ('skill-2', 'codex', '" + h +
          "');"
          "INSERT INTO managed_entries(agent_id, entry_name, center_id, entry_path, expected_target_path,"
          " expected_artifact_hash) VALUES ('codex', 'Notes', 'skill-2', '" + entry.string() + "', '" + target.string() +
          "', '" + h + "');"
          "INSERT INTO source_checks(center_id, state, checked_artifact_hash, source_revision, observed_content_hash,"
          " error_code, checked_at) VALUES ('skill-1', 'update_available', '" + h + "', 'r2', '" + source_content_hash +
          "', 'source_sync_conflict', 10), ('skill-2', 'unchanged', '" + h + "', NULL, NULL, NULL, 10);");
  if (!failure.empty()) return failure;
  for (const auto* id : {"skill-1", "skill-2"})
    std::ofstream(storage.working_path(id, hash) / "SKILL.md", std::ios::binary | std::ios::trunc)
        << "# Writer\nedited here\n";
  return "";
}

inline std::optional<catalog::port::SourceConflictPreservationRequest> preservation_request(
    const state::ManagedStorage& storage, const fs::path& home, const std::optional<fs::path>& git) {
  auto skill = state::skill(storage, "skill-1");
  auto stored = lifecycle::source_check_commit::source_check(storage, "skill-1");
  if (!skill || !*skill || !stored || !*stored) return std::nullopt;
  auto actual = agents::skill_content_hash(storage, **skill);
  if (!actual || !*actual) return std::nullopt;
  catalog::port::SourceConflictPreservationRequest request;
  request.center_id = "skill-1";
  request.saved_artifact_hash = (*skill)->artifact_hash;
  request.actual_content_hash = **actual;
  request.source_revision = "r2";
  request.source_content_hash = source_content_hash;
  request.centers = {{"skill-1", "Writer", {writer_entry(home, "claude-code"), writer_entry(home, "codex")}},
                     {"skill-2", "Notes", {notes_entry(home)}}};
  request.expected_source_check = **stored;
  request.pending_source_check = **stored;
  request.pending_source_check.checked_artifact_hash = **actual;
  request.pending_source_check.reason_code.reset();
  request.pending_source_check.confirmation = std::string(64, 'c');
  request.git_executable = git;
  return request;
}

inline bool run_preservation(const state::ManagedStorage& storage, const fs::path& home,
                             const lifecycle::StepObserver& after_step) {
  auto request = preservation_request(storage, home, fs::path("/usr/bin/git"));
  if (!request) return false;
  return lifecycle::source_conflict::preserve_source_conflict(storage, *request, after_step).has_value();
}

}  // namespace orvane::persistence::testing::source_conflict
