// Adds, discoveries and refreshes as tracked operations: ids, end states, the records saved
// before they are published, refusals before the start, cancellation and the update results.

#include <gtest/gtest.h>

#include "feature_fixture.hpp"
#include "orvane/base/uuid.hpp"

namespace orvane::discovery::testing {
namespace {

class SourceOperationsTest : public FeatureTest {};

// The end state follows from the two counts: good and bad together give Partial, none good gives
// Failed, and none bad gives Completed. The command returns a report in all three cases, even when
// no input succeeded.
TEST_F(SourceOperationsTest, AnAddBatchEndsByHowManyInputsBecameSources) {
  struct Case {
    std::string name;
    int good;
    int bad;
    SourceOperationState state;
  };
  for (const Case& c : {Case{"partial", 2, 1, SourceOperationState::Partial},
                        Case{"failed", 0, 2, SourceOperationState::Failed},
                        Case{"completed", 2, 0, SourceOperationState::Completed}}) {
    SCOPED_TRACE(c.name);
    // The feature is new for each case, but the control, the sink and the stored state carry over,
    // which is why the publications are added up after the loop.
    auto discovery = feature({local});
    std::vector<source_contracts::SourceAddInput> inputs;
    // The case name is part of the folder name, so a later case does not add a folder that is
    // already a source.
    for (int i = 0; i < c.good; ++i) inputs.push_back(path_input(folder(c.name + std::to_string(i), {"alpha"})));
    // The bad inputs of a case share one missing path, and each still counts as a failure of its
    // own.
    for (int i = 0; i < c.bad; ++i) inputs.push_back(path_input((home / (c.name + "-missing")).string()));

    auto report = discovery.add_sources_with_id(id("local-directory"), inputs, token, 2, "add-" + c.name);
    ASSERT_TRUE(report.has_value()) << report.error().message();
    EXPECT_EQ(report->succeeded.size(), static_cast<std::size_t>(c.good));
    EXPECT_EQ(report->failed.size(), static_cast<std::size_t>(c.bad));

    const auto record = stored("add-" + c.name);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->state, c.state);
    EXPECT_EQ(record->kind, SourceOperationKind::AddSource);
    ASSERT_TRUE(record->refresh_result.has_value());
    // Processed counts the inputs that became sources; the others appear as diagnostics, one for
    // each.
    EXPECT_EQ(record->refresh_result->processed, static_cast<std::uint64_t>(c.good));
    EXPECT_EQ(record->diagnostics.size(), static_cast<std::size_t>(c.bad));
    EXPECT_FALSE(record->cancellable);
    // An add has no source id to name beforehand, so both the target and the scope hold the
    // provider.
    EXPECT_EQ(record->targets, std::vector<std::string>{"local-directory"});
    EXPECT_EQ(record->source_scope, (sources::SourceOperationScope{"local-directory", std::nullopt}));
    // The control is told of the same number of failures, so its view agrees with the stored
    // record.
    EXPECT_EQ(control->entries.at("add-" + c.name).status.failures.size(), static_cast<std::size_t>(c.bad));
  }
  // Each record was published twice (start, end), and each time as it was stored.
  EXPECT_EQ(sink->published.size(), 6u);
  // Counts publications that did not match a stored record. Zero shows that saving comes before
  // publishing, both at the start and at the end.
  EXPECT_EQ(sink->unsaved_publications, 0);
  EXPECT_EQ(sink->published.front().state, SourceOperationState::Running);
  EXPECT_TRUE(sink->published.front().cancellable);
}

TEST_F(SourceOperationsTest, ACallersIdIsUsedAsGivenAndOtherwiseANewLowercaseUuidV7) {
  auto discovery = feature({local});
  // The id has spaces and capitals on purpose: it is neither trimmed, lowercased nor checked for
  // its form.
  auto given = discovery.add_source_with_options_and_id(id("local-directory"), path_input(folder("a", {"one"})), token,
                                                        1, std::string(" Not A UUID "));
  ASSERT_TRUE(given.has_value()) << given.error().message();
  EXPECT_TRUE(stored(" Not A UUID ").has_value());
  EXPECT_EQ(control->requests.back().operation_id, " Not A UUID ");

  auto chosen = discovery.add_source_with_options_and_id(id("local-directory"), path_input(folder("b", {"two"})), token,
                                                         1, std::nullopt);
  ASSERT_TRUE(chosen.has_value()) << chosen.error().message();
  // A successful add does not hand back the id here, so it is read from the request the control
  // received.
  const std::string made = control->requests.back().operation_id;
  EXPECT_TRUE(base::is_uuid(made)) << made;
  // Eight digits, a dash, four digits and a dash fill positions 0 to 13, so position 14 holds the
  // version digit.
  EXPECT_EQ(made[14], '7');
  EXPECT_EQ(made, [&] {
    std::string lower = made;
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
  }());
  EXPECT_TRUE(stored(made).has_value());
}

// A batch with one bad input would return a report with a failed list. The single form has one
// input, so it turns that failure into the command's error and adds the operation id.
TEST_F(SourceOperationsTest, ASingleAddReturnsItsInputsFailureWithTheOperationId) {
  auto discovery = feature({local});
  auto failed = discovery.add_source_with_options_and_id(id("local-directory"), path_input((home / "nowhere").string()),
                                                         token, 1, std::string("single"));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().operation_id, "single");
  EXPECT_EQ(failed.error().error.kind(), SourceLifecycleError::Kind::Provider);
  // The operation had started, so a record exists and ends as failed, unlike a refusal before the
  // start.
  EXPECT_EQ(stored("single")->state, SourceOperationState::Failed);
}

TEST_F(SourceOperationsTest, ABusyProviderRefusesBeforeAnythingIsRecordedAndNamesTheHolder) {
  auto discovery = feature({local});
  // Places a running operation in the control by hand, holding the provider that the add below
  // needs.
  control->entries["holder-op"] = {{"holder-op", SourceOperationState::Running, {"local-directory"}, true, false, {}},
                                   "local-directory", true, {}};
  auto refused = discovery.add_sources_with_id(id("local-directory"), {path_input(folder("a", {"one"}))}, token, 1,
                                               std::string("mine"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "source_busy");
  // The id in the error is the holder's and not "mine", so a caller can point to the operation in
  // the way.
  EXPECT_EQ(refused.error().operation_id, "holder-op");
  EXPECT_FALSE(stored("mine").has_value());
  EXPECT_TRUE(sink->published.empty());
  // The control is asked before the first save, so a refusal leaves no record, no publication and
  // no save attempt.
  EXPECT_EQ(operations->saves, 0);

  // A holder the control cannot name.
  const auto unknown = feature::SourceCommandError::before_start(
      SourceLifecycleError(sources::source_operation_control_error("source_busy:unknown")));
  // The text after "source_busy:" becomes the id as it stands, even when it is just "unknown". The
  // other message lacks that prefix, so its error has no id.
  EXPECT_EQ(unknown.operation_id, "unknown");
  const auto other = feature::SourceCommandError::before_start(
      SourceLifecycleError(sources::source_operation_control_error("state file unreadable")));
  EXPECT_EQ(other.operation_id, std::nullopt);
}

TEST_F(SourceOperationsTest, AFailedFirstSaveStopsTheOperationUnpublishedAndTheControlSeesItInterrupted) {
  auto discovery = feature({local});
  // Fails every save, so the operation already stops at its first record, the running one.
  operations->fail_save = [](const SourceOperation&) { return true; };
  auto refused = discovery.add_sources_with_id(id("local-directory"), {path_input(folder("a", {"one"}))}, token, 1,
                                               std::string("unsaved"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "persistence");
  // The control had accepted this operation, so the error carries its own id, not that of a
  // holder.
  EXPECT_EQ(refused.error().operation_id, "unsaved");
  EXPECT_TRUE(sink->published.empty());
  EXPECT_TRUE(saved().sources.empty());
  // The control had already registered the operation. Ending it there as interrupted keeps the
  // provider from staying busy with work that never began.
  EXPECT_EQ(control->entries.at("unsaved").status.failures, std::vector<std::string>{"refresh_interrupted"});
}

// The store's own code stays with the failure, under the persistence code callers report.
TEST_F(SourceOperationsTest, AStoreFailureIsReportedAsPersistenceAndKeepsTheStoresCode) {
  auto discovery = feature({local});
  operations->fail_save = [](const SourceOperation&) { return true; };
  // Replaces the default failure with one that has its own code, so the outer and the inner code
  // can be told apart.
  operations->save_failure = sources::StorageError("data_directory_read_only", "data directory is not writable: /d");
  auto refused = discovery.add_sources_with_id(id("local-directory"), {path_input(folder("a", {"one"}))}, token, 1,
                                               std::string("unsaved"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "persistence");
  // The message is the store's text behind a general prefix, while the code callers see stays
  // "persistence".
  EXPECT_EQ(refused.error().error.message(), "discovery state failed: data directory is not writable: /d");
  // A pointer, null when there is no store failure behind the error, so it is checked before the
  // next line reads through it.
  ASSERT_NE(refused.error().error.storage_error(), nullptr);
  EXPECT_EQ(refused.error().error.storage_error()->code(), "data_directory_read_only");
}

// Committed sources are never reported as a failed command: a final record that cannot be
// saved becomes a warning, and reading the operation back shows the end the control was told.
TEST_F(SourceOperationsTest, AnEndThatCannotBeSavedAfterTheCommitIsAWarningAndReadsRepaired) {
  auto discovery = feature({local});
  // Lets the running record through and refuses any end state, so the sources are committed before
  // the save fails.
  operations->fail_save = [](const SourceOperation& operation) { return operation.state != SourceOperationState::Running; };
  auto report = discovery.add_sources_with_id(id("local-directory"), {path_input(folder("a", {"one"}))}, token, 1,
                                              std::string("late"));
  ASSERT_TRUE(report.has_value()) << report.error().message();
  ASSERT_EQ(report->succeeded.size(), 1u);
  ASSERT_EQ(report->warnings.size(), 1u);
  // The same code as a failed first save, but marked as a warning, because the sources are already
  // stored.
  EXPECT_EQ(report->warnings[0].code(), "persistence");
  EXPECT_TRUE(report->warnings[0].warning_only);
  EXPECT_EQ(saved().sources.size(), 1u);
  EXPECT_EQ(sink->published.size(), 1u);  // the start only

  // The raw record still says running. Reading through the feature gives the end that the control
  // knows, so a caller does not see an operation that runs forever.
  EXPECT_EQ(stored("late")->state, SourceOperationState::Running);
  auto read = discovery.operation("late");
  ASSERT_TRUE(read.has_value() && read->has_value());
  EXPECT_EQ((*read)->state, SourceOperationState::Completed);
  EXPECT_FALSE((*read)->cancellable);

  // The same for a refresh, whose report carries the warning among its diagnostics.
  auto refreshed = discovery.refresh_sources_with_options_and_id(
      RefreshTarget{RefreshTarget::Provider{id("local-directory")}}, token, 1, std::string("late-refresh"));
  ASSERT_TRUE(refreshed.has_value()) << refreshed.error().message();
  // The save failure is still in place, so this refresh meets it too. The warning is listed but
  // not counted as a failed source.
  ASSERT_EQ(refreshed->diagnostics.size(), 1u);
  EXPECT_TRUE(refreshed->diagnostics[0].warning_only);
  EXPECT_EQ(refreshed->failed, 0u);
}

TEST_F(SourceOperationsTest, ARefusedFinishEndsTheRecordFailedWithTheControlsError) {
  auto discovery = feature({local});
  // The control turns down the finish, which comes after the work itself, so the command still
  // returns its report while the record takes over the control's error.
  control->refuse_finish = SourceProviderError("state_failed", "state file vanished", true);
  auto report = discovery.add_sources_with_id(id("local-directory"), {path_input(folder("a", {"one"}))}, token, 1,
                                              std::string("told"));
  ASSERT_TRUE(report.has_value());
  const auto record = stored("told");
  EXPECT_EQ(record->state, SourceOperationState::Failed);
  EXPECT_EQ(record->message, "state file vanished");
  ASSERT_EQ(record->diagnostics.size(), 1u);
  EXPECT_EQ(record->diagnostics[0].code(), "state_failed");
}

TEST_F(SourceOperationsTest, CancellationByTheProviderOrByARequestEndsCancelled) {
  // The run stops with "cancelled" (shutdown had already cancelled the token): the command fails
  // with it, the record ends cancelled.
  auto discovery = feature({scripted});
  // Cancelled before the call, so the run stops with nothing stored. The operation had still
  // started, which is why a record exists and the error names it.
  token.cancel();
  auto stopped = discovery.add_sources_with_id(id("scripted"), {{{"path", "one"}}}, token, 1, std::string("stopped"));
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().code(), "cancelled");
  EXPECT_EQ(stopped.error().operation_id, "stopped");
  auto record = stored("stopped");
  EXPECT_EQ(record->state, SourceOperationState::Cancelled);
  ASSERT_EQ(record->diagnostics.size(), 1u);
  EXPECT_EQ(record->diagnostics[0].code(), "cancelled");
  EXPECT_TRUE(saved().sources.empty());

  // A refresh whose cancel was requested ends cancelled even though its provider finished.
  SourceCancellationToken fresh;
  // A second token is needed, as the first one stays cancelled.
  ASSERT_TRUE(discovery.add_sources_with_id(id("scripted"), {{{"path", "one"}}}, fresh, 1, std::string("add")).has_value());
  scripted->on_refresh = [&](std::optional<std::string_view>, const std::vector<KnownProviderSource>& known)
      -> std::expected<ProviderRefreshResult, SourceProviderError> {
    // Sets the request while the provider is working, and the provider then finishes as usual. The
    // end state must come from the control's flag, since the provider's answer shows no sign of a
    // cancel.
    control->entries.at("refresh").status.cancel_requested = true;
    ProviderRefreshResult result;
    // Answers for each known source, so no source is missing from the refresh.
    for (const auto& source : known) result.snapshots.push_back(ScriptedProvider::source(source.provider_key, {"skills/one"}));
    return result;
  };
  auto refreshed = discovery.refresh_sources_with_options_and_id(RefreshTarget{RefreshTarget::Provider{id("scripted")}},
                                                                 fresh, 1, std::string("refresh"));
  // The command returns its report although the record ends as cancelled, unlike the stopped add
  // above, which fails.
  ASSERT_TRUE(refreshed.has_value()) << refreshed.error().message();
  record = stored("refresh");
  EXPECT_EQ(record->state, SourceOperationState::Cancelled);
  EXPECT_TRUE(record->cancel_requested);
}

TEST_F(SourceOperationsTest, RefreshTargetsAreResolvedBeforeTheStartAndTheListFormLeavesTheLockToTheService) {
  auto discovery = feature({scripted});
  ASSERT_TRUE(discovery.add_sources_with_id(id("scripted"), {{{"path", "one"}}, {{"path", "two"}}}, token, 1,
                                            std::string("add")).has_value());
  const auto sources = saved().sources;
  ASSERT_EQ(sources.size(), 2u);

  // An empty list is refused, not read as a refresh of everything. There is no id in the error
  // because no operation was started.
  auto empty = discovery.refresh_sources_with_options_and_id(RefreshTarget{RefreshTarget::Sources{}}, token, 1, std::nullopt);
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().code(), "operation_not_supported");
  EXPECT_EQ(empty.error().message(), "source operation is not supported: multi-source refresh requires at least one source");
  EXPECT_EQ(empty.error().operation_id, std::nullopt);
  auto unknown = discovery.refresh_sources_with_options_and_id(RefreshTarget{RefreshTarget::Source{"nope"}}, token, 1,
                                                               std::nullopt);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().code(), "source_not_found");
  // The one request is from the add at the top, so neither refused refresh reached the control.
  EXPECT_EQ(control->requests.size(), 1u);

  scripted->on_refresh = [](std::optional<std::string_view> target, const std::vector<KnownProviderSource>& known)
      -> std::expected<ProviderRefreshResult, SourceProviderError> {
    ProviderRefreshResult result;
    // Declares that the answer covers just the requested source, matching the single snapshot
    // below; the other known sources are left out on purpose.
    result.coverage = {source_contracts::ProviderRefreshCoverage::Kind::Targeted, {std::string(target.value_or(""))}};
    for (const auto& source : known) {
      // The target is tested first, because reading an empty optional would be undefined.
      if (target && source.source_id == *target) result.snapshots.push_back(ScriptedProvider::source(source.provider_key, {"skills/x"}));
    }
    return result;
  };
  // The ids are given in reverse of the stored order, so the checks below can tell a kept order
  // from a sorted one.
  auto listed = discovery.refresh_sources_with_options_and_id(
      RefreshTarget{RefreshTarget::Sources{{sources[1].id, sources[0].id}}}, token, 1, std::string("listed"));
  ASSERT_TRUE(listed.has_value()) << listed.error().message();
  // Refers to an entry in the control's list, so it is read before the next refresh adds another.
  const auto& request = control->requests.back();
  EXPECT_EQ(request.provider_display, sources[1].id + "," + sources[0].id);
  // The list form does not ask the control for the provider lock, while the refresh of a single
  // source further down does.
  EXPECT_FALSE(request.provider_lock);
  const auto record = stored("listed");
  EXPECT_EQ(record->targets, (std::vector<std::string>{sources[1].id, sources[0].id}));
  // With several sources the scope names the provider alone; a single source adds its id, as the
  // last check shows.
  EXPECT_EQ(record->source_scope, (sources::SourceOperationScope{"scripted", std::nullopt}));

  auto one = discovery.refresh_sources_with_options_and_id(RefreshTarget{RefreshTarget::Source{sources[0].id}}, token, 1,
                                                           std::string("one"));
  ASSERT_TRUE(one.has_value()) << one.error().message();
  EXPECT_TRUE(control->requests.back().provider_lock);
  EXPECT_EQ(stored("one")->source_scope, (sources::SourceOperationScope{"scripted", sources[0].id}));
}

}  // namespace
}  // namespace orvane::discovery::testing
