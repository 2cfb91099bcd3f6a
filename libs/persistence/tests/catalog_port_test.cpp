// The catalog port over a real state database and content store: listing and look-ups, same-name
// conflicts, issues, versions, the policy, the removal of an unreferenced artifact, and the
// fixed answer of operations whose store does not exist yet.

#include "orvane/persistence/lifecycle/managed_catalog.hpp"
#include "persistence_fixture.hpp"

namespace orvane::persistence {
namespace {

using testing::execute;

// Well-formed hashes without content behind them: no artifact folder exists for either unless a
// test creates it.
const std::string hash_a = "v2-" + std::string(64, 'a');
const std::string hash_b = "v2-" + std::string(64, 'b');

class CatalogPortTest : public testing::StorageTest {
protected:
  // Seeds one skill with conflicts and two without. Skill 'a' (alpha) has two origins, i2 and i1,
  // and the candidates c1 to c5 each vary one thing that skill_conflicts looks at: content,
  // decision, source presence or name. Several tests below rely on these exact rows, so a change
  // here can alter their expected lists.
  void SetUp() override {
    storage.emplace(open_storage());
    execute(*storage,
            "INSERT INTO centers(id, kind, name, normalized_name, artifact_hash) VALUES"
            " ('z', 'skill', 'Zeta', 'zeta', '" + hash_a + "'), ('b', 'skill', 'beta', 'beta', '" + hash_b + "'),"
            " ('a', 'skill', 'alpha', 'alpha', '" + hash_a + "');"
            "INSERT INTO sources(id, provider_id, provider_key, name, locator, revision, provider_state_json,"
            " metadata_json, status, present) VALUES"
            " ('s1', 'local-directory', 'k1', 'Shelf', '/shelf', 'r', '{}', '{}', 'ready', 1),"
            " ('s2', 'local-directory', 'k2', 'Gone', '/gone', 'r', '{}', '{}', 'ready', 0);"
            "INSERT INTO items(id, source_id, kind, name, relative_path, content_hash, read_token_json, present) VALUES"
            " ('i2', 's1', 'skill', 'alpha', 'p2', '" + hash_a + "', '{}', 1),"
            " ('i1', 's1', 'skill', 'alpha', 'p1', '" + hash_a + "', '{}', 1),"
            " ('c1', 's1', 'skill', 'ALPHA', 'q/b', '" + hash_b + "', '{}', 1),"
            " ('c2', 's1', 'skill', 'Alpha', 'q/a', '', '{}', 1),"
            " ('c3', 's1', 'skill', 'alpha', 'q/c', '" + hash_b + "', '{}', 1),"
            " ('c4', 's2', 'skill', 'alpha', 'q/d', '" + hash_b + "', '{}', 1),"
            " ('c5', 's1', 'skill', 'alphabet', 'q/e', '" + hash_b + "', '{}', 1);"
            "INSERT INTO decisions(item_id, decision) VALUES ('i1', 'managed'), ('i2', 'managed'),"
            " ('c1', 'pending'), ('c2', 'pending'), ('c3', 'ignored'), ('c4', 'pending'), ('c5', 'pending');"
            "INSERT INTO origins(center_id, item_id) VALUES ('a', 'i2'), ('a', 'i1');");
  }

  std::optional<state::ManagedStorage> storage;
  // Builds a new catalog on each call, so nothing carries over between calls except what the
  // storage holds. It dereferences the optional, which SetUp must have filled.
  lifecycle::ManagedCatalog catalog() const { return lifecycle::ManagedCatalog(*storage); }
};

TEST_F(CatalogPortTest, ListsSkillsByNameKeyWithTheirSmallestOriginAndFindsThemByName) {
  auto skills = catalog().list_skills();
  ASSERT_TRUE(skills.has_value()) << skills.error();
  ASSERT_EQ(skills->size(), 3u);
  // The centers were inserted as z, b, a but come back by normalized name: alpha, beta, zeta. Of
  // alpha's origins i2 and i1, the smaller id i1 is reported, although i2 was stored first.
  EXPECT_EQ((*skills)[0], (content_contracts::CenterSnapshot{"a", content_contracts::ContentKind::Skill, "alpha", hash_a, "i1"}));
  EXPECT_EQ((*skills)[1].name, "beta");
  EXPECT_EQ((*skills)[2].name, "Zeta");
  EXPECT_FALSE((*skills)[2].origin_item_id.has_value());

  // The look-up trims spaces and ignores case: "  ZETA " finds the row whose normalized name is
  // 'zeta'.
  auto named = catalog().skill_named("  ZETA ");
  ASSERT_TRUE(named.has_value());
  ASSERT_TRUE(named->has_value());
  EXPECT_EQ((*named)->id, "z");
  // An unknown name or id is not an error: the call succeeds and the inner optional is empty.
  EXPECT_FALSE(catalog().skill_named("gamma")->has_value());
  EXPECT_EQ(catalog().skill("b").value()->name, "beta");
  EXPECT_FALSE(catalog().skill("nothing").value().has_value());
}

TEST_F(CatalogPortTest, ListsSkillsInTheByteOrderOfTheirNameKeysWhateverOrderTheyWereStoredIn) {
  // Stored out of order; keys above ASCII sort after it, as bytes do; each skill keeps its own
  // smallest origin however the origins were stored.
  execute(*storage,
          "INSERT INTO centers(id, kind, name, normalized_name, artifact_hash) VALUES"
          " ('e', 'skill', 'Éclair', 'éclair', '" + hash_a + "'), ('m', 'skill', 'mu', 'mu', '" + hash_b + "'),"
          " ('d', 'skill', 'delta', 'delta', '" + hash_a + "');"
          "INSERT INTO items(id, source_id, kind, name, relative_path, content_hash, read_token_json, present) VALUES"
          " ('m9', 's1', 'skill', 'mu', 'm9', '', '{}', 1), ('e1', 's1', 'skill', 'Éclair', 'e1', '', '{}', 1),"
          " ('m3', 's1', 'skill', 'mu', 'm3', '', '{}', 1);"
          "INSERT INTO origins(center_id, item_id) VALUES ('m', 'm9'), ('e', 'e1'), ('m', 'm3');");
  auto skills = catalog().list_skills();
  ASSERT_TRUE(skills.has_value()) << skills.error();
  std::vector<std::pair<std::string, std::optional<std::string>>> listed;
  for (const auto& skill : *skills) listed.emplace_back(skill.id, skill.origin_item_id);
  // In UTF-8 "é" starts with the byte 0xC3, which is above 'z' (0x7A), so 'éclair' comes after
  // 'zeta'; a language-aware order would put it between delta and mu. For 'm' the origin m3 wins
  // over m9, which was stored first.
  EXPECT_EQ(listed, (std::vector<std::pair<std::string, std::optional<std::string>>>{
                        {"a", "i1"}, {"b", std::nullopt}, {"d", std::nullopt}, {"m", "m3"}, {"z", std::nullopt},
                        {"e", "e1"}}));
}

TEST_F(CatalogPortTest, ConflictsArePendingPresentCandidatesOfTheNameWithOtherContent) {
  // The first value() unwraps the result of the read and the second the optional skill. Either
  // throws if it is empty, which fails the test at this line.
  auto skill = catalog().skill("a").value().value();
  auto conflicts = catalog().skill_conflicts(skill);
  ASSERT_TRUE(conflicts.has_value()) << conflicts.error();
  // Ordered by source name, relative path, id; the same content, an ignored candidate, one in a
  // source that is gone and another name are left out.
  ASSERT_EQ(conflicts->size(), 2u);
  // c2 precedes c1 because both lie in Shelf and "q/a" sorts before "q/b". Its empty content hash
  // differs from the skill's hash_a, so a candidate without a known hash still counts as a
  // conflict.
  EXPECT_EQ((*conflicts)[0], (catalog::port::ContentConflict{"c2", "Alpha", "", "Shelf", "q/a"}));
  EXPECT_EQ((*conflicts)[1].item_id, "c1");
}

TEST_F(CatalogPortTest, IssuesAndVersionsComeAsTheStoreHoldsThem) {
  testing::insert_journal_row(*storage, "m1", "remove_skill", "prepared");
  testing::insert_journal_row(*storage, "m0", "ingest", "rolled_back");
  auto issues = catalog().storage_issues();
  ASSERT_TRUE(issues.has_value()) << issues.error();
  // The prepared operation m1 is reported as an issue, while m0, which was rolled back, is not.
  EXPECT_EQ(*issues, (std::vector<catalog::port::StorageIssue>{{"m1", "remove_skill", "prepared"}}));

  execute(*storage,
          "INSERT INTO content_versions(id, center_id, artifact_hash, git_revision, reason, created_at) VALUES"
          " ('v1', 'a', '" + hash_b + "', 'g1', 'baseline', 10), ('v3', 'a', '" + hash_a + "', 'g3', 'source_sync', 20),"
          " ('v2', 'a', '" + hash_a + "', 'g2', 'center_changes', 20), ('w1', 'b', '" + hash_b + "', 'g4', 'baseline', 5);");
  auto versions = catalog().content_versions("a");
  ASSERT_TRUE(versions.has_value()) << versions.error();
  std::vector<std::string> ids;
  for (const auto& version : *versions) ids.push_back(version.id);
  // Newest first by created_at: 20, 20, 10. v3 and v2 share the time 20, and v3 must come first.
  // w1 belongs to skill 'b' and is left out.
  EXPECT_EQ(ids, (std::vector<std::string>{"v3", "v2", "v1"}));
  EXPECT_EQ(versions->front(), (catalog::port::ContentVersion{"v3", "a", hash_a, "g3", "source_sync", 20, false}));
}

TEST_F(CatalogPortTest, TheInstalledPolicyRefusesSkillsOfFrozenAgents) {
  // This row ties skill 'a' to codex, which is what the frozen policy below reacts to. Skill 'b'
  // has no such row, so the same policy lets it through.
  execute(*storage, "INSERT INTO agent_applications(center_id, agent_id, applied_artifact_hash) VALUES ('a', 'codex', 'h');");
  EXPECT_TRUE(catalog().validate_center_mutation_locked("a").has_value());
  // The policy is set on a copy of the storage, so catalogs made by catalog() keep working without
  // it.
  lifecycle::ManagedCatalog frozen(state::ManagedStorage(*storage).with_center_mutation_policy(state::CenterMutationPolicy({"codex"})));
  auto refused = frozen.validate_center_mutation_locked("a");
  ASSERT_FALSE(refused.has_value());
  // The refusal must carry its frozen detail, not just a text, so that callers can tell it from
  // other failures. The message ends with the frozen agents as a JSON array.
  ASSERT_NE(refused.error().frozen(), nullptr);
  EXPECT_TRUE(refused.error().message().ends_with("[\"codex\"]"));
  EXPECT_TRUE(frozen.validate_center_mutation_locked("b").has_value());
}

TEST_F(CatalogPortTest, AnArtifactGoesOnlyWhenNothingNamesIt) {
  // Upper-case and without the "v2-" prefix, while the folder created below is lower-case. Its
  // removal therefore shows that both hash forms are accepted and that case is normalised before
  // the folder is looked up.
  const std::string loose = std::string(64, 'C');
  std::filesystem::create_directories(storage->artifact_path("v2-" + std::string(64, 'a')));
  std::filesystem::create_directories(storage->artifact_path(std::string(64, 'c')));
  EXPECT_EQ(catalog().artifact_path(hash_a), root / "content" / "sha256" / hash_a);

  // hash_a is named by the centers 'a' and 'z' and by the items i1 and i2, so the request is
  // refused with an error and the folder stays. This differs from the artifact store's own remove,
  // which reports success when it skips a referenced artifact.
  auto kept = catalog().remove_unreferenced_artifact(hash_a);
  ASSERT_FALSE(kept.has_value());
  EXPECT_EQ(kept.error(), "artifact_still_referenced");
  EXPECT_TRUE(std::filesystem::exists(storage->artifact_path(hash_a)));

  auto removed = catalog().remove_unreferenced_artifact(loose);
  ASSERT_TRUE(removed.has_value()) << removed.error();
  EXPECT_FALSE(std::filesystem::exists(storage->artifact_path(std::string(64, 'c'))));

  // One character short of the 64 a hash needs, so it is refused as malformed instead of being
  // treated as an artifact that is already gone.
  auto invalid = catalog().remove_unreferenced_artifact(std::string(63, 'c'));
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(invalid.error(), "artifact operation failed: invalid artifact hash");
}

TEST_F(CatalogPortTest, ContentReadsReportAMissingArtifactAsAbsence) {
  auto skill = catalog().skill("b").value().value();
  // SetUp creates no folder for hash_b, so both reads succeed with an empty optional. An error
  // here would make a missing artifact look like a failed read.
  EXPECT_FALSE(catalog().artifact_content_hash(hash_b).value().has_value());
  EXPECT_FALSE(catalog().artifact_content_bundle(skill).value().has_value());
  auto metadata = catalog().skill_metadata(skill);
  ASSERT_TRUE(metadata.has_value()) << metadata.error();
  // Metadata goes one step further: it comes back as a value whose unavailable_code says why there
  // is no description, so a skill can still be shown when its content is missing.
  EXPECT_EQ(metadata->unavailable_code, std::optional<std::string>("center_content_missing"));
  EXPECT_FALSE(metadata->description.has_value());
}

// Default-constructed requests reach the commit functions without a skill to act on. Each is
// refused with its own code, which callers can match on, so the two codes must not be merged or
// swapped.
TEST_F(CatalogPortTest, EmptyRemovalAndExportRequestsAreRefusedWithTheirOwnCodes) {
  auto removal = catalog().commit_skill_removal(catalog::port::ContentRemovalPlan{});
  ASSERT_FALSE(removal.has_value());
  EXPECT_EQ(removal.error().message(), "skill_not_found");
  auto exported = catalog().export_agent_original(catalog::port::AgentOriginalExportRequest{});
  ASSERT_FALSE(exported.has_value());
  EXPECT_EQ(exported.error().message(), "invalid_application_request");
}

}  // namespace
}  // namespace orvane::persistence
