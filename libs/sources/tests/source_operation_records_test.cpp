/*
 * Pins the JSON form of source operations, previews, progress and refresh reports, and the rules
 * for reading check results and states back. Writers are mostly compared with whole literal texts,
 * so key order and the choice between null, an empty list and a left-out key are all part of what
 * is checked. Readers are tested by round trips and by inputs that must be refused.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orvane/sources/discovery_ports.hpp"
#include "orvane/sources/discovery_records.hpp"
#include "orvane/sources/source_operation_records.hpp"

namespace orvane::sources {
namespace {

using source_contracts::SourceProviderError;

// Absent values take two forms: the message is written as null, while sourceId, refreshResult and
// checkResult disappear. Empty diagnostics and targets stay as [].
TEST(SourceOperationJson, AbsentResultsAreLeftOutAndEmptyListsWritten) {
  SourceOperation operation;
  operation.id = "0190";
  operation.kind = SourceOperationKind::RefreshSources;
  operation.state = SourceOperationState::Partial;
  operation.source_scope = SourceOperationScope{"local-directory", std::nullopt};
  EXPECT_EQ(write_json(operation),
            R"({"id":"0190","kind":"refresh_sources","state":"partial","message":null,"diagnostics":[],"targets":[],)"
            R"("sourceScope":{"providerId":"local-directory"},"cancellable":false,"cancelRequested":false})");

  // The same operation with its optional parts filled shows where each key appears: sourceId
  // inside sourceScope, both results between sourceScope and cancellable. The check result still
  // has no revision, so sourceRevision is left out, and the negative time -5 is written unchanged.
  operation.message = "done";
  operation.diagnostics = {SourceProviderError("scan_failed", "m", true).with_field("s1")};
  operation.targets = {"s1"};
  operation.source_scope.source_id = "s1";
  operation.refresh_result = RefreshOperationResult{2};
  operation.check_result = SourceCheckResult{"k1", "c1", SourceCheckOutcome::UpdateAvailable, std::nullopt, -5};
  operation.cancellable = true;
  EXPECT_EQ(write_json(operation),
            R"({"id":"0190","kind":"refresh_sources","state":"partial","message":"done",)"
            R"("diagnostics":[{"code":"scan_failed","message":"m","field":"s1","retryable":true}],"targets":["s1"],)"
            R"("sourceScope":{"providerId":"local-directory","sourceId":"s1"},"refreshResult":{"processed":2},)"
            R"("checkResult":{"contentId":"k1","originId":"c1","outcome":"update_available","checkedAt":-5},)"
            R"("cancellable":true,"cancelRequested":false})");
}

// Two items differ in having a description: c1 must lack the key, c2 must carry it. The source's
// own empty diagnostics are still written as [].
TEST(SourceOperationPreviewJson, ItemsLeaveOutAbsentDescriptions) {
  SourceOperationPreviewSource source{"s1", "k", "n", "/l", SourcePreviewPhase::Cancelled, 2,
                                      {{"c1", "lint", content_contracts::ContentKind::Skill, "lint", std::nullopt},
                                       {"c2", "fmt", content_contracts::ContentKind::Skill, "fmt", "Formats"}},
                                      {}};
  EXPECT_EQ(write_json(SourceOperationProgress{"op", 7, "local-directory", source}),
            R"({"operationId":"op","sequence":7,"providerId":"local-directory","source":{"sourceId":"s1",)"
            R"("providerKey":"k","name":"n","locator":"/l","phase":"cancelled","discovered":2,"items":[)"
            R"({"id":"c1","name":"lint","kind":"skill","relativePath":"lint"},)"
            R"({"id":"c2","name":"fmt","kind":"skill","relativePath":"fmt","description":"Formats"}],"diagnostics":[]}})");
  // Checks just that a preview holds a list of sources, two here, where progress holds a single
  // one.
  EXPECT_EQ(to_json(SourceOperationPreview{"op", 8, "p", {source, source}})["sources"].size(), 2u);
}

TEST(RefreshReportJson, UpdatesAreLeftOutWhenEmpty) {
  EXPECT_EQ(refresh_report_json(3, {}, false, {}).dump(), R"({"processed":3,"diagnostics":[],"cancelled":false})");
  // The cancelled flag does not drop the work already done: both updates are still reported, in
  // the order given, so index 1 is s2. The diagnostic has no field and writes it as null instead
  // of leaving it out.
  auto with_updates = refresh_report_json(1, {SourceProviderError::cancelled()}, true,
                                          {{"s1", "r1", SourceChangeCounts{1, 0, 0}}, {"s2", "r2", SourceChangeCounts{0, 1, 0}}});
  EXPECT_EQ(with_updates["updates"].size(), 2u);
  EXPECT_EQ(with_updates["updates"][1]["sourceId"], "s2");
  EXPECT_EQ(with_updates["diagnostics"][0].dump(),
            R"({"code":"cancelled","message":"source operation cancelled","field":null,"retryable":true})");
}

// An explicit null revision reads as nullopt, the same as the writer's missing key, and the
// unknown key "x" does not fail the read.
TEST(SourceCheckResultReader, ReadsStoredResultsAndIgnoresExtraKeys) {
  auto read = read_source_check_result(
      R"({"contentId":"k","originId":"c","outcome":"source_removed","sourceRevision":null,"checkedAt":1700000000,"x":1})");
  ASSERT_TRUE(read.has_value()) << read.error().message();
  EXPECT_EQ(*read, (SourceCheckResult{"k", "c", SourceCheckOutcome::SourceRemoved, std::nullopt, 1700000000}));
  // The smallest 64-bit time must survive a round trip. It is spelled as a subtraction because
  // 9223372036854775808 does not fit a signed 64-bit literal, so it cannot simply be negated.
  SourceCheckResult full{"k", "c", SourceCheckOutcome::Failed, "abc", -9223372036854775807 - 1};
  EXPECT_EQ(read_source_check_result(write_json(full)).value(), full);

  // Refused in turn: no checkedAt, an unknown outcome, a time one above the 64-bit maximum of
  // 9223372036854775807, a fractional time, contentId given twice, and no contentId. Every other
  // part of each text is valid, so a case fails for its one fault.
  for (const char* text : {
           R"({"contentId":"k","originId":"c","outcome":"unchanged"})",
           R"({"contentId":"k","originId":"c","outcome":"gone","checkedAt":1})",
           R"({"contentId":"k","originId":"c","outcome":"unchanged","checkedAt":9223372036854775808})",
           R"({"contentId":"k","originId":"c","outcome":"unchanged","checkedAt":1.5})",
           R"({"contentId":"k","contentId":"k","originId":"c","outcome":"unchanged","checkedAt":1})",
           R"({"originId":"c","outcome":"unchanged","checkedAt":1})",
       }) {
    EXPECT_FALSE(read_source_check_result(text).has_value()) << text;
  }
}

// Each listed state must come back from its own text. Matching is case-sensitive, so "Running"
// gives nullopt just as the unknown "paused" does.
TEST(SourceOperationState, ReadsBackFromExactTextsOnly) {
  for (auto state : {SourceOperationState::Running, SourceOperationState::Completed, SourceOperationState::Partial,
                     SourceOperationState::Failed, SourceOperationState::Cancelled}) {
    EXPECT_EQ(source_operation_state_from_text(to_text(state)), state);
  }
  EXPECT_EQ(source_operation_state_from_text("Running"), std::nullopt);
  EXPECT_EQ(source_operation_state_from_text("paused"), std::nullopt);
}

// The code is taken from the text before the colon. A message without such a prefix gets
// state_failed and keeps its whole text, and both kinds are retryable.
TEST(SourceOperationControlError, BusyPrefixGivesSourceBusy) {
  auto busy = source_operation_control_error("source_busy: provider local-directory is running another operation");
  EXPECT_EQ(busy.code(), "source_busy");
  EXPECT_TRUE(busy.retryable);
  auto other = source_operation_control_error("source operation was not found");
  EXPECT_EQ(other.code(), "state_failed");
  EXPECT_EQ(other.message(), "source operation was not found");
  EXPECT_TRUE(other.retryable);
}

}  // namespace
}  // namespace orvane::sources
