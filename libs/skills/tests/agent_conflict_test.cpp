// Agent conflicts end to end: the built-in agents, fake `claude` and `codex` tools on PATH, a
// real data directory with its journal, and the user's own folder in a temporary home.

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <map>

#include <gtest/gtest.h>

#include "orvane/agent-detection/agent_installation_detector.hpp"
#include "orvane/base/temporary_directory.hpp"
#include "orvane/extension-runtime/bundled_extensions.hpp"
#include "orvane/extension-runtime/manifest.hpp"
#include "orvane/extension-runtime/wasm_agent.hpp"
#include "orvane/persistence/applications/application_batch.hpp"
#include "orvane/persistence/applications/managed_application_store.hpp"
#include "orvane/persistence/artifacts/file_artifact_store.hpp"
#include "orvane/persistence/entries/entry_identity.hpp"
#include "orvane/persistence/entries/directory_links.hpp"
#include "orvane/persistence/lifecycle/agent_conflict.hpp"
#include "orvane/persistence/lifecycle/managed_catalog.hpp"
#include "orvane/skills/agent_conflict.hpp"
#include "orvane/skills/skills_feature.hpp"

namespace orvane::skills::agent_conflict {
namespace {

namespace fs = std::filesystem;
using Rows = std::vector<std::vector<std::string>>;

constexpr const char* skill_id = "skill-writer";
constexpr const char* request_id = "0190f1a2-3b4c-7d5e-8f60-0000000000c1";

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

content_contracts::ContentBundle writer() {
  return {"item-writer", "Writer", {"notes"},
          {{"SKILL.md", bytes("# Writer\nlibrary\n"), false}, {"notes/a.txt", bytes("notes\n"), false}}};
}

void write_text(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::map<std::string, std::string> tree(const fs::path& folder) {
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

ino_t inode(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

class AgentConflictTest : public ::testing::Test {
protected:
  void SetUp() override {
    fs::create_directories(home);
    fs::create_directories(bin);
    for (const char* tool : {"claude", "codex"}) {
      std::ofstream(bin / tool) << "#!/bin/sh\necho \"" << tool << " 1.0.0\"\n";
      fs::permissions(bin / tool, fs::perms(0755));
    }
    auto opened = persistence::ManagedStorage::open_with_process(data, nullptr);
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    storage.emplace(std::move(*opened));
    persistence::register_application_recovery(*storage);
    persistence::skill_lifecycle_store::agent_conflict::register_agent_conflict_recovery(*storage);

    persistence::FileArtifactStore artifacts(storage->content_root());
    auto staged = artifacts.stage("setup", writer());
    ASSERT_TRUE(staged.has_value());
    ASSERT_TRUE(artifacts.commit(*staged).has_value());
    hash = staged->artifact_hash;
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
    for (const char* key : {"claude-code", "codex"}) {
      auto manifest = extension_runtime::read_manifest(*extension_runtime::bundled_manifest(key));
      ASSERT_TRUE(manifest.has_value());
      const auto permissions = manifest->requested_permissions();
      const std::string id = manifest->id;
      auto agent = extension_runtime::WasmAgent::create(std::move(*manifest), *extension_runtime::bundled_wasm(id),
                                                        home, permissions);
      ASSERT_TRUE(agent.has_value()) << agent.error().text;
      providers.emplace_back("agent-provider." + std::string(key), *agent);
      detected.push_back(*agent);
    }
    const fs::path path = bin;
    auto environment = [path](std::string_view name) -> std::optional<std::string> {
      if (name == "PATH") return path.string();
      return std::nullopt;
    };
    auto detection = std::make_shared<agent_detection::AgentInstallationDetector>(home, host_services::HostProcess(),
                                                                                 detected, environment);
    auto built = SkillsFeature::new_with_ports(std::make_shared<persistence::ManagedCatalog>(*storage),
                                               std::make_shared<persistence::ManagedApplicationStore>(*storage),
                                               providers, detection, home);
    ASSERT_TRUE(built.has_value()) << built.error().message();
    feature.emplace(std::move(*built));
  }

  // The user's own folder at claude's entry: a skill file, an executable script, a nested
  // repository and an empty folder.
  void write_user_folder(std::string_view body) {
    write_text(claude_entry / "SKILL.md", "# Writer\n" + std::string(body) + "\n");
    write_text(claude_entry / "run.sh", "#!/bin/sh\necho run\n");
    fs::permissions(claude_entry / "run.sh", fs::perms(0755));
    write_text(claude_entry / ".git" / "HEAD", "ref: refs/heads/main\n");
    fs::create_directories(claude_entry / "empty");
  }

  void execute(const std::string& sql) {
    auto held = storage->state_store().persistence_connection();
    ASSERT_TRUE(held.has_value());
    ASSERT_TRUE(held->connection().execute(sql).has_value());
  }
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

  model::AgentConflictRequest request(std::string token, std::string id = request_id) const {
    return {skill_id, "claude-code", std::nullopt, "use_center", std::move(token), std::move(id)};
  }

  base::TemporaryDirectory scratch{"orvane-agent-conflicts-"};
  fs::path home = scratch.path() / "home";
  fs::path bin = scratch.path() / "bin";
  fs::path data = scratch.path() / "data";
  fs::path claude_entry = home / ".claude/skills/Writer";
  std::optional<persistence::ManagedStorage> storage;
  std::optional<SkillsFeature> feature;
  std::string hash;
};

TEST_F(AgentConflictTest, ResolvingSavesTheUsersFolderByteForByteAndLinksTheLibraryCopy) {
  const auto folder = tree(claude_entry);
  auto compared = compare_agent_content(*feature, skill_id, "claude-code");
  ASSERT_TRUE(compared.has_value()) << compared.error().message();
  EXPECT_FALSE(compared->changes.empty());

  auto preview = preview_agent_conflict(*feature, skill_id, "claude-code", std::nullopt);
  ASSERT_TRUE(preview.has_value()) << preview.error().message();
  EXPECT_EQ(preview->relation, content_contracts::SkillContentRelation::Different);
  EXPECT_EQ(preview->candidate_item_id, std::optional<std::string>("i-claude"));
  EXPECT_EQ(preview->entry_path, claude_entry);

  auto done = resolve_agent_conflict(*feature, request(preview->use_center_token));
  ASSERT_TRUE(done.has_value()) << done.error().message();
  EXPECT_EQ(done->operation_id, request_id);
  EXPECT_EQ(done->affected, std::vector<std::string>{"skill-writer:claude-code"});
  EXPECT_EQ(done->value.applications.at(0).application.state, agent_applications::ApplicationState::Enabled);

  ASSERT_TRUE(fs::is_symlink(claude_entry));
  EXPECT_EQ(fs::read_symlink(claude_entry), storage->artifact_path(hash));
  const auto originals = query("SELECT id, center_id, agent_id, record_json FROM agent_original_contents");
  ASSERT_EQ(originals.size(), 1u);
  EXPECT_EQ(originals[0][0], request_id);
  const auto original = persistence::skill_lifecycle_store::agent_original::parse_original_content(originals[0][3]);
  ASSERT_TRUE(original.has_value());
  EXPECT_EQ(tree(data / "agent-originals" / request_id / "sha256" / original->content_hash), folder);

  const auto link = persistence::entry_materialization::replacement::unix::identity(claude_entry).value();
  EXPECT_EQ(query("SELECT agent_id, applied_artifact_hash FROM agent_applications"),
            (Rows{{"claude-code", hash}}));
  EXPECT_EQ(query("SELECT entry_path, entry_identity_json FROM managed_entries"),
            (Rows{{claude_entry.string(), persistence::entry_materialization::replacement::to_json_text(link)}}));
  EXPECT_EQ(query("SELECT agent_id, enabled FROM agent_skill_intents"), (Rows{{"claude-code", "1"}}));
  EXPECT_EQ(query("SELECT present FROM items WHERE id = 'i-claude'"), (Rows{{"0"}}));
  EXPECT_EQ(query("SELECT state FROM mutations WHERE id = '" + std::string(request_id) + "'"), (Rows{{"completed"}}));
  auto listed = feature->catalog()->agent_original_contents(skill_id);
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().entry_path, claude_entry);

  // The same request again is answered from the journal; another request under its id is refused.
  const ino_t linked = inode(claude_entry);
  auto again = resolve_agent_conflict(*feature, request(preview->use_center_token));
  ASSERT_TRUE(again.has_value()) << again.error().message();
  EXPECT_EQ(again->operation_id, request_id);
  EXPECT_EQ(inode(claude_entry), linked);
  EXPECT_EQ(query("SELECT COUNT(*) FROM mutations"), (Rows{{"1"}}));
  auto other = resolve_agent_conflict(*feature, request("another-token"));
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error().code(), "application_request_conflict");
}

TEST_F(AgentConflictTest, AFolderEqualToTheLibraryCopyPreviewsAsSame) {
  fs::remove_all(claude_entry);
  write_text(claude_entry / "SKILL.md", "# Writer\nlibrary\n");
  write_text(claude_entry / "notes/a.txt", "notes\n");
  auto preview = preview_agent_conflict(*feature, skill_id, "claude-code", std::nullopt);
  ASSERT_TRUE(preview.has_value()) << preview.error().message();
  EXPECT_EQ(preview->relation, content_contracts::SkillContentRelation::Same);
}

TEST_F(AgentConflictTest, AChangeAfterThePreviewIsRefusedAndTouchesNothing) {
  const std::map<std::string, std::function<void()>> changes = {
      {"folder edited", [&] { write_text(claude_entry / "SKILL.md", "# Writer\nedited\n"); }},
      {"folder replaced by an equal copy",
       [&] {
         fs::rename(claude_entry, scratch.path() / "aside");
         fs::copy(scratch.path() / "aside", claude_entry, fs::copy_options::recursive);
         fs::remove_all(scratch.path() / "aside");
       }},
      {"library copy edited", [&] { write_text(storage->artifact_path(hash) / "SKILL.md", "# Writer\nchanged\n"); }},
  };
  int attempt = 0;
  for (const auto& [label, change] : changes) {
    auto preview = preview_agent_conflict(*feature, skill_id, "claude-code", std::nullopt);
    ASSERT_TRUE(preview.has_value()) << label;
    change();
    const auto folder = tree(claude_entry);
    const std::string id = "0190f1a2-3b4c-7d5e-8f60-00000000001" + std::to_string(attempt++);
    auto refused = resolve_agent_conflict(*feature, request(preview->use_center_token, id));
    ASSERT_FALSE(refused.has_value()) << label;
    EXPECT_EQ(refused.error().code(), "agent_conflict_stale") << label;
    EXPECT_NE(refused.error().message().find("Skill content or target changed; review again"), std::string::npos)
        << label;
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(claude_entry))) << label;
    EXPECT_EQ(tree(claude_entry), folder) << label;
  }
  EXPECT_EQ(query("SELECT COUNT(*) FROM mutations"), (Rows{{"0"}}));
  EXPECT_FALSE(fs::exists(data / "agent-originals"));
}

TEST_F(AgentConflictTest, RequestsAreReadStrictlyAndNeedAUuid) {
  for (const std::string text :
       {R"({"centerId":"a","agentId":"b","choice":"use_center","previewToken":"t","requestId":"r","extra":1})",
        R"({"centerId":"a","agentId":"b","choice":"use_center","requestId":"r"})",
        R"({"centerId":"a","agentId":"b","choice":"keep_agent","previewToken":"t","requestId":"r"})",
        R"({"centerId":"a","agentId":"b","choice":7,"previewToken":"t","requestId":"r"})",
        R"({"centerId":"a","centerId":"a","agentId":"b","choice":"use_center","previewToken":"t","requestId":"r"})"}) {
    auto read = read_agent_conflict_request(text);
    ASSERT_FALSE(read.has_value()) << text;
    EXPECT_EQ(read.error().code(), "invalid_application_request") << text;
  }
  auto read = read_agent_conflict_request(
      R"({"centerId":"a","agentId":"b","candidateItemId":null,"choice":{"use_center":null},"previewToken":"t","requestId":"r"})");
  ASSERT_TRUE(read.has_value()) << read.error().message();
  EXPECT_EQ(read->choice, "use_center");

  auto refused = resolve_agent_conflict(*feature, request("token", "not-a-uuid"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "invalid_application_request");
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(claude_entry)));
}

}  // namespace
}  // namespace orvane::skills::agent_conflict
