// Storing a library skill's source check: the reads, the commit session and the direct store,
// over a real state database.

#include "content_fixture.hpp"
#include "orvane/persistence/lifecycle/source_check_commit.hpp"
#include "orvane/persistence/state/source_operations.hpp"

namespace orvane::persistence::lifecycle::source_check_commit {
namespace {

namespace fixture = testing::content;
using catalog::port::ContentSourceState;

// The tests share one arranged skill. They take a baseline of its facts, change the database or
// not, and see whether a new check is accepted against that baseline.
class SourceCheckCommitTest : public testing::StorageTest {
protected:
  void SetUp() override {
    testing::StorageTest::SetUp();
    // The storage can be opened only after the base SetUp has run, which is why the member is
    // optional and filled here.
    storage.emplace(open_storage());
    skill = fixture::arrange(*storage, home.path(), {});
  }

  // The origin and the stored check are read anew on each call, but `skill` stays as SetUp got it.
  // A renamed skill therefore makes even a new baseline stale. In the origin read, the outer value
  // is the result and the inner one the optional row.
  SourceCheckBaseline baseline() {
    return {skill, skill_origin(*storage, "skill-1").value().value(), source_check(*storage, "skill-1").value()};
  }

  // The source id and name equal what the arranged origin supplies, so a stored check reads back
  // equal to this one. The hash is the skill's current artifact.
  ContentSourceSnapshot check(ContentSourceState state, std::int64_t at) {
    ContentSourceSnapshot snapshot;
    snapshot.state = state;
    snapshot.source_id = "s1";
    snapshot.source_name = "Shelf";
    snapshot.checked_artifact_hash = skill.artifact_hash;
    snapshot.checked_at = at;
    return snapshot;
  }

  // The running operation of a check, stored as the feature stores it at its start.
  sources::SourceOperation running() {
    sources::SourceOperation operation;
    // The counter rises before use, giving "op-1", then "op-2", so a test can hold several
    // operations without an id clash.
    operation.id = "op-" + std::to_string(++operations);
    operation.kind = sources::SourceOperationKind::CheckContent;
    operation.targets = {"skill-1", "i1"};
    operation.source_scope = {"local-directory", "s1"};
    operation.cancellable = true;
    EXPECT_TRUE(state::source_operations::SourceOperationStore(*storage).save_source_operation(operation).has_value());
    // Only the returned copy becomes completed; the stored row stays "running". A commit needs
    // that difference, since it moves a running row to the end state it is given.
    operation.state = sources::SourceOperationState::Completed;
    operation.cancellable = false;
    return operation;
  }

  std::optional<state::ManagedStorage> storage;
  catalog::port::CenterSnapshot skill;
  int operations = 0;
};

TEST_F(SourceCheckCommitTest, ReadsTakeTheSourceFromTheCurrentOrigin) {
  auto origin = skill_origin(*storage, "skill-1").value().value();
  EXPECT_EQ(origin.source.provider_id, "local-directory");
  EXPECT_EQ(origin.item_id, "i1");
  EXPECT_EQ(origin.item.relative_path, "Writer");
  EXPECT_FALSE(source_check(*storage, "skill-1").value().has_value());

  // The row is inserted without a source, so the "s1" and "Shelf" read back below must come from
  // the origin.
  testing::execute(*storage, "INSERT INTO source_checks(center_id, state, checked_artifact_hash, checked_at)"
                             " VALUES ('skill-1', 'unchanged', 'h', 7)");
  auto stored = source_check(*storage, "skill-1").value().value();
  EXPECT_EQ(stored.source_id, std::optional<std::string>("s1"));
  EXPECT_EQ(stored.source_name, std::optional<std::string>("Shelf"));
  // Without an origin the check is still readable, but its source id and name become empty
  // strings, not missing values.
  testing::execute(*storage, "DELETE FROM origins");
  EXPECT_FALSE(skill_origin(*storage, "skill-1").value().has_value());
  stored = source_check(*storage, "skill-1").value().value();
  EXPECT_EQ(stored.source_id, std::optional<std::string>(""));
  EXPECT_EQ(stored.source_name, std::optional<std::string>(""));
  // The expected check is exactly the one just read, so the refusal does not come from a stale
  // expectation but from the source that the new check names and the library no longer has.
  auto saved = save_source_check(*storage, "skill-1", stored, check(ContentSourceState::Unchanged, 8));
  EXPECT_EQ(saved.error(), state::SourceCheckCommitError::facts_changed());
}

TEST_F(SourceCheckCommitTest, ACommitStoresTheCheckAndItsOperationTogether) {
  SourceCheckCommitStore store(*storage);
  auto first = running();
  auto session = store.begin_source_check_commit(baseline());
  ASSERT_TRUE(session.has_value());
  ASSERT_TRUE((*session)->commit(check(ContentSourceState::Unchanged, 1), first).has_value());
  // The session is destroyed before the next one is opened, so that two commit sessions on the
  // same skill never overlap.
  session->reset();
  // The token column is NULL because check() sets no read token.
  EXPECT_EQ(testing::query(*storage, "SELECT state, checked_artifact_hash, read_token_json, checked_at FROM source_checks"),
            (std::vector<std::vector<std::string>>{{"unchanged", skill.artifact_hash, "NULL", "1"}}));
  EXPECT_EQ(testing::query(*storage, "SELECT state FROM source_operations"),
            (std::vector<std::vector<std::string>>{{"completed"}}));

  // A commit without an outcome stores only the operation.
  auto second = running();
  // The baseline must be taken again: the first commit stored a check, so the earlier baseline,
  // which had none, would now be stale.
  session = store.begin_source_check_commit(baseline());
  ASSERT_TRUE(session.has_value());
  second.state = sources::SourceOperationState::Cancelled;
  ASSERT_TRUE((*session)->commit(std::nullopt, second).has_value());
  session->reset();
  // The time is still 1, which shows that the cancelled operation left the earlier check
  // untouched.
  EXPECT_EQ(testing::query(*storage, "SELECT checked_at FROM source_checks"),
            (std::vector<std::vector<std::string>>{{"1"}}));
  EXPECT_EQ(testing::query(*storage, "SELECT state FROM source_operations WHERE id = '" + second.id + "'"),
            (std::vector<std::vector<std::string>>{{"cancelled"}}));
}

TEST_F(SourceCheckCommitTest, NewerFactsMakeTheCommitStaleAndChangeNothing) {
  SourceCheckCommitStore store(*storage);
  // Changed before the session opens.
  const auto taken = baseline();
  // The baseline holds the old name, so opening a session already fails and no commit is reached.
  testing::execute(*storage, "UPDATE centers SET name = 'Writer2' WHERE id = 'skill-1'");
  EXPECT_EQ(store.begin_source_check_commit(taken).error(), state::SourceCheckCommitError::facts_changed());
  // baseline() reuses the skill read in SetUp, so the old name must be back before the next
  // session can open.
  testing::execute(*storage, "UPDATE centers SET name = 'Writer' WHERE id = 'skill-1'");

  // Changed after the session opened (a writer that bypasses the lock).
  auto operation = running();
  auto session = store.begin_source_check_commit(baseline());
  ASSERT_TRUE(session.has_value());
  testing::execute(*storage, "INSERT INTO source_checks(center_id, state, checked_artifact_hash, checked_at)"
                             " VALUES ('skill-1', 'failed', 'h', 5)");
  // The session opened while no check was stored. The commit compares the facts again and finds
  // the row inserted in between, so matching at the start is not enough.
  EXPECT_EQ((*session)->commit(check(ContentSourceState::Unchanged, 9), operation).error(),
            state::SourceCheckCommitError::facts_changed());
  session->reset();
  EXPECT_EQ(testing::query(*storage, "SELECT state FROM source_checks"), (std::vector<std::vector<std::string>>{{"failed"}}));
  // The operation is still running, because a refused commit stores neither the check nor the end
  // state.
  EXPECT_EQ(testing::query(*storage, "SELECT state FROM source_operations"),
            (std::vector<std::vector<std::string>>{{"running"}}));

  // The operation row left "running" meanwhile.
  testing::execute(*storage, "DELETE FROM source_checks");
  auto cancelled = running();
  session = store.begin_source_check_commit(baseline());
  ASSERT_TRUE(session.has_value());
  // The facts still match here, but the operation row is no longer running. The commit must fail
  // with its own error, not as changed facts, and must not overwrite the cancelled state.
  testing::execute(*storage, "UPDATE source_operations SET state = 'cancelled' WHERE id = '" + cancelled.id + "'");
  auto refused = (*session)->commit(check(ContentSourceState::Unchanged, 9), cancelled);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "managed state failed: source check terminal does not match its running operation");
  // The table was emptied before this part, so any row here would have been written by the refused
  // commit.
  EXPECT_TRUE(testing::query(*storage, "SELECT 1 FROM source_checks").empty());
}

TEST_F(SourceCheckCommitTest, TheDirectStoreReplacesOnlyTheExpectedCheck) {
  auto first = check(ContentSourceState::UpdateAvailable, 3);
  // Passing no expected check states that none is stored yet, which is true at this point.
  ASSERT_TRUE(save_source_check(*storage, "skill-1", std::nullopt, first).has_value());
  EXPECT_EQ(source_check(*storage, "skill-1").value(), std::optional(first));

  // Each pair holds the expected message and the check that should cause it. The order matters,
  // because the loop treats index 0 differently.
  const std::pair<std::string, ContentSourceSnapshot> refused[] = {
      {"source check facts changed", check(ContentSourceState::Failed, 4)},  // expects no stored check
      {"managed state failed: only completed source checks can be persisted", check(ContentSourceState::Unchecked, 4)},
      {"managed state failed: source check is missing its timestamp", [&] {
         // The helper always sets a time, so this case is built in place and the time is cleared
         // afterwards.
         auto untimed = check(ContentSourceState::Failed, 4);
         untimed.checked_at.reset();
         return untimed;
       }()},
  };
  for (std::size_t index = 0; index < std::size(refused); ++index) {
    // Case 0 claims that nothing is stored although `first` is, so the expectation is what fails.
    // The other cases pass the right expectation, so the refusal must come from the new check
    // itself.
    const auto expected = index == 0 ? std::nullopt : std::optional(first);
    auto saved = save_source_check(*storage, "skill-1", expected, refused[index].second);
    ASSERT_FALSE(saved.has_value()) << refused[index].first;
    EXPECT_EQ(saved.error().message(), refused[index].first);
  }
  EXPECT_EQ(source_check(*storage, "skill-1").value(), std::optional(first));
}

}  // namespace
}  // namespace orvane::persistence::lifecycle::source_check_commit
