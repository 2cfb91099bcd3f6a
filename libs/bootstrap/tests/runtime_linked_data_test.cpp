// A data directory the user placed behind a link (`~/.local/share/... -> a bigger disk`), or below
// one, is used as the folder it leads to: a skill is taken in, linked into every agent (an agent's
// own same-content folder saved as its original) and saved there as anywhere. A library opened by
// one spelling and later by the other keeps its agents' links: none is taken for drift, a save
// moves them on and a backup imported over it keeps them. Real runtime, database, content store,
// links and git in a temporary home.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "orvane/bootstrap/runtime.hpp"
#include "runtime_fixture.hpp"

namespace orvane::bootstrap {
namespace {

namespace fs = std::filesystem;
using runtime_testing::RuntimeTest;
using Command = skills::model::SkillApplicationCommand;

constexpr const char* skill_text = "---\nname: hello\ndescription: Hi.\n---\nOne.\n";

class LinkedDataDirectoryTest : public RuntimeTest {
protected:
  fs::path real = root.path() / "disk" / "orvane";

  void SetUp() override {
    RuntimeTest::SetUp();
    // Agent tools the detection finds, so that enabling has agents to link for.
    fs::create_directories(home / ".local/bin");
    for (const char* tool : {"claude", "codex"}) {
      std::ofstream(home / ".local/bin" / tool) << "#!/bin/sh\necho 1.0.0\n";
      fs::permissions(home / ".local/bin" / tool, fs::perms::owner_all);
    }
    fs::create_directories(home / "skills" / "hello");
    std::ofstream(home / "skills" / "hello" / "SKILL.md") << skill_text;
  }

  Runtime::Result<std::unique_ptr<Runtime>> open_at(const fs::path& data_directory) {
    RuntimeOptions options;
    options.storage = testing::short_waits();
    return Runtime::open_with_source_operation_events(data_directory, home,
                                                      std::make_shared<runtime_testing::SilentEvents>(), options);
  }

  // "hello" taken into the library and enabled for every agent; answers the skill's id.
  std::string managed_and_enabled(Runtime& runtime) {
    auto added = runtime.add_source(source_contracts::SourceProviderId::unchecked("local-directory"),
                                    {{"path", (home / "skills").string()}});
    EXPECT_TRUE(added.has_value()) << added.error().detail();
    auto snapshot = runtime.discovery_snapshot();
    EXPECT_TRUE(snapshot.has_value());
    std::vector<sources::DecisionChange> changes;
    for (const auto& source : snapshot->sources)
      if (added && source.id == *added) changes.push_back({source.items.at(0).id, sources::CandidateDecision::Managed});
    auto preview = runtime.preview_decisions(changes);
    EXPECT_TRUE(preview.has_value()) << preview.error().detail();
    if (!preview) return "";
    auto decided = runtime.set_confirmed_decisions(changes, preview->confirmation);
    EXPECT_TRUE(decided.has_value()) << decided.error().detail();
    auto skills = runtime.skills_snapshot(std::nullopt);
    EXPECT_TRUE(skills.has_value() && skills->skills.size() == 1);
    if (!skills || skills->skills.empty()) return "";
    const std::string center = skills->skills.front().id;
    auto enabled = runtime.command_skill_applications({center, {}, Command::Enable});
    EXPECT_TRUE(enabled.has_value()) << enabled.error().detail();
    return center;
  }

  // Each agent's state of the one library skill, as written, in the snapshot's order.
  std::vector<std::pair<std::string, std::string>> states(Runtime& runtime) {
    std::vector<std::pair<std::string, std::string>> found;
    auto skills = runtime.skills_snapshot(std::nullopt);
    EXPECT_TRUE(skills.has_value());
    if (!skills || skills->skills.empty()) return found;
    for (const auto& row : skills->skills.front().applications)
      found.emplace_back(row.agent.id, agent_applications::to_string(row.application.state));
    return found;
  }

  static std::vector<std::pair<std::string, std::string>> all_enabled() {
    return {{"claude-code", "enabled"}, {"codex", "enabled"}};
  }
};

// The data directory is a link, a link with a relative text, or lies below a link with its own
// folders not made yet: the library is made in the folder the link leads to, and the agents'
// links name the data directory as it was given.
TEST_F(LinkedDataDirectoryTest, ALibraryIsMadeAndUsedInADataDirectoryReachedThroughALink) {
  struct Case {
    std::string label;
    fs::path link;
    fs::path link_text;
    fs::path data;  // the data directory as given, through the link
  };
  const fs::path disk = root.path() / "disk";
  const std::vector<Case> cases{
      {"the data directory is a link", root.path() / "data", real, root.path() / "data"},
      {"a link with a relative text", root.path() / "data", "disk/orvane", root.path() / "data"},
      {"below a link, not made yet", root.path() / "share", disk, root.path() / "share" / "orvane"},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.label);
    fs::remove_all(disk);
    fs::remove_all(item.link);
    fs::remove_all(home / ".claude");
    fs::remove_all(home / ".codex");
    if (item.data == item.link) fs::create_directories(real);
    fs::create_directories(disk);
    fs::create_directory_symlink(item.link_text, item.link);
    // Claude Code holds a folder of its own with the same content: enabling saves it as the
    // agent's original in the data directory.
    fs::create_directories(home / ".claude" / "skills" / "hello");
    std::ofstream(home / ".claude" / "skills" / "hello" / "SKILL.md") << skill_text;
    {
      auto runtime = open_at(item.data);
      ASSERT_TRUE(runtime.has_value()) << runtime.error().detail();
      const std::string center = managed_and_enabled(**runtime);
      ASSERT_FALSE(center.empty());
      EXPECT_EQ(states(**runtime), all_enabled());
    }
    EXPECT_TRUE(fs::is_symlink(item.link));
    EXPECT_TRUE(fs::is_regular_file(real / "state.sqlite3"));
    EXPECT_TRUE(fs::is_directory(real / "agent-originals"));
    for (const char* agent : {".claude", ".codex"}) {
      const fs::path entry = home / agent / "skills" / "hello";
      ASSERT_TRUE(fs::is_symlink(entry)) << agent;
      EXPECT_TRUE(fs::read_symlink(entry).string().starts_with(item.data.string() + "/content/working/")) << agent;
      EXPECT_EQ(runtime_testing::read_bytes(entry / "SKILL.md"), skill_text) << agent;
    }
  }
}

// A library opened by one spelling of its data directory (the real folder, or a link to it) and
// later by the other: its links stay enabled, disabling one agent leaves the other's folder, and a
// save moves the link to the saved content.
TEST_F(LinkedDataDirectoryTest, ALibraryReachedByTheOtherSpellingKeepsItsLinks) {
  const fs::path link = root.path() / "data";
  struct Case {
    std::string label;
    fs::path made_at;
    fs::path reached_at;
  };
  const std::vector<Case> cases{
      {"made at the real folder, reached through a link", real, link},
      {"made through a link, reached at the real folder", link, real},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.label);
    fs::remove_all(root.path() / "disk");
    fs::remove_all(link);
    fs::remove_all(home / ".claude");
    fs::remove_all(home / ".codex");
    fs::create_directories(real);
    fs::create_directory_symlink(real, link);
    std::string center;
    {
      auto runtime = open_at(item.made_at);
      ASSERT_TRUE(runtime.has_value()) << runtime.error().detail();
      center = managed_and_enabled(**runtime);
      ASSERT_FALSE(center.empty());
    }
    auto runtime = open_at(item.reached_at);
    ASSERT_TRUE(runtime.has_value()) << runtime.error().detail();
    EXPECT_EQ(states(**runtime), all_enabled());

    // Taking one agent's link away keeps the folder that the other's leads to.
    auto disabled = (*runtime)->command_skill_applications({center, {"codex"}, Command::Disable});
    ASSERT_TRUE(disabled.has_value()) << disabled.error().detail();
    const std::vector<std::pair<std::string, std::string>> claude_only{{"claude-code", "enabled"},
                                                                       {"codex", "disabled"}};
    EXPECT_EQ(states(**runtime), claude_only);
    const fs::path entry = home / ".claude" / "skills" / "hello";
    EXPECT_EQ(runtime_testing::read_bytes(entry / "SKILL.md"), skill_text);

    std::ofstream(entry / "SKILL.md", std::ios::app) << "Two.\n";
    auto saved = (*runtime)->save_skill_local_content(center);
    ASSERT_TRUE(saved.has_value()) << saved.error().detail();
    EXPECT_EQ(states(**runtime), claude_only);
    EXPECT_TRUE(fs::read_symlink(entry).string().starts_with(item.reached_at.string() + "/content/working/"));
    EXPECT_EQ(runtime_testing::read_bytes(entry / "SKILL.md"), std::string(skill_text) + "Two.\n");
  }
}

// A backup imported over the library it was taken from, the data directory opened by the other
// spelling than the one the links were made under: the links stay as they are.
TEST_F(LinkedDataDirectoryTest, ABackupImportedOverTheLibraryUnderTheOtherSpellingKeepsItsLinks) {
  const fs::path link = root.path() / "data";
  for (const auto& [made_at, reached_at] : {std::pair{real, link}, std::pair{link, real}}) {
    SCOPED_TRACE(made_at.string());
    fs::remove_all(root.path() / "disk");
    fs::remove_all(root.path() / "backup");
    fs::remove_all(link);
    fs::remove_all(home / ".claude");
    fs::remove_all(home / ".codex");
    fs::create_directories(real);
    fs::create_directory_symlink(real, link);
    {
      auto runtime = open_at(made_at);
      ASSERT_TRUE(runtime.has_value()) << runtime.error().detail();
      ASSERT_FALSE(managed_and_enabled(**runtime).empty());
    }
    const fs::path entry = home / ".codex" / "skills" / "hello";
    const fs::path text = fs::read_symlink(entry);
    auto runtime = open_at(reached_at);
    ASSERT_TRUE(runtime.has_value()) << runtime.error().detail();
    ASSERT_TRUE((*runtime)->export_account_backup(root.path() / "backup").has_value());
    auto prepared = (*runtime)->prepare_account_backup_import(root.path() / "backup", {});
    ASSERT_TRUE(prepared.has_value()) << prepared.error().detail();
    auto imported = (*runtime)->apply_prepared_account_import(
        *prepared, prepared->preview_response()->confirmation,
        sync_contracts::SnapshotBackupProtectionChoice{sync_contracts::SnapshotBackupProtectionChoice::DirectOverwrite{}});
    ASSERT_TRUE(imported.has_value()) << imported.error().detail();
    EXPECT_EQ(states(**runtime), all_enabled());
    EXPECT_EQ(fs::read_symlink(entry), text);
    EXPECT_EQ(runtime_testing::read_bytes(entry / "SKILL.md"), skill_text);
  }
}

}  // namespace
}  // namespace orvane::bootstrap
