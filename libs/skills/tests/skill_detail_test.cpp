// The skill detail over the real store: content health, versions with or without git, and the
// saved originals once an agent conflict was resolved.

#include <nlohmann/json.hpp>

#include "agent_conflict_fixture.hpp"
#include "orvane/skills/skill_detail.hpp"

namespace orvane::skills::skill_detail {
namespace {

namespace fs = std::filesystem;
using namespace skills::testing;

// Checks what detail() reports for one library skill as the rows and files beneath it change. The
// tests start from the fixture's feature, storage and skill_id, then edit the stored artifact,
// insert content_versions rows by hand, or resolve an agent conflict so that an original gets
// saved. Listing versions needs a Git capability: the first test runs without one and expects
// git_unavailable, while the version test swaps in a feature holding ReadyGit, which answers ready
// from fixed values.
class ReadyGit final : public git_contracts::SystemGitCapability {
public:
  git_contracts::SystemGitStatus status() override { return git_contracts::SystemGitReady{"/usr/bin/git", "git version 2"}; }
  git_contracts::SystemGitStatus recheck() override { return status(); }
};

class SkillDetailTest : public AgentConflictTest {
protected:
  // The id also builds the git_revision, so 'v-old' is stored with 'r-v-old'. The text goes into
  // the SQL unescaped, so an id or artifact must hold no single quote.
  void add_version(const std::string& id, const std::string& artifact, int created_at) {
    execute("INSERT INTO content_versions(id, center_id, artifact_hash, git_revision, reason, created_at) VALUES ('" +
            id + "', 'skill-writer', '" + artifact + "', 'r-" + id + "', 'baseline', " + std::to_string(created_at) +
            ")");
  }
};

TEST_F(SkillDetailTest, HealthFollowsTheStoredFilesAndVersionsNeedGit) {
  auto shown = detail(*feature, skill_id);
  ASSERT_TRUE(shown.has_value()) << shown.error().message();
  EXPECT_EQ(shown->name, "Writer");
  EXPECT_EQ(shown->content_health, CenterContentHealth::Ready);
  EXPECT_EQ(shown->versions.unavailable_code, "git_unavailable");
  EXPECT_EQ(shown->versions.unavailable_message, "Git capability is unavailable");
  EXPECT_EQ(shown->source.state, catalog::port::ContentSourceState::NoSource);
  EXPECT_EQ(shown->applications.size(), 2u);
  EXPECT_TRUE(shown->original_contents.empty());
  auto json = to_json(*shown);
  ASSERT_TRUE(json.has_value());
  // ordered_json compares the order of keys too, so this also fixes state, code, message as the
  // written order.
  EXPECT_EQ((*json)["versions"], nlohmann::ordered_json::parse(
                                     R"({"state":"unavailable","code":"git_unavailable","message":"Git capability is unavailable"})"));

  // An edit inside the library copy.
  fs::path file = storage->artifact_path(hash) / "SKILL.md";
  // Adds the owner's write bit and keeps the others. The stream below isn't checked, so without
  // write access the append would be lost silently and the health would stay Ready.
  fs::permissions(file, fs::perms::owner_write, fs::perm_options::add);
  std::ofstream(file, std::ios::app) << "edited in place\n";
  EXPECT_EQ(detail(*feature, skill_id)->content_health, CenterContentHealth::Modified);

  EXPECT_EQ(detail(*feature, "skill-unknown").error().code(), "skill_not_found");
}

TEST_F(SkillDetailTest, TheNewestVersionOfTheSkillsOwnContentIsCurrent) {
  feature.emplace(std::move(*feature).with_system_git(std::make_shared<ReadyGit>()));
  // Asks detail() afresh on each call, so it sees rows added in between. It gathers all flagged
  // ids, so a second current version would fail the checks too.
  const auto current_ids = [&] {
    auto shown = detail(*feature, skill_id);
    EXPECT_TRUE(shown.has_value()) << shown.error().message();
    EXPECT_FALSE(shown->versions.unavailable_code.has_value());
    std::vector<std::string> ids;
    for (const auto& version : shown->versions.versions)
      if (version.current) ids.push_back(version.id);
    return ids;
  };
  add_version("v-old", hash, 1);
  add_version("v-new", hash, 2);
  auto shown = detail(*feature, skill_id);
  ASSERT_TRUE(shown.has_value()) << shown.error().message();
  ASSERT_EQ(shown->versions.versions.size(), 2u);
  EXPECT_EQ(shown->versions.versions[0].id, "v-new");
  EXPECT_EQ(current_ids(), std::vector<std::string>{"v-new"});

  // A newer version of other content (the skill was brought back to older content, as an import
  // does): the newest version of the skill's own content is still current.
  add_version("v-newest", std::string(64, 'e'), 3);
  EXPECT_EQ(current_ids(), std::vector<std::string>{"v-new"});

  // No version holds the skill's content: none is current.
  execute("UPDATE content_versions SET artifact_hash = '" + std::string(64, 'f') + "' WHERE artifact_hash = '" + hash +
          "'");
  // The update changed both v-old and v-new, since both held hash, and v-newest still has its 64
  // e's.
  EXPECT_TRUE(current_ids().empty());
}

TEST_F(SkillDetailTest, SavedOriginalsAreShown) {
  auto preview = agent_conflict::preview_agent_conflict(*feature, skill_id, "claude-code", std::nullopt);
  ASSERT_TRUE(preview.has_value()) << preview.error().message();
  ASSERT_TRUE(agent_conflict::resolve_agent_conflict(*feature, request(preview->use_center_token)).has_value());
  auto shown = detail(*feature, skill_id);
  ASSERT_TRUE(shown.has_value()) << shown.error().message();
  ASSERT_EQ(shown->original_contents.size(), 1u);
  // The original is saved under the id of the request that resolved the conflict.
  EXPECT_EQ(shown->original_contents[0].id, request_id);
}

}  // namespace
}  // namespace orvane::skills::skill_detail
