// Checking a library skill against its real local-directory source and taking the update in,
// over the real state database, content store and git.

#include "source_fixture.hpp"

namespace orvane::skills {
namespace {

using catalog::port::ContentSourceState;
using namespace testing;

// Tests the length too, so a missing confirmation passed in as an empty string fails the
// expectation instead of throwing.
bool is_lower_hex(const std::string& text, std::size_t size) {
  return text.size() == size && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Runs three checks in a row on one skill, each starting from what the one before it stored: the
// source as it was set up, then with a new body, then with its directory gone.
TEST_F(SourceFollowTest, ChecksReportUnchangedUpdatedAndRemovedMembers) {
  const auto skills = feature();
  auto unchanged = skills.check_source("skill-1");
  ASSERT_TRUE(unchanged.has_value()) << unchanged.error().message();
  EXPECT_EQ(unchanged->value.state, ContentSourceState::Unchanged);
  EXPECT_FALSE(unchanged->value.confirmation.has_value());
  EXPECT_EQ(unchanged->affected, (std::vector<std::string>{"skill-1", "i1"}));
  // Looks the row up by operation id, because each check adds an operation of its own.
  EXPECT_EQ(column("SELECT state || ' ' || json_extract(check_result_json, '$.outcome') FROM source_operations"
                   " WHERE id = '" + unchanged->operation_id + "'"),
            std::vector<std::string>{"completed unchanged"});
  // The locally stored snapshot must equal the answer the check gave, field for field, so it has
  // to be read before the next check replaces it.
  EXPECT_EQ(skills.local_source_snapshot("skill-1").value(), unchanged->value);

  write_source("v2");
  auto updated = skills.check_source("skill-1");
  ASSERT_TRUE(updated.has_value()) << updated.error().message();
  EXPECT_EQ(updated->value.state, ContentSourceState::UpdateAvailable);
  EXPECT_TRUE(is_lower_hex(updated->value.confirmation.value_or(""), 64));
  // The checked hash is the library's side and the observed hash is the source's side. Finding an
  // update moves neither the library nor its recorded artifact.
  EXPECT_EQ(updated->value.checked_artifact_hash, std::optional<std::string>(initial_hash));
  EXPECT_NE(updated->value.observed_content_hash, std::optional<std::string>(initial_hash));
  // The query has no WHERE and expects a single value, so it also shows that the second check
  // replaced the first one's row instead of adding another.
  EXPECT_EQ(column("SELECT confirmation FROM source_checks"), std::vector<std::string>{*updated->value.confirmation});

  // A vanished source is a finding and not a failure: the check still succeeds and completes its
  // operation, with the removal given as state and reason.
  std::filesystem::remove_all(shelf / "Writer");
  auto removed = skills.check_source("skill-1");
  ASSERT_TRUE(removed.has_value()) << removed.error().message();
  EXPECT_EQ(removed->value.state, ContentSourceState::SourceRemoved);
  EXPECT_EQ(removed->value.reason_code, std::optional<std::string>("source_removed"));
  EXPECT_EQ(column("SELECT json_extract(check_result_json, '$.outcome') FROM source_operations WHERE id = '" +
                   removed->operation_id + "'"),
            std::vector<std::string>{"source_removed"});
}

TEST_F(SourceFollowTest, ASkillWithoutOriginFailsBeforeAnyOperationIsStored) {
  const auto skills = feature();
  // Reading the local state tells a skill without a source from one whose source was not checked
  // yet, and neither is an error. Only asking for a check of the first kind fails.
  EXPECT_EQ(skills.local_source_snapshot("skill-2").value().state, ContentSourceState::NoSource);
  EXPECT_EQ(skills.local_source_snapshot("skill-1").value().state, ContentSourceState::Unchecked);
  auto checked = skills.check_source("skill-2");
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error().code(), "source_not_associated");
  EXPECT_EQ(skills.check_source("nobody").error().code(), "skill_not_found");
  // Covers both refusals above: neither the skill without a source nor the unknown id left an
  // operation behind.
  EXPECT_TRUE(column("SELECT id FROM source_operations").empty());
}

TEST_F(SourceFollowTest, ACheckCancelledBeforeItsCommitKeepsTheStoredCheck) {
  const auto skills = feature();
  ASSERT_TRUE(skills.check_source("skill-1").has_value());
  const auto stored = column("SELECT state || checked_at FROM source_checks");
  // Changed after the first check so that a commit slipping through would show, as the stored
  // state would turn from unchanged to update_available.
  write_source("v2");

  // The check is taken in its separate steps here: prepare gathers the facts, start stores the
  // running operation, and execute asks the source and commits. That leaves room to look at the
  // running row in between.
  auto prepared = skills.prepare_source_check("skill-1");
  ASSERT_TRUE(prepared.has_value()) << prepared.error().message();
  ASSERT_TRUE(skills.start_source_check(*prepared).has_value());
  // Copied now because the prepared check is moved into execute_source_check below.
  const std::string id = prepared->operation.id;
  // The two columns are joined without a space: state "running" followed by cancellable 1.
  EXPECT_EQ(column("SELECT state || cancellable FROM source_operations WHERE id = '" + id + "'"),
            std::vector<std::string>{"running1"});
  ScriptedControl control;
  // The control refuses to let the commit go ahead, which ends the operation as cancelled.
  control.answer = false;
  auto cancelled = skills.execute_source_check(std::move(*prepared), control);
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().code(), "cancelled");
  EXPECT_EQ(control.finished, std::optional(sources::SourceOperationState::Cancelled));
  EXPECT_EQ(column("SELECT state || ' ' || cancel_requested || ' ' || json_extract(diagnostics_json, '$[0].code')"
                   " FROM source_operations WHERE id = '" + id + "'"),
            std::vector<std::string>{"cancelled 1 cancelled"});
  EXPECT_EQ(column("SELECT state || checked_at FROM source_checks"), stored);
}

TEST_F(SourceFollowTest, FactsChangedBetweenPreparationAndCommitAreNotOverwritten) {
  struct Case {
    std::string name;
    // Gets the test and the feature as arguments, since the table is built before the loop creates
    // a feature for each case.
    std::function<void(SourceFollowTest&, const SkillsFeature&)> meanwhile;
    std::string code;
    std::string message;
  };
  const Case cases[] = {
      {"renamed", [](SourceFollowTest& test, const SkillsFeature&) {
         test.execute("UPDATE centers SET name = 'Writer2', normalized_name = 'writer2' WHERE id = 'skill-1'");
       }, "source_check_stale", "source check facts changed"},
      {"checked again", [](SourceFollowTest&, const SkillsFeature& skills) {
         // The second check runs to its end and stores its own result, so the facts held by the
         // first preparation are out of date.
         ASSERT_TRUE(skills.check_source("skill-1").has_value());
       }, "source_check_stale", "source check facts changed"},
      {"cancelled by another process", [](SourceFollowTest& test, const SkillsFeature&) {
         // Matches just the operation under test, because the stale cases before it have ended
         // theirs as failed.
         test.execute("UPDATE source_operations SET state = 'cancelled' WHERE state = 'running'");
       }, "state_failed", "managed state failed: source check terminal does not match its running operation"},
  };
  for (const auto& c : cases) {
    // The cases share one database, so the name and the stored check are put back first; otherwise
    // the rename would carry over. Operations are left in place, which is why they are queried by
    // id.
    execute("DELETE FROM source_checks; UPDATE centers SET name = 'Writer', normalized_name = 'writer'"
            " WHERE id = 'skill-1'");
    const auto skills = feature();
    auto prepared = skills.prepare_source_check("skill-1");
    ASSERT_TRUE(prepared.has_value());
    ASSERT_TRUE(skills.start_source_check(*prepared).has_value());
    const std::string id = prepared->operation.id;
    ScriptedControl control;
    if (c.name == "cancelled by another process") {
      // This change has to land after the check has run but before its result is stored, so it
      // goes into the control's hook. The other two happen before execution begins.
      control.before_commit_hook = [&] { c.meanwhile(*this, skills); };
    } else {
      c.meanwhile(*this, skills);
    }
    // Taken after the interfering step of the first two cases. For "checked again" it holds the
    // row of the check that ran in between, which the late one must not overwrite.
    const auto newer = column("SELECT state || checked_at FROM source_checks");
    auto checked = skills.execute_source_check(std::move(*prepared), control);
    ASSERT_FALSE(checked.has_value()) << c.name;
    EXPECT_EQ(checked.error().code(), c.code) << c.name;
    EXPECT_EQ(checked.error().message(), c.message) << c.name;
    EXPECT_EQ(column("SELECT state || checked_at FROM source_checks"), newer) << c.name;
    // A stale check closes its own operation as failed. In the remaining case the row was already
    // set to cancelled from outside, so it is left out here.
    if (c.code == "source_check_stale") {
      EXPECT_EQ(column("SELECT state FROM source_operations WHERE id = '" + id + "'"),
                std::vector<std::string>{"failed"})
          << c.name;
    }
  }
}

TEST_F(SourceFollowTest, SyncPublishesTheCheckedUpdateWithAVersion) {
  const auto skills = feature();
  write_source("v2");
  auto checked = skills.check_source("skill-1");
  ASSERT_TRUE(checked.has_value());
  auto synced = skills.update_source("skill-1", checked->value.confirmation.value());
  ASSERT_TRUE(synced.has_value()) << synced.error().message();
  EXPECT_TRUE(synced->center_saved && synced->source_synced && synced->version_recorded);
  // Names the library content from before the sync. Nothing was edited, so that is still the
  // initial artifact.
  EXPECT_EQ(synced->saved_artifact_hash, initial_hash);
  EXPECT_FALSE(synced->source_error_code.has_value());

  const std::string hash = artifact_of("skill-1");
  EXPECT_EQ(hash, checked->value.observed_content_hash.value());
  // Sorting by reason as well keeps the order fixed when both versions share a timestamp, since
  // "baseline" sorts before "source_sync".
  EXPECT_EQ(column("SELECT reason FROM content_versions WHERE center_id = 'skill-1' ORDER BY created_at, reason"),
            (std::vector<std::string>{"baseline", "source_sync"}));
  // The stored check is moved on to the new artifact and its confirmation is cleared, which the
  // trailing 1 shows, so the token used for this sync is not kept.
  EXPECT_EQ(column("SELECT state || ' ' || checked_artifact_hash || ' ' || (confirmation IS NULL) FROM source_checks"),
            std::vector<std::string>{"unchanged " + hash + " 1"});
  // The link the agent reads through must follow the library to the new artifact's working path.
  EXPECT_EQ(std::filesystem::read_symlink(writer_entry), storage->working_path("skill-1", hash));
  // The other skill of the old artifact is no part of this skill's sync.
  EXPECT_EQ(artifact_of("skill-2"), initial_hash);
  EXPECT_EQ(skills.check_source("skill-1").value().value.state, ContentSourceState::Unchanged);
}

TEST_F(SourceFollowTest, SyncRefusalsLeaveTheLibraryUntouched) {
  struct Case {
    std::string name;
    bool check_first;
    bool with_git;
    std::function<void(SourceFollowTest&)> meanwhile;
    std::string code;
    std::string message;
  };
  const Case cases[] = {
      {"never checked", false, true, {}, "confirmation_required", "Check the source first"},
      {"changed after the check", true, true, [](SourceFollowTest& test) { test.write_source("v3"); },
       "source_check_stale", "Source changed after it was checked"},
      {"no git", true, false, {}, "git_unavailable", "Git is required to save a recoverable version before updating"},
  };
  for (const auto& c : cases) {
    execute("DELETE FROM source_checks");
    // Written again for each case because "changed after the check" leaves the source at v3.
    write_source("v2");
    // Whether git is available is fixed when the feature is built, so each case needs its own.
    const auto skills = feature(c.with_git);
    std::string token = std::string(64, '0');
    if (c.check_first) token = skills.check_source("skill-1").value().value.confirmation.value();
    // Cases with nothing to do in between hold an empty function, and calling that would throw.
    if (c.meanwhile) c.meanwhile(*this);
    auto synced = skills.update_source("skill-1", token);
    ASSERT_FALSE(synced.has_value()) << c.name;
    EXPECT_EQ(synced.error().code(), c.code) << c.name;
    EXPECT_EQ(synced.error().detail(), c.message) << c.name;
    EXPECT_EQ(artifact_of("skill-1"), initial_hash) << c.name;
    // The table is not cleared between cases, so each pass also confirms that the earlier refusals
    // started no mutation.
    EXPECT_TRUE(column("SELECT id FROM mutations").empty()) << c.name;
  }
  // Here a check is stored but the token is not the one it issued, which is refused with a
  // different text from having no check at all.
  const auto skills = feature();
  ASSERT_TRUE(skills.check_source("skill-1").has_value());
  auto stale = skills.update_source("skill-1", std::string(64, '0'));
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(stale.error().detail(), "Source check confirmation is missing or stale");
}

}  // namespace
}  // namespace orvane::skills
