// Reading operations back: records that still say "running" reconciled with the operation
// control, and cancelling a running operation.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "feature_fixture.hpp"

namespace orvane::discovery::testing {
namespace {

class OperationReconciliationTest : public FeatureTest {
protected:
  // Saves straight to the real store, past the save counter and scripted failures. The state is
  // left at its default, which is Running, as the checks on stored("dead") below confirm.
  SourceOperation running(std::string id, SourceOperationKind kind, std::optional<std::string> source = std::nullopt) {
    SourceOperation operation;
    operation.id = std::move(id);
    operation.kind = kind;
    // The target is the source id when one is given and the provider id otherwise.
    operation.targets = {source.value_or("local-directory")};
    operation.source_scope = {"local-directory", std::move(source)};
    // A removal is stored as not cancellable; the other kinds start out cancellable.
    operation.cancellable = kind != SourceOperationKind::RemoveSource;
    EXPECT_TRUE(operations->real_.save_source_operation(operation).has_value());
    return operation;
  }

  // Writes the control's entry directly, without begin(), so there is no session whose destructor
  // would later change it. Cancellable follows from the state: true for Running, false for an end
  // state.
  void known(const std::string& id, SourceOperationState state, std::vector<std::string> failures, bool active = false) {
    control->entries[id] = {{id, state, {"local-directory"}, state == SourceOperationState::Running, false, failures},
                            "local-directory", active, {}};
  }
};

// Four stored records all say Running and differ in what the control knows: "dead" has ended
// there, "live" runs there, and "forgotten" and "check" have no entry. The last two differ in kind
// alone, and that decides how each is shown.
TEST_F(OperationReconciliationTest, ARunningRecordIsShownAsTheControlKnowsIt) {
  auto discovery = feature({local});
  running("dead", SourceOperationKind::AddSource);
  known("dead", SourceOperationState::Failed, {"refresh_interrupted"});
  running("live", SourceOperationKind::RefreshSources);
  known("live", SourceOperationState::Running, {}, /*active=*/true);
  running("forgotten", SourceOperationKind::DiscoverSources);
  running("check", SourceOperationKind::CheckContent);

  auto dead = discovery.operation("dead");
  ASSERT_TRUE(dead.has_value() && dead->has_value());
  EXPECT_EQ((*dead)->state, SourceOperationState::Failed);
  ASSERT_EQ((*dead)->diagnostics.size(), 1u);
  // The control gives a bare failure text, which serves as both code and message of the
  // diagnostic.
  EXPECT_EQ((*dead)->diagnostics[0].code(), "refresh_interrupted");
  EXPECT_EQ((*dead)->diagnostics[0].message(), "refresh_interrupted");
  EXPECT_TRUE((*dead)->diagnostics[0].retryable);
  EXPECT_FALSE((*dead)->cancellable);
  EXPECT_EQ(stored("dead")->state, SourceOperationState::Running);  // repaired on every read, not rewritten

  EXPECT_EQ(discovery.operation("live")->value().state, SourceOperationState::Running);
  EXPECT_TRUE(discovery.operation("live")->value().cancellable);

  // A scan's control state names it for as long as it runs: one the control forgot died and was
  // followed by another operation of its provider.
  EXPECT_EQ(discovery.operation("forgotten")->value().state, SourceOperationState::Failed);
  // Kinds that do not register with the control are shown as stored.
  EXPECT_EQ(discovery.operation("check")->value().state, SourceOperationState::Running);
  // An id that was never stored gives an empty optional inside a successful result, not an error.
  EXPECT_EQ(discovery.operation("nothing").value(), std::nullopt);

  // The query reconciles each listed record the same way.
  auto snapshot = discovery.query();
  ASSERT_TRUE(snapshot.has_value());
  // Keyed by id so that the checks do not depend on the order in which the query lists operations.
  std::map<std::string, SourceOperationState> states;
  for (const auto& operation : snapshot->operations) states[operation.id] = operation.state;
  EXPECT_EQ(states.at("dead"), SourceOperationState::Failed);
  EXPECT_EQ(states.at("live"), SourceOperationState::Running);
}

TEST_F(OperationReconciliationTest, CancellingPicksTheOneRunningOperationAndStoresOnlyItsFlags) {
  auto discovery = feature({local});
  running("live", SourceOperationKind::RefreshSources);
  known("live", SourceOperationState::Running, {}, true);
  // Saved as Running first and then overwritten as Completed below, so it is a record that must
  // not be picked when no id is given.
  SourceOperation done = running("done", SourceOperationKind::AddSource);
  done.state = SourceOperationState::Completed;
  done.cancellable = false;
  ASSERT_TRUE(operations->real_.save_source_operation(done).has_value());

  // Naming an ended operation is refused as not supported, while an id with no record, below, is
  // reported as not found.
  auto finished = discovery.cancel_operation("done");
  ASSERT_FALSE(finished.has_value());
  EXPECT_EQ(finished.error().message(), "source operation is not supported: source operation cannot be cancelled");
  auto unknown = discovery.cancel_operation("nope");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().message(), "source was not found: nope");

  // With "done" ended, "live" is the one candidate left, so no id is needed.
  auto cancelled = discovery.cancel_operation(std::nullopt);
  ASSERT_TRUE(cancelled.has_value()) << cancelled.error().message();
  EXPECT_EQ(cancelled->id, "live");
  EXPECT_TRUE(cancelled->cancel_requested);
  EXPECT_TRUE(stored("live")->cancel_requested);
  // A cancel is a request: the flag is stored, but the state stays Running until the operation
  // itself ends.
  EXPECT_EQ(stored("live")->state, SourceOperationState::Running);
  EXPECT_TRUE(control->entries.at("live").token.is_cancelled());
  // The record published last equals the one returned, so listeners and the caller see the same
  // flags.
  EXPECT_EQ(sink->published.back(), *cancelled);

  // A removal also runs: without an id the choice is no longer clear.
  running("removal", SourceOperationKind::RemoveSource, "some-source");
  sources::SourceProjection projection;
  projection.id = "some-source";
  projection.provider_id = "local-directory";
  // Assignment runs from right to left and gives four required texts the same filler; the ids
  // above are what tie this source to the removal's scope.
  projection.provider_key = projection.name = projection.locator = projection.revision = "k";
  projection.provider_state = projection.metadata = nlohmann::json::object();
  ASSERT_TRUE(store->replace_sources({projection}, {}).has_value());
  // "live" still runs although its cancel was requested, so together with the removal there are
  // two active operations.
  auto ambiguous = discovery.cancel_operation(std::nullopt);
  ASSERT_FALSE(ambiguous.has_value());
  EXPECT_EQ(ambiguous.error().message(), "source operation is not supported: multiple source operations are active");
  // Giving the id settles which one is meant, but a removal cannot be cancelled and is refused all
  // the same.
  auto removal = discovery.cancel_operation("removal");
  ASSERT_FALSE(removal.has_value());
  EXPECT_EQ(removal.error().code(), "operation_not_supported");
}

TEST_F(OperationReconciliationTest, ACancelNeverUndoesAnEndSavedMeanwhile) {
  auto discovery = feature({local});
  running("racing", SourceOperationKind::RefreshSources);
  known("racing", SourceOperationState::Running, {}, true);
  // Fires inside cancel_operation(), after it has begun and just before the cancel is stored. The
  // hook saves the end first, so the cancel then meets a record that is already Completed.
  operations->before_cancel_save = [&] {
    SourceOperation end = *stored("racing");
    end.state = SourceOperationState::Completed;
    end.cancellable = false;
    ASSERT_TRUE(operations->real_.save_source_operation(end).has_value());
    // The control is moved to the same end, otherwise it would still report the operation as
    // Running.
    control->entries.at("racing").status.state = SourceOperationState::Completed;
  };
  auto answer = discovery.cancel_operation("racing");
  // Losing the race is not an error: the caller gets the record as it ended.
  ASSERT_TRUE(answer.has_value()) << answer.error().message();
  EXPECT_EQ(answer->state, SourceOperationState::Completed);
  EXPECT_EQ(stored("racing")->state, SourceOperationState::Completed);
  // The late request leaves no trace, not even the flag, on the finished record.
  EXPECT_FALSE(stored("racing")->cancel_requested);
}

}  // namespace
}  // namespace orvane::discovery::testing
