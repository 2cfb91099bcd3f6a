#include "public_messages.hpp"

#include <array>

namespace orvane::bootstrap {

namespace {

// One message and the codes (at most three; unused places empty) that read it.
struct MessageRow {
  std::array<std::string_view, 3> codes;
  std::string_view message;
};

// No code stands in two rows.
constexpr std::array<MessageRow, 56> message_rows{{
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
    {{"snapshot_invalid"},
     "Resolve invalid account objects or references before exporting the account snapshot."},
    {{"extension_agent_required"}, "Keep at least one Agent extension enabled."},
    {{"agent_extension_inactive"}, "Enable the required Agent extensions before changing this Skill."},
    {{"subagent_description_required"}, "A subagent description is required."},
    {{"subagent_description_too_long"}, "The subagent description exceeds 64 KiB."},
    {{"subagent_name_invalid", "subagent_native_name_invalid"}, "The subagent name is invalid for this Agent."},
    {{"subagent_name_conflict"}, "Another subagent already uses this name."},
    {{"subagent_not_found"}, "The subagent was not found."},
    {{"subagent_prompt_invalid"}, "The role prompt must be valid text of at most 1 MiB."},
    {{"subagent_member_unavailable"}, "A referenced Skill is missing or unavailable."},
    {{"subagent_dependencies_not_enabled"},
     "Enable all required Skills in this Agent and repair their entries before installing."},
    {{"subagent_skill_referenced"},
     "Remove the Skill references from the listed subagents before removing the Skill."},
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
    {{"busy"}, "Managed state is busy. Retry the operation."},
    {{"unsupported_state"}, "The saved state version is not supported."},
    {{"state_incomplete"}, "Managed state recovery is required before making changes."},
    {{"state_failed"}, "Managed state could not be read or updated."},
    {{"state_missing"},
     "The state database is missing while library content is present. Restore a backup, or move the data "
     "directory aside to start with an empty library."},
    {{"data_directory_read_only"}, "The data directory is not writable."},
    {{"data_directory_unrecognized"},
     "The folder is not a data directory: it holds other files and no library. Nothing in it was changed. Give "
     "an empty or new folder for a new library, or the data directory of an existing one."},
    {{"source_conflict_stale", "preview_stale", "source_check_stale"},
     "The confirmed state has changed. Refresh the preview and try again."},
    {{"skill_name_conflict"}, "Another Skill already uses this name."},
    {{"source_conflict_requires_git", "git_unavailable"}, "Git is required for this operation."},
    {{"skill_not_found"}, "The Skill was not found."},
    {{"candidate_missing"}, "The candidate was not found."},
    {{"agent_not_found"}, "The Agent was not found."},
    {{"target_occupied"}, "The target is occupied by unmanaged content."},
    {{"confirmation_required"}, "Confirmation is required."},
    {{"cancelled"}, "The operation was cancelled."},
    {{"network"}, "The source could not be reached."},
    {{"source_io"}, "The source could not be read."},
    {{"thread_unavailable"}, "The system could not start the work right now. Retry the operation."},
}};

}  // namespace

namespace {

constexpr std::string_view recover_hint =
    "Run `orvane skills recover` (or Recover changes in the desktop program) to finish or undo the "
    "interrupted change, then try again.";

struct HintRow {
  std::string_view code;
  std::string_view hint;
};

constexpr std::array<HintRow, 4> hint_rows{{
    {"application_recovery_required", recover_hint},
    {"state_incomplete", recover_hint},
    {"application_committed_cleanup_pending",
     "The change is done; run `orvane skills recover` to remove what it left to clean up."},
    {"agent_original_restore_required",
     "Restore or export the skill's saved agent originals first (`orvane skills restore-agent-original` or "
     "`orvane skills export-agent-original`)."},
}};

}  // namespace

std::optional<std::string_view> public_hint(std::string_view code) {
  for (const HintRow& row : hint_rows)
    if (row.code == code) return row.hint;
  return std::nullopt;
}

std::string_view public_message(std::string_view code) {
  for (const MessageRow& row : message_rows) {
    for (std::string_view listed : row.codes) {
      if (!listed.empty() && listed == code) return row.message;
    }
  }
  return fallback_public_message;
}

}  // namespace orvane::bootstrap
