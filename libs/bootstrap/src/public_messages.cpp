/*
 * Maps an error code to what the user is told: a message, an optional hint, an exit status and an
 * account command's answer. Everything comes from one constant table, and the four public
 * functions look up their row through `code_row` and read different columns of it. An empty or
 * absent column has a meaning of its own, so a code can have a row and still get the fallback
 * message. Nothing here changes at run time, so the lookups need no locking or set-up order.
 */
#include "orvane/bootstrap/public_messages.hpp"

#include <array>

namespace orvane::bootstrap {

namespace {

// Shared by the rows of "state_incomplete" and "application_recovery_required", so both give the
// same instruction.
constexpr std::string_view recover_hint =
    "Run `orvane skills recover` (or Recover changes in the desktop program) to finish or undo the "
    "interrupted change, then try again.";

// These four helpers keep the two flags readable in the table. The first flag says that the same
// call may succeed later, the second marks the codes of the synchronisation policy. This one sets
// neither.
constexpr PublicExit status(std::uint8_t exit_status) { return {exit_status, false, false}; }
// For a passing condition outside synchronisation, as "busy" with status 10.
constexpr PublicExit retry(std::uint8_t exit_status) { return {exit_status, true, false}; }
// For synchronisation failures that repeating the same call is not expected to mend, such as
// status 30 for a login that is required or 40 for a review.
constexpr PublicExit sync_status(std::uint8_t exit_status) { return {exit_status, false, true}; }
// Status and retry are independent: "account_busy" gives 20 and "account_service_unavailable"
// gives 1, both retryable.
constexpr PublicExit sync_retry(std::uint8_t exit_status) { return {exit_status, true, true}; }

// An account command's answer: its exit status and its words (empty: the account fallback).
constexpr AccountAnswer account(std::uint8_t exit_status, std::string_view message = {}) {
  // The message may be left out: `account(30)` carries only the status, and `account_answer` puts
  // the fallback words in when it is asked.
  return {exit_status, message};
}

// One row: the codes (at most three; unused places empty) that share it, their message (empty: the
// fallback), their exit status with whether the same call may succeed later (none: the error's kind
// decides both), the command that mends them (empty: none), and an account command's answer to
// them (none: status 1 and the account fallback).
struct CodeRow {
  // "subagent_name_invalid" and "subagent_native_name_invalid" share a row, which leaves the third
  // place empty. `code_row` skips such places. A fourth code for one message needs a wider array
  // or a row of its own.
  std::array<std::string_view, 3> codes;
  // Has no default on purpose of the layout: the rows are filled by position, so a row that sets a
  // later column writes `{}` here to keep the places aligned.
  std::string_view message;
  // None differs from a status of 0: it hands the decision back to the caller, while a value
  // settles both the status and the retry flag.
  std::optional<PublicExit> exit = std::nullopt;
  // Independent of the message: "application_recovery_required" has a hint and still shows the
  // fallback message.
  std::string_view hint = {};
  // Kept apart from `exit` because the two can differ for one code: "device_sync_required" has no
  // exit of its own, yet an account command ends with 30. As rows are positional, a new column
  // belongs after this one, with a default, so that the existing rows keep their meaning.
  std::optional<AccountAnswer> account = std::nullopt;
};

// No code stands in two rows.
constexpr std::array<CodeRow, 93> code_rows{{
    {{"storage_full"}, "The disk is full. Free some space on it, then try again."},
    {{"snapshot_backup_folder_invalid"}, "Choose a valid name for the new backup folder."},
    {{"snapshot_export_destination_managed"},
     "Choose a backup folder outside product storage and managed Agent configuration directories."},
    {{"snapshot_import_device_conflict"},
     "An Agent entry changed or is occupied. Resolve the local conflict before importing."},
    {{"snapshot_import_source_operations_unavailable"},
     "Source operations could not be coordinated. Retry after completing active source work."},
    {{"snapshot_import_stale"}, "The preview or local state has changed. Preview the import again."},
    {{"snapshot_import_source_mapping_conflict"},
     "Two saved sources resolve to the same source on this device. Choose distinct mappings."},
    {{"snapshot_source_mapping_invalid"}, "Choose a mapping for a source contained in this backup."},
    {{"snapshot_export_destination_exists"}, "The backup destination already exists. Choose a new folder."},
    {{"snapshot_backup_storage_unavailable"}, "The backup folder could not be read or written."},
    {{"snapshot_backup_invalid"}, "The backup is incomplete, changed or unsupported."},
    {{"snapshot_content_not_saved"}, "Save the current Skill content before exporting the account snapshot."},
    {{"snapshot_content_unavailable"},
     "Restore the missing or unreadable Skill content before exporting the account snapshot."},
    {{"snapshot_source_configuration_unavailable"},
     "Restore the source Provider before exporting its saved configuration."},
    {{"snapshot_invalid"}, "Resolve invalid account objects or references before exporting the account snapshot."},
    {{"extension_agent_required"}, "Keep at least one Agent extension enabled.", status(30)},
    {{"agent_extension_inactive"}, "Enable the required Agent extensions before changing this Skill.", status(30)},
    {{"subagent_description_required"}, "A subagent description is required."},
    {{"subagent_description_too_long"}, "The subagent description exceeds 64 KiB."},
    {{"subagent_name_invalid", "subagent_native_name_invalid"}, "The subagent name is invalid for this Agent."},
    {{"subagent_name_conflict"}, "Another subagent already uses this name."},
    {{"subagent_not_found"}, "The subagent was not found."},
    {{"subagent_prompt_invalid"}, "The role prompt must be valid text of at most 1 MiB."},
    {{"subagent_member_unavailable"}, "A referenced Skill is missing or unavailable."},
    {{"subagent_dependencies_not_enabled"},
     "Enable all required Skills in this Agent and repair their entries before installing."},
    {{"subagent_skill_referenced"}, "Remove the Skill references from the listed subagents before removing the Skill."},
    {{"subagent_state_stale"}, "The subagent or its installations changed. Refresh and try again."},
    {{"subagent_configuration_occupied"}, "The native configuration is occupied by unmanaged content."},
    {{"subagent_configuration_changed"}, "The managed native configuration was modified externally."},
    {{"subagent_recovery_conflict"},
     "External changes prevent recovery. Resolve the reported configuration conflict first."},
    {{"subagent_agent_unavailable", "subagent_unsupported"},
     "The Agent is unavailable or does not support native subagents."},
    {{"subagent_native_setup_required"}, "Complete the Agent's native roster and default ownership setup first."},
    {{"subagent_empty_prompt_version_unsupported"}, "This Agent version does not support an empty role prompt."},
    {{"subagent_native_config_invalid"}, "The native configuration is invalid."},
    {{"subagent_native_config_unsafe"}, "The native configuration path is unsafe."},
    {{"subagent_native_config_unreadable"}, "The native configuration could not be read."},
    {{"subagent_native_config_unwritable"}, "The native configuration could not be written."},
    {{"busy"}, "Managed state is busy. Retry the operation.", retry(10)},
    {{"unsupported_state"}, "The saved state version is not supported.", status(12)},
    {{"state_incomplete"}, "Managed state recovery is required before making changes.", status(1), recover_hint},
    {{"state_failed"}, "Managed state could not be read or updated.", status(1)},
    // The data directory itself is at fault, whichever feature met it.
    {{"state_missing"},
     "The state database is missing while library content is present. Restore a backup, or move the data "
     "directory aside to start with an empty library.",
     status(1)},
    {{"data_directory_read_only"}, "The data directory is not writable.", status(1)},
    {{"data_directory_unrecognized"},
     "The folder is not a data directory: it holds other files and no library. Nothing in it was changed. Give "
     "an empty or new folder for a new library, or the data directory of an existing one.",
     status(1)},
    {{"source_conflict_stale", "preview_stale", "source_check_stale"},
     "The confirmed state has changed. Refresh the preview and try again."},
    {{"skill_name_conflict"}, "Another Skill already uses this name."},
    {{"source_conflict_requires_git", "git_unavailable"}, "Git is required for this operation."},
    {{"skill_not_found"}, "The Skill was not found."},
    {{"candidate_missing"}, "The candidate was not found."},
    {{"agent_not_found"}, "The Agent was not found."},
    {{"target_occupied"}, "The target is occupied by unmanaged content."},
    {{"confirmation_required"}, "Confirmation is required.", status(40)},
    {{"cancelled"}, "The operation was cancelled."},
    {{"network"}, "The source could not be reached."},
    {{"source_io"}, "The source could not be read."},
    {{"thread_unavailable"}, "The system could not start the work right now. Retry the operation."},
    // The synchronisation policy's codes, whose message is the fallback.
    {{"account_busy"}, {}, sync_retry(20), {}, account(20, "Another account operation is in progress.")},
    {{"snapshot_git_busy"}, {}, sync_retry(20)},
    {{"snapshot_sync_busy"}, {}, sync_retry(20)},
    {{"snapshot_remote_busy"}, {}, sync_retry(20)},
    {{"snapshot_git_transfer_busy"}, {}, sync_retry(20)},
    {{"snapshot_sync_upload_deferred"}, {}, sync_retry(20)},
    {{"account_service_unavailable"}, {}, sync_retry(1)},
    {{"snapshot_remote_unavailable"}, {}, sync_retry(1)},
    {{"snapshot_git_transfer_unavailable"}, {}, sync_retry(1)},
    {{"invalid_sync_decisions"}, {}, sync_status(2)},
    {{"snapshot_resolution_duplicate"}, {}, sync_status(2)},
    {{"snapshot_history_invalid_request"}, {}, sync_status(2)},
    {{"snapshot_resolution_invalid_choice"}, {}, sync_status(2)},
    {{"account_login_required"}, {}, sync_status(30), {},
     account(30, "This account session is no longer valid. Run account login again.")},
    {{"membership_device_limit"}, {}, sync_status(30), {}, account(30)},
    {{"active_membership_required"}, {}, sync_status(30), {}, account(30)},
    {{"account_exchange_interrupted"}, {}, sync_status(30), {},
     account(30, "Credential exchange was interrupted. Log in again to continue.")},
    {{"snapshot_sync_review_required"}, {}, sync_status(40)},
    {{"snapshot_sync_capacity_exceeded"}, {}, sync_status(40)},
    {{"snapshot_sync_merge_base_required"}, {}, sync_status(40)},
    {{"snapshot_remote_generation_changed"}, {}, sync_status(40)},
    {{"snapshot_history_version_unavailable"}, {}, sync_status(40)},
    {{"snapshot_resolution_unknown_conflict"}, {}, sync_status(40)},
    {{"snapshot_resolution_unresolved_markers"}, {}, sync_status(40)},
    {{"snapshot_sync_operation_identity_changed"}, {}, sync_status(40)},
    {{"snapshot_resolution_incompatible_choices"}, {}, sync_status(40)},
    {{"snapshot_sync_saved_protection_unavailable"}, {}, sync_status(40)},
    // Codes whose message is the fallback, with the command that mends them.
    {{"application_recovery_required"}, {}, std::nullopt, recover_hint},
    {{"application_committed_cleanup_pending"}, {}, std::nullopt,
     "The change is done; run `orvane skills recover` to remove what it left to clean up."},
    {{"agent_original_restore_required"}, {}, std::nullopt,
     "Restore or export the skill's saved agent originals first (`orvane skills restore-agent-original` or "
     "`orvane skills export-agent-original`)."},
    // Account codes a cloud flow answers as any code of no row (the fallback, and the error's kind),
    // which an account command answers in its own words or with its own status.
    {{"account_credentials_unavailable"}, {}, std::nullopt, {},
     account(1, "Protected account credentials are unavailable. Unlock the system credential store and retry, or "
                "use desktop credential recovery.")},
    {{"account_installation_invalid"}, {}, std::nullopt, {},
     account(1, "Application signature or bundled CLI verification failed. Reinstall the official application.")},
    {{"account_credentials_invalid"}, {}, std::nullopt, {},
     account(1, "Protected account credentials are corrupt. Run account reset-credentials --confirm, then log in "
                "again. Local content is preserved; remove the old device on the website if it still occupies a "
                "sync seat.")},
    {{"account_browser_unavailable"}, {}, std::nullopt, {},
     account(1, "The system browser could not be opened. Use account login --user-code.")},
    {{"device_sync_required"}, {}, std::nullopt, {}, account(30)},
    {{"account_invalid_login_request"}, {}, std::nullopt, {}, account(2)},
    {{"account_login_cancelled"}, {}, std::nullopt, {}, account(130)},
}};

// Searches the table from the top and compares whole codes, case included. As no code stands in
// two rows, the order of the rows does not affect the answer. The pointer leads into a constant
// with static lifetime, so it stays valid after the call.
const CodeRow* code_row(std::string_view code) {
  // Empty places must be skipped: otherwise an empty code would match the first row's unused
  // second place and be reported as "storage_full". The same test keeps a wholly empty row, which
  // the array would hold if its size exceeded the rows written, from ever matching.
  for (const CodeRow& row : code_rows)
    for (std::string_view listed : row.codes)
      if (!listed.empty() && listed == code) return &row;
  // An unknown code is an expected case, and each caller checks for null before it reads a column.
  return nullptr;
}

}  // namespace

// Gives usable words for whatever code comes in. "busy" has its own message; "account_busy" has a
// row with an empty one and gets the fallback, as does a code in no row. The row messages are
// string literals, so the returned view does not depend on `code`.
std::string_view public_message(std::string_view code) {
  const CodeRow* row = code_row(code);
  return row != nullptr && !row->message.empty() ? row->message : fallback_public_message;
}

std::optional<std::string_view> public_hint(std::string_view code) {
  const CodeRow* row = code_row(code);
  // A missing row and a row without a hint look the same to the caller, so a returned hint is
  // never empty and can be shown without another test.
  if (row == nullptr || row->hint.empty()) return std::nullopt;
  return row->hint;
}

// "busy" gives status 10 with retry. "storage_full" has a row but no exit, so it gives none, just
// like an unknown code, and the error's kind decides.
std::optional<PublicExit> public_exit(std::string_view code) {
  const CodeRow* row = code_row(code);
  return row != nullptr ? row->exit : std::nullopt;
}

// Unlike `public_exit`, this returns a complete answer for any code, so an account command needs
// no default of its own. It does not consult the `exit` column: "snapshot_sync_busy" exits with 20
// there, but has no account answer and gets status 1 here.
AccountAnswer account_answer(std::string_view code) {
  const CodeRow* row = code_row(code);
  // Covers both an unknown code and a row without an account answer. It must come first, since the
  // next line reads the optional's value.
  if (row == nullptr || !row->account) return account(1, account_fallback_message);
  // Only the words are replaced, the row's status stays. "membership_device_limit" gives 30 with
  // the fallback words, "account_login_cancelled" gives 130 with them, and "account_busy" gives 20
  // with its own text.
  return row->account->message.empty() ? account(row->account->status, account_fallback_message) : *row->account;
}

}  // namespace orvane::bootstrap
