// The feature's error mapping, confirmation tokens, clock and source-check records.

#include <gtest/gtest.h>

#include "orvane/base/error_cause.hpp"
#include "orvane/base/sha256.hpp"
#include "orvane/skills/source_check.hpp"
#include "support.hpp"

namespace orvane::skills {
namespace {

using catalog::port::ContentSourceSnapshot;
using catalog::port::ContentSourceState;

// The code is the text before the first colon, or the whole text if there is none, and it counts
// only if it is a known code. So "busy:" is busy, while "busyness" and "preview_stale the impact
// changed" match nothing and become state_failed. Later colons, as in the agent_folder_unsupported
// case, play no part.
TEST(StoreOperationErrorTest, ClassifiesAFailureByItsLeadingCode) {
  const std::pair<std::string, std::string> cases[] = {
      {"busy", "busy"},
      {"busy: another process is changing managed state", "busy"},
      {"busy:", "busy"},
      {"busyness", "state_failed"},
      {"preview_stale: the impact changed", "preview_stale"},
      {"preview_stale the impact changed", "state_failed"},
      {"link_creation_failed", "link_creation_failed"},
      {"center_content_missing: gone", "center_content_missing"},
      // The agent-conflict store's code is not one callers act on; its text stays in the message.
      {"center_content_modified", "state_failed"},
      {"agent_folder_unsupported: cannot read center content: center content contains a redirected path: /h/x/l",
       "agent_folder_unsupported"},
      {"state database failed: disk I/O error", "state_failed"},
      {"", "state_failed"},
  };
  // Whatever the code turns out to be, the message keeps the full text, so a failure reduced to
  // state_failed can still be read.
  for (const auto& [text, code] : cases) {
    auto error = support::store_operation_error(text);
    EXPECT_EQ(error.kind(), SkillsError::Kind::Operation) << text;
    EXPECT_EQ(error.code(), code) << text;
    EXPECT_EQ(error.message(), "Skills operation failed: " + text);
  }
  // Pins the size of the list: adding or removing a code fails here until the number is changed as
  // well.
  EXPECT_EQ(support::store_operation_codes().size(), 28u);

  // A frozen-agent failure arrives as a typed value, not as text. It gets its own code and a
  // message that lists the agent ids as a JSON array, without the "Skills operation failed"
  // prefix. The text form of the same failure type is classified like a bare string.
  auto frozen = support::store_operation_error(
      catalog::port::CatalogMutationFailure(catalog::mutation_policy::FrozenAgentMutation({"codex"})));
  EXPECT_EQ(frozen.code(), "agent_extension_inactive");
  EXPECT_EQ(frozen.message(), "Inactive Agent extensions block this change: [\"codex\"]");
  EXPECT_EQ(support::store_operation_error(catalog::port::CatalogMutationFailure(std::string("version_not_found"))).code(),
            "version_not_found");
}

// A source check that could not be stored keeps the store's code, text and cause.
TEST(SourceCheckErrorTest, KeepsTheStoresCodeAndCause) {
  const auto stored = base::caused_by(catalog::source_check::SourceCheckCommitError::failed("disk I/O error"),
                                      base::Error("io_error", "disk I/O error"));
  const SkillsError error = SkillsError::source_check(stored);
  EXPECT_EQ(error.code(), "state_failed");
  EXPECT_EQ(error.message(), "managed state failed: disk I/O error");
  // The cause is given as the code of the underlying error, not its text. An error without one
  // yields an empty string, as the busy case below shows.
  EXPECT_EQ(error.cause(), "io_error");
  EXPECT_EQ(SkillsError::source_check(catalog::source_check::SourceCheckCommitError::busy()).cause(), "");
}

TEST(SkillNameTest, NamesThatCannotBeEntriesAreRefused) {
  // One name for each reason: a parent-directory step, a trailing space, a trailing dot, a path
  // separator and a device name reserved on Windows. The test has no platform condition, so these
  // are refused on every system.
  for (std::string name : {"..", "trailing ", "dot.", "a/b", "CON"}) {
    auto refused = support::validate_skill_name({.id = "c", .name = name, .artifact_hash = "h", .origin_item_id = {}});
    ASSERT_FALSE(refused.has_value()) << name;
    EXPECT_EQ(refused.error().code(), "unsafe_skill_name");
    EXPECT_EQ(refused.error().message(), "Skills action is unavailable: Skill name cannot be used as an Agent entry");
  }
  EXPECT_TRUE(support::validate_skill_name({.id = "c", .name = "Writer", .artifact_hash = "h", .origin_item_id = {}}));
}

TEST(ConfirmationTest, TokensHashWhatThePreviewShowed) {
  // The length 8 is needed because the text holds NUL bytes; without it the string would end after
  // "c". Each of the four fields is closed by a NUL, which keeps neighbours apart: "ab", "c" and
  // "a", "bc" would otherwise hash alike.
  EXPECT_EQ(support::source_confirmation("c", "h", "r", "o"), base::sha256_hex(std::string("c\0h\0r\0o\0", 8)));

  catalog::port::ContentRemovalImpact impact{.center_id = "c",
                                             .name = "n",
                                             .artifact_hash = "h",
                                             .direct_agent_ids = {},
                                             .managed_entry_paths = {},
                                             .source_id = {},
                                             .source_item_id = {},
                                             .version_count = 0,
                                             .subagents = {},
                                             .unsaved_edits = {}};
  // The digest covers this exact JSON text, so key order, spelling and spacing are part of the
  // token. Empty lists are written as [] and absent values as null. Renaming or moving a key
  // changes every removal token.
  EXPECT_EQ(support::removal_confirmation(impact).value(),
            base::sha256_hex("{\"centerId\":\"c\",\"name\":\"n\",\"artifactHash\":\"h\",\"directAgentIds\":[],"
                             "\"managedEntryPaths\":[],\"sourceId\":null,\"sourceItemId\":null,\"versionCount\":0,"
                             "\"subagents\":[],\"unsavedEdits\":null}"));
  // Input that cannot be written is an error, not the digest of nothing.
  impact.managed_entry_paths = {std::filesystem::path("/bad\xff")};
  // The byte 0xff cannot occur in UTF-8, so the path has no valid JSON form.
  auto refused = support::removal_confirmation(impact);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "state_failed");
  // The bad path is cleared first, so that the name alone causes the next failure.
  impact.managed_entry_paths.clear();
  impact.name = "\xff";
  EXPECT_EQ(support::removal_confirmation(impact).error().code(), "state_failed");

  model::SourceConflictPreview preview;
  preview.center_id = "c";
  preview.affected_centers = {{"c", "n", {"/home/u/.codex/skills/n"}}};
  auto keep = support::source_conflict_confirmation(preview, model::SourceConflictResolution::KeepCenter).value();
  auto save = support::source_conflict_confirmation(preview, model::SourceConflictResolution::SaveCenterThenSync).value();
  // The chosen resolution is part of the digest, so a confirmation given for keeping the center
  // does not pass for saving and syncing.
  EXPECT_NE(keep, save);
  preview.keep_center_confirmation = keep;
  preview.save_center_then_sync_confirmation = save;
  // The preview carries its own tokens, yet hashing it again with both filled in gives the same
  // result. The two token fields must therefore stay out of the digest, or a token could not be
  // recomputed from the preview that shows it.
  EXPECT_EQ(support::source_conflict_confirmation(preview, model::SourceConflictResolution::KeepCenter).value(), keep);
  preview.affected_centers[0].managed_entry_paths = {std::filesystem::path("/bad\xff")};
  EXPECT_FALSE(support::source_conflict_confirmation(preview, model::SourceConflictResolution::KeepCenter).has_value());
}

TEST(UnixTimestampTest, IsZeroBeforeTheEpoch) {
  using namespace std::chrono;
  // Five seconds before the epoch gives 0 and not -5; times after it pass through as whole
  // seconds.
  EXPECT_EQ(support::unix_timestamp(system_clock::time_point(seconds(-5))), 0);
  EXPECT_EQ(support::unix_timestamp(system_clock::time_point(seconds(1700000000))), 1700000000);
}

TEST(SetCheckTerminalTest, CompletesFailsOrCancelsTheOperation) {
  sources::SourceOperation running;
  running.id = "op";
  running.kind = sources::SourceOperationKind::CheckContent;
  running.targets = {"c1"};
  running.cancellable = true;

  struct Case {
    ContentSourceState state;
    sources::SourceCheckOutcome outcome;
  };
  // The operation's state and the check's outcome are separate. All three operations end as
  // Completed, even the one without a source, whose outcome is Failed. An Unchecked snapshot
  // counts as Unchanged.
  for (const auto& c : {Case{ContentSourceState::NoSource, sources::SourceCheckOutcome::Failed},
                        Case{ContentSourceState::Unchecked, sources::SourceCheckOutcome::Unchanged},
                        Case{ContentSourceState::UpdateAvailable, sources::SourceCheckOutcome::UpdateAvailable}}) {
    // A fresh copy for each case, because set_check_terminal changes the operation in place.
    auto operation = running;
    ContentSourceSnapshot snapshot;
    snapshot.state = c.state;
    snapshot.source_revision = "r";
    source_check::set_check_terminal(operation, std::optional(snapshot));
    EXPECT_EQ(operation.state, sources::SourceOperationState::Completed);
    EXPECT_FALSE(operation.cancellable);
    ASSERT_TRUE(operation.check_result.has_value());
    EXPECT_EQ(operation.check_result->outcome, c.outcome);
    // The snapshot was given only a state and a revision. The id matches the operation's target,
    // while an origin and a check time that were not set become an empty string and 0.
    EXPECT_EQ(operation.check_result->content_id, "c1");
    EXPECT_EQ(operation.check_result->origin_id, "");
    EXPECT_EQ(operation.check_result->checked_at, 0);
  }

  auto cancelled = running;
  // The error's code decides the end state: "cancelled" leads to Cancelled and also marks the
  // cancel as requested, though nothing had set that on the operation before.
  source_check::set_check_terminal(cancelled, std::unexpected(SkillsError::operation("cancelled", "stopped")));
  EXPECT_EQ(cancelled.state, sources::SourceOperationState::Cancelled);
  EXPECT_TRUE(cancelled.cancel_requested);
  ASSERT_EQ(cancelled.diagnostics.size(), 1u);
  EXPECT_EQ(cancelled.diagnostics[0].code(), "cancelled");
  EXPECT_EQ(cancelled.message, std::optional<std::string>("Skills operation failed: stopped"));

  auto failed = running;
  // An error with another code ends as Failed, and the code is kept in the diagnostics.
  source_check::set_check_terminal(failed, std::unexpected(SkillsError::skill_not_found("c1")));
  EXPECT_EQ(failed.state, sources::SourceOperationState::Failed);
  EXPECT_EQ(failed.diagnostics[0].code(), "skill_not_found");

  // A check that reports success but holds no snapshot becomes an error here, so a caller does not
  // get an empty result.
  auto missing = source_check::ObservedSourceCheck{std::optional<ContentSourceSnapshot>()}.into_result(running);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "Skills state failed: source check result is missing");
}

TEST(PendingSourceCheckTest, AConfirmationOnlyWhenTheSourceShowsOtherContent) {
  // The second argument is the hash the library has and the fourth the one seen at the source.
  // With "h" on both sides there is nothing to confirm.
  auto same = source_check::pending_source_check("c", "h", "r", "h", "s", "Shelf");
  EXPECT_EQ(same.state, ContentSourceState::Unchanged);
  EXPECT_FALSE(same.confirmation.has_value());
  auto other = source_check::pending_source_check("c", "h", "r", "o", "s", "Shelf");
  EXPECT_EQ(other.state, ContentSourceState::UpdateAvailable);
  // With "o" against "h" the token is the one source_confirmation makes from the same four values,
  // so it stands for this library content, revision and observed content together.
  EXPECT_EQ(other.confirmation, std::optional(support::source_confirmation("c", "h", "r", "o")));
  EXPECT_EQ(other.source_name, std::optional<std::string>("Shelf"));
}

}  // namespace
}  // namespace orvane::skills
