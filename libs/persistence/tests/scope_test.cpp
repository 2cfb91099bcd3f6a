/*
 * Tests when unfinished journal rows stand in the way of a new change. Scopes are first compared
 * and merged in memory; after that a seeded storage gets a journal row, and requests are refused
 * or granted by whether their scope meets the one the row's handler reports. The same check is
 * reached through the candidate and source guards, through validate_scope and through the
 * discovery port, which differ in the error they hand back. A granted guard also holds a lock
 * until it is destroyed, so the tests keep guards short-lived unless the lock itself is being
 * tested.
 */
#include "orvane/persistence/state/discovery_mutation_coordinator.hpp"
#include "persistence_fixture.hpp"
#include "state/database/journal_handlers.hpp"

namespace orvane::persistence {
namespace {

using testing::execute;
using testing::insert_journal_row;

// Two paths overlap when they are equal or one is an ancestor of the other, whichever side holds
// the longer one. Comparing plain text prefixes would wrongly join /h/.claude/skills with
// /h/.claude/skills2/foo, and a trailing slash must make no difference.
TEST(ScopeTest, PathsOverlapByComponentsOnly) {
  struct Case {
    std::string requested;
    std::string pending;
    bool overlap;
  };
  const Case cases[] = {
      {"/h/.claude/skills", "/h/.claude/skills/foo", true},
      {"/h/.claude/skills/foo", "/h/.claude/skills", true},
      {"/h/.claude/skills", "/h/.claude/skills", true},
      {"/h/.claude/skills/", "/h/.claude/skills/foo", true},
      {"/h/.claude/skills2", "/h/.claude/skills", false},
      {"/h/.claude/skills", "/h/.claude/skills2/foo", false},
      {"/h/.codex/skills/foo", "/h/.claude/skills/foo", false},
  };
  for (const auto& scenario : cases) {
    state::Scope requested;
    requested.paths.insert(scenario.requested);
    state::Scope pending;
    pending.paths.insert(scenario.pending);
    EXPECT_EQ(requested.overlaps(pending), scenario.overlap) << scenario.requested << " / " << scenario.pending;
  }
}

TEST(ScopeTest, TextSetsOverlapOnlyWithinTheSameSet) {
  state::Scope requested;
  requested.center_ids = {"c1"};
  requested.agent_ids = {"codex"};
  state::Scope pending;
  // The text c1 is a center on one side and an item on the other, so it is no match. The agents
  // differ as well until codex is added below; one value shared within one set is then enough.
  pending.item_ids = {"c1"};
  pending.agent_ids = {"claude-code"};
  EXPECT_FALSE(requested.overlaps(pending));
  pending.agent_ids.insert("codex");
  EXPECT_TRUE(requested.overlaps(pending));

  // Merging is a union: codex is in both scopes and appears once, while c1 arrives among the items
  // only from the pending side.
  state::Scope merged;
  merged.merge(requested);
  merged.merge(pending);
  EXPECT_EQ(merged.agent_ids, (std::set<std::string>{"claude-code", "codex"}));
  EXPECT_EQ(merged.item_ids, (std::set<std::string>{"c1"}));
}

// A handler that reports a fixed pending scope for every row of its kind.
class FixedScope : public state::JournalKindHandler {
public:
  explicit FixedScope(state::Scope scope) : scope_(std::move(scope)) {}
  std::expected<std::optional<state::JournalState>, StoreError> recover(const state::ManagedStorage&, const state::JournalRow&) override {
    return std::optional<state::JournalState>();
  }
  std::expected<state::Scope, StoreError> pending_scope(const state::ManagedStorage&, const state::JournalRow&) override { return scope_; }

private:
  state::Scope scope_;
};

// One open storage with a small library, and helpers that leave a single unfinished row in its
// journal and check the refusal that follows.
class ScopeGuardTest : public testing::StorageTest {
protected:
  void SetUp() override {
    // i1 is tied to the library by its origin, by the name key alpha and, through c1, by an entry
    // of codex. i2 has none of these ties, which makes it the candidate that can stay free while
    // c1 is busy.
    storage.emplace(open_storage());
    // Source s1 with candidates i1 (origin of library skill c1, "Alpha") and i2 ("Beta");
    // c1 is linked into codex's skill directory; c2 ("Gamma") only shares nothing.
    execute(*storage,
            "INSERT INTO sources(id, provider_id, provider_key, name, locator, revision, provider_state_json,"
            " metadata_json, status, present) VALUES('s1', 'local-directory', 'k', 'n', 'l', 'r', '{}', '{}', 'ready', 1);"
            "INSERT INTO items(id, source_id, kind, name, relative_path, content_hash, read_token_json, present) VALUES"
            " ('i1', 's1', 'skill', 'Alpha', 'alpha', 'h', '{}', 1), ('i2', 's1', 'skill', 'Beta', 'beta', 'h', '{}', 1);"
            "INSERT INTO centers(id, kind, name, normalized_name, artifact_hash) VALUES"
            " ('c1', 'skill', 'Alpha', 'alpha', 'h'), ('c2', 'skill', 'Gamma', 'gamma', 'h');"
            "INSERT INTO origins(center_id, item_id) VALUES('c1', 'i1');"
            "INSERT INTO managed_entries(agent_id, entry_name, center_id, entry_path, expected_target_path,"
            " expected_artifact_hash) VALUES('codex', 'alpha', 'c1', '/h/.codex/skills/alpha', '/d/content/sha256/h', 'h');");
  }

  // The handler is registered before the row is written, so the row already has something to
  // report its scope when a guard looks at it. A failed ASSERT in here ends this helper, not the
  // calling test.
  void pending_row_with(state::Scope scope, std::string_view kind = state::journal_kind::set_skill_applications) {
    ASSERT_TRUE(storage->journal_handlers().register_handler(kind, std::make_shared<FixedScope>(std::move(scope))));
    insert_journal_row(*storage, "pending", kind, "prepared");
  }

  // The message carries the number of unfinished rows, so this fits only tests that leave exactly
  // one.
  static void expect_refused(const std::expected<state::MutationGuard, state::StateError>& guard) {
    ASSERT_FALSE(guard.has_value());
    EXPECT_EQ(guard.error().code(), "state_incomplete");
    EXPECT_EQ(guard.error().message(), "managed storage has 1 incomplete mutation(s)");
  }

  std::optional<state::ManagedStorage> storage;
};

TEST_F(ScopeGuardTest, CandidateScopeHoldsItemsNamesSkillsAgentsAndEntries) {
  // From i1 the scope grows to its name key, then to c1 by the origin, then to codex and the entry
  // path by c1's managed entry. An id with no row, such as gone, is kept among the items instead
  // of causing an error.
  auto scope = storage->candidate_scope({"i1", "gone"}, true);
  ASSERT_TRUE(scope.has_value());
  EXPECT_EQ(scope->item_ids, (std::set<std::string>{"gone", "i1"}));
  EXPECT_EQ(scope->skill_name_keys, (std::set<std::string>{"alpha"}));
  EXPECT_EQ(scope->center_ids, (std::set<std::string>{"c1"}));
  EXPECT_EQ(scope->agent_ids, (std::set<std::string>{"codex"}));
  EXPECT_EQ(scope->paths, (std::set<std::filesystem::path>{"/h/.codex/skills/alpha"}));
}

TEST_F(ScopeGuardTest, WithoutUnfinishedRowsGuardsAreGranted) {
  // Each guard is a temporary that is destroyed at the end of its statement, so the second request
  // finds the lock free.
  EXPECT_TRUE(storage->acquire_candidate_mutation({"i1", "i2"}).has_value());
  EXPECT_TRUE(storage->acquire_source_mutation("s1").has_value());
}

// i2 is refused although nothing ties it to the row and this test registers no handler that could
// report such a tie.
TEST_F(ScopeGuardTest, APreparedIngestBlocksEveryGuard) {
  insert_journal_row(*storage, "ingest", "ingest", "prepared");
  expect_refused(storage->acquire_candidate_mutation({"i2"}));
  expect_refused(storage->acquire_source_mutation("s1"));
}

TEST_F(ScopeGuardTest, ABatchForOneSkillBlocksOnlyTheCandidatesThatTouchIt) {
  state::Scope pending;
  pending.center_ids = {"c1"};
  pending.skill_name_keys = {"alpha"};
  pending.agent_ids = {"codex"};
  pending.paths = {"/h/.codex/skills/alpha"};
  // i1 meets this scope in its skill, name, agent and path, and s1 is refused along with it
  // because it contains i1. i2 shares none of the four.
  pending_row_with(pending);
  expect_refused(storage->acquire_candidate_mutation({"i1"}));
  expect_refused(storage->acquire_source_mutation("s1"));
  EXPECT_TRUE(storage->acquire_candidate_mutation({"i2"}).has_value());
}

TEST_F(ScopeGuardTest, APendingPathBlocksItsParentButNotASiblingWithASharedPrefix) {
  state::Scope pending;
  // Naming an agent keeps this scope from blocking everything by itself, as the next test shows a
  // scope with names and paths alone would. The result then rests on the paths.
  pending.agent_ids = {"claude-code"};
  pending.paths = {"/h/.claude/skills/foo"};
  pending_row_with(pending);
  state::Scope parent;
  parent.paths = {"/h/.claude/skills"};
  EXPECT_EQ(storage->validate_scope(parent), std::unexpected(std::string("application_recovery_required")));
  state::Scope sibling;
  sibling.paths = {"/h/.claude/skills2"};
  EXPECT_TRUE(storage->validate_scope(sibling).has_value());
}

// Neither zeta nor /elsewhere has anything to do with i2. The refusal comes from the lack of a
// skill, subagent or agent id, without which the pending scope is treated as touching everything.
TEST_F(ScopeGuardTest, APendingScopeWithoutSkillSubagentOrAgentBlocksEverything) {
  state::Scope pending;
  pending.skill_name_keys = {"zeta"};
  pending.paths = {"/elsewhere"};
  pending_row_with(pending, state::journal_kind::sync_skill);
  expect_refused(storage->acquire_candidate_mutation({"i2"}));
}

TEST_F(ScopeGuardTest, TheDiscoveryPortReportsCodedErrorsAndReleasesWithItsGuard) {
  state::StorageDiscoveryMutationCoordinator coordinator(*storage);
  {
    // This guard must be gone before the journal case below, or the source request there would be
    // refused as busy and never reach the unfinished row. The inner block ends its life in time.
    auto guard = coordinator.acquire_candidates({"i1"});
    ASSERT_TRUE(guard.has_value());
    auto second = coordinator.acquire_source("s1");
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error(), sources::DiscoveryMutationError("busy", "another process is changing managed state", true));
  }
  insert_journal_row(*storage, "ingest", "ingest", "prepared");
  auto refused = coordinator.acquire_source("s1");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(),
            sources::DiscoveryMutationError("state_incomplete", "managed storage has 1 incomplete mutation(s)", false));
  // The mapping is called directly here because neither error arises from the storage in this
  // test.
  EXPECT_EQ(state::mutation_error(state::StateError::unsupported_schema(2)).code(), "unsupported_state");
  EXPECT_EQ(state::mutation_error(state::StateError::filesystem(EACCES)).code(), "state_failed");
}

TEST_F(ScopeGuardTest, ThePendingScopeIsTheRowsOwn) {
  // A handler whose scope is the library skill its row's payload names.
  class PayloadScope : public state::JournalKindHandler {
  public:
    // Keeps a copy of each row it is asked about, so that the test can check afterwards which rows
    // were passed and how often.
    std::vector<state::JournalRow> asked;
    std::expected<std::optional<state::JournalState>, StoreError> recover(const state::ManagedStorage&, const state::JournalRow&) override {
      return std::optional<state::JournalState>();
    }
    std::expected<state::Scope, StoreError> pending_scope(const state::ManagedStorage&, const state::JournalRow& row) override {
      asked.push_back(row);
      state::Scope scope;
      scope.center_ids = {row.payload};
      return scope;
    }
  };
  // The test holds on to its own shared pointer so that it can still read asked after the storage
  // has used the handler.
  auto handler = std::make_shared<PayloadScope>();
  ASSERT_TRUE(storage->journal_handlers().register_handler(state::journal_kind::set_skill_applications, handler));
  // A committed row still counts as unfinished, unlike the completed one in the next test.
  insert_journal_row(*storage, "batch", "set_skill_applications", "committed", "c1");
  expect_refused(storage->acquire_candidate_mutation({"i1"}));
  EXPECT_TRUE(storage->acquire_candidate_mutation({"i2"}).has_value());
  // One question for each guard request, the refused one and the granted one, since both have to
  // compare scopes.
  ASSERT_EQ(handler->asked.size(), 2u);
  EXPECT_EQ(handler->asked.front(), (state::JournalRow{"batch", "set_skill_applications", "committed", "c1"}));
}

TEST_F(ScopeGuardTest, CompletedRowsNeverBlock) {
  state::Scope pending;
  // i1 is tied to c1, so this scope would refuse the request if the completed row were still taken
  // into account.
  pending.center_ids = {"c1"};
  ASSERT_TRUE(storage->journal_handlers().register_handler(state::journal_kind::set_skill_applications,
                                                           std::make_shared<FixedScope>(pending)));
  insert_journal_row(*storage, "done", "set_skill_applications", "completed");
  EXPECT_TRUE(storage->acquire_candidate_mutation({"i1"}).has_value());
}

}  // namespace
}  // namespace orvane::persistence
