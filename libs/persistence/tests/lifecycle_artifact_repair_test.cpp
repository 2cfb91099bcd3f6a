// A hash names its bytes: an artifact edited in place, gone, or holding a link is rebuilt from
// versions.git where a change needs it, never recorded as a version under its hash, and never
// left behind links that a change reports as showing other content. Real state database, real
// git, real links in a temporary home.

#include <functional>
#include <map>

#include "content_fixture.hpp"
#include "git_fixture.hpp"
#include "lifecycle/artifact_repair.hpp"
#include "lifecycle/git_version_ledger.hpp"
#include "orvane/persistence/lifecycle/content_recovery.hpp"
#include "lifecycle/content_steps.hpp"
#include "orvane/persistence/lifecycle/managed_catalog.hpp"
#include "orvane/persistence/lifecycle/missing_content.hpp"
#include "orvane/persistence/state/layout_carry_over.hpp"
#include "orvane/persistence/state/working_folders.hpp"

namespace orvane::persistence::lifecycle {
namespace {

namespace fs = std::filesystem;
namespace fixture = testing::content;
using artifact_repair::ArtifactCondition;
using testing::query;
using Rows = std::vector<std::vector<std::string>>;

class ArtifactRepair : public testing::GitStorageTest {
protected:
  void SetUp() override {
    storage.emplace(open_git_storage());
    register_content_recovery(*storage);
  }

  PublishResult publish(const CenterSnapshot& skill, std::string_view body) {
    return content::publish_skill_bundle_locked(*storage, skill, fixture::bundle(body), "source_sync",
                                                testing::system_git, std::nullopt);
  }

  fs::path entry(std::string_view agent) const { return fixture::entry_path(user, agent); }
  ArtifactCondition condition(std::string_view hash) const {
    return artifact_repair::condition(*storage, hash).value();
  }
  std::string row(std::string_view sql) {
    auto rows = query(*storage, sql);
    return rows.empty() ? "<none>" : rows.front().front();
  }
  // What every agent sees through its link is exactly the content of `body`.
  void expect_agents_see(std::string_view body, const std::string& label) {
    const std::map<std::string, std::string> expected = {
        {"SKILL.md", "# Writer\n" + std::string(body) + "\n"}, {"notes", "<folder>"}, {"notes/usage.txt", "use it\n"}};
    for (const auto& agent : fixture::two_agents) EXPECT_EQ(fixture::tree(entry(agent)), expected) << label << " " << agent;
  }

  std::optional<state::ManagedStorage> storage;
  fs::path user = home.path() / "user";
};

struct Damage {
  std::string label;
  std::function<void(const fs::path& artifact)> apply;
};

const std::vector<Damage> damages = {
    {"an edit in place", [](const fs::path& artifact) { testing::write_file(artifact / "SKILL.md", "# edited\n"); }},
    {"a file added", [](const fs::path& artifact) { testing::write_file(artifact / "notes" / "extra.txt", "x\n"); }},
    {"a deleted artifact", [](const fs::path& artifact) { fs::remove_all(artifact); }},
    {"a link placed inside", [](const fs::path& artifact) {
       fs::remove(artifact / "notes" / "usage.txt");
       fs::create_symlink("/etc/hostname", artifact / "notes" / "usage.txt");
     }},
};

TEST_F(ArtifactRepair, ARestoreGivesTheVersionsBytesBackThroughEveryLinkWhateverBecameOfItsArtifact) {
  auto skill = fixture::arrange(*storage, user);
  const std::string v1 = skill.artifact_hash;
  ManagedCatalog catalog(*storage);
  for (const auto& [label, damage] : damages) {
    auto published = publish(skill, "v2");
    ASSERT_TRUE(published.has_value()) << label << ": " << published.error().message();
    const std::string baseline = row("SELECT id FROM content_versions WHERE reason = 'baseline'");
    damage(storage->artifact_path(v1));

    auto restored = catalog.restore_skill_version(published->value, baseline, testing::system_git);
    ASSERT_TRUE(restored.has_value()) << label << ": " << restored.error().message();
    EXPECT_EQ(restored->value.artifact_hash, v1) << label;
    EXPECT_EQ(condition(v1), ArtifactCondition::Sound) << label;
    expect_agents_see("v1", label);
    skill = restored->value;
  }
  // The current version too: an edit made through a link is undone by restoring it.
  for (const auto& [label, damage] : damages) {
    damage(storage->artifact_path(v1));
    const std::string baseline = row("SELECT id FROM content_versions WHERE reason = 'baseline'");
    auto restored = catalog.restore_skill_version(skill, baseline, testing::system_git);
    ASSERT_TRUE(restored.has_value()) << label << ": " << restored.error().message();
    expect_agents_see("v1", "current, " + label);
  }
}

TEST_F(ArtifactRepair, BytesFoundNowhereAreRefusedNamingTheSkillAndTheContent) {
  const auto skill = fixture::arrange(*storage, user);
  auto published = publish(skill, "v2");
  ASSERT_TRUE(published.has_value()) << published.error().message();
  const std::string v1 = skill.artifact_hash;
  const std::string baseline = row("SELECT id FROM content_versions WHERE reason = 'baseline'");
  fs::remove_all(storage->artifact_path(v1));
  testing::execute(*storage, "UPDATE content_versions SET git_revision = '" + std::string(40, '0') +
                                 "' WHERE artifact_hash = '" + v1 + "'");

  auto refused = ManagedCatalog(*storage).restore_skill_version(published->value, baseline, testing::system_git);
  ASSERT_FALSE(refused.has_value());
  const std::string text(refused.error().message());
  EXPECT_TRUE(text.starts_with("version_artifact_missing: ")) << text;
  EXPECT_NE(text.find("Writer"), std::string::npos) << text;
  EXPECT_NE(text.find(v1), std::string::npos) << text;
  // Nothing changed: the skill and its links are as they were.
  EXPECT_EQ(row("SELECT artifact_hash FROM centers"), published->value.artifact_hash);
  expect_agents_see("v2", "after the refusal");
}

TEST_F(ArtifactRepair, ASyncToTheContentTheSkillHasLeavesTheAgentsSeeingIt) {
  const auto skill = fixture::arrange(*storage, user);
  for (const auto& [label, damage] : damages) {
    if (label == "a deleted artifact") continue;
    damage(storage->artifact_path(skill.artifact_hash));
    auto synced = publish(skill, "v1");
    ASSERT_TRUE(synced.has_value()) << label << ": " << synced.error().message();
    EXPECT_EQ(synced->value.artifact_hash, skill.artifact_hash) << label;
    EXPECT_EQ(condition(skill.artifact_hash), ArtifactCondition::Sound) << label;
    expect_agents_see("v1", label);
  }
}

TEST_F(ArtifactRepair, ContentPublishedAgainOverAnEditedArtifactReplacesTheEdit) {
  // Another change already left the new content's artifact in the store, and it was edited in
  // place since: the new version must hold the content's own bytes.
  const auto skill = fixture::arrange(*storage, user);
  const std::string v2 = fixture::put_artifact(*storage, fixture::bundle("v2"));
  testing::write_file(storage->artifact_path(v2) / "SKILL.md", "# edited\n");

  auto published = publish(skill, "v2");
  ASSERT_TRUE(published.has_value()) << published.error().message();
  EXPECT_EQ(condition(v2), ArtifactCondition::Sound);
  expect_agents_see("v2", "after the publish");
  EXPECT_EQ(git("show refs/skills/skill-1:SKILL.md"), "# Writer\nv2\n");
}

TEST_F(ArtifactRepair, AnArtifactChangedInPlaceIsNeverRecordedUnderItsHash) {
  const auto skill = fixture::arrange(*storage, user);
  // The store is read-only to its owner; a writer that ignores that (as root can) damages it.
  testing::write_file(storage->artifact_path(skill.artifact_hash) / "SKILL.md", "# edited in the store\n");

  auto refused = version_ledger::prepare_version(*storage, testing::system_git, skill, skill.artifact_hash, "baseline",
                                                 true, std::nullopt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().message().starts_with("version_artifact_changed")) << refused.error().message();

  // A change away from it records no baseline of the edited bytes, only the new content.
  auto published = publish(skill, "v2");
  ASSERT_TRUE(published.has_value()) << published.error().message();
  EXPECT_EQ(query(*storage, "SELECT artifact_hash, reason FROM content_versions"),
            (Rows{{published->value.artifact_hash, "source_sync"}}));
  EXPECT_EQ(git("rev-list --count refs/skills/skill-1"), "1\n");
  EXPECT_EQ(git("show refs/skills/skill-1:SKILL.md"), "# Writer\nv2\n");
}

// An artifact found sound is not hashed again while its files keep their stamps: a change made
// since is still seen, by the next check and by the copy a working folder is seeded from.
TEST_F(ArtifactRepair, AnArtifactChangedAfterItWasFoundSoundIsSeenChanged) {
  for (const auto& [label, damage] : damages) {
    const std::string hash = fixture::put_artifact(*storage, fixture::bundle(label));
    ASSERT_EQ(condition(hash), ArtifactCondition::Sound) << label;
    damage(storage->artifact_path(hash));
    const bool deleted = label == "a deleted artifact";
    EXPECT_EQ(condition(hash), deleted ? ArtifactCondition::Missing : ArtifactCondition::Changed) << label;
    if (deleted) continue;
    auto seeded = state::working_folders::seed(*storage, "skill-1", hash);
    ASSERT_FALSE(seeded.has_value()) << label;
    // A link is refused by the copy itself, before any hashing.
    const std::string code = label == "a link placed inside" ? "io_error" : "version_artifact_changed";
    EXPECT_TRUE(std::string(seeded.error().message()).starts_with(code) || seeded.error().code() == code)
        << label << ": " << seeded.error().message();
  }
}

TEST_F(ArtifactRepair, RecoveryRebuildsEveryMissingArtifactAndNamesTheOnesFoundNowhere) {
  const auto skill = fixture::arrange(*storage, user);
  auto published = publish(skill, "v2");
  ASSERT_TRUE(published.has_value()) << published.error().message();
  const std::string v2 = published->value.artifact_hash;
  fs::remove_all(storage->artifact_path(v2));

  auto restored = restore_missing_artifacts(*storage, testing::system_git);
  ASSERT_TRUE(restored.has_value()) << restored.error().message();
  EXPECT_TRUE(restored->empty());
  EXPECT_EQ(condition(v2), ArtifactCondition::Sound);
  expect_agents_see("v2", "after recovery");

  fs::remove_all(storage->artifact_path(v2));
  testing::execute(*storage, "UPDATE content_versions SET git_revision = '" + std::string(40, '0') +
                                 "' WHERE artifact_hash = '" + v2 + "'");
  restored = restore_missing_artifacts(*storage, testing::system_git);
  ASSERT_TRUE(restored.has_value()) << restored.error().message();
  ASSERT_EQ(restored->size(), 1u);
  EXPECT_EQ(restored->front().operation_id, "skill-1");
  EXPECT_EQ(restored->front().kind, "artifact");
  EXPECT_NE(restored->front().message.find(v2), std::string::npos) << restored->front().message;
}

// A first enable copies the artifact into the skill's working folder, which agents are then served
// and which reads as the user's own afterwards: a changed artifact is mended from its version
// before, and a copy that still does not hold the hash's bytes is never left in place.
TEST_F(ArtifactRepair, AnArtifactChangedInPlaceNeverSeedsAWorkingFolder) {
  const auto skill = fixture::arrange(*storage, user);
  auto published = publish(skill, "v2");
  ASSERT_TRUE(published.has_value()) << published.error().message();
  const auto& current = published->value;
  const std::string v2 = current.artifact_hash;
  ASSERT_TRUE(state::layout_carry_over::settle(*storage).has_value());
  const fs::path working = storage->working_path(current.id, v2);
  const auto expected = fixture::tree(working);
  ManagedCatalog catalog(*storage);
  const auto git = [] { return std::optional(testing::system_git); };
  for (const auto& [label, damage] : damages) {
    if (label == "a deleted artifact") continue;
    fs::remove_all(working);
    damage(storage->artifact_path(v2));
    auto mended = catalog.restore_missing_content(current, git);
    ASSERT_TRUE(mended.has_value()) << label << ": " << mended.error().message();
    EXPECT_EQ(condition(v2), ArtifactCondition::Sound) << label;
    ASSERT_TRUE(state::working_folders::seed(*storage, current.id, v2).has_value()) << label;
    EXPECT_EQ(fixture::tree(working), expected) << label;
  }

  // With no version holding the bytes, the copy is refused naming the skill and the artifact.
  testing::execute(*storage, "UPDATE content_versions SET git_revision = '" + std::string(40, '0') +
                                 "' WHERE artifact_hash = '" + v2 + "'");
  // (A link inside the store is never copied, whatever the check: the copy refuses it.)
  for (const auto& [label, damage] : damages) {
    if (label == "a deleted artifact" || label == "a link placed inside") continue;
    fs::remove_all(working);
    damage(storage->artifact_path(v2));
    ASSERT_TRUE(catalog.restore_missing_content(current, git).has_value()) << label;
    auto refused = state::working_folders::seed(*storage, current.id, v2);
    ASSERT_FALSE(refused.has_value()) << label;
    EXPECT_EQ(refused.error().code(), "version_artifact_changed") << label;
    const std::string text(refused.error().message());
    EXPECT_NE(text.find("Writer"), std::string::npos) << text;
    EXPECT_NE(text.find(storage->artifact_path(v2).string()), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(working)) << label;
    for (const auto& left : fs::directory_iterator(working.parent_path()))
      EXPECT_FALSE(left.path().filename().string().starts_with(".seed-")) << label << ": " << left.path();
  }
  // A copy of an artifact of the earlier layout keeps what it holds: it may be the user's edit.
  ASSERT_TRUE(
      state::working_folders::seed(*storage, current.id, v2, state::working_folders::Copied::as_it_is).has_value());
  EXPECT_TRUE(fs::is_directory(working));
}

}  // namespace
}  // namespace orvane::persistence::lifecycle
