#pragma once
// A library skill "Writer" (id "skill-1", origin item "i1") whose content is published in the
// content store and applied to agents by real links in a temporary home, as the application
// batches leave them: one `agent_applications` and one `managed_entries` row per agent.

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/content-contracts/content_bundle.hpp"
#include "orvane/content-contracts/library_records.hpp"
#include "orvane/persistence/state/file_artifact_store.hpp"
#include "orvane/persistence/state/working_folders.hpp"
#include "orvane/persistence/state/managed_storage.hpp"
#include "child/content_change.hpp"
#include "persistence_fixture.hpp"

namespace orvane::persistence::testing::content {

namespace fs = std::filesystem;
using content_contracts::CenterSnapshot;
using content_contracts::ContentBundle;

inline const std::vector<std::string> two_agents = {"claude-code", "codex"};

inline fs::path entry_path(const fs::path& home, std::string_view agent) {
  return home / ("." + std::string(agent)) / "skills" / "Writer";
}

// Publishes the bundle in the content store (as an earlier change would have) and returns its hash.
inline std::string put_artifact(const state::ManagedStorage& storage, const ContentBundle& content) {
  state::FileArtifactStore files(storage.content_root());
  static int counter = 0;
  auto staged = files.stage("setup-" + std::to_string(++counter), content);
  EXPECT_TRUE(staged.has_value());
  EXPECT_TRUE(files.commit(*staged).has_value());
  return staged->artifact_hash;
}

// The skill with content "v1", linked into each agent's skill directory.
inline CenterSnapshot arrange(const state::ManagedStorage& storage, const fs::path& home,
                              const std::vector<std::string>& agents = two_agents) {
  const std::string hash = put_artifact(storage, bundle("v1"));
  // The links lead to the skill's working folder, a copy of the artifact.
  EXPECT_TRUE(state::working_folders::seed(storage, "skill-1", hash).has_value());
  const fs::path target = storage.working_path("skill-1", hash);
  std::string sql =
      "INSERT INTO centers(id, kind, name, normalized_name, artifact_hash) VALUES ('skill-1', 'skill', 'Writer',"
      " 'writer', '" + hash + "');"
      "INSERT INTO sources(id, provider_id, provider_key, name, locator, revision, provider_state_json,"
      " metadata_json, status, present) VALUES ('s1', 'local-directory', 'k1', 'Shelf', '/shelf', 'r', '{}', '{}',"
      " 'ready', 1);"
      "INSERT INTO items(id, source_id, kind, name, relative_path, content_hash, read_token_json, present) VALUES"
      " ('i1', 's1', 'skill', 'Writer', 'Writer', '" + hash + "', '{}', 1);"
      "INSERT INTO decisions(item_id, decision) VALUES ('i1', 'managed');"
      "INSERT INTO origins(center_id, item_id) VALUES ('skill-1', 'i1');";
  for (const auto& agent : agents) {
    const fs::path entry = entry_path(home, agent);
    fs::create_directories(entry.parent_path());
    fs::create_directory_symlink(target, entry);
    sql += "INSERT INTO agent_applications(center_id, agent_id, applied_artifact_hash) VALUES ('skill-1', '" + agent +
           "', '" + hash + "');"
           "INSERT INTO managed_entries(agent_id, entry_name, center_id, entry_path, expected_target_path,"
           " expected_artifact_hash) VALUES ('" + agent + "', 'Writer', 'skill-1', '" + entry.string() + "', '" +
           target.string() + "', '" + hash + "');";
  }
  execute(storage, sql);
  return CenterSnapshot{"skill-1", content_contracts::ContentKind::Skill, "Writer", hash, "i1"};
}

// Every hidden side name (".orvane-...") below the folder.
inline std::vector<std::string> side_names(const fs::path& folder) {
  std::vector<std::string> found;
  if (!fs::exists(folder)) return found;
  for (const auto& item : fs::recursive_directory_iterator(folder))
    if (item.path().filename().string().starts_with(".orvane-")) found.push_back(item.path().string());
  return found;
}

// Every name below the folder with its kind, bytes and executable flag.
inline std::map<std::string, std::string> tree(const fs::path& folder) {
  std::map<std::string, std::string> found;
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    const std::string name = item.path().lexically_relative(folder).string();
    if (item.is_symlink())
      found[name] = "link";
    else if (item.is_directory())
      found[name] = "<folder>";
    else
      found[name] = testing::read_file(item.path()) +
                    ((fs::status(item.path()).permissions() & fs::perms::owner_exec) != fs::perms::none ? " +x" : "");
  }
  return found;
}

}  // namespace orvane::persistence::testing::content
