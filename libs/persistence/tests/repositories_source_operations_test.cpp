// Source operation records: saving, listing the newest, pruning failed refreshes, reading back.

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "orvane/persistence/state/source_operations.hpp"
#include "repositories_fixture.hpp"

namespace orvane::persistence::testing {
namespace {

using state::source_operations::SourceOperationStore;
using sources::SourceOperation;
using sources::SourceOperationKind;
using sources::SourceOperationState;

// Builds a record that is complete enough to save. The defaults describe a running "add source"
// for the local directory provider; tests override just what they check, mostly the kind, state
// and provider, which decide about pruning.
SourceOperation operation(std::string id, SourceOperationKind kind = SourceOperationKind::AddSource,
                          SourceOperationState state = SourceOperationState::Running,
                          std::string provider = "local-directory") {
  SourceOperation record;
  record.id = std::move(id);
  record.kind = kind;
  record.state = state;
  record.source_scope.provider_id = std::move(provider);
  record.targets = {"/home/u/skills"};
  record.cancellable = true;
  return record;
}

class SourceOperationsTest : public RepositoryTest {
protected:
  // A failed ASSERT in here ends this helper and not the calling test, which then goes on with the
  // record missing.
  void save(const SourceOperation& record) {
    auto saved = repository.save_source_operation(record);
    ASSERT_TRUE(saved.has_value()) << saved.error();
  }

  SourceOperationStore repository{storage};
};

TEST_F(SourceOperationsTest, TheListHoldsTheNewest128) {
  for (int index = 0; index < 130; ++index) {
    char id[16];
    // Zero padding makes the order of the ids match the order of saving, so the checks below hold
    // for a list sorted by either.
    std::snprintf(id, sizeof id, "op-%03d", index);
    save(operation(id));
  }
  auto listed = repository.source_operations();
  ASSERT_TRUE(listed.has_value()) << listed.error();
  ASSERT_EQ(listed->size(), 128u);
  // Newest first: of op-000 to op-129 the list keeps the last 128, so op-000 and op-001 drop out
  // and op-002 is the last entry.
  EXPECT_EQ(listed->front().id, "op-129");
  EXPECT_EQ(listed->back().id, "op-002");
  // The limit applies to the list and deletes nothing.
  auto oldest = repository.source_operation("op-000");
  ASSERT_TRUE(oldest.has_value() && oldest->has_value()) << "older rows stay readable by id";
  EXPECT_EQ(repository.source_operation("never-saved").value(), std::nullopt);
}

TEST_F(SourceOperationsTest, LaterSavesChangeOnlyTheOutcome) {
  auto first = operation("op-1", SourceOperationKind::RefreshSources);
  first.source_scope.source_id = "s1";
  save(first);
  auto second = first;
  // Targets and scope are set by the first save and must survive this one, although the second
  // record carries different values for both.
  second.targets = {"other"};
  second.source_scope = {.provider_id = "agent-filesystem", .source_id = std::nullopt};
  // From here on the fields describe the outcome, and the later save has to store them all.
  second.state = SourceOperationState::Partial;
  second.message = "two sources failed";
  second.refresh_result = sources::RefreshOperationResult{.processed = 3};
  second.cancel_requested = true;
  second.diagnostics.push_back(source_contracts::SourceProviderError("scan_failed", "no access", false).with_field("s1"));
  second.check_result = sources::SourceCheckResult{.content_id = "c1",
                                                   .origin_id = "i1",
                                                   .outcome = sources::SourceCheckOutcome::UpdateAvailable,
                                                   .source_revision = std::nullopt,
                                                   .checked_at = 1700000000};
  save(second);

  auto stored = repository.source_operation("op-1");
  ASSERT_TRUE(stored.has_value() && stored->has_value()) << (stored ? "" : stored.error());
  // What should be stored is a blend: the second record with the targets and scope of the first.
  // Comparing whole records also catches a field that the update forgets.
  auto expected = second;
  expected.targets = first.targets;
  expected.source_scope = first.source_scope;
  EXPECT_EQ(**stored, expected);
  // Pins the stored JSON, including the key names and their order, because rows already on disk
  // have to stay readable.
  EXPECT_EQ(single("SELECT diagnostics_json FROM source_operations"),
            "[{\"code\":\"scan_failed\",\"message\":\"no access\",\"field\":\"s1\",\"retryable\":false}]");
}

// A save left to reach the disk with the next flushed commit stores the row as a flushed one does,
// and the connection waits for the disk again afterwards.
TEST_F(SourceOperationsTest, AnUnflushedSaveStoresTheRowAndLeavesTheConnectionFlushing) {
  const std::string level = single("PRAGMA synchronous");
  // SQLite reports 2 for FULL and 3 for EXTRA. At 0 or 1 this test would prove little, since the
  // connection would not wait for the disk at each commit in the first place.
  ASSERT_GT(std::stoi(level), 1) << "the store's connection waits for the disk";
  auto running = operation("op-1", SourceOperationKind::CheckContent);
  auto saved = repository.save_source_operation_unflushed(running);
  ASSERT_TRUE(saved.has_value()) << saved.error();
  // The row must be readable at once; skipping the flush affects when it reaches the disk, not
  // what later reads see.
  EXPECT_EQ(repository.source_operation("op-1").value(), running);
  // The level must be back at its old value, or later saves on this connection would silently lose
  // their flush as well.
  EXPECT_EQ(single("PRAGMA synchronous"), level);

  auto ended = running;
  ended.state = SourceOperationState::Completed;
  // An ordinary save then updates the same row, so a caller can start an operation without a flush
  // and still record its end with one.
  save(ended);
  EXPECT_EQ(repository.source_operation("op-1").value(), ended);
}

TEST_F(SourceOperationsTest, ACompletedRefreshPrunesOnlyThatProvidersFailedRefreshes) {
  // Rows a to d are refreshes that did not complete, e and f are of another kind. Row d belongs to
  // a different provider, and b and c ended as partial and cancelled, not failed.
  save(operation("a", SourceOperationKind::RefreshSources, SourceOperationState::Failed));
  save(operation("b", SourceOperationKind::RefreshSources, SourceOperationState::Partial));
  save(operation("c", SourceOperationKind::RefreshSources, SourceOperationState::Cancelled));
  save(operation("d", SourceOperationKind::RefreshSources, SourceOperationState::Failed, "agent-filesystem"));
  save(operation("e", SourceOperationKind::AddSource, SourceOperationState::Failed));
  save(operation("f", SourceOperationKind::AddSource, SourceOperationState::Completed));
  EXPECT_EQ(single("SELECT COUNT(*) FROM source_operations"), "6") << "other kinds prune nothing";
  // This save triggers the pruning. Row a alone matches on kind, failed state and provider, so a
  // disappears while b to g remain.
  save(operation("g", SourceOperationKind::RefreshSources, SourceOperationState::Completed));
  EXPECT_EQ(single("SELECT group_concat(id, '') FROM (SELECT id FROM source_operations ORDER BY id)"), "bcdefg");
}

TEST_F(SourceOperationsTest, DamagedColumnsEitherFailTheReadOrDropTheCheckResult) {
  save(operation("op-1"));
  // The content id is a number where text belongs. The check result is treated as optional: it is
  // dropped and the rest of the row is still returned.
  execute(storage, "UPDATE source_operations SET check_result_json = '{\"contentId\":1}'");
  auto read = repository.source_operation("op-1");
  ASSERT_TRUE(read.has_value() && read->has_value());
  EXPECT_EQ((*read)->check_result, std::nullopt);

  // Diagnostics are stricter: a code of the wrong type fails the read of the row, and with it the
  // whole list.
  execute(storage, "UPDATE source_operations SET diagnostics_json = '[{\"code\":1}]'");
  EXPECT_FALSE(repository.source_operation("op-1").has_value());
  EXPECT_FALSE(repository.source_operations().has_value()) << "one unreadable row fails the list";
  // Diagnostics are made valid again so that the negative count is what fails the read; the
  // damaged check result is still there but, as shown above, doesn't cause a failure.
  execute(storage, "UPDATE source_operations SET diagnostics_json = '[]', processed = -1");
  EXPECT_FALSE(repository.source_operation("op-1").has_value());
}

}  // namespace
}  // namespace orvane::persistence::testing
