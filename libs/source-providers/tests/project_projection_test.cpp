/*
 * Checks how project folders are scanned into snapshots, singly, several at once, or directly as a
 * local source without progress reports. A scan request carries a root, its names and its
 * metadata; the scan sends progress batches to a reporter and returns a snapshot or an error. The
 * reporter can refuse a chosen phase, which shows how a refusal while scanning differs from one at
 * the end. Further tests fix what a revision depends on and which skills a prefix filter keeps.
 */
#include "orvane/source-providers/project_projection.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include <nlohmann/json.hpp>

#include "orvane/base/testing/temporary_directory.hpp"
#include "tree_fixture.hpp"

namespace orvane::source_providers {
namespace {

namespace fs = std::filesystem;
using source_contracts::ProviderProgressBatch;
using source_contracts::ProviderProgressPhase;
using source_contracts::SourceProviderError;
using testing::make_skill;
using testing::write_file;

class PhaseRefusingReporter final : public source_contracts::SourceProviderProgressReporter {
public:
  // Projects may be scanned on several threads, so the lock covers the list. The tests set
  // refuse_phase before a scan and read batches after it has returned, which is why they take no
  // lock themselves.
  std::expected<void, SourceProviderError> report(ProviderProgressBatch batch) override {
    std::lock_guard lock(mutex);
    const bool refused = refuse_phase && batch.phase == *refuse_phase;
    batches.push_back(std::move(batch));
    if (refused) return std::unexpected(SourceProviderError("preview_closed", "preview is closed", false));
    return {};
  }
  std::mutex mutex;
  std::vector<ProviderProgressBatch> batches;
  std::optional<ProviderProgressPhase> refuse_phase;
};

// The root path serves as the provider key and its last part as the name. The "extra" entry is
// there to show that the scan hands the metadata through unchanged.
ProjectScanRequest scan_request_for(const fs::path& root) {
  return {root, root.string(), root.filename().string(), nlohmann::json{{"version", 1}, {"extra", "kept"}}};
}

class Projects : public ::testing::Test {
protected:
  // Each test starts with three projects of two skills each, which is where the member counts of
  // two come from.
  void SetUp() override {
    for (const char* name : {"one", "two", "three"}) {
      make_skill(temp.path() / name / "skills" / "a");
      make_skill(temp.path() / name / "skills" / "b");
    }
  }
  base::TemporaryDirectory temp = base::testing::temporary_directory();
  source_contracts::SourceCancellationToken token;
  std::shared_ptr<PhaseRefusingReporter> reporter = std::make_shared<PhaseRefusingReporter>();
};

TEST_F(Projects, NoRequestsNoResults) { EXPECT_TRUE(scan_projects({}, token, reporter, 4).empty()); }

TEST_F(Projects, ResultsComeInRequestOrderWithTheirFailures) {
  // "gone" is not created by the fixture. It sits in the middle so that a failure which shifted or
  // dropped later results would be noticed.
  const std::vector<ProjectScanRequest> requests = {scan_request_for(temp.path() / "one"), scan_request_for(temp.path() / "gone"),
                                                    scan_request_for(temp.path() / "three")};
  auto results = scan_projects(requests, token, reporter, 8);
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].request.provider_key, requests[0].provider_key);
  ASSERT_TRUE(results[0].outcome.has_value());
  const auto& snapshot = *results[0].outcome;
  // The locator is the resolved path, while the provider key stays as the request gave it; the two
  // differ when the temporary folder is reached through a link.
  EXPECT_EQ(snapshot.locator, fs::canonical(temp.path() / "one").string());
  EXPECT_EQ(snapshot.metadata, requests[0].metadata);
  EXPECT_EQ(snapshot.provider_state, (nlohmann::json{{"version", 1}}));
  ASSERT_EQ(snapshot.members.size(), 2u);
  EXPECT_EQ(snapshot.members[0].read_token,
            (nlohmann::json{{"contentPath", "skills/a"}, {"relativePath", "skills/a"}, {"version", 1}}));
  // The revision can be computed again from the members alone, with no need of the folder.
  EXPECT_EQ(snapshot.revision, local_revision(snapshot.members));
  ASSERT_FALSE(results[1].outcome.has_value());
  EXPECT_TRUE(results[1].outcome.error().is_not_found());
  EXPECT_TRUE(results[2].outcome.has_value());

  std::size_t completed = 0;
  std::size_t failed = 0;
  // Batches of different projects may interleave, so the phases are counted and not compared by
  // position. Two projects complete and the missing one fails.
  for (const auto& batch : reporter->batches) {
    completed += batch.phase == ProviderProgressPhase::Completed;
    failed += batch.phase == ProviderProgressPhase::Failed;
  }
  EXPECT_EQ(completed, 2u);
  EXPECT_EQ(failed, 1u);
}

TEST_F(Projects, ScanWithoutAReporterStillGivesItsSnapshot) {
  auto result = scan_project(scan_request_for(temp.path() / "one"), token, nullptr, 2);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_EQ(result->members.size(), 2u);
}

TEST_F(Projects, RefusedScanningBatchCancelsTheOperation) {
  reporter->refuse_phase = ProviderProgressPhase::Scanning;
  auto result = scan_project(scan_request_for(temp.path() / "one"), token, reporter, 1);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), SourceAccessError::Kind::Cancelled);
  // The scan cancels the caller's token itself, so a refusal in one project also stops other work
  // that shares the token.
  EXPECT_TRUE(token.is_cancelled());
}

TEST_F(Projects, RefusedCompletedFlushIsUnsafeContent) {
  reporter->refuse_phase = ProviderProgressPhase::Completed;
  auto result = scan_project(scan_request_for(temp.path() / "one"), token, reporter, 1);
  ASSERT_FALSE(result.has_value());
  // By now the scan is done, so the refusal is not treated as a cancellation: the error has
  // another kind and keeps the reporter's own message.
  EXPECT_EQ(result.error().kind(), SourceAccessError::Kind::UnsafeContent);
  EXPECT_EQ(result.error().message(), "preview is closed");
}

TEST_F(Projects, CancelledScanIsCancelled) {
  token.cancel();
  auto result = scan_project(scan_request_for(temp.path() / "one"), token, reporter, 1);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), SourceAccessError::Kind::Cancelled);
}

TEST_F(Projects, RootSkillHasAnEmptyContentPath) {
  make_skill(temp.path() / "solo");
  auto result = scan_project(scan_request_for(temp.path() / "solo"), token, reporter, 1);
  ASSERT_TRUE(result.has_value());
  ASSERT_EQ(result->members.size(), 1u);
  // The skill lies in the scanned root itself, so its path below the root is empty. The member
  // still needs a usable relative path and takes the folder's name, "solo".
  EXPECT_EQ(result->members[0].read_token["contentPath"], "");
  EXPECT_EQ(result->members[0].relative_path, "solo");
}

TEST_F(Projects, RevisionFollowsMembersNotContent) {
  const fs::path root = temp.path() / "two";
  auto before = scan_project(scan_request_for(root), token, reporter, 2);
  ASSERT_TRUE(before.has_value());
  // Changing a skill's text and adding a file beside it leave the set of members as it was, so the
  // revision must stay the same. The new skill "c" further down adds a member and changes it.
  write_file(root / "skills" / "a" / "SKILL.md", "---\ndescription: changed\n---\n");
  write_file(root / "skills" / "a" / "notes.md", "new file");
  auto edited = scan_project(scan_request_for(root), token, reporter, 2);
  ASSERT_TRUE(edited.has_value());
  EXPECT_EQ(edited->revision, before->revision);
  make_skill(root / "skills" / "c");
  auto grown = scan_project(scan_request_for(root), token, reporter, 2);
  ASSERT_TRUE(grown.has_value());
  EXPECT_NE(grown->revision, before->revision);
  // An empty member list also has a fixed revision, so a project without skills can be compared
  // like the others.
  EXPECT_EQ(local_revision({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST_F(Projects, LocalSnapshotFiltersAndRefusesLinks) {
  const fs::path root = temp.path() / "agent";
  make_skill(root / "skills" / "mine");
  make_skill(root / "skills" / ".system" / "builtin");
  make_skill(root / "skills" / "plugins" / "plugged");
  make_skill(root / "elsewhere" / "other");
  // Of the four skills just "mine" passes. The prefix drops the one under elsewhere, and those
  // below .system and plugins are left out although they match the prefix.
  auto filtered = local_snapshot(root, "key", "name", "skills/");
  ASSERT_TRUE(filtered.has_value());
  ASSERT_EQ(filtered->members.size(), 1u);
  EXPECT_EQ(filtered->members[0].relative_path, "skills/mine");
  auto all = local_snapshot(root, "key", "name");
  ASSERT_TRUE(all.has_value());
  // Without a prefix the .system and plugins skills are kept too, so leaving them out belongs to
  // the filtered form.
  EXPECT_EQ(all->members.size(), 4u);
  EXPECT_EQ(all->metadata, (nlohmann::json{{"version", 1}}));

  // The link leads to the folder that was just read successfully, so the refusal is due to the
  // link alone. The message names the path as it was given, not its target.
  fs::create_directory_symlink(root, temp.path() / "agent-link");
  auto linked = local_snapshot(temp.path() / "agent-link", "key", "name");
  ASSERT_FALSE(linked.has_value());
  EXPECT_EQ(linked.error().message(),
            "local source must be a real directory: " + (temp.path() / "agent-link").string());
}

}  // namespace
}  // namespace orvane::source_providers
