/*
 * Checks two questions asked of a storage about who uses what: which frozen agents block a change
 * to a skill, and how many relationship records belong to an agent or a source provider. The
 * fixture fills a fresh storage by SQL before a test runs, and the tests then call the storage's
 * own queries on it. The counting test adds sources, items and an origin on top of those rows, so
 * its expected totals depend on the fixture's rows too.
 */
#include "persistence_fixture.hpp"

namespace orvane::persistence {
namespace {

using testing::execute;

class RelationshipsTest : public testing::StorageTest {
protected:
  // The skills differ in how an agent reaches them. 'plain' has no relation, 'listed' reaches
  // opencode only through the subagent 'reviewer' that is installed there, and 'applied' and
  // 'second' each have an application and a managed entry for codex.
  void SetUp() override {
    storage.emplace(open_storage());
    execute(*storage,
            "INSERT INTO centers(id, kind, name, normalized_name, artifact_hash) VALUES"
            " ('plain', 'skill', 'Plain', 'plain', 'h'), ('listed', 'skill', 'Listed', 'listed', 'h'),"
            " ('applied', 'skill', 'Applied', 'applied', 'h'), ('second', 'skill', 'Second', 'second', 'h');"
            "INSERT INTO subagents(id, name, normalized_name, description, role_prompt, revision)"
            " VALUES('reviewer', 'Reviewer', 'reviewer', 'd', 'p', 1);"
            "INSERT INTO subagent_skills(subagent_id, skill_kind, skill_name_key) VALUES('reviewer', 'skill', 'listed');"
            "INSERT INTO subagent_installations(subagent_id, agent_id, configuration_json) VALUES('reviewer', 'opencode', '{}');"
            "INSERT INTO agent_applications(center_id, agent_id, applied_artifact_hash) VALUES"
            " ('applied', 'codex', 'h'), ('second', 'codex', 'h');"
            "INSERT INTO managed_entries(agent_id, entry_name, center_id, entry_path, expected_target_path,"
            " expected_artifact_hash) VALUES ('codex', 'applied', 'applied', '/e1', '/t', 'h'),"
            " ('codex', 'second', 'second', '/e2', '/t', 'h');");
  }
  // Empty until SetUp opens it, so nothing may use it earlier.
  std::optional<state::ManagedStorage> storage;
};

// The same skill is asked about with and without a policy, so the refusal is shown to come from
// the frozen agents and not from the rows alone.
TEST_F(RelationshipsTest, FrozenAgentsBlockOnlyTheSkillsTheyUse) {
  EXPECT_TRUE(std::holds_alternative<state::CenterMutationAllowed>(storage->validate_center_mutation("applied")));
  // The policy goes on a copy of the handle. claude-code is frozen too but has no rows here, so no
  // refusal below may name it.
  auto frozen = state::ManagedStorage(*storage).with_center_mutation_policy(state::CenterMutationPolicy({"codex", "opencode", "claude-code"}));
  EXPECT_TRUE(std::holds_alternative<state::CenterMutationAllowed>(frozen.validate_center_mutation("plain")));
  // Found through two tables: subagent_skills links 'listed' to 'reviewer', and
  // subagent_installations links 'reviewer' to opencode.
  auto refused = frozen.validate_center_mutation("listed");
  ASSERT_TRUE(std::holds_alternative<state::FrozenAgentMutation>(refused));
  EXPECT_EQ(std::get<state::FrozenAgentMutation>(refused).message(),
            "Inactive Agent extensions block this change: [\"opencode\"]");
  auto applied = frozen.validate_center_mutation("applied");
  ASSERT_TRUE(std::holds_alternative<state::FrozenAgentMutation>(applied));
  EXPECT_EQ(std::get<state::FrozenAgentMutation>(applied).agent_ids(), (std::vector<std::string>{"codex"}));
}

TEST_F(RelationshipsTest, CountsRecordsPerAgentAndPerProvider) {
  execute(*storage,
          "INSERT INTO sources(id, provider_id, provider_key, name, locator, revision, provider_state_json, metadata_json,"
          " status, present) VALUES"
          " ('a1', 'agent-filesystem', 'k1', 'n', 'l', 'r', '{}', '{\"agentId\":\"codex\"}', 'ready', 1),"
          " ('a2', 'agent-filesystem', 'k2', 'n', 'l', 'r', '{}', '{}', 'ready', 1),"
          " ('l1', 'local-directory', 'k3', 'n', 'l', 'r', '{}', '{}', 'ready', 0);"
          "INSERT INTO items(id, source_id, kind, name, relative_path, content_hash, read_token_json, present) VALUES"
          " ('x1', 'l1', 'skill', 'Plain', 'p1', 'h', '{}', 1), ('x2', 'l1', 'skill', 'B', 'p2', 'h', '{}', 0),"
          " ('x3', 'l1', 'skill', 'C', 'p3', 'h', '{}', 1);"
          "INSERT INTO origins(center_id, item_id) VALUES('plain', 'x1');");
  auto agents = storage->extension_relationship_counts();
  ASSERT_TRUE(agents.has_value());
  // codex adds up to 5: two applications, two managed entries and the source a1, whose metadata
  // names it. Source a2 names no agent and adds nothing. opencode has the one subagent
  // installation.
  EXPECT_EQ(*agents, (std::map<std::string, std::uint64_t>{{"codex", 5}, {"opencode", 1}}));
  auto providers = storage->source_extension_relationship_counts();
  ASSERT_TRUE(providers.has_value());
  // Absent rows count as well. local-directory is 5: the absent source l1, its three items
  // including the absent x2, and the origin on x1. agent-filesystem is its two sources.
  EXPECT_EQ(*providers, (std::map<std::string, std::uint64_t>{{"agent-filesystem", 2}, {"local-directory", 5}}));
}

}  // namespace
}  // namespace orvane::persistence
