/*
 * Checks what outsiders may see of source errors, operations, snapshots, previews and reports. The
 * inputs carry private text such as home paths and host names, and the tests expect it to be
 * replaced by a fixed sentence chosen by the error code, or dropped, while codes, ids and flags
 * stay. The projection functions are tested first on single values, then on the snapshot and
 * preview that nest them, then through the event sink and the JSON bodies. Several tests project a
 * result a second time and expect no change. The two builder functions supply inputs that more
 * than one assertion reuses.
 */
#include "orvane/bootstrap/public_projection.hpp"

#include <gtest/gtest.h>

#include "orvane/bootstrap/public_messages.hpp"
#include "public_source_events.hpp"

namespace orvane::bootstrap {
namespace {

using source_contracts::SourceProviderAvailability;
using source_contracts::SourceProviderError;

// The lookup is by exact code: a capital letter or a trailing space is enough to miss the row, and
// a miss gives the general sentence rather than an error or an empty text. The empty code takes
// the same path.
TEST(PublicMessages, MapCodesToTheirRowOrTheFallback) {
  const struct {
    std::string_view code;
    std::string_view message;
  } cases[] = {
      {"network", "The source could not be reached."},
      {"source_io", "The source could not be read."},
      {"cancelled", "The operation was cancelled."},
      {"busy", "Managed state is busy. Retry the operation."},
      {"snapshot_backup_folder_invalid", "Choose a valid name for the new backup folder."},
      // Rows that list several codes.
      {"preview_stale", "The confirmed state has changed. Refresh the preview and try again."},
      {"source_check_stale", "The confirmed state has changed. Refresh the preview and try again."},
      {"git_unavailable", "Git is required for this operation."},
      {"subagent_unsupported", "The Agent is unavailable or does not support native subagents."},
      {"subagent_native_name_invalid", "The subagent name is invalid for this Agent."},
      // Codes that no row lists, and near misses.
      {"provider_unavailable", "The operation could not be completed."},
      {"runtime_closing", "The operation could not be completed."},
      {"source_busy", "The operation could not be completed."},
      {"internal", "The operation could not be completed."},
      {"Network", "The operation could not be completed."},
      {"network ", "The operation could not be completed."},
      {"", "The operation could not be completed."},
  };
  // The code is streamed into the failure text because the loop shares one assertion, and the
  // messages alone would not tell which fallback case broke.
  for (const auto& c : cases) EXPECT_EQ(public_message(c.code), c.message) << c.code;
}

// The private path in the error's text must not survive for this code: the message comes from the
// code, which has no row here, so the fallback sentence appears.
TEST(PublicSourceError, KeepsCodeFieldAndFlagsAndWritesWarningOnlyOnlyWhenSet) {
  SourceProviderError error("provider_unavailable", "git failed at /home/user/secret", true);
  error.field = "url";
  const PublicSourceError projected = PublicSourceError::from(error);
  // The false and the empty optional at the end are the warning flag and the detail; both are
  // absent from the JSON expected below.
  EXPECT_EQ(projected, (PublicSourceError{"provider_unavailable", "The operation could not be completed.", "url",
                                          true, false, std::nullopt}));
  // Comparing the dumped string fixes key order and omissions as well as values. An unset warning
  // flag and detail leave no key at all, whereas an unset field is still written as null, as the
  // next two cases show.
  EXPECT_EQ(to_json(projected).dump(),
            R"({"code":"provider_unavailable","message":"The operation could not be completed.","field":"url","retryable":true})");

  // A folder of the user's own that cannot be read is named beside the public message.
  SourceProviderError missing("source_io", "/home/user/skills: No such file or directory", true);
  EXPECT_EQ(to_json(PublicSourceError::from(missing)).dump(),
            R"({"code":"source_io","message":"The source could not be read.","detail":"/home/user/skills: No such file or directory","field":null,"retryable":true})");

  SourceProviderError warning("network", "timeout talking to example.com", false);
  // The flag is set after construction, since the constructor call takes just code, text and
  // retryable. Once true it adds a last key to the JSON.
  warning.warning_only = true;
  EXPECT_EQ(to_json(PublicSourceError::from(warning)).dump(),
            R"({"code":"network","message":"The source could not be reached.","field":null,"retryable":false,"warning_only":true})");
}

// A partly failed operation with private paths in its message and first diagnostic. One diagnostic
// has a listed code and a field, the other an unlisted code, so both the table row and the
// fallback are exercised.
sources::SourceOperation failed_operation() {
  sources::SourceOperation operation;
  operation.id = "op-1";
  operation.kind = sources::SourceOperationKind::RefreshSources;
  operation.state = sources::SourceOperationState::Partial;
  operation.message = "scan of /home/user/private failed";
  operation.diagnostics = {SourceProviderError("source_io", "EACCES /home/user/private", true).with_field("src-1"),
                           SourceProviderError("odd_code", "tool said: boom", false)};
  operation.targets = {"Local"};
  operation.source_scope = {"local-directory", "src-1"};
  operation.cancellable = true;
  return operation;
}

TEST(PublicProjection, SourceOperationDropsItsMessageAndPublishesDiagnosticsByCodeOnce) {
  const sources::SourceOperation operation = failed_operation();
  const sources::SourceOperation projected = public_projection::source_operation(operation);

  // Starting from a copy of the input and changing two members makes the equality below also prove
  // that id, kind, state, targets, scope and the cancellable flag pass through untouched.
  sources::SourceOperation expected = operation;
  expected.message.reset();
  expected.diagnostics = {SourceProviderError("source_io", "The source could not be read.", true).with_field("src-1"),
                          SourceProviderError("odd_code", "The operation could not be completed.", false)};
  EXPECT_EQ(projected, expected);
  // A second pass changes nothing because the sentence is chosen by the code, which the first pass
  // keeps, and not by the text it replaced.
  EXPECT_EQ(public_projection::source_operation(projected), projected);
}

// A source's error text is removed outright, with its code left to identify the failure, while a
// provider's unavailability keeps a text but has it rewritten from its code.
TEST(PublicProjection, DiscoveryStateKeepsCodesButNoProviderText) {
  sources::DiscoverySourceSnapshot source;
  source.id = "src-1";
  source.status = sources::SourceStatus::Failed;
  source.last_error_code = "network";
  source.last_error_message = "could not resolve host internal.example";
  const auto projected = public_projection::discovery_source(source);
  EXPECT_EQ(projected.last_error_code, "network");
  EXPECT_FALSE(projected.last_error_message.has_value());
  EXPECT_EQ(public_projection::discovery_source(projected), projected);

  const auto available = SourceProviderAvailability::available();
  EXPECT_EQ(public_projection::provider_availability(available), available);
  const auto unavailable = public_projection::provider_availability(
      SourceProviderAvailability::unavailable("git_unavailable", "/usr/bin/git: not found"));
  EXPECT_EQ(unavailable, SourceProviderAvailability::unavailable("git_unavailable", "Git is required for this operation."));
  EXPECT_EQ(public_projection::provider_availability(unavailable), unavailable);
}

TEST(PublicProjection, DiscoverySnapshotRewritesProvidersSourcesAndOperationsOnly) {
  discovery::feature::DiscoverySnapshot snapshot;
  snapshot.providers = {discovery::feature::unloaded_provider_descriptor(
      source_contracts::SourceProviderId::unchecked("gone"))};
  // Overwrites the availability the descriptor came with, so that the test knows both the code and
  // the private text that has to vanish.
  snapshot.providers[0].availability = SourceProviderAvailability::unavailable("network", "dns of internal.example");
  sources::DiscoverySourceSnapshot source;
  source.last_error_code = "network";
  source.last_error_message = "dns of internal.example";
  snapshot.sources = {source};
  sources::SourceOperation operation;
  operation.message = "failed in /home/user";
  operation.diagnostics = {SourceProviderError("network", "dns", true)};
  snapshot.operations = {operation};
  // Storage issues hold a code and an id rather than provider text, and the snapshot projection
  // must hand them on exactly as they are.
  snapshot.storage_issues = {{"ingest_prepared", "op-1"}};

  const auto projected = public_projection::discovery_snapshot(snapshot);
  EXPECT_EQ(projected.providers[0].availability,
            SourceProviderAvailability::unavailable("network", "The source could not be reached."));
  EXPECT_FALSE(projected.sources[0].last_error_message.has_value());
  EXPECT_EQ(projected.sources[0].last_error_code, "network");
  // The nested operation must equal what the single-operation function gives, so the two cannot
  // drift apart.
  EXPECT_EQ(projected.operations[0], public_projection::source_operation(operation));
  EXPECT_EQ(projected.storage_issues, snapshot.storage_issues);
  EXPECT_EQ(public_projection::discovery_snapshot(projected), projected);
}

sources::SourceOperationPreviewSource previewed_source() {
  sources::SourceOperationPreviewSource source;
  source.source_id = "src-1";
  source.name = "skills";
  source.diagnostics = {SourceProviderError("cancelled", "stopped in /tmp/x", true)};
  return source;
}

TEST(PublicProjection, PreviewAndProgressRewriteEveryDiagnostic) {
  // Two sources, so a projection that rewrote just the first one's diagnostics would fail in the
  // loop.
  sources::SourceOperationPreview preview{"op-1", 3, "local-directory", {previewed_source(), previewed_source()}};
  const auto projected = public_projection::source_operation_preview(preview);
  for (const auto& source : projected.sources) {
    ASSERT_EQ(source.diagnostics.size(), 1u);
    EXPECT_EQ(source.diagnostics[0].message(), "The operation was cancelled.");
    EXPECT_EQ(source.diagnostics[0].code(), "cancelled");
  }
  EXPECT_EQ(public_projection::source_operation_preview(projected), projected);

  // A progress event carries one source instead of a list, and its sequence number, 4 here, must
  // come through unchanged.
  const auto progress = public_projection::source_operation_progress({"op-1", 4, "local-directory", previewed_source()});
  EXPECT_EQ(progress.source.diagnostics.at(0).message(), "The operation was cancelled.");
  EXPECT_EQ(progress.sequence, 4u);
}

// Keeps copies of what reaches it, in order, so the test can inspect events after the publishing
// calls return.
class RecordingSink : public sources::SourceOperationEventSink {
public:
  void publish(const sources::SourceOperation& operation) override { operations.push_back(operation); }
  void publish_preview(const sources::SourceOperationProgress& progress) override { progresses.push_back(progress); }
  std::vector<sources::SourceOperation> operations;
  std::vector<sources::SourceOperationProgress> progresses;
};

// The wrapper is given the sink and the test keeps its own pointer to read it. Hiding depends on
// the provider id, found in the scope of an operation and in the third member of a progress event.
TEST(PublicSourceEvents, ForwardsPublicFormsAndHidesTheBuiltInSkillsProvider) {
  auto sink = std::make_shared<RecordingSink>();
  PublicSourceEvents events(sink);

  auto built_in = failed_operation();
  built_in.source_scope = {"bundled-skills", std::nullopt};
  events.publish(built_in);
  events.publish_preview({"op-2", 1, "bundled-skills", previewed_source()});
  // Checked before anything visible is published, so the counts of 1 further down can only come
  // from the second pair of events.
  EXPECT_TRUE(sink->operations.empty());
  EXPECT_TRUE(sink->progresses.empty());

  events.publish(failed_operation());
  events.publish_preview({"op-1", 1, "local-directory", previewed_source()});
  ASSERT_EQ(sink->operations.size(), 1u);
  EXPECT_EQ(sink->operations[0], public_projection::source_operation(failed_operation()));
  ASSERT_EQ(sink->progresses.size(), 1u);
  EXPECT_EQ(sink->progresses[0].source.diagnostics.at(0).message(), "The operation was cancelled.");
}

TEST(PublicReports, WriteTheirBodies) {
  const auto diagnostics = public_source_errors({SourceProviderError("network", "dns", true)});
  // An empty update list leaves out its key, but cancelled is written even when false.
  EXPECT_EQ(to_json(RefreshReport{2, diagnostics, false, {}}).dump(),
            R"({"processed":2,"diagnostics":[{"code":"network","message":"The source could not be reached.","field":null,"retryable":true}],"cancelled":false})");
  const RefreshReport with_updates{1, {}, true, {sources::SourceUpdateResult{"src-1", "rev-2", sources::SourceChangeCounts{1, 0, 2}}}};
  EXPECT_EQ(to_json(with_updates)["updates"].size(), 1u);
  EXPECT_EQ(to_json(SourceAddFailure{3, diagnostics[0]}).dump(),
            R"({"index":3,"error":{"code":"network","message":"The source could not be reached.","field":null,"retryable":true}})");
  // Unlike updates, an empty diagnostics list is still written, as an empty array.
  EXPECT_EQ(to_json(RemoveReport{}).dump(), R"({"diagnostics":[]})");

  // Index 0 succeeds and index 1 fails. Each result carries its own index, since splitting them
  // into two lists loses the position in the batch.
  discovery::SourceAddBatchReport batch;
  batch.succeeded = {{0, "src-a"}};
  batch.failed = {{1, SourceProviderError("network", "dns", true)}};
  auto added = SourceAddBatchReport::from(batch);
  EXPECT_EQ(to_json(added).dump(),
            R"({"succeeded":[{"index":0,"sourceId":"src-a"}],"failed":[{"index":1,"error":{"code":"network",)"
            R"("message":"The source could not be reached.","field":null,"retryable":true}}]})");
  // With no warnings the string above has no such key; adding this one must make it appear with
  // one entry.
  SourceProviderError late("persistence", "discovery state failed: busy", false);
  late.warning_only = true;
  batch.warnings = {late};
  EXPECT_EQ(to_json(SourceAddBatchReport::from(batch))["warnings"].size(), 1u);
}

}  // namespace
}  // namespace orvane::bootstrap
