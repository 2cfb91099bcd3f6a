// The wire form of failures and source operations: keys, their one order, what is left out.
#include <gtest/gtest.h>

#include <cerrno>

#include <nlohmann/json.hpp>

#include "orvane/bootstrap/runtime_error_value.hpp"
#include "orvane/desktop/api_error.hpp"
#include "orvane/persistence/state/state_error.hpp"

namespace orvane::desktop {
namespace {

using bootstrap::RuntimeError;

// Pins the JSON that the desktop hands out for failures and source operations. Errors are built
// from runtime, library, settings and hand-filled sources, turned into JSON by to_json and into
// text by wire_text, then compared key by key, so a renamed, moved, added or dropped key fails
// here. Operations go through public_operation_snapshot, which is checked to withhold internal
// text while the operation it reads stays as it was. Bytes that are not UTF-8 must still give
// valid text.
TEST(ApiErrorTest, ErrorsAreWrittenWithTheirKeysInOneOrder) {
  const auto source_error = source_contracts::SourceProviderError("network", "curl: (7) refused", true);
  ApiError detailed("code_x", "message x", true);
  auto& details = detailed.details_mut();
  // The details are filled in an order unlike the written one, so the "everything" case shows that
  // the order of assignment has no influence. blocked_agent_ids is set first here and is written
  // last but one.
  details.blocked_agent_ids = {"codex"};
  details.conflict = sources::DiscoveryConflict{};
  details.progress = sources::BatchProgress{};
  details.operation_id = "op-1";
  details.field = "url";
  details.protection = nlohmann::ordered_json{{"kept", true}};
  details.history_restore = nlohmann::ordered_json{{"step", 1}};
  details.detail = "state database failed: disk I/O error";
  details.hint = "Run it.";
  details.recovery = nlohmann::ordered_json{{"recovered", false}};

  struct Case {
    std::string label;
    ApiError error;
    std::vector<std::string> keys;
  };
  // Optional keys appear only when they carry something: an empty list of frozen agents gives the
  // same three keys as an error without details, while a list of one adds blocked_agent_ids.
  const std::vector<Case> cases{
      {"simple", ApiError::simple("runtime_initializing", "Runtime is not ready"), {"code", "message", "retryable"}},
      {"runtime error without details", ApiError::from_runtime(RuntimeError(persistence::state::StateError::busy())),
       {"code", "message", "retryable"}},
      {"empty blocked list", ApiError::from_runtime(RuntimeError(content_contracts::LibraryError::frozen_agents({}))),
       {"code", "message", "retryable"}},
      {"one blocked agent", ApiError::from_runtime(RuntimeError(content_contracts::LibraryError::frozen_agents({"codex"}))),
       {"code", "message", "retryable", "blocked_agent_ids"}},
      {"operation and field", ApiError::from_runtime(RuntimeError::source_operation(
                                  "op-9", discovery::SourceLifecycleError(source_error.with_field("url")))),
       {"code", "message", "field", "retryable", "operation_id"}},
      {"a remedy by command",
       ApiError::from_runtime(RuntimeError(persistence::state::StateError::incomplete_mutations(1))),
       {"code", "message", "hint", "retryable"}},
      {"a recovery that left rows", ApiError::from_runtime(RuntimeError::UnsettledRecovery{}),
       {"code", "message", "detail", "hint", "retryable", "recovery"}},
      {"unwritable data directory",
       ApiError::from_runtime(RuntimeError(persistence::state::StateError::read_only("/d", EROFS))),
       {"code", "message", "detail", "retryable"}},
      {"everything", detailed,
       {"history_restore", "protection", "code", "message", "detail", "hint", "field", "retryable", "operation_id",
        "progress", "conflict", "blocked_agent_ids", "recovery"}},
  };
  for (const auto& c : cases) {
    // Keys are gathered into a vector, not a set, so the comparison covers order and number as
    // well as names.
    std::vector<std::string> keys;
    const auto written = to_json(c.error);
    for (const auto& [key, value] : written.items()) keys.push_back(key);
    EXPECT_EQ(keys, c.keys) << c.label;
  }

  const auto simple = to_json(ApiError::simple("runtime_initializing", "Runtime is not ready"));
  EXPECT_EQ(wire_text(simple), R"({"code":"runtime_initializing","message":"Runtime is not ready","retryable":false})");
  const auto blocked = to_json(ApiError::from_runtime(RuntimeError(content_contracts::LibraryError::frozen_agents({"codex"}))));
  EXPECT_EQ(blocked["blocked_agent_ids"], nlohmann::ordered_json::array({"codex"}));
  const auto unwritable = to_json(ApiError::from_runtime(RuntimeError(persistence::state::StateError::read_only("/d", EROFS))));
  // One failure gives two texts: message is the sentence with the path, detail adds the system's
  // own wording. EROFS is error 30 on Linux, which is where the number in the detail comes from.
  EXPECT_EQ(unwritable["code"], "data_directory_read_only");
  EXPECT_EQ(unwritable["message"], "The data directory is not writable: /d.");
  EXPECT_EQ(unwritable["detail"], "data directory is not writable: /d (Read-only file system (os error 30))");
  const auto settings = to_json(ApiError::from_settings(settings_contracts::SettingsError::stale()));
  EXPECT_EQ(settings["code"], "settings_stale");
  // This settings error has no sentence of its own, so its code is repeated as the message.
  EXPECT_EQ(settings["message"], "settings_stale");
}

TEST(ApiErrorTest, CopiesAreDeep) {
  ApiError original("a", "b");
  original.details_mut().blocked_agent_ids = {"codex"};
  ApiError copy = original;
  // The original grows after the copy was taken; a copy that shared its details would now list two
  // agents.
  original.details_mut().blocked_agent_ids.push_back("opencode");
  EXPECT_EQ(copy.details()->blocked_agent_ids, std::vector<std::string>{"codex"});
}

TEST(ApiErrorTest, AnOperationSnapshotIsThePublicFormOfTheOperation) {
  sources::SourceOperation operation;
  operation.id = "op-1";
  // The state is not set here, and the snapshot below reads "running", so that is the state a new
  // operation starts in.
  operation.kind = sources::SourceOperationKind::RefreshSources;
  operation.message = "scanning /home/someone/skills";
  auto warning = source_contracts::SourceProviderError("network", "curl: (7) refused 10.0.0.1", true);
  // The flag is raised so that its absence from the snapshot cannot be put down to a false value
  // being left out.
  warning.warning_only = true;
  operation.diagnostics = {warning, source_contracts::SourceProviderError("no_such_code_anywhere", "inner text", false)};
  operation.targets = {"source-1"};
  operation.source_scope = {"local-directory", std::nullopt};
  operation.cancellable = true;

  const auto running = public_operation_snapshot(operation);
  std::vector<std::string> keys;
  for (const auto& [key, value] : running.items()) keys.push_back(key);
  // While the operation runs there is no refreshResult key at all; it appears further down, once a
  // result has been set.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "kind", "state", "message", "diagnostics", "targets", "sourceScope",
                                            "cancellable", "cancelRequested"}));
  EXPECT_EQ(running["kind"], "refresh_sources");
  EXPECT_EQ(running["state"], "running");
  // The message names a folder under a home directory, so the snapshot keeps the key but writes
  // null.
  EXPECT_TRUE(running["message"].is_null());
  // An unset source id is left out, not written as null; the completed snapshot below shows
  // sourceId once it has a value.
  EXPECT_EQ(running["sourceScope"], (nlohmann::ordered_json{{"providerId", "local-directory"}}));
  // Stops the test on a wrong size, since indexing a constant JSON array past its end is
  // undefined.
  ASSERT_EQ(running["diagnostics"].size(), 2u);
  EXPECT_EQ(running["diagnostics"][0]["code"], "network");
  EXPECT_FALSE(running["diagnostics"][0].contains("warning_only"));
  EXPECT_NE(running["diagnostics"][0]["message"], "curl: (7) refused 10.0.0.1") << "never the provider's text";
  // A code that has no text of its own falls back to this general sentence, and "inner text" is
  // not shown.
  EXPECT_EQ(running["diagnostics"][1]["message"], "The operation could not be completed.");

  operation.state = sources::SourceOperationState::Completed;
  operation.source_scope.source_id = "source-1";
  operation.refresh_result = sources::RefreshOperationResult{3};
  const auto done = public_operation_snapshot(operation);
  EXPECT_EQ(done["state"], "completed");
  EXPECT_EQ(done["sourceScope"]["sourceId"], "source-1");
  EXPECT_EQ(done["refreshResult"], (nlohmann::ordered_json{{"processed", 3}}));
  EXPECT_EQ(operation.message, "scanning /home/someone/skills") << "the operation itself is left unchanged";
}

TEST(ApiErrorTest, TextThatIsNotUtf8IsWrittenWithReplacementCharacters) {
  // The byte 0xFF never occurs in UTF-8, and nlohmann's dump throws on it by default. Here it
  // becomes U+FFFD, the three bytes EF BF BD, with the text around it kept.
  EXPECT_EQ(wire_text(nlohmann::ordered_json("bad \xff byte")), "\"bad \xEF\xBF\xBD byte\"");
}

}  // namespace
}  // namespace orvane::desktop
