// The runtime's library port over a real data directory: the library service, the managed
// catalog and the detected system git (or none).

#include <gtest/gtest.h>

#include "orvane/base/testing/temporary_directory.hpp"
#include "runtime_library_capability.hpp"
#include "orvane/host-services/host_process.hpp"
#include "orvane/host-services/system_git.hpp"
#include "orvane/persistence/lifecycle/managed_catalog.hpp"
#include "orvane/persistence/lifecycle/library_recovery.hpp"
#include "storage_waits.hpp"

namespace orvane::bootstrap {
namespace {

using content_contracts::ContentBundle;
using content_contracts::LibraryError;
using content_contracts::ManagedRemovalBatchError;
using content_contracts::ManagedRemovalRequest;
using content_contracts::UnmanagedDecision;

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// The origin is the item id that the content is taken from. The name is copied into the second
// field, not moved, because the file list after it still reads it for the text of SKILL.md.
// Bundles of different names therefore differ in content too.
ContentBundle bundle(std::string origin, std::string name) {
  return ContentBundle{std::move(origin), name, {"docs"}, {{"SKILL.md", bytes("# " + name + "\n"), false},
                                                           {"docs/use.md", bytes("use it\n"), false}}};
}

class RuntimeLibraryCapabilityTest : public ::testing::Test {
protected:
  // Seeds one source with four pending items, i1 to i4, for the tests to take in, claim or leave
  // alone. The storage member is already open when this body runs.
  RuntimeLibraryCapabilityTest() {
    sql("INSERT INTO sources (id, provider_id, provider_key, name, locator, revision, provider_state_json, "
        "metadata_json, status, present) VALUES ('s1', 'local-directory', 'k', 'S', '/src', 'r1', '{}', '{}', "
        "'ready', 1)");
    for (const char* item : {"i1", "i2", "i3", "i4"}) {
      sql(std::string("INSERT INTO items (id, source_id, kind, name, relative_path, description, content_hash, "
                      "read_token_json, present) VALUES ('") + item + "', 's1', 'skill', 'Item', 'skills/" + item +
          "', NULL, '', '{}', 1)");
      sql(std::string("INSERT INTO decisions (item_id, decision) VALUES ('") + item + "', 'pending')");
    }
  }

  // The capability over this storage (with the given center mutation policy) and git.
  std::shared_ptr<RuntimeLibraryCapability> capability(bool with_git,
                                                       std::set<std::string> frozen_agents = {}) {
    // The policy goes on a copy, so the fixture's own storage stays without one. Both work on the
    // same data: what a capability writes is read back through single().
    auto policed = persistence::state::ManagedStorage(storage).with_center_mutation_policy(
        persistence::state::CenterMutationPolicy(std::move(frozen_agents)));
    auto runner = std::make_shared<host_services::system_git::HostProcessRunner>(*process);
    // An empty candidate list stands for a machine without git, whatever is installed on the one
    // that runs the test. The flag is captured by value so that the lambda doesn't depend on this
    // call's parameter.
    auto candidates = [with_git] {
      return with_git ? std::vector<std::filesystem::path>{"/usr/bin/git"} : std::vector<std::filesystem::path>{};
    };
    return std::make_shared<RuntimeLibraryCapability>(
        std::make_shared<catalog::service::LibraryService>(persistence::lifecycle::library::library_service(policed)),
        std::make_shared<persistence::lifecycle::ManagedCatalog>(policed), host_services::SystemGit::with_runner(runner, candidates));
  }

  // A second origin of one skill (the service keeps a skill's first origin its only one; a
  // restored snapshot can hold more).
  void add_origin(const std::string& center_id, const std::string& item_id) {
    // Written straight to the tables, past the service. The decision is set as well, so that the
    // item reads as managed like one that was ingested.
    sql("INSERT INTO origins (center_id, item_id) VALUES ('" + center_id + "', '" + item_id + "')");
    sql("UPDATE decisions SET decision = 'managed' WHERE item_id = '" + item_id + "'");
  }

  // The assertions need a function that returns void. A failed one ends this helper and not its
  // caller, which goes on with the failure recorded.
  void sql(const std::string& statement) {
    auto held = storage.state_store().persistence_connection();
    ASSERT_TRUE(held.has_value());
    auto done = held->connection().execute(statement);
    ASSERT_TRUE(done.has_value()) << done.error().message();
  }

  std::string single(const std::string& query) {
    auto held = storage.state_store().persistence_connection();
    EXPECT_TRUE(held.has_value());
    auto statement = held->connection().prepare(query);
    EXPECT_TRUE(statement.has_value());
    auto row = statement->step();
    EXPECT_TRUE(row.has_value());
    return row && *row ? statement->column_text(0) : "<none>";
  }

  // The order of these three members matters: storage is opened with the folder and the process,
  // so both come before it. Destruction runs in reverse, so the folder is removed last.
  base::TemporaryDirectory data = base::testing::temporary_directory("orvane-library-");
  std::shared_ptr<host_services::HostProcess> process = std::make_shared<host_services::HostProcess>();
  persistence::state::ManagedStorage storage = persistence::state::ManagedStorage::open_with_process(data.path(), process, testing::short_waits()).value();
};

TEST_F(RuntimeLibraryCapabilityTest, IngestRecordsAVersionOnlyWhenGitIsThere) {
  // Without git the ingest still succeeds and its mutation is committed; what is left out is the
  // version row.
  auto without = capability(false)->ingest(bundle("i1", "Writer"));
  ASSERT_TRUE(without.has_value()) << without.error().message();
  EXPECT_EQ(single("SELECT COUNT(*) FROM content_versions"), "0");
  EXPECT_EQ(single("SELECT state FROM mutations WHERE kind = 'ingest'"), "committed");

  auto with = capability(true)->ingest(bundle("i2", "Reader"));
  ASSERT_TRUE(with.has_value()) << with.error().message();
  EXPECT_EQ(single("SELECT reason FROM content_versions WHERE center_id = '" + with->id + "'"), "baseline");
  // Still one version in all: the ingest with git made a baseline for i2 and added none afterwards
  // for i1.
  EXPECT_EQ(single("SELECT COUNT(*) FROM content_versions"), "1");
}

TEST_F(RuntimeLibraryCapabilityTest, StoredContentIsReadBackAndADeletedArtifactIsMissingContent) {
  auto library = capability(false);
  const ContentBundle taken = bundle("i1", "Writer");
  auto center = library->ingest(taken);
  ASSERT_TRUE(center.has_value());

  auto read = library->content_bundle(*center);
  ASSERT_TRUE(read.has_value()) << read.error().message();
  EXPECT_EQ(read->content_hash(), center->artifact_hash);
  EXPECT_EQ(library->measured_content_hash(center->artifact_hash), center->artifact_hash);

  // Takes the stored files away while the database still lists the skill. Reading the bundle and
  // measuring the hash must both report that as the same error, and not as an empty bundle or
  // another hash.
  std::filesystem::remove_all(storage.artifact_path(center->artifact_hash));
  const auto missing = std::unexpected(LibraryError::repository("center_content_missing"));
  EXPECT_EQ(library->content_bundle(*center), missing);
  EXPECT_EQ(library->measured_content_hash(center->artifact_hash), missing);
  EXPECT_EQ(missing.error().message(), "library repository failed: center_content_missing");
}

TEST_F(RuntimeLibraryCapabilityTest, RemovalsGoThroughTheBatchWithTheServiceCountingOrigins) {
  auto library = capability(false);
  auto shared = library->ingest(bundle("i1", "Writer"));
  ASSERT_TRUE(shared.has_value());
  // With i2 as a second origin, removing i2 leaves the skill in place for i1. Without this row i2
  // would have no skill and the batch would fail on its first request.
  add_origin(shared->id, "i2");
  // The port's own answer, whatever the service would count.
  EXPECT_EQ(library->origin_count(shared->id), 1u);

  // No skill claims i3: the batch of one still runs and says so.
  EXPECT_EQ(library->remove_managed("i3", UnmanagedDecision::Pending),
            std::unexpected(LibraryError::removal("skill_not_found", "managed Skill was not found for i3")));

  // i2 shares its skill: only that origin goes; the failure on i3 keeps it gone and names i1 as left.
  const std::vector<ManagedRemovalRequest> batch = {
      {"i2", UnmanagedDecision::Ignored}, {"i3", UnmanagedDecision::Pending}, {"i1", UnmanagedDecision::Pending}};
  auto removed = library->remove_managed_batch(batch);
  ASSERT_FALSE(removed.has_value());
  // The error holds the items already removed, the one that failed, those not reached, and the
  // reason. Here i2 is done, i3 fails and i1 is never tried.
  EXPECT_EQ(removed.error(), (ManagedRemovalBatchError{{"i2"}, "i3", {"i1"},
                                                       LibraryError::removal("skill_not_found",
                                                                             "managed Skill was not found for i3")}));
  // The decision given with the request, Ignored, is what the removed item ends up with.
  EXPECT_EQ(single("SELECT decision FROM decisions WHERE item_id = 'i2'"), "ignored");
  EXPECT_EQ(single("SELECT group_concat(item_id) FROM origins"), "i1");
  EXPECT_EQ(library->center_by_origin("i1").value(), shared.value());
}

TEST_F(RuntimeLibraryCapabilityTest, ABatchThatWouldDeleteASkillOfAnInactiveAgentRemovesNothing) {
  // Both skills are taken in through capabilities without frozen agents, so the policy can't
  // affect the preparation.
  auto shared = capability(false)->ingest(bundle("i1", "Writer"));
  auto sole = capability(false)->ingest(bundle("i4", "Reader"));
  ASSERT_TRUE(shared && sole);
  add_origin(shared->id, "i2");
  // This row makes i4's skill one that codex uses. As i4 is its sole origin, removing i4 would
  // delete the skill, which the policy forbids while codex is frozen.
  sql("INSERT INTO agent_applications (center_id, agent_id, applied_artifact_hash) VALUES ('" + sole->id +
      "', 'codex', '" + sole->artifact_hash + "')");

  auto library = capability(false, {"codex"});
  const std::vector<ManagedRemovalRequest> batch = {
      {"i1", UnmanagedDecision::Pending}, {"i3", UnmanagedDecision::Pending}, {"i4", UnmanagedDecision::Pending}};
  auto refused = library->remove_managed_batch(batch);
  ASSERT_FALSE(refused.has_value());
  // The whole batch is checked before anything is removed. Removing i1 would leave its skill to
  // i2, and i3 has no skill, yet neither is acted on or reported as the failure: i4 is named, the
  // removed list is empty, and i1 and i3 are listed as left.
  EXPECT_EQ(refused.error(), (ManagedRemovalBatchError{{}, "i4", {"i1", "i3"}, LibraryError::frozen_agents({"codex"})}));
  // The inner query sorts the rows first, so that the joined text can be compared as a fixed
  // string.
  EXPECT_EQ(single("SELECT group_concat(item_id, ',') FROM (SELECT item_id FROM origins ORDER BY item_id)"),
            "i1,i2,i4");
  // A single removal meets the same refusal, but as the plain library error without the batch's
  // lists.
  EXPECT_EQ(library->remove_managed("i4", UnmanagedDecision::Pending),
            std::unexpected(LibraryError::frozen_agents({"codex"})));
}

}  // namespace
}  // namespace orvane::bootstrap
