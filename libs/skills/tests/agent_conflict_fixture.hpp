/*
 * Builds a working skills feature over real files and a real database, and gives the tests helpers
 * to inspect both. SetUp runs in a fixed order: tools, storage and recovery handlers, library
 * content, the user's folder, the rows that refer to the last two, and finally the agents and the
 * feature. Tests then act through the feature or the storage and check the outcome with query,
 * tree and inode.
 */
#pragma once
// A library skill "Writer" and, at claude's entry in a temporary home, the user's own folder of
// that name (a skill file, an executable script, a nested repository, an empty folder), named by
// the agent's user source as candidate "i-claude"; the built-in agents with fake `claude` and
// `codex` tools on PATH; a real data directory with its journal and recovery handlers.

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <map>

#include <gtest/gtest.h>

#include "orvane/agent-detection/agent_installation_detector.hpp"
#include "orvane/base/testing/temporary_directory.hpp"
#include "orvane/extension-runtime/bundled_extensions.hpp"
#include "orvane/extension-runtime/manifest.hpp"
#include "orvane/extension-runtime/wasm_agent.hpp"
#include "orvane/persistence/agents/application_batch.hpp"
#include "orvane/persistence/state/directory_links.hpp"
#include "orvane/persistence/state/entry_identity.hpp"
#include "orvane/persistence/agents/agent_original.hpp"
#include "orvane/persistence/agents/managed_application_store.hpp"
#include "orvane/persistence/lifecycle/agent_original_restore.hpp"
#include "orvane/persistence/lifecycle/recovery_registration.hpp"
#include "orvane/persistence/state/file_artifact_store.hpp"
#include "orvane/persistence/lifecycle/managed_catalog.hpp"
#include "orvane/skills/agent_conflict.hpp"
#include "orvane/skills/skills_feature.hpp"
#include "storage_waits.hpp"

namespace orvane::skills::testing {

namespace fs = std::filesystem;
using Rows = std::vector<std::vector<std::string>>;

// Tests also spell this id out in expected values such as "skill-writer:claude-code", so both must
// change together.
inline constexpr const char* skill_id = "skill-writer";
// Has the form of a UUID because resolving refuses other ids. The saved original takes this id
// too, both in its row and in its folder name.
inline constexpr const char* request_id = "0190f1a2-3b4c-7d5e-8f60-0000000000c1";

inline std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// The test of an equal folder writes these same paths and texts by hand; a change here has to be
// repeated there.
inline content_contracts::ContentBundle writer() {
  return {"item-writer", "Writer", {"notes"},
          {{"SKILL.md", bytes("# Writer\nlibrary\n"), false}, {"notes/a.txt", bytes("notes\n"), false}}};
}

// Creates the parent folders first, because ofstream does not, and replaces whatever the file
// held.
inline void write_text(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Maps each path below the folder to its content, so two folders compare with one ==. Folders have
// entries of their own, so an empty one counts, and a script that its owner may execute gets " +x"
// after its text. Inodes and times are left out: a fresh copy of a folder compares equal to it,
// which is why some tests check inode() as well.
inline std::map<std::string, std::string> tree(const fs::path& folder) {
  std::map<std::string, std::string> found;
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    const std::string name = item.path().lexically_relative(folder).string();
    if (item.is_directory()) {
      found[name] = "<folder>";
      continue;
    }
    std::ifstream in(item.path(), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const bool executable = (fs::status(item.path()).permissions() & fs::perms::owner_exec) != fs::perms::none;
    found[name] = text + (executable ? " +x" : "");
  }
  return found;
}

// Uses lstat to get the number of the entry itself and not of a link's target, so a changed number
// shows that the link or folder was replaced. A path that cannot be read gives 0.
inline ino_t inode(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// GoogleTest builds a new object for each test, so each one starts with its own directory, storage
// and feature. A derived SetUp has to call this one before it uses storage or feature, which are
// empty until then.
class AgentConflictTest : public ::testing::Test {
protected:
  void SetUp() override {
    fs::create_directories(home);
    fs::create_directories(bin);
    for (const char* tool : {"claude", "codex"}) {
      // Each fake tool prints its name and a version, such as "claude 1.0.0", and needs the
      // execute bit set below to be run.
      std::ofstream(bin / tool) << "#!/bin/sh\necho \"" << tool << " 1.0.0\"\n";
      fs::permissions(bin / tool, fs::perms(0755));
    }
    auto opened = persistence::state::ManagedStorage::open_with_process(data, nullptr, short_waits());
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    storage.emplace(std::move(*opened));
    // The handlers have to be in place before a test calls recover(), which relies on them to
    // finish an interrupted operation.
    persistence::agents::register_application_recovery(*storage);
    persistence::lifecycle::agent_conflict::register_agent_conflict_recovery(*storage);
    persistence::lifecycle::agent_original_restore::register_agent_original_restore_recovery(*storage);

    persistence::state::FileArtifactStore artifacts(storage->content_root());
    auto staged = artifacts.stage("setup", writer());
    ASSERT_TRUE(staged.has_value());
    ASSERT_TRUE(artifacts.commit(*staged).has_value());
    // Kept because the centers row below and the path of the linked working copy both contain it.
    hash = staged->artifact_hash;
    // Must come before the rows are inserted: canonical() below fails for a path that does not
    // exist, and this call creates the skills folder.
    write_user_folder("mine");
    execute("INSERT INTO centers(id, kind, name, normalized_name, artifact_hash) VALUES ('" + std::string(skill_id) +
            "', 'skill', 'Writer', 'writer', '" + hash + "');"
            "INSERT INTO sources(id, provider_id, provider_key, name, locator, revision, provider_state_json,"
            " metadata_json, status, present) VALUES ('s-claude', 'agent-skills', 'claude-user', 'Claude Code', '" +
            fs::canonical(claude_entry.parent_path()).string() +
            "', 'rev-1', '{}', '{\"agentSourceKind\":\"user\",\"agentId\":\"claude-code\"}', 'ready', 1);"
            "INSERT INTO items(id, source_id, kind, name, relative_path, content_hash, read_token_json, present)"
            " VALUES ('i-claude', 's-claude', 'skill', 'Writer', 'Writer', '', '{}', 1);"
            "INSERT INTO decisions(item_id, decision) VALUES ('i-claude', 'pending');");

    SkillsFeature::AgentProviders providers;
    std::vector<std::shared_ptr<agent_contracts::AgentProviderCapability>> detected;
    // Each agent goes into both lists, so the feature and the detection work with the same
    // objects.
    for (const char* key : {"claude-code", "codex"}) {
      auto manifest = extension_runtime::read_manifest(*extension_runtime::bundled_manifest(key));
      ASSERT_TRUE(manifest.has_value());
      // The permissions and the id are copied out first because the manifest is moved into
      // create() below.
      const auto permissions = manifest->requested_permissions();
      const std::string id = manifest->id;
      auto agent = extension_runtime::WasmAgent::create(std::move(*manifest), *extension_runtime::bundled_wasm(id),
                                                        home, permissions);
      ASSERT_TRUE(agent.has_value()) << agent.error().text;
      providers.emplace_back("agent-provider." + std::string(key), *agent);
      detected.push_back(*agent);
    }
    const fs::path path = bin;
    // Answers for PATH alone and with the temporary folder, so tools and variables of the machine
    // that runs the tests do not reach the detection through it.
    auto environment = [path](std::string_view name) -> std::optional<std::string> {
      if (name == "PATH") return path.string();
      return std::nullopt;
    };
    auto detection = std::make_shared<agent_detection::AgentInstallationDetector>(home, host_services::HostProcess(),
                                                                                 detected, environment);
    // The agents, the detection and the feature all get the same temporary home, so the entry
    // paths they work out agree.
    auto built = SkillsFeature::new_with_ports(std::make_shared<persistence::lifecycle::ManagedCatalog>(*storage),
                                               std::make_shared<persistence::agents::ManagedApplicationStore>(*storage),
                                               providers, detection, home);
    ASSERT_TRUE(built.has_value()) << built.error().message();
    feature.emplace(std::move(*built));
  }

  // The user's own folder at claude's entry: a skill file, an executable script, a nested
  // repository and an empty folder.
  void write_user_folder(std::string_view body) {
    // With "mine" as body the second line differs from the library copy's "library", so a test
    // starts with a real conflict.
    write_text(claude_entry / "SKILL.md", "# Writer\n" + std::string(body) + "\n");
    write_text(claude_entry / "run.sh", "#!/bin/sh\necho run\n");
    fs::permissions(claude_entry / "run.sh", fs::perms(0755));
    write_text(claude_entry / ".git" / "HEAD", "ref: refs/heads/main\n");
    fs::create_directories(claude_entry / "empty");
  }

  // A failed ASSERT leaves only this helper; the test that called it is marked as failed but runs
  // on.
  void execute(const std::string& sql) {
    auto held = storage->state_store().persistence_connection();
    ASSERT_TRUE(held.has_value());
    ASSERT_TRUE(held->connection().execute(sql).has_value());
  }
  // Values come back as text, so a number compares as "1" and a null column as "NULL". A step that
  // fails ends the loop just as the last row does.
  Rows query(const std::string& sql) {
    Rows rows;
    auto held = storage->state_store().persistence_connection();
    auto statement = held->connection().prepare(sql);
    while (statement->step().value_or(false)) {
      std::vector<std::string> row;
      for (int column = 0; column < statement->column_count(); ++column)
        row.push_back(statement->column_is_null(column) ? "NULL" : statement->column_text(column));
      rows.push_back(std::move(row));
    }
    return rows;
  }

  // The token comes from a preview. Keeping the default id repeats the same request, while another
  // id makes a new one.
  model::AgentConflictRequest request(std::string token, std::string id = request_id) const {
    return {skill_id, "claude-code", std::nullopt, "use_center", std::move(token), std::move(id)};
  }

  // Has to stay the first member, since the paths below are built from it in order of declaration.
  // Destruction runs the other way: the feature goes before the storage, and both go before the
  // directory.
  base::TemporaryDirectory scratch = base::testing::temporary_directory("orvane-agent-conflicts-");
  fs::path home = scratch.path() / "home";
  fs::path bin = scratch.path() / "bin";
  fs::path data = scratch.path() / "data";
  fs::path claude_entry = home / ".claude/skills/Writer";
  std::optional<persistence::state::ManagedStorage> storage;
  std::optional<SkillsFeature> feature;
  std::string hash;
};

}  // namespace orvane::skills::testing
