// Stopping the management of several items at once over the real stores: a sole origin takes
// its skill with it through the journaled removal, a shared one only detaches, and a failure
// keeps what was removed before it.

#include <gtest/gtest.h>

#include "git_fixture.hpp"
#include "orvane/persistence/lifecycle/managed_catalog.hpp"
#include "lifecycle/removal.hpp"
#include "orvane/persistence/lifecycle/library_recovery.hpp"
#include "repositories_fixture.hpp"

namespace orvane::persistence::testing {
namespace {

using content_contracts::ContentBundle;
using content_contracts::ManagedRemovalRequest;
using content_contracts::UnmanagedDecision;

// Builds a bundle with a single SKILL.md that is not executable, which is enough content for an
// ingest.
ContentBundle bundle(std::string origin, std::string name, std::string_view text) {
  return ContentBundle{std::move(origin), std::move(name), {}, {{"SKILL.md", {text.begin(), text.end()}, false}}};
}

// Starts each test with two skills: Writer with the origins i1 and i3, and Reader with i2 alone.
// Item i4 exists but has no skill, so it serves as the one that cannot be removed.
class RemovalBatchTest : public RepositoryTest {
protected:
  RemovalBatchTest() {
    storage = open_git_storage(root);
    // The service is built again because its member initializer ran before this constructor body,
    // over the storage that was in place before the line above replaced it.
    service = lifecycle::library::library_service(storage);
    lifecycle::removal::register_skill_removal_recovery(storage);
    add_source("s1");
    for (const char* item : {"i1", "i2", "i3", "i4"}) add_item(item, "s1");
    // value() throws when an ingest fails, so a broken setup stops the test before its body runs.
    writer = service.ingest_with_git(bundle("i1", "Writer", "# Writer\n"), system_git).value();
    reader = service.ingest_with_git(bundle("i2", "Reader", "# Reader\n"), system_git).value();
    // i3 is a second origin of Writer.
    add_origin(writer.id, "i3");
    // No ingest ran for i3, so its decision is set by hand to make it a managed item like i1.
    execute(storage, "UPDATE decisions SET decision = 'managed' WHERE item_id = 'i3'");
  }

  // An item without a decision row gives an empty text, which matches none of the decisions the
  // tests expect.
  std::string decision(std::string_view item) {
    auto rows = query(storage, "SELECT decision FROM decisions WHERE item_id = '" + std::string(item) + "'");
    return rows.empty() ? "" : rows[0][0];
  }
  bool has_skill(const std::string& id) {
    return !query(storage, "SELECT 1 FROM centers WHERE id = '" + id + "'").empty();
  }
  // Looks for the ref as a file inside the repository, so the check needs no git call and also
  // works when the repository is missing.
  bool has_ref(const std::string& id) { return std::filesystem::exists(root / "versions.git/refs/skills" / id); }

  catalog::service::LibraryService service = lifecycle::library::library_service(storage);
  catalog::port::CenterSnapshot writer;
  catalog::port::CenterSnapshot reader;
};

TEST_F(RemovalBatchTest, ASharedItemDetachesASoleOneTakesItsSkillAndAFailureKeepsWhatCameBefore) {
  ASSERT_TRUE(has_ref(writer.id));
  // A saved original row that cannot be read makes Reader's removal fail at the store.
  execute(storage, "INSERT INTO agent_original_contents(id, center_id, agent_id, record_json) VALUES"
                   " ('0190a5f2-7c1d-7b3e-8f00-0000000000b1', '" + reader.id + "', 'codex', 'not json')");
  // The order carries the test: i3 goes first and only detaches, which leaves i1 as Writer's sole
  // origin, so removing i1 takes the skill along. i2 then fails on the unreadable row and i4 is
  // never tried.
  const std::vector<ManagedRemovalRequest> requests = {
      {"i3", UnmanagedDecision::Ignored}, {"i1", UnmanagedDecision::Pending}, {"i2", UnmanagedDecision::Pending},
      {"i4", UnmanagedDecision::Pending}};
  auto failed = lifecycle::ManagedCatalog(storage).remove_managed_batch(service, requests);
  ASSERT_FALSE(failed.has_value());
  // The error splits the requests into those removed before the failure, the one that failed and
  // those not reached, in the order in which they were given.
  EXPECT_EQ(failed.error().removed, (std::vector<std::string>{"i3", "i1"})) << failed.error().message();
  EXPECT_EQ(failed.error().failed, "i2");
  EXPECT_EQ(failed.error().remaining, std::vector<std::string>{"i4"});

  // Row, ref and artifact of Writer are gone together, so the earlier removal was completed and
  // not undone by the later failure.
  EXPECT_FALSE(has_skill(writer.id));
  EXPECT_FALSE(has_ref(writer.id));
  EXPECT_FALSE(std::filesystem::exists(storage.artifact_path(writer.artifact_hash)));
  // Each item gets the decision from its own request: i3 is ignored and i1 is pending, although
  // both belonged to the same skill.
  EXPECT_EQ(decision("i3"), "ignored");
  EXPECT_EQ(decision("i1"), "pending");
  EXPECT_TRUE(has_skill(reader.id));
  EXPECT_TRUE(has_ref(reader.id));
  EXPECT_EQ(decision("i2"), "managed");
  // A single row shows that detaching i3 journals no skill removal and that the failed removal of
  // Reader leaves no row either.
  EXPECT_EQ(query(storage, "SELECT state FROM mutations WHERE kind = 'remove_skill'"), (std::vector<std::vector<std::string>>{{"completed"}}));
}

TEST_F(RemovalBatchTest, AnItemWithoutALibrarySkillFailsSkillNotFound) {
  // The item with a skill comes first, so the test also shows that i2 stays removed when i4 fails
  // after it.
  const std::vector<ManagedRemovalRequest> requests = {{"i2", UnmanagedDecision::Pending},
                                                       {"i4", UnmanagedDecision::Pending}};
  auto failed = lifecycle::ManagedCatalog(storage).remove_managed_batch(service, requests);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().removed, std::vector<std::string>{"i2"}) << failed.error().message();
  EXPECT_EQ(failed.error().failed, "i4");
  // The code names the kind of failure in general, and the precise reason is found in the message.
  EXPECT_EQ(failed.error().code(), "removal");
  EXPECT_NE(failed.error().message().find("skill_not_found"), std::string::npos) << failed.error().message();
  EXPECT_FALSE(has_skill(reader.id));
  EXPECT_EQ(decision("i2"), "pending");
}

TEST_F(RemovalBatchTest, AnInactiveAgentOnTheThirdItemRemovesNothing) {
  add_item("i5", "s1");
  auto maker = service.ingest_with_git(bundle("i5", "Maker", "# Maker\n"), system_git).value();
  // The row makes codex an agent that uses Maker, which ties the third item to the agent frozen
  // below.
  execute(storage, "INSERT INTO agent_applications(center_id, agent_id, applied_artifact_hash) VALUES ('" + maker.id +
                       "', 'codex', '" + maker.artifact_hash + "')");
  // The policy is put on a copy of the storage, so the fixture's own storage stays unrestricted
  // for the checks at the end.
  auto frozen = state::ManagedStorage(storage).with_center_mutation_policy(state::CenterMutationPolicy({"codex"}));
  // The item that is not allowed comes last on purpose. If agents were checked item by item, i3
  // and i2 would be gone before i5 was looked at.
  const std::vector<ManagedRemovalRequest> requests = {
      {"i3", UnmanagedDecision::Pending}, {"i2", UnmanagedDecision::Pending}, {"i5", UnmanagedDecision::Pending}};
  auto failed = lifecycle::ManagedCatalog(frozen).remove_managed_batch(service, requests);
  ASSERT_FALSE(failed.has_value());
  // Nothing was removed, so the policy is checked for the whole batch before the first change.
  // This differs from a failure at the store, which keeps what was done before it.
  EXPECT_TRUE(failed.error().removed.empty());
  EXPECT_EQ(failed.error().failed, "i5");
  EXPECT_EQ(failed.error().code(), "frozen_agents") << failed.error().message();
  EXPECT_TRUE(has_skill(writer.id));
  EXPECT_TRUE(has_skill(reader.id));
  EXPECT_TRUE(has_skill(maker.id));
  // i3 would have been the first to go, so its unchanged decision shows that not even a detach
  // took place.
  EXPECT_EQ(decision("i3"), "managed");
  EXPECT_TRUE(query(storage, "SELECT * FROM mutations WHERE kind = 'remove_skill'").empty());
}

}  // namespace
}  // namespace orvane::persistence::testing
