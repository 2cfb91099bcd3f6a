// Content changes of a library skill end to end, over a real state database, real git for
// versions.git and real links in a temporary home: a bundle publish moves every link that is
// still the library's own and records versions; a version restore makes an older artifact
// current; refusals and a lost compare-and-swap leave links, rows and ref as they were.

#include <sys/stat.h>

#include "content_fixture.hpp"
#include "git_fixture.hpp"
#include "orvane/persistence/state/directory_links.hpp"
#include "agents/entry_steps.hpp"
#include "orvane/persistence/lifecycle/content_recovery.hpp"
#include "lifecycle/content_steps.hpp"
#include "orvane/persistence/lifecycle/managed_catalog.hpp"

namespace orvane::persistence::lifecycle {
namespace {

namespace fs = std::filesystem;
namespace fixture = testing::content;
using testing::query;
using Rows = std::vector<std::vector<std::string>>;

// Returns the inode of the entry itself, not of a link's target, and 0 when it cannot be read.
// Comparing it before and after tells a replaced link from an untouched one even if both point to
// the same place.
ino_t inode(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// Gives each test its own store with recovery registered. The skill is arranged by the test
// itself, because the set of agents that hold a link differs between tests.
class ContentPublication : public testing::GitStorageTest {
protected:
  void SetUp() override {
    storage.emplace(open_git_storage());
    register_content_recovery(*storage);
  }

  CenterSnapshot arrange(const std::vector<std::string>& agents = fixture::two_agents) {
    return fixture::arrange(*storage, user, agents);
  }

  // Publishes a bundle with the given body and with git, so versions are recorded. The observer is
  // called with step names, which lets a test act in the middle of the operation.
  PublishResult publish(const CenterSnapshot& skill, std::string_view body, std::string_view reason = "source_sync",
                        const StepObserver& observe = {}) {
    return content::publish_skill_bundle_locked(*storage, skill, fixture::bundle(body), reason, testing::system_git,
                                                std::nullopt, observe);
  }

  fs::path entry(std::string_view agent) const { return fixture::entry_path(user, agent); }
  // read_symlink throws when the entry is not a link, so a test that expects a link to replace a
  // folder checks is_symlink first.
  std::string target_of(std::string_view agent) const { return fs::read_symlink(entry(agent)).string(); }
  std::string row(std::string_view sql) {
    auto rows = query(*storage, sql);
    return rows.empty() ? "<none>" : rows.front().front();
  }
  // The skill's version ref, empty when it (or the whole repository) does not exist.
  std::string ref() {
    // Without git or without a version the repository may not exist at all, and then git could not
    // run in it.
    if (!fs::exists(root / "versions.git")) return "";
    // With --verify --quiet a missing ref prints nothing, so the result is empty. An existing one
    // gives the commit id followed by a newline.
    return git("rev-parse --verify --quiet refs/skills/skill-1");
  }

  std::optional<state::ManagedStorage> storage;
  fs::path user = home.path() / "user";
};

TEST_F(ContentPublication, APublishSwapsEveryLinkAndRecordsTheVersionsOnTopOfTheBaseline) {
  const auto skill = arrange();
  // The inode is taken before the publish, to show later that the link was replaced by a new one.
  const ino_t before = inode(entry("codex"));
  auto published = publish(skill, "v2");
  ASSERT_TRUE(published.has_value()) << published.error().message();
  // The expected hash is computed from the bundle, independently of what the publication reports.
  const std::string v2 = fixture::bundle("v2").content_hash();
  EXPECT_EQ(published->affected, (std::vector<std::string>{"claude-code", "codex"}));
  EXPECT_EQ(published->value.artifact_hash, v2);
  for (const auto& agent : fixture::two_agents) EXPECT_EQ(target_of(agent), storage->working_path("skill-1", v2).string());
  // The new target was already checked, and the changed inode adds that another link now stands in
  // the entry's place.
  EXPECT_NE(inode(entry("codex")), before);
  // Nothing temporary may remain after success: no side names in the user's folder and no folder
  // for this operation under .entries.
  EXPECT_TRUE(fixture::side_names(user).empty());
  EXPECT_FALSE(fs::exists(storage->content_root() / ".entries" / published->operation_id));
  EXPECT_EQ(testing::journal_state(*storage, published->operation_id), "completed");
  EXPECT_EQ(row("SELECT artifact_hash FROM centers"), v2);
  // DISTINCT that gives a single row shows that both agents moved to the new hash. One agent left
  // behind would add a second row.
  EXPECT_EQ(query(*storage, "SELECT DISTINCT applied_artifact_hash FROM agent_applications"), (Rows{{v2}}));
  EXPECT_EQ(query(*storage, "SELECT DISTINCT expected_target_path FROM managed_entries"),
            (Rows{{storage->working_path("skill-1", v2).string()}}));
  // The stored identity has to describe the link now on disk, not the one that was swapped out, so
  // it is compared with a fresh reading of the entry.
  EXPECT_EQ(row("SELECT entry_identity_json FROM managed_entries WHERE agent_id = 'codex'"),
            state::links::to_json_text(
                state::links::identity(entry("codex")).value()));

  // The current artifact had no version row: a baseline of it first, then the new content on top.
  EXPECT_EQ(query(*storage, "SELECT artifact_hash, reason FROM content_versions ORDER BY created_at, id"),
            (Rows{{skill.artifact_hash, "baseline"}, {v2, "source_sync"}}));
  // One commit for the baseline and one for the new content make two. git ends its output with a
  // newline, so the expected text has one as well.
  EXPECT_EQ(git("rev-list --count refs/skills/skill-1"), "2\n");
  EXPECT_EQ(git("show refs/skills/skill-1:SKILL.md"), "# Writer\nv2\n");
  EXPECT_EQ(git("rev-parse refs/skills/skill-1"),
            row("SELECT git_revision FROM content_versions WHERE reason = 'source_sync'") + "\n");

  // The next publish adds exactly one version, parented on the ref.
  auto third = publish(published->value, "v3");
  ASSERT_TRUE(third.has_value()) << third.error().message();
  EXPECT_EQ(row("SELECT count(*) FROM content_versions"), "3");
  EXPECT_EQ(git("rev-list --count refs/skills/skill-1"), "3\n");
  EXPECT_EQ(git("show refs/skills/skill-1:SKILL.md"), "# Writer\nv3\n");
}

TEST_F(ContentPublication, LinksTakenOverByTheUserOrAnotherArtifactStayAndARealCopyBecomesALink) {
  // claude-code keeps its untouched link as the control, while the other three entries are each
  // changed in a different way before the publish.
  const auto skill = arrange({"claude-code", "codex", "opencode", "openclaw"});
  // codex: the user's own folder in place of the link; opencode: a link to a third artifact;
  // openclaw: a real copy of the library's content.
  fs::remove(entry("codex"));
  testing::write_file(entry("codex") / "SKILL.md", "# my own\n");
  // This artifact is in the same store but is not the skill's current one, so a link to it no
  // longer counts as the library's own link for this skill.
  const fs::path third = storage->artifact_path(fixture::put_artifact(*storage, fixture::bundle("third")));
  fs::remove(entry("opencode"));
  fs::create_directory_symlink(third, entry("opencode"));
  fs::remove(entry("openclaw"));
  // Leaves a real folder with the current content in place of the link. It holds nothing of the
  // user's own, so the publish may turn it back into a link, unlike the codex folder with its
  // different text.
  fs::copy(storage->working_path("skill-1", skill.artifact_hash), entry("openclaw"), fs::copy_options::recursive);

  auto published = publish(skill, "v2");
  ASSERT_TRUE(published.has_value()) << published.error().message();
  const std::string v2_path = storage->working_path("skill-1", published->value.artifact_hash).string();
  EXPECT_EQ(target_of("claude-code"), v2_path);
  EXPECT_EQ(testing::read_file(entry("codex") / "SKILL.md"), "# my own\n");
  EXPECT_EQ(target_of("opencode"), third.string());
  // This has to hold before target_of is called, which would throw on a real folder.
  ASSERT_TRUE(fs::is_symlink(entry("openclaw")));
  EXPECT_EQ(target_of("openclaw"), v2_path);
  EXPECT_TRUE(fixture::side_names(user).empty());
}

TEST_F(ContentPublication, RefusalsAndEqualContentWriteNothing) {
  const auto skill = arrange();
  // The snapshots are changed in memory while the database row stays as it is, which looks to the
  // publication like a skill that changed after it was read.
  auto renamed = skill;
  renamed.name = "WRITER";
  auto moved = skill;
  moved.origin_item_id = "other";
  struct Case {
    std::string label;
    CenterSnapshot center;
    content_contracts::ContentBundle bundle;
    std::string expected;
  };
  // The snapshot's name must match the row exactly, so "WRITER" counts as stale here, although a
  // bundle under that same name is accepted further down.
  const std::vector<Case> refused = {
      {"renamed since it was read", renamed, fixture::bundle("v2"), "application_state_stale"},
      {"another origin since it was read", moved, fixture::bundle("v2"), "application_state_stale"},
      {"another skill's name", skill, fixture::bundle("v2", "Reader"), "source bundle does not match the center Skill"},
      {"invalid bundle", skill, content_contracts::ContentBundle{"i1", "Writer", {}, {}}, "invalid content bundle"},
  };
  for (const auto& [label, center, bundle, expected] : refused) {
    auto result = content::publish_skill_bundle_locked(*storage, center, bundle, "source_sync", testing::system_git,
                                                       std::nullopt);
    ASSERT_FALSE(result.has_value()) << label;
    // The expected text is searched for within the message, because a message may carry a prefix
    // or details around it.
    EXPECT_NE(std::string(result.error().message()).find(expected), std::string::npos) << label << ": "
                                                                                       << result.error().message();
  }
  // Publishing the content the skill already has succeeds and still returns an operation id, but
  // it names no affected agent and gives back the snapshot unchanged.
  auto same = content::publish_skill_bundle_locked(*storage, skill, fixture::bundle("v1"), "source_sync",
                                                   testing::system_git, std::nullopt);
  ASSERT_TRUE(same.has_value());
  EXPECT_FALSE(same->operation_id.empty());
  EXPECT_TRUE(same->affected.empty());
  EXPECT_EQ(same->value, skill);
  // No mutation exists after the four refusals and the equal publish, so each of them ended before
  // the journal was written. The empty ref shows that not even a baseline was recorded.
  EXPECT_EQ(row("SELECT count(*) FROM mutations"), "0");
  EXPECT_EQ(target_of("codex"), storage->working_path("skill-1", skill.artifact_hash).string());
  EXPECT_EQ(ref(), "");

  // A name that differs only in letter case is the same skill.
  auto cased = content::publish_skill_bundle_locked(*storage, skill, fixture::bundle("v2", "WRITER"), "source_sync",
                                                    std::nullopt, std::nullopt);
  // The first nullopt in this call stands in the place of git, so the content is published but
  // neither a baseline nor a new version is recorded.
  ASSERT_TRUE(cased.has_value()) << cased.error().message();
  // Without git no version is recorded and no ref moves.
  EXPECT_EQ(row("SELECT count(*) FROM content_versions"), "0");
  EXPECT_EQ(ref(), "");
}

TEST_F(ContentPublication, AnotherWriterMovingTheHashRollsTheLinksAndTheArtifactBack) {
  const auto skill = arrange();
  const ino_t before = inode(entry("codex"));
  const std::string v2 = fixture::bundle("v2").content_hash();
  // A made-up hash that is neither the old content nor the one being published, so the final
  // compare-and-swap on the row cannot match.
  const std::string third = "v2-" + std::string(64, 'c');
  // The observer plays the other writer: at the "swap" step it changes the row behind the running
  // publish. This makes the race repeatable without a second thread.
  auto failed = publish(skill, "v2", "source_sync", [&](std::string_view step) {
    if (step == "swap") testing::execute(*storage, "UPDATE centers SET artifact_hash = '" + third + "'");
  });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "center changed while publishing Skill content");
  EXPECT_EQ(row("SELECT state FROM mutations"), "rolled_back");
  for (const auto& agent : fixture::two_agents)
    EXPECT_EQ(target_of(agent), storage->working_path("skill-1", skill.artifact_hash).string());
  // The same inode shows that the original link itself is back in place. A rollback that made a
  // new link to the old target would pass the check above and fail here.
  EXPECT_EQ(inode(entry("codex")), before);
  EXPECT_TRUE(fixture::side_names(user).empty());
  // The artifact of the failed publish is taken back too, and neither a baseline nor a new version
  // stays behind.
  EXPECT_FALSE(fs::exists(storage->artifact_path(v2)));
  EXPECT_EQ(row("SELECT count(*) FROM content_versions"), "0");
  EXPECT_EQ(ref(), "");
}

TEST_F(ContentPublication, ARestoreMakesAnOlderArtifactCurrentAndChecksIt) {
  const auto skill = arrange();
  auto published = publish(skill, "v2");
  ASSERT_TRUE(published.has_value()) << published.error().message();
  // The publish recorded the first content as a baseline, since it had no version row yet. Its id
  // is what the restore is asked for.
  const std::string baseline = row("SELECT id FROM content_versions WHERE reason = 'baseline'");
  ManagedCatalog catalog(*storage);

  auto restored = catalog.restore_skill_version(published->value, baseline, testing::system_git);
  ASSERT_TRUE(restored.has_value()) << restored.error().message();
  EXPECT_EQ(restored->value.artifact_hash, skill.artifact_hash);
  EXPECT_EQ(restored->affected, (std::vector<std::string>{"claude-code", "codex"}));
  EXPECT_EQ(target_of("codex"), storage->working_path("skill-1", skill.artifact_hash).string());
  EXPECT_EQ(query(*storage, "SELECT kind, state FROM mutations WHERE id = '" + restored->operation_id + "'"),
            (Rows{{"restore_skill", "completed"}}));
  // A restore adds a new version with the old artifact on top of the history and does not move the
  // ref back, so v2 stays reachable.
  EXPECT_EQ(row("SELECT artifact_hash FROM content_versions WHERE reason = 'version_restore'"), skill.artifact_hash);
  EXPECT_EQ(git("show refs/skills/skill-1:SKILL.md"), "# Writer\nv1\n");
  // The restored-from artifact is still a version: it stays.
  EXPECT_TRUE(fs::is_directory(storage->artifact_path(published->value.artifact_hash)));

  // A second skill with one version of its own, so that an id that exists but belongs to another
  // skill can be tried.
  testing::execute(*storage,
                   "INSERT INTO centers(id, kind, name, normalized_name, artifact_hash) VALUES ('skill-2', 'skill',"
                   " 'Other', 'other', 'x');"
                   "INSERT INTO content_versions(id, center_id, artifact_hash, git_revision, reason, created_at)"
                   " VALUES ('foreign', 'skill-2', 'x', 'r', 'baseline', 1);");
  // Reads the id of the v2 version, whose artifact and commit are both taken away in the second
  // case.
  const std::string v2_version = row("SELECT id FROM content_versions WHERE reason = 'source_sync'");
  const fs::path v2_dir = storage->artifact_path(published->value.artifact_hash);
  struct Case {
    std::string label;
    std::function<void()> arrange;
    std::string version;
    std::string expected;
  };
  // An edited or deleted artifact is rebuilt from versions.git; only bytes found nowhere refuse.
  const std::vector<Case> cases = {
      {"another skill's version", [] {}, "foreign", "version_not_found"},
      {"a deleted artifact whose commit is gone",
       [&] {
         // Both sources have to go: with the folder alone deleted, the artifact would be rebuilt
         // from the commit. An all-zero revision names no commit.
         fs::remove_all(v2_dir);
         testing::execute(*storage, "UPDATE content_versions SET git_revision = '" + std::string(40, '0') +
                                        "' WHERE id = '" + v2_version + "'");
       },
       v2_version, "version_artifact_missing: "},
  };
  // Each change runs just before its own restore. The order matters, as the second case destroys
  // v2 for the rest of the test.
  for (const auto& [label, change, version, expected] : cases) {
    change();
    auto refused = catalog.restore_skill_version(restored->value, version, testing::system_git);
    ASSERT_FALSE(refused.has_value()) << label;
    // Only the start is compared, because the missing artifact's message goes on with details
    // after the colon.
    EXPECT_TRUE(std::string(refused.error().message()).starts_with(expected)) << label << ": " << refused.error().message();
    // The lock was released again.
    EXPECT_TRUE(storage->mutation_coordinator().acquire().has_value()) << label;
  }
  // After both refusals the skill is still on the artifact of the successful restore.
  EXPECT_EQ(row("SELECT artifact_hash FROM centers WHERE id = 'skill-1'"), skill.artifact_hash);
}

TEST_F(ContentPublication, ASaveKeepsAnEditWrittenWhileItWasRecorded) {
  const auto skill = arrange();
  const fs::path edited = storage->working_path("skill-1", skill.artifact_hash);
  // The edit gives the working copy the same SKILL.md as the v2 bundle, so the publish records
  // what the user has already written there.
  testing::write_file(edited / "SKILL.md", "# Writer\nv2\n");
  // The edit lands after the save read the copy and before the links move to the recorded content.
  auto saved = publish(skill, "v2", "center_changes", [&](std::string_view step) {
    // At the "stage" step the bundle has been handed over, so late.txt is in neither the bundle
    // nor its hash. It can survive only if the folder with the edits itself stays in use.
    if (step == "stage") testing::write_file(edited / "late.txt", "written during the save\n");
  });
  ASSERT_TRUE(saved.has_value()) << saved.error().message();
  const fs::path current = storage->working_path("skill-1", saved->value.artifact_hash);
  for (const auto& agent : fixture::two_agents) EXPECT_EQ(target_of(agent), current.string());
  // Reading through the agent's link shows that the late file can be reached where the user works,
  // not just somewhere in the store.
  EXPECT_EQ(testing::read_file(entry("codex") / "late.txt"), "written during the save\n");
  EXPECT_EQ(testing::read_file(current / "SKILL.md"), "# Writer\nv2\n");
  EXPECT_FALSE(fs::exists(edited)) << "the fresh copy that was swapped out is pruned";
}

TEST_F(ContentPublication, AReplacementKeepsTheLibraryCopysOwnEditsAsAVersionFirst) {
  const auto skill = arrange();
  // The incoming bundle has a different letter case in its name and another origin, which lets the
  // test see which of the two the skill takes over.
  auto theirs = fixture::bundle("theirs", "writer");
  theirs.origin = "c1";
  // The new origin needs an item row and a pending decision before the replacement can make it the
  // skill's origin.
  testing::execute(*storage,
                   "INSERT INTO items(id, source_id, kind, name, relative_path, content_hash, read_token_json, present)"
                   " VALUES ('c1', 's1', 'skill', 'writer', 'other/writer', '" + theirs.content_hash() + "', '{}', 1);"
                   "INSERT INTO decisions(item_id, decision) VALUES ('c1', 'pending');");
  // The write goes through the codex link, so it lands in the library's working copy and not in a
  // separate copy of the agent's.
  testing::write_file(entry("codex") / "notes" / "usage.txt", "edited in place\n");
  ManagedCatalog catalog(*storage);

  // Without git nothing is read or written.
  auto refused = catalog.replace_content("skill-1", theirs, std::nullopt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "git_unavailable: a recoverable version is required before updating");
  EXPECT_EQ(row("SELECT count(*) FROM mutations"), "0");

  auto replaced = catalog.replace_content("skill-1", theirs, testing::system_git);
  ASSERT_TRUE(replaced.has_value()) << replaced.error().message();
  // The skill keeps its own spelling of the name and takes the origin from the bundle.
  EXPECT_EQ(replaced->name, "Writer");
  // The expected bundle is built without the name and origin of theirs, so the equal hashes show
  // that neither of them is part of the content hash.
  EXPECT_EQ(replaced->artifact_hash, fixture::bundle("theirs").content_hash());
  EXPECT_EQ(replaced->origin_item_id, "c1");
  // The edited copy is recorded first as center_changes, then the incoming content, so the edit
  // remains in the history.
  EXPECT_EQ(query(*storage, "SELECT reason FROM content_versions ORDER BY created_at, id"),
            (Rows{{"center_changes"}, {"conflict_resolution"}}));
  // The suffix ~1 names the parent commit, which has to hold the edit made in place.
  EXPECT_EQ(git("show refs/skills/skill-1~1:notes/usage.txt"), "edited in place\n");
  EXPECT_EQ(git("show refs/skills/skill-1:SKILL.md"), "# Writer\ntheirs\n");
  // The old origin is replaced and not joined by the new one, and its item i1 goes back to
  // pending.
  EXPECT_EQ(query(*storage, "SELECT item_id FROM origins"), (Rows{{"c1"}}));
  EXPECT_EQ(row("SELECT decision FROM decisions WHERE item_id = 'i1'"), "pending");
  EXPECT_EQ(target_of("codex"), storage->working_path("skill-1", replaced->artifact_hash).string());
}

}  // namespace
}  // namespace orvane::persistence::lifecycle
