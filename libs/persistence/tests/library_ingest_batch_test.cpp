// Taking many skills in at once over the real stores: each gets the records of its own ingest,
// the batch runs a few git processes and one flush, and a failure stops the batch at the failing
// skill as taking them in one by one would.

#include <algorithm>

#include <gtest/gtest.h>

#include "git_fixture.hpp"
#include "orvane/base/testing/temporary_directory.hpp"
#include "orvane/persistence/lifecycle/library_recovery.hpp"
#include "repositories_fixture.hpp"
#include "text_bytes.hpp"

namespace orvane::persistence::testing {
namespace {

using content_contracts::ContentBundle;

ContentBundle skill(std::string origin, std::string name, std::string_view manifest) {
  return ContentBundle{std::move(origin),
                       std::move(name),
                       {"bin", "sub", "sub/.git"},
                       {{"SKILL.md", bytes(manifest), false},
                        {"bin/run.sh", bytes("#!/bin/sh\n"), true},
                        {"sub/.git/config", bytes("[core]\n"), false}}};
}

// The bundles as the library takes content in, each held in memory.
std::vector<content_contracts::LibraryContent> held(const std::vector<ContentBundle>& bundles) {
  return {bundles.begin(), bundles.end()};
}

class LibraryIngestBatchTest : public RepositoryTest {
protected:
  LibraryIngestBatchTest() {
    storage = open_git_storage(root);
    service = lifecycle::library::library_service(storage);
    add_source("s1");
    for (int index = 0; index < 12; ++index) add_item("i" + std::to_string(index), "s1");
    add_item("gone", "s1", "pending", false);
    write_file(counting_git, "#!/bin/sh\necho run >> '" + (tools.path() / "runs").string() + "'\nexec /usr/bin/git \"$@\"\n",
               true);
  }

  std::size_t git_runs() {
    const std::string runs = shell_output("cat '" + (tools.path() / "runs").string() + "' 2>/dev/null");
    return static_cast<std::size_t>(std::count(runs.begin(), runs.end(), '\n'));
  }

  std::size_t entries(const std::filesystem::path& folder) {
    if (!std::filesystem::exists(folder)) return 0;
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder),
                                                  std::filesystem::directory_iterator()));
  }

  // Each taken-in skill has what one ingest gives it: its artifact, one baseline version whose
  // commit its ref names, its origin and the managed decision.
  void expect_recorded(const content_contracts::CenterSnapshot& center, const std::string& item) {
    SCOPED_TRACE(center.name);
    EXPECT_TRUE(std::filesystem::is_regular_file(root / "content/sha256" / center.artifact_hash / "SKILL.md"));
    EXPECT_EQ(single("SELECT COUNT(*) FROM content_versions WHERE center_id = '" + center.id + "'"), "1");
    const std::string revision =
        single("SELECT git_revision FROM content_versions WHERE center_id = '" + center.id + "' AND reason = 'baseline'");
    EXPECT_EQ(version_git(root, "rev-parse refs/skills/" + center.id), revision + "\n");
    const std::string message = version_git(root, "log -1 --format=%B " + revision);
    EXPECT_EQ(message.substr(0, message.find("time: ")),
              "center-id: " + center.id + "\nartifact-hash: " + center.artifact_hash + "\nreason: baseline\n");
    EXPECT_EQ(version_git(root, "rev-list --parents -n 1 " + revision), revision + "\n");
    const std::string listing = version_git(root, "ls-tree -r " + revision);
    EXPECT_NE(listing.find("100755 blob"), std::string::npos) << listing;
    EXPECT_NE(listing.find("\tsub/.git/config"), std::string::npos) << listing;
    EXPECT_EQ(single("SELECT item_id FROM origins WHERE center_id = '" + center.id + "'"), item);
    EXPECT_EQ(single("SELECT decision FROM decisions WHERE item_id = '" + item + "'"), "managed");
  }

  base::TemporaryDirectory tools = base::testing::temporary_directory("orvane-ingest-batch-");
  std::filesystem::path counting_git = tools.path() / "git";
  catalog::service::LibraryService service = lifecycle::library::library_service(storage);
};

TEST_F(LibraryIngestBatchTest, EverySkillGetsItsOwnRecordsFromAFewGitProcesses) {
  std::vector<ContentBundle> bundles;
  for (int index = 0; index < 10; ++index)
    bundles.push_back(skill("i" + std::to_string(index), " Skill " + std::to_string(index), "# " + std::to_string(index)));
  // Equal content under a name taken earlier in the batch joins that skill.
  bundles.push_back(skill("i10", "SKILL 3", "# 3"));
  auto results = service.ingest_batch_with_git(held(bundles), counting_git);

  ASSERT_EQ(results.size(), bundles.size());
  for (std::size_t index = 0; index < 10; ++index) {
    ASSERT_TRUE(results[index].has_value()) << results[index].error().message();
    EXPECT_EQ(results[index]->name, "Skill " + std::to_string(index));
    EXPECT_EQ(results[index]->artifact_hash, bundles[index].content_hash());
    expect_recorded(*results[index], "i" + std::to_string(index));
  }
  ASSERT_TRUE(results[10].has_value()) << results[10].error().message();
  EXPECT_EQ(results[10]->id, results[3]->id);
  EXPECT_EQ(single("SELECT decision FROM decisions WHERE item_id = 'i10'"), "managed");
  EXPECT_EQ(single("SELECT COUNT(*) FROM centers"), "10");
  EXPECT_EQ(single("SELECT COUNT(*) FROM content_versions"), "10");
  EXPECT_EQ(single("SELECT group_concat(DISTINCT state) FROM mutations WHERE kind = 'ingest'"), "committed");
  EXPECT_EQ(single("SELECT COUNT(*) FROM mutations WHERE kind = 'ingest'"), "11");
  EXPECT_EQ(entries(root / "content/.staging"), 0u);
  EXPECT_EQ(entries(root / "content/.file-modes/.staging"), 0u);
  EXPECT_EQ(version_git(root, "for-each-ref '--format=%(refname)' refs/ | grep -vc '^refs/skills/'"), "0\n");
  // The repository's creation, the refs read twice, the blobs, one import and one ref transaction.
  EXPECT_LE(git_runs(), 6u);
}

// The answers keep the batch's order; the skills are stored in the order the library lists them,
// and a later candidate that joins an earlier skill of the batch (equal content under a name that
// sorts before) leaves that skill its name and its first origin.
TEST_F(LibraryIngestBatchTest, ABatchIsAnsweredInItsOrderAndStoredInTheLibrarysOrder) {
  const std::vector<std::string> names = {"zeta", "Alpha", "mid", "beta"};
  std::vector<ContentBundle> bundles;
  for (std::size_t index = 0; index < names.size(); ++index)
    bundles.push_back(skill("i" + std::to_string(index), names[index], "# " + names[index]));
  bundles.push_back(skill("i4", "ZETA", "# zeta"));
  auto results = service.ingest_batch_with_git(held(bundles), counting_git);

  ASSERT_EQ(results.size(), bundles.size());
  for (std::size_t index = 0; index < names.size(); ++index) {
    ASSERT_TRUE(results[index].has_value()) << results[index].error().message();
    EXPECT_EQ(results[index]->name, names[index]);
    expect_recorded(*results[index], "i" + std::to_string(index));
  }
  ASSERT_TRUE(results[4].has_value()) << results[4].error().message();
  EXPECT_EQ(results[4]->id, results[0]->id);
  EXPECT_EQ(single("SELECT group_concat(name, ',') FROM (SELECT name FROM centers ORDER BY rowid)"), "Alpha,beta,mid,zeta");
}

TEST_F(LibraryIngestBatchTest, LargeAndSmallFilesOfOneBatchBecomeTheBlobsOfTheirBytes) {
  // A file above the size carried in the import stream sits between small ones, in two skills.
  std::vector<std::uint8_t> large(1024 * 1024 + 17);
  for (std::size_t index = 0; index < large.size(); ++index) large[index] = static_cast<std::uint8_t>(index * 7 % 251);
  std::vector<ContentBundle> bundles{skill("i0", "Large", "# large"), skill("i1", "Small", "# small")};
  bundles[0].files.push_back({"data/large.bin", large, false});
  bundles[0].directories.push_back("data");
  auto results = service.ingest_batch_with_git(held(bundles), system_git);

  ASSERT_EQ(results.size(), 2u);
  for (std::size_t index = 0; index < results.size(); ++index) {
    ASSERT_TRUE(results[index].has_value()) << results[index].error().message();
    expect_recorded(*results[index], "i" + std::to_string(index));
    const std::string revision = version_git(root, "rev-parse refs/skills/" + results[index]->id);
    const std::filesystem::path artifact = root / "content/sha256" / results[index]->artifact_hash;
    for (const auto& file : bundles[index].files) {
      SCOPED_TRACE(file.path);
      EXPECT_EQ(version_git(root, "rev-parse " + revision.substr(0, revision.size() - 1) + ":" + file.path),
                version_git(root, "hash-object --no-filters '" + (artifact / file.path).string() + "'"));
    }
  }
  EXPECT_EQ(version_git(root, "cat-file -s refs/skills/" + results[0]->id + ":data/large.bin"),
            std::to_string(large.size()) + "\n");
}

TEST_F(LibraryIngestBatchTest, AFailureStopsTheBatchAtTheFailingSkillAndKeepsTheOnesBefore) {
  // The item of the second is gone: its row cannot be committed, as in one ingest alone.
  auto results = service.ingest_batch_with_git(
      {skill("i0", "First", "# first"), skill("gone", "Gone", "# gone"), skill("i2", "Third", "# third")}, system_git);
  ASSERT_EQ(results.size(), 2u);
  ASSERT_TRUE(results[0].has_value()) << results[0].error().message();
  expect_recorded(*results[0], "i0");
  ASSERT_FALSE(results[1].has_value());
  EXPECT_EQ(results[1].error().message(), "library repository failed: candidate was not found: gone");
  EXPECT_EQ(single("SELECT COUNT(*) FROM centers"), "1");
  EXPECT_EQ(single("SELECT COUNT(*) FROM content_versions"), "1");
  EXPECT_EQ(version_git(root, "for-each-ref '--format=%(refname)' refs/"), "refs/skills/" + results[0]->id + "\n");
  EXPECT_EQ(entries(root / "content/sha256"), 1u) << "the later skills' artifacts were taken back";
  EXPECT_EQ(entries(root / "content/.staging"), 0u);
  EXPECT_EQ(single("SELECT COUNT(*) FROM mutations WHERE kind = 'ingest' AND state = 'prepared'"), "0");
  EXPECT_EQ(single("SELECT decision FROM decisions WHERE item_id = 'i2'"), "pending");

  // A refusal before anything is staged ends the batch there too.
  auto refused = service.ingest_batch_with_git(
      {skill("i3", "Fourth", "# fourth"), skill("i4", "first", "# other bytes"), skill("i5", "Fifth", "# fifth")},
      system_git);
  ASSERT_EQ(refused.size(), 2u);
  ASSERT_TRUE(refused[0].has_value()) << refused[0].error().message();
  expect_recorded(*refused[0], "i3");
  ASSERT_FALSE(refused[1].has_value());
  EXPECT_EQ(refused[1].error().message(), "Skill name conflicts with " + results[0]->id + ": First");
  EXPECT_EQ(single("SELECT COUNT(*) FROM centers"), "2");
  EXPECT_EQ(single("SELECT decision FROM decisions WHERE item_id = 'i5'"), "pending");
  EXPECT_EQ(entries(root / "content/.staging"), 0u);
}

}  // namespace
}  // namespace orvane::persistence::testing
