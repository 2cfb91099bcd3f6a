// The codes, messages, exit statuses and retry flags of runtime errors, one table of cases.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cerrno>
#include <map>
#include <set>

#include "orvane/account-contracts/account_error.hpp"
#include "orvane/bootstrap/public_runtime_error.hpp"
#include "orvane/bootstrap/runtime_error_value.hpp"
#include "orvane/bootstrap/public_error.hpp"
#include "orvane/bootstrap/public_messages.hpp"
#include "orvane/bootstrap/runtime_error.hpp"
#include "orvane/membership-sync/sync_coordinator_error.hpp"

namespace orvane::bootstrap {
namespace {

using content_contracts::LibraryError;
using discovery::BatchDecisionError;
using discovery::SourceLifecycleError;
using persistence::state::StateError;
using Translation = discovery::contracts::DescriptionTranslationError;

// One row of the table in the next test. The constructor syntax in the rows relies on domain
// errors (state, library, source, skills and others) converting implicitly to RuntimeError, so a
// row can name the error as its own module raises it. Rows are filled by position: a field added
// in the middle shifts the values of the existing rows, so new ones belong at the end with a
// default.
struct Case {
  std::string label;
  RuntimeError error;
  std::string code;
  std::uint8_t exit_status;
  bool retryable;
  // No value here is itself an expectation: the error must report no operation id. It differs from
  // an empty id. The row for "source_busy:" expects "" because the prefix was present with nothing
  // after it, while "source_busy:op-3" yields "op-3".
  std::optional<std::string> operation_id = std::nullopt;
  std::vector<std::string> blocked = {};
};

// Feeds each row's error through the accessors and through public_error() and expects both to
// agree. The exit status can't be worked out from the code alone: preview_stale leaves with 41
// from a decision or the subagents, but with 20 from the skills, so the kind of error takes part.
// The retry flag is independent too, as translation_busy exits with 10 like busy yet is not
// retryable, and settings_busy is retryable with status 1.
TEST(RuntimeErrorTest, EachKindHasItsCodeExitStatusAndRetryFlag) {
  // The provider's own code, here "network", and its retry flag are expected to come out unchanged
  // in the "source provider" row, while the status 20 is added on the way. The text isn't compared
  // in this test; the next one checks that it stays out of the public message.
  const auto provider = source_contracts::SourceProviderError("network", "curl: (7) refused 10.0.0.1", true);
  // Several rows build the same failure by different routes on purpose, for example busy from the
  // state, the library, a mutation guard, the skills, a capture and a backup that wraps a capture.
  // Each must arrive as "busy", 10 and retryable, so wrapping an error in another module's type
  // may not change how a caller reacts to it.
  const std::vector<Case> cases{
      {"persistence busy", StateError::busy(), "busy", 10, true},
      {"unsupported schema", StateError::unsupported_schema(2), "unsupported_state", 12, false},
      {"incomplete mutations", StateError::incomplete_mutations(1), "state_incomplete", 1, false},
      {"database failure", StateError::unreadable("bad"), "state_failed", 1, false},
      {"damaged database", StateError::damaged("/d/state.sqlite3", "malformed"), "state_failed", 1, false},
      {"missing database", StateError::missing("/d/state.sqlite3"), "state_missing", 1, false},
      {"read-only data directory", StateError::read_only("/d", EROFS), "data_directory_read_only", 1, false},
      {"read-only met by discovery",
       SourceLifecycleError::mutation_guard(sources::DiscoveryMutationError("data_directory_read_only", "x", false)),
       "data_directory_read_only", 1, false},
      {"library frozen", LibraryError::frozen_agents({"codex"}), "agent_extension_inactive", 30, false, std::nullopt,
       {"codex"}},
      {"library busy", LibraryError::busy(), "busy", 10, true},
      {"library name conflict", LibraryError::name_conflict("c", "n", "h"), "skill_name_conflict", 1, false},
      {"library removal", LibraryError::removal("subagent_skill_referenced", "x"), "subagent_skill_referenced", 1, false},
      {"library invalid", LibraryError::invalid_content("x"), "library_failed", 1, false},
      {"extension package", extension_runtime::RegistryError(extension_runtime::RegistryErrorKind::Package, "x"),
       "extension_package_invalid", 1, false},
      {"extension agent required", extension_runtime::RegistryError(extension_runtime::RegistryErrorKind::AgentRequired),
       "extension_agent_required", 30, false},
      {"source persistence", SourceLifecycleError::persistence("x"), "state_failed", 1, false},
      {"source not found", SourceLifecycleError::source_not_found("s"), "source_not_found", 20, false},
      {"source provider", SourceLifecycleError(provider), "network", 20, true},
      {"source mutation guard",
       SourceLifecycleError::mutation_guard(sources::DiscoveryMutationError("busy", "x", true)), "busy", 10, true},
      {"operation with id", RuntimeError::source_operation("op-7", SourceLifecycleError::provider_not_found("p")),
       "provider_not_found", 20, false, "op-7"},
      {"source command with id",
       discovery::feature::SourceCommandError{"op-8", SourceLifecycleError::provider_not_found("p")},
       "provider_not_found", 20, false, "op-8"},
      {"decision inactive", BatchDecisionError(BatchDecisionError::InactiveAgents{{"a", "b"}}),
       "agent_extension_inactive", 30, false, std::nullopt, {"a", "b"}},
      {"decision confirmation", BatchDecisionError(BatchDecisionError::ConfirmationRequired{}), "confirmation_required",
       40, false},
      {"decision stale", BatchDecisionError(BatchDecisionError::PreviewStale{}), "preview_stale", 41, false},
      {"decision rejected", discovery::preflight_with_code("i", "target_occupied", "x"), "target_occupied", 30, false},
      {"decision incomplete", BatchDecisionError(BatchDecisionError::Incomplete{"b", {"a"}, {"c"}, "x"}),
       "operation_failed", 31, false},
      {"skills frozen", skills::SkillsError::frozen_agents(catalog::mutation_policy::FrozenAgentMutation({"codex"})),
       "agent_extension_inactive", 30, false, std::nullopt, {"codex"}},
      {"skills stale check",
       skills::SkillsError::source_check(catalog::source_check::SourceCheckCommitError::facts_changed()),
       "source_check_stale", 30, false},
      {"skills preview stale", skills::SkillsError::operation("preview_stale", "x"), "preview_stale", 20, false},
      {"skills unavailable", skills::SkillsError::unavailable("agent_unavailable", "x"), "agent_unavailable", 30, false},
      {"skills busy", skills::SkillsError::operation("busy", "x"), "busy", 10, true},
      {"subagents stale", RuntimeError::Subagents{"preview_stale", {}}, "preview_stale", 41, false},
      {"subagents other", RuntimeError::Subagents{"subagent_not_found", {}}, "subagent_not_found", 20, false},
      {"subagents error value", subagents::SubagentsError{"subagent_name_conflict", {}}, "subagent_name_conflict", 20, false},
      {"settings busy", settings_contracts::SettingsError::busy(), "settings_busy", 1, true},
      {"translation busy", Translation(Translation::Kind::Busy), "translation_busy", 10, false},
      {"translation stale", Translation(Translation::Kind::Stale), "translation_stale", 41, false},
      {"translation other", Translation(Translation::Kind::AgentUnavailable), "translation_agent_unavailable", 20,
       false},
      {"capture busy", sync_contracts::SnapshotCaptureError(sync_contracts::SnapshotCaptureError::Kind::Busy), "busy",
       10, true},
      {"capture content", sync_contracts::SnapshotCaptureError::content_not_saved("writer"), "snapshot_content_not_saved",
       1, false},
      {"backup folder name", membership_sync::SnapshotBackupError(membership_sync::SnapshotBackupError::Kind::FolderInvalid),
       "snapshot_backup_folder_invalid", 1, false},
      {"backup confirmation",
       membership_sync::SnapshotBackupError(membership_sync::SnapshotBackupError::Kind::ConfirmationRequired),
       "confirmation_required", 40, false},
      {"backup capture busy",
       membership_sync::SnapshotBackupError(sync_contracts::SnapshotCaptureError(sync_contracts::SnapshotCaptureError::Kind::Busy)),
       "busy", 10, true},
      {"backup apply stale",
       membership_sync::SnapshotBackupError(sync_contracts::SnapshotApplyError(sync_contracts::SnapshotApplyError::Kind::Stale)),
       "snapshot_import_stale", 1, false},
      {"backup apply inactive agents",
       membership_sync::SnapshotBackupError(sync_contracts::SnapshotApplyError::agent_extension_inactive({"codex"})),
       "agent_extension_inactive", 30, false, std::nullopt, {"codex"}},
      {"internal", RuntimeError::Internal{}, "internal", 1, false},
      {"source busy", RuntimeError::Io{"source_busy:op-3"}, "source_busy", 20, true, "op-3"},
      {"source busy without id", RuntimeError::Io{"source_busy:"}, "source_busy", 20, true, ""},
      {"plain io", RuntimeError::Io{"disk on fire"}, "state_failed", 1, false},
      {"no thread", RuntimeError::public_code("thread_unavailable", "a thread could not be started"),
       "thread_unavailable", 20, true},
      {"source without a thread",
       SourceLifecycleError(source_contracts::SourceProviderError("thread_unavailable", "x", true)),
       "thread_unavailable", 20, true},
      {"recovery with a row left",
       RuntimeError::UnsettledRecovery{ManagedStateRecovery{{}, {}, {{"op-1", "ingest", "prepared", "bad payload"}}, {}}},
       "state_failed", 1, false},
      {"closing", RuntimeError::public_code("runtime_closing", "runtime is shutting down"), "runtime_closing", 1, false},
      {"deferred upload", RuntimeError::public_code("snapshot_sync_upload_deferred"), "snapshot_sync_upload_deferred", 20,
       true},
      {"remote unavailable", RuntimeError::public_code("snapshot_remote_unavailable"), "snapshot_remote_unavailable", 1,
       true},
      {"login required", RuntimeError::public_code("account_login_required"), "account_login_required", 30, false},
  };
  for (const auto& c : cases) {
    // The checks below are EXPECTs, so a failing row doesn't stop the loop; the label in the trace
    // is what tells which row a failure belongs to.
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.error.stable_code(), c.code);
    EXPECT_EQ(c.error.exit_code(), c.exit_status);
    EXPECT_EQ(c.error.retryable(), c.retryable);
    EXPECT_EQ(c.error.operation_id(), c.operation_id);
    // The ids are compared as a list, so their order counts: InactiveAgents{{"a", "b"}} must come
    // back as "a", "b". Rows without agents expect an empty list, which catches an error that
    // blames agents it has nothing to do with.
    EXPECT_EQ(c.error.blocked_agent_ids(), c.blocked);
    // The record is built separately from the accessors above, so its code, status and flag are
    // checked again. The code equality holds for rows whose text says nothing of a full disk; a
    // failure that does is published as storage_full and has its own test at the end of the file.
    const PublicRuntimeError record = c.error.public_error();
    EXPECT_EQ(record.code, c.code);
    EXPECT_EQ(record.exit_status, c.exit_status);
    EXPECT_EQ(record.retryable, c.retryable);
  }
}

// Covers what the record holds beyond code, status and flag. The message is picked from a fixed
// set of texts, with one general sentence for codes such as runtime_closing, and the optional
// parts (field, progress, conflict) must be present only for the errors that have them.
TEST(RuntimeErrorTest, ThePublicRecordCarriesMessagesFieldsProgressAndConflicts) {
  const auto busy = RuntimeError(StateError::busy()).public_error();
  EXPECT_EQ(busy.message, "Managed state is busy. Retry the operation.");
  EXPECT_EQ(RuntimeError::public_code("runtime_closing").public_error().message,
            "The operation could not be completed.");

  // The text contains an address so that a leak into the message would show up. The field name is
  // attached to the provider error and then passes through two wrappers, the lifecycle error and
  // the operation, before the record is expected to hold "url".
  const auto provider = source_contracts::SourceProviderError("network", "connect 10.0.0.1:443 refused", true)
                            .with_field("url");
  const auto source = RuntimeError::source_operation("op-1", SourceLifecycleError(provider)).public_error();
  EXPECT_EQ(source.message, "The source could not be reached.") << "never the provider's own text";
  EXPECT_EQ(source.field, "url");
  EXPECT_FALSE(RuntimeError(SourceLifecycleError::source_not_found("s")).public_error().field.has_value());

  // A batch that stopped partway reports progress but no conflict, although the Conflict
  // alternative comes from the same error type. The message stays the general sentence, so the "x"
  // given as the failure's text must not appear in it.
  const auto incomplete =
      RuntimeError(BatchDecisionError(BatchDecisionError::Incomplete{"b", {"a"}, {"c"}, "x"})).public_error();
  ASSERT_TRUE(incomplete.progress.has_value());
  EXPECT_EQ(incomplete.message, "The operation could not be completed.");
  EXPECT_FALSE(incomplete.conflict.has_value());

  // An empty conflict is enough, because only its presence in the record is checked. The status
  // here is 30, whereas the library's own name conflict in the first table has the same code
  // skill_name_conflict with status 1: another case where the code doesn't settle the status.
  const sources::DiscoveryConflict conflict{};
  const auto named = RuntimeError(BatchDecisionError(BatchDecisionError::Conflict{conflict})).public_error();
  EXPECT_EQ(named.code, "skill_name_conflict");
  EXPECT_EQ(named.exit_status, 30);
  EXPECT_TRUE(named.conflict.has_value());

  // The whole string is compared, which fixes the key order and also that absent parts are left
  // out instead of written as null. A new key that is written unconditionally would break this
  // check and change the output for its readers.
  const auto json = to_json(PublicError::from_runtime(RuntimeError(LibraryError::frozen_agents({"codex"}))));
  EXPECT_EQ(json.dump(),
            R"({"code":"agent_extension_inactive","message":"Enable the required Agent extensions before changing this Skill.",)"
            R"("retryable":false,"blocked_agent_ids":["codex"]})");
}

// Failures that a command mends name it; the others leave the hint out.
TEST(RuntimeErrorTest, AFailureThatACommandMendsNamesTheCommand) {
  // One error and the hint its record must carry. No value means that the record must have no hint
  // at all, which the equality below checks just as strictly as the text of a hint.
  struct HintCase {
    std::string label;
    RuntimeError error;
    std::optional<std::string> hint;
  };
  // Taken from the hint table instead of being spelled out, so rewording the hint doesn't break
  // the rows; the check after the table makes sure that the text still names the command. If the
  // table lost this entry, value() would throw and the test would fail here.
  const std::string recover = std::string(public_hint("application_recovery_required").value());
  // The hint doesn't simply follow the error's own code: unfinished rows have the code
  // state_incomplete, yet they expect the hint of application_recovery_required, because the same
  // command settles both. An unsettled recovery has the code state_failed, which ordinary database
  // failures share, so it is matched against a hint of its own.
  const std::vector<HintCase> cases{
      {"an interrupted change in the way", skills::SkillsError::operation("application_recovery_required", "x"),
       recover},
      {"unfinished rows refuse a whole-library change", StateError::incomplete_mutations(2), recover},
      {"a committed change with clean-up left", skills::SkillsError::operation("application_committed_cleanup_pending", "x"),
       std::string(public_hint("application_committed_cleanup_pending").value())},
      {"a recovery that left a row", RuntimeError::UnsettledRecovery{}, std::string(unsettled_recovery_hint)},
      {"busy: retrying is the remedy", StateError::busy(), std::nullopt},
      {"a stale preview", skills::SkillsError::operation("preview_stale", "x"), std::nullopt},
  };
  EXPECT_NE(recover.find("orvane skills recover"), std::string::npos) << recover;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.error.public_error().hint, c.hint);
  }
}

// Checks two halves of one path: how a recovery that could not settle everything is published, and
// how ManagedStateRecovery::from sorts the journal's report into the lists that are published.
TEST(RuntimeErrorTest, ARecoveryThatLeftRowsCarriesWhatItDidAndWhatIsLeft) {
  // The lists are, in order, the finished changes, the undone ones, the unsettled ones and the
  // kept edits, as the JSON below shows. An unsettled change also carries the state it was left in
  // and the fault that blocked it, which the settled ones don't need.
  const ManagedStateRecovery recovery{{{"op-1", "sync_skill"}},
                                      {{"op-2", "set_skill_applications"}},
                                      {{"op-3", "restore_agent_original", "prepared", "/h/.claude/skills/x: occupied"}},
                                      {}};
  const auto record = RuntimeError(RuntimeError::UnsettledRecovery{recovery}).public_error();
  EXPECT_EQ(record.message, "Managed state could not be read or updated.");
  EXPECT_EQ(record.recovery, recovery);
  // One unsettled change is enough for "recovered" to be false, even though op-1 and op-2 were
  // settled. Unlike the optional parts of a public error, an empty list is still written, as
  // "keptEdits":[] shows. The keys are in camel case here, while the error's own keys, such as
  // blocked_agent_ids, use underscores.
  EXPECT_EQ(to_json(recovery).dump(),
            R"({"recovered":false,"finished":[{"operationId":"op-1","kind":"sync_skill"}],)"
            R"("undone":[{"operationId":"op-2","kind":"set_skill_applications"}],)"
            R"("unsettled":[{"operationId":"op-3","kind":"restore_agent_original","state":"prepared",)"
            R"("fault":"/h/.claude/skills/x: occupied"}],"keptEdits":[]})");
  EXPECT_NE(RuntimeError(RuntimeError::UnsettledRecovery{recovery}).detail().find("op-3"), std::string::npos);

  // Rolled back reads as undone; completed as finished.
  using persistence::state::JournalState;
  // The last value of a settled row is how it ended, the string before it the state it was found
  // in. Only the ending decides the list: op-1 was found "committed" and op-4 "completed", and
  // both ended as Completed, so both are finished; op-2 ended as RolledBack, so it is undone.
  const persistence::state::RecoveryReport report{
      {{"op-1", "sync_skill", "committed", JournalState::Completed},
       {"op-2", "set_skill_applications", "prepared", JournalState::RolledBack},
       {"op-4", "configure_subagents", "completed", JournalState::Completed}},
      {{"op-3", "restore_agent_original", "prepared", "/h/.claude/skills/x: occupied"}},
      {"/d/content/working/s/v2-old"}};
  const auto read = ManagedStateRecovery::from(report);
  // The report's order is kept within a list: op-1 comes before op-4, although op-2 stood between
  // them. The state a settled change was found in is dropped, and only its id and kind remain.
  EXPECT_EQ(read.finished, (std::vector<RecoveredChange>{{"op-1", "sync_skill"}, {"op-4", "configure_subagents"}}));
  // Undone and unsettled are compared with the hand-made recovery at the top of the test, so the
  // ids, kinds and fault text there and in the report must be changed together.
  EXPECT_EQ(read.undone, recovery.undone);
  EXPECT_EQ(read.unsettled, recovery.unsettled);
  EXPECT_EQ(read.kept_edits, std::vector<std::string>{"/d/content/working/s/v2-old"});
}

// For failures of the data directory the message itself names the place, because the user has to
// act on that path. The detail then adds the technical reason. The other rows show the opposite
// case, where the message is a shared sentence and the detail, if there is one, carries the
// specifics.
TEST(RuntimeErrorTest, FailuresOfTheDataDirectoryNameThePlaceAndTheSystemsReason) {
  struct Located {
    std::string label;
    RuntimeError error;
    std::string message;
    std::optional<std::string> detail;
  };
  // Only the damaged and the missing database offer this way out. A read-only directory doesn't,
  // since its content is not what failed.
  const std::string start_over = " Restore a backup, or move the data directory aside to start with an empty library.";
  // The system's reason is worded from the errno value given to the error: EROFS becomes
  // "Read-only file system (os error 30)". The number and the words are the platform's, so these
  // rows hold where errno 30 has that meaning.
  const std::vector<Located> cases{
      {"damaged", StateError::damaged("/d/state.sqlite3", "malformed"),
       "The state database is damaged: /d/state.sqlite3." + start_over,
       "state database is damaged: /d/state.sqlite3: malformed"},
      {"missing", StateError::missing("/d/state.sqlite3"),
       "The state database is missing while library content is present: /d/state.sqlite3." + start_over,
       "state database is missing while library content is present: /d/state.sqlite3"},
      {"read-only", StateError::read_only("/d", EROFS), "The data directory is not writable: /d.",
       "data directory is not writable: /d (Read-only file system (os error 30))"},
      {"plain I/O failure", RuntimeError::Io{"Input/output error (os error 5)"},
       "Managed state could not be read or updated.", "Input/output error (os error 5)"},
      // A code with words of its own says nothing more; the shared message takes the failure's text beside it.
      {"busy", StateError::busy(), "Managed state is busy. Retry the operation.", std::nullopt},
      {"not found", SourceLifecycleError::source_not_found("s"), "The operation could not be completed.",
       "source was not found: s"},
  };
  for (const auto& scenario : cases) {
    SCOPED_TRACE(scenario.label);
    const auto record = scenario.error.public_error();
    EXPECT_EQ(record.message, scenario.message);
    // Comparing the optionals checks absence as well: busy must have no detail, while
    // source_not_found must have one that names the source "s".
    EXPECT_EQ(record.detail, scenario.detail);
  }
  // The same error built with EACCES keeps the path but gives reason 13, permission denied. The
  // words therefore come from the errno that was passed in and not from the code
  // data_directory_read_only, which stands for both reasons.
  EXPECT_EQ(to_json(PublicError::from_runtime(RuntimeError(StateError::read_only("/d", EACCES))))["detail"],
            "data directory is not writable: /d (Permission denied (os error 13))");
}

// The public message is one per code; what exactly was refused (the agent, the path, the check)
// travels beside it, and only where the text is the user's own input or local state.
TEST(RuntimeErrorTest, TheDetailNamesWhatARefusalWasAbout) {
  // Pairs of an error and the detail it may publish. For a provider's error the choice depends on
  // its code: invalid_input and provider_contract let their text through, but network doesn't, as
  // that text may hold addresses. Frozen agents have no detail either, because their ids travel in
  // the blocked list. For a package error the detail is put together from the kind and the text,
  // giving "invalid_wasm: source identity differs from manifest".
  const std::pair<RuntimeError, std::optional<std::string>> cases[] = {
      {skills::SkillsError::unavailable("target_occupied", "codex: application action is unavailable: unavailable at /h/x"),
       "codex: application action is unavailable: unavailable at /h/x"},
      {skills::SkillsError::operation("state_failed", "cannot read center content: a redirected path: /h/x/l"),
       "cannot read center content: a redirected path: /h/x/l"},
      {skills::SkillsError::state("journal row is unreadable"), "journal row is unreadable"},
      // What the user asked for and no stored skill or configured agent is.
      {skills::SkillsError::agent_not_found("nosuch"), "nosuch"},
      {skills::SkillsError::skill_not_found("s-1"), "s-1"},
      {SourceLifecycleError(source_contracts::SourceProviderError("invalid_input", "local source does not exist: /x", false)),
       "local source does not exist: /x"},
      {SourceLifecycleError(source_contracts::SourceProviderError("network", "connect 10.0.0.1:443 refused", true)),
       std::nullopt},
      {skills::SkillsError::frozen_agents(catalog::mutation_policy::FrozenAgentMutation({"codex"})), std::nullopt},
      {LibraryError::frozen_agents({"codex"}), std::nullopt},
      // A provider that answered what the library cannot keep, and an extension's refusals.
      {SourceLifecycleError::provider_contract("metadata must be a versioned JSON object"),
       "metadata must be a versioned JSON object"},
      {SourceLifecycleError(source_contracts::SourceProviderError("provider_contract", "local root is outside the file grant", false)),
       "local root is outside the file grant"},
      {extension_runtime::RegistryError(extension_runtime::RegistryErrorKind::IdConflict,
                                        "extension agent.codex clashes with the built-in extension agent.codex"),
       "extension agent.codex clashes with the built-in extension agent.codex"},
      {extension_runtime::RegistryError(extension_runtime::RegistryErrorKind::PreviewExpired,
                                        "the package changed since its preview: /p.orvx; preview it again"),
       "the package changed since its preview: /p.orvx; preview it again"},
      {extension_runtime::RegistryError(extension_runtime::RegistryErrorKind::PermissionRequired,
                                        "a source extension needs every permission it requests; not granted: git_sources"),
       "a source extension needs every permission it requests; not granted: git_sources"},
      {extension_runtime::RegistryError::package(extension_runtime::PackageError(
           extension_runtime::PackageErrorKind::InvalidWasm, "source identity differs from manifest")),
       "invalid_wasm: source identity differs from manifest"},
  };
  for (const auto& [error, detail] : cases) {
    const auto record = error.public_error();
    EXPECT_EQ(record.detail, detail) << record.code;
    // The message must be exactly the table's text for the code, so the detail may stand beside it
    // but never be merged into it. The rows have no labels, so the code is printed to help find
    // the one that failed.
    EXPECT_EQ(record.message, public_message(record.code)) << record.code;
  }
}

// A failed import can leave a backup behind that the user needs to find. The record must therefore
// carry the receipt, while its code, message and status remain those of the apply error that ended
// the import.
TEST(RuntimeErrorTest, AnImportThatFailedAfterItsBackupSaysWhereTheBackupIs) {
  const sync_contracts::SnapshotImportProtectionReceipt receipt{
      sync_contracts::SnapshotImportProtectionReceipt::LocalBackup{"/backups/before", {3, 120, std::string(64, 'a')}}};
  // protected_apply joins the receipt of the protection already made with the error that came
  // after it. The receipt is compared as a whole further down, so its path and the values beside
  // it must all survive the conversion to RuntimeError.
  const RuntimeError failed = membership_sync::SnapshotBackupError::protected_apply(
      receipt, sync_contracts::SnapshotApplyError(sync_contracts::SnapshotApplyError::Kind::DeviceConflict));
  const auto record = failed.public_error();
  EXPECT_EQ(record.code, "snapshot_import_device_conflict");
  EXPECT_EQ(record.message, "An Agent entry changed or is occupied. Resolve the local conflict before importing.");
  EXPECT_EQ(record.exit_status, 1);
  EXPECT_EQ(record.protection, receipt);
  // Without a protection the record has no receipt at all. An empty or default receipt would tell
  // the user of a backup that was never made.
  EXPECT_FALSE(RuntimeError(membership_sync::SnapshotBackupError(
                                sync_contracts::SnapshotApplyError(sync_contracts::SnapshotApplyError::Kind::Stale)))
                   .public_error()
                   .protection.has_value());
}

TEST(RuntimeErrorTest, TheExitTableAndTheSynchronisationPolicy) {
  // The table answers only for the codes it knows. For library_failed it returns no value, and the
  // status 1 seen in the first test has to come from elsewhere, so a caller must handle the empty
  // answer.
  EXPECT_EQ(public_exit_code("busy"), 10);
  EXPECT_EQ(public_exit_code("confirmation_required"), 40);
  EXPECT_EQ(public_exit_code("invalid_sync_decisions"), 2);
  EXPECT_EQ(public_exit_code("library_failed"), std::nullopt);
  // An ASSERT, because the next line dereferences the optional. The pair account_busy and busy
  // shows that the synchronisation policy is a table of its own: busy is retryable as a runtime
  // error but unknown here.
  ASSERT_TRUE(synchronization::public_policy("account_busy").has_value());
  EXPECT_TRUE(synchronization::public_policy("account_busy")->retryable);
  EXPECT_FALSE(synchronization::public_policy("busy").has_value());
}

// Every account code has the command line's answer, and a cloud flow meeting the same code keeps
// the runtime's status: a device that needs sync access fails an account command with 30, a sync 1.
TEST(RuntimeErrorTest, TheAccountCommandsAnswerEachAccountCodeFromTheTable) {
  using Kind = account_contracts::AccountError::Kind;
  // Only the kinds whose status is not 1 are listed; a kind missing from the map is expected to
  // answer 1.
  const std::map<Kind, std::uint8_t> statuses{
      {Kind::Busy, 20},          {Kind::LoginRequired, 30},       {Kind::ExchangeInterrupted, 30},
      {Kind::MembershipRequired, 30}, {Kind::DeviceLimit, 30},    {Kind::SyncRequired, 30},
      {Kind::InvalidLoginRequest, 2}, {Kind::LoginCancelled, 130}};
  // The kinds that have a message of their own; the rest must use the fallback. The two lists are
  // independent: MembershipRequired has status 30 with the fallback message, and
  // CredentialsUnavailable has its own message with status 1.
  const std::set<Kind> own_words{Kind::CredentialsUnavailable, Kind::InstallationInvalid, Kind::CredentialsInvalid,
                                 Kind::Busy,  Kind::LoginRequired,      Kind::ExchangeInterrupted,
                                 Kind::BrowserUnavailable};
  // Walks the enum by number, which needs its values to run from 0 without gaps and count to match
  // them. A kind added later is covered at once and is expected to give status 1 and the fallback
  // message until it is entered in the lists above.
  for (std::size_t i = 0; i < account_contracts::AccountError::count; ++i) {
    const account_contracts::AccountError error(static_cast<Kind>(i));
    const AccountAnswer answer = account_answer(error.code());
    EXPECT_EQ(answer.status, statuses.contains(error.kind()) ? statuses.at(error.kind()) : 1) << error.code();
    // Compares two truth values, so it fails both when a listed kind falls back and when an
    // unlisted one has words of its own.
    EXPECT_EQ(answer.message != account_fallback_message, own_words.contains(error.kind())) << error.code();
  }
  EXPECT_EQ(RuntimeError::public_code("device_sync_required").exit_code(), 1);
  // The account table knows the code account_busy but not the runtime's plain busy, which must get
  // the fallback answer instead of the account's text.
  EXPECT_EQ(account_answer("busy").message, account_fallback_message);
}

// Runs nested errors of the cloud flows through from_sync, which has to find the innermost cause
// and keep its code however many types wrap it. An account error inside an apply inside an
// execution still reads account_busy, with status 20 and the retry flag set.
TEST(RuntimeErrorTest, TheCloudFlowsFailuresKeepTheirCodes) {
  using membership_sync::SnapshotHistoryRestoreError;
  using membership_sync::SnapshotSyncApplyError;
  using membership_sync::SnapshotSyncError;
  using membership_sync::SnapshotSyncExecutionError;
  using membership_sync::SnapshotSyncReviewError;
  using snapshot_format::SnapshotError;
  using sync_contracts::SnapshotBaselineError;
  using Kind = RuntimeError::Kind;
  // Like Case above, but with the kind of RuntimeError that from_sync must choose, since two
  // errors with proper codes can still differ in which form they take.
  struct Conversion {
    std::string label;
    RuntimeError error;
    std::string code;
    Kind kind;
    std::uint8_t exit_status;
    bool retryable;
  };
  const account_contracts::AccountError busy(account_contracts::AccountError::Kind::Busy);
  // The snapshot codes are not all passed on: the carried incomplete_snapshot and
  // unknown_snapshot_file both become invalid_snapshot, while the unsupported format and the
  // unavailable text merge keep codes of their own. A stale apply and a missing confirmation
  // become Backup errors, the form that a backup import uses, and the other rows become Public
  // ones.
  const std::vector<Conversion> cases{
      {"baseline", RuntimeError::from_sync(SnapshotSyncExecutionError(SnapshotBaselineError::Kind::SyncBusy)),
       "snapshot_sync_busy", Kind::Public, 20, true},
      {"account inside an apply", RuntimeError::from_sync(SnapshotSyncExecutionError(SnapshotSyncApplyError(busy))),
       "account_busy", Kind::Public, 20, true},
      {"apply inside an apply",
       RuntimeError::from_sync(SnapshotSyncExecutionError(
           SnapshotSyncApplyError(sync_contracts::SnapshotApplyError::Kind::Stale))),
       "snapshot_import_stale", Kind::Backup, 1, false},
      {"remote", RuntimeError::from_sync(SnapshotSyncExecutionError(
                     SnapshotSyncError(sync_contracts::SnapshotRemoteError::Kind::Unavailable))),
       "snapshot_remote_unavailable", Kind::Public, 1, true},
      {"review required", RuntimeError::from_sync(SnapshotSyncExecutionError(
                              SnapshotSyncError(SnapshotSyncError::Kind::ReviewRequired))),
       "snapshot_sync_review_required", Kind::Public, 40, false},
      {"a carried snapshot code", RuntimeError::from_sync(SnapshotSyncExecutionError(
                                      SnapshotSyncError(SnapshotError::carried("incomplete_snapshot")))),
       "invalid_snapshot", Kind::Public, 1, false},
      {"a snapshot code inside git", RuntimeError::from_sync(SnapshotSyncExecutionError(SnapshotSyncError(
                                         sync_contracts::SnapshotGitError(SnapshotError::carried("unknown_snapshot_file"))))),
       "invalid_snapshot", Kind::Public, 1, false},
      {"an unsupported format", RuntimeError::from_sync(SnapshotSyncExecutionError(
                                    SnapshotSyncError(SnapshotError::unsupported_format()))),
       "unsupported_snapshot_format", Kind::Public, 1, false},
      {"text merge inside a resolution",
       RuntimeError::from_sync(SnapshotSyncReviewError(
           SnapshotSyncError(sync_contracts::SnapshotResolutionError(SnapshotError::text_merge_unavailable())))),
       "snapshot_text_merge_unavailable", Kind::Public, 1, false},
      {"review confirmation", RuntimeError::from_sync(SnapshotSyncReviewError::confirmation_required()),
       "confirmation_required", Kind::Backup, 40, false},
      {"history without progress",
       RuntimeError::from_sync(SnapshotHistoryRestoreError(SnapshotSyncReviewError::confirmation_required())),
       "confirmation_required", Kind::Backup, 40, false},
  };
  for (const Conversion& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.error.stable_code(), c.code);
    EXPECT_EQ(c.error.kind(), c.kind);
    EXPECT_EQ(c.error.exit_code(), c.exit_status);
    EXPECT_EQ(c.error.retryable(), c.retryable);
    // Public errors share one general detail, so the nested error's text doesn't show through.
    // Backup errors are left out of this check because their detail is not fixed to that sentence.
    if (c.kind == Kind::Public) {
      EXPECT_EQ(c.error.detail(), "Account synchronization could not be completed.");
    }
  }
}

// Follows the receipt along each route by which a cloud flow can fail after protecting the
// library: a backup error, a nested protection, an apply error and a history restore. The code of
// the original failure has to survive each of them.
TEST(RuntimeErrorTest, AFailureAfterAProtectionCarriesItsReceiptAndProgress) {
  using membership_sync::SnapshotHistoryRestoreError;
  using membership_sync::SnapshotSyncReviewError;
  const sync_contracts::SnapshotImportProtectionReceipt backup{
      sync_contracts::SnapshotImportProtectionReceipt::LocalBackup{"/backups/before", {3, 120, std::string(64, 'a')}}};
  const membership_sync::SnapshotBackupError inner_backup(membership_sync::SnapshotBackupError::Kind::SourceMappingInvalid);

  const RuntimeError protected_failure =
      RuntimeError::from_sync(SnapshotSyncReviewError::protected_by(backup, inner_backup));
  EXPECT_EQ(protected_failure.kind(), RuntimeError::Kind::Protected);
  const auto record = protected_failure.public_error();
  EXPECT_EQ(record.code, "snapshot_source_mapping_invalid");
  // Compared with the unwrapped error instead of a number, which states the rule directly: adding
  // a receipt may not change the status.
  EXPECT_EQ(record.exit_status, RuntimeError(inner_backup).exit_code());
  EXPECT_EQ(record.protection, backup);
  EXPECT_FALSE(record.history_restore);

  // Nested: the outer receipt replaces the inner one.
  const sync_contracts::SnapshotImportProtectionReceipt overwrite{
      sync_contracts::SnapshotImportProtectionReceipt::DirectOverwrite{}};
  // Wraps the failure that already holds the backup receipt in a second one. The code still comes
  // from the innermost error, and the receipt published is that of the outermost wrapper, here
  // DirectOverwrite.
  const RuntimeError nested = RuntimeError::protected_by(overwrite, protected_failure);
  EXPECT_EQ(nested.stable_code(), "snapshot_source_mapping_invalid");
  EXPECT_EQ(nested.public_error().protection, overwrite);

  const auto apply = RuntimeError::from_sync(SnapshotSyncReviewError::protected_apply(
      backup, membership_sync::SnapshotSyncApplyError(sync_contracts::SnapshotApplyError::Kind::DeviceConflict)));
  EXPECT_EQ(apply.kind(), RuntimeError::Kind::Protected);
  EXPECT_EQ(apply.stable_code(), "snapshot_import_device_conflict");
  EXPECT_EQ(apply.public_error().protection, backup);

  // The first two parts of the progress are empty, meaning that the restore got no further than
  // its protection. The receipt is placed inside the progress, not beside it.
  const sync_contracts::SnapshotHistoryRestoreProgress progress{std::nullopt, std::nullopt, backup};
  const RuntimeError restore = RuntimeError::from_sync(SnapshotHistoryRestoreError::with_progress(
      SnapshotSyncReviewError(sync_contracts::SnapshotBaselineError(sync_contracts::SnapshotBaselineError::Kind::Stale)),
      progress));
  // The progress is what makes this a HistoryRestore error. The same wrapper without progress, in
  // the table of the test before, takes the form of the review error inside it and ends as Backup.
  EXPECT_EQ(restore.kind(), RuntimeError::Kind::HistoryRestore);
  const auto restore_record = restore.public_error();
  EXPECT_EQ(restore_record.code, "snapshot_baseline_stale");
  EXPECT_EQ(restore_record.history_restore, progress);
  // The receipt within the progress is also published as the record's protection, so a reader that
  // only looks there finds the backup for a history restore as well.
  EXPECT_EQ(restore_record.protection, backup);
  EXPECT_EQ(restore_record.message, "The operation could not be completed.");
}

// A full disk or quota, however the part that met it words it, is one code in both programs, its
// detail the part's account with the system's words and the place; the code it replaced stays its
// cause and the exit status stays the original's.
TEST(RuntimeErrorTest, AFullDiskIsOneCodeWhoseDetailNamesItWhereverItWasMet) {
  const std::string database = "/d/state.sqlite3";
  // An error that reports a full disk in its own wording, with a part of the text that must still
  // be found in the published detail: the place where the row gives one, otherwise the system's
  // words.
  struct Full {
    std::string label;
    RuntimeError error;
    std::string named;  // what the detail must hold
  };
  // The rows differ in error type and in wording: SQLite's "database or disk is full", the
  // system's "No space left on device", also when it comes from git's output, and "Disk quota
  // exceeded". The second row begins as a general disk I/O error and counts as full only because
  // of the system's text inside it.
  const std::vector<Full> cases{
      {"the state database's log", StateError::database(sqlite::SqliteFailure(SQLITE_FULL, "database or disk is full (" + database + ")")),
       database},
      {"the log's index", StateError::unreadable("state database failed: disk I/O error: No space left on device (os error 28) (" + database + ")"),
       "No space left on device (os error 28)"},
      {"the library repository", LibraryError::repository("state database failed: database or disk is full (" + database + ")"),
       database},
      {"a skills change", skills::SkillsError::operation("state_failed", "cannot write /d/content/working/s: Disk quota exceeded (os error 122)"),
       "/d/content/working/s"},
      {"a file of the store", RuntimeError::Io{"No space left on device (os error 28)"}, "No space left on device"},
      {"git's child", LibraryError::repository("git failed: fatal: unable to write new index file: No space left on device"),
       "No space left on device"},
      {"a backup folder", membership_sync::SnapshotBackupError(sync_contracts::SnapshotDirectoryError::storage_unavailable(
                              "/b/export: No space left on device (os error 28)")),
       "/b/export"},
  };
  for (const auto& scenario : cases) {
    SCOPED_TRACE(scenario.label);
    const auto record = scenario.error.public_error();
    EXPECT_EQ(record.code, "storage_full");
    EXPECT_EQ(record.message, public_message("storage_full"));
    // An ASSERT because the next line dereferences the detail. It leaves the whole test, so the
    // rows after a failing one are not run.
    ASSERT_TRUE(record.detail.has_value());
    EXPECT_NE(record.detail->find(scenario.named), std::string::npos) << *record.detail;
    // The status is taken from the error itself, so storage_full brings none of its own: scripts
    // that react to the exit status see the same number as before the code was replaced. The cause
    // must not be empty, or the original code would be lost.
    EXPECT_EQ(record.exit_status, scenario.error.exit_code());
    EXPECT_FALSE(record.cause.empty());
    EXPECT_EQ(to_json(PublicError::of(record))["code"], "storage_full");
  }
  // Busy stays busy, and a failure that says nothing of the disk keeps its code.
  EXPECT_EQ(RuntimeError(StateError::busy()).public_error().code, "busy");
  // A failure close to a full disk, with a path and a system reason, must keep its own code, so
  // that the user isn't told to free space when the directory is read-only.
  EXPECT_EQ(RuntimeError(StateError::read_only("/d", EROFS)).public_error().code, "data_directory_read_only");
}

}  // namespace
}  // namespace orvane::bootstrap
