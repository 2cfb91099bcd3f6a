/*
 * Runs a backup command by checking its texts, calling the runtime and shaping the answer into
 * JSON. Preview and import build their plan with the same runtime call from the source and
 * mappings, so an import should repeat the preview's mappings for its confirmation to fit; preview
 * stops at the plan, import applies it. `backup_folder` and `parse_mappings` turn command-line
 * text into contract types and report bad input as a CommandError.
 */
#include "backup_execution.hpp"

#include <type_traits>

#include <nlohmann/json.hpp>

#include "import_rescan.hpp"
#include "orvane/base/try.hpp"
#include "orvane/base/utf8.hpp"
#include "orvane/bootstrap/runtime_error_value.hpp"
#include "orvane/membership-sync/import_planning.hpp"
#include "orvane/membership-sync/membership_sync_feature.hpp"
#include "orvane/sync-contracts/backup.hpp"

namespace orvane::cli::backup {
namespace {

using Error = std::unexpected<CommandError>;
using sync_contracts::SnapshotBackupProtectionChoice;

// Takes the result by value so that both the error and the payload can be moved out.
template <typename T>
std::expected<T, CommandError> from_runtime(bootstrap::Runtime::Result<T> result) {
  if (!result) return Error(CommandError{std::move(result).error()});
  return std::move(*result);
}

nlohmann::ordered_json receipt_json(const sync_contracts::ProtectedSnapshotImportReceipt& receipt) {
  nlohmann::ordered_json object = sync_contracts::to_json(receipt.imported);
  object["protection"] = sync_contracts::to_json(receipt.protection);
  // Set before the loop so that the key is there, as an empty array, when no source had a problem.
  object["sourceProblems"] = nlohmann::ordered_json::array();
  for (const auto& problem : receipt.source_problems) object["sourceProblems"].push_back(sync_contracts::to_json(problem));
  return object;
}

// Only how much the backup holds; the snapshot itself is not printed.
nlohmann::ordered_json check_summary(const snapshot_format::model::AccountSnapshot& snapshot) {
  return {{"agents", snapshot.agents.size()},
          {"skills", snapshot.skills.size()},
          {"sources", snapshot.sources.size()},
          {"subagents", snapshot.subagents.size()},
          {"valid", true}};
}

CommandResult import(bootstrap::Runtime& runtime, const Import& command) {
  // Starts as a direct overwrite, but that value survives only when `overwrite` is set: without it
  // and without a folder, the branch below refuses the import before the source is read.
  SnapshotBackupProtectionChoice protection{SnapshotBackupProtectionChoice::DirectOverwrite{}};
  if (command.protection.backup_to) {
    ORVANE_TRY(folder, backup_folder(*command.protection.backup_to));
    protection = {SnapshotBackupProtectionChoice::LocalBackup{std::move(*folder)}};
  } else if (!command.protection.overwrite) {
    return Error(CommandError::invalid_arguments("choose --backup-to or --overwrite"));
  }
  ORVANE_TRY(mappings, parse_mappings(command.mappings));
  ORVANE_TRY(prepared, from_runtime(runtime.prepare_account_backup_import(command.source, *mappings)));
  // A missing confirmation goes on as an empty string, leaving the refusal to the runtime.
  ORVANE_TRY(receipt, from_runtime(runtime.apply_prepared_account_import(*prepared, command.confirm.value_or(""),
                                                                           protection)));
  return value(receipt_json(*receipt));
}

}  // namespace

std::expected<sync_contracts::SnapshotBackupFolder, CommandError> backup_folder(const std::filesystem::path& path) {
  // Trailing separators do not count; the last component left names the new folder.
  std::string text = path.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  // `/a/b//` is `/a/b` by now: the slash is at 2, the name is `b` and the parent `/a`. A bare `/`
  // keeps its one character, gives an empty name and is refused.
  const std::size_t slash = text.rfind('/');
  std::string name = slash == std::string::npos ? text : text.substr(slash + 1);
  if (name.empty() || name == "." || name == ".." || !base::is_valid_utf8(name))
    return Error(CommandError::invalid_arguments("backup destination must name a new folder"));
  std::string parent = slash == std::string::npos ? std::string() : text.substr(0, slash);
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  // An empty parent has two causes: `/b` has its slash at 0 and belongs in `/`, while `b` has no
  // slash and belongs in the working directory.
  if (parent.empty()) parent = slash == 0 ? "/" : ".";
  sync_contracts::SnapshotBackupFolder folder{std::filesystem::path(parent), std::move(name)};
  // The rule of the desktop's folder names too, before anything is read or written.
  if (auto checked = membership_sync::backup::destination(folder); !checked)
    return Error(CommandError{bootstrap::RuntimeError(checked.error())});
  return folder;
}

std::expected<sync_contracts::SnapshotSourceMappings, CommandError> parse_mappings(
    const std::vector<std::string>& texts) {
  sync_contracts::SnapshotSourceMappings mappings;
  for (const auto& text : texts) {
    // `docs=/a=b` maps `docs` to `/a=b`, while `=x` and `docs=` are refused.
    const auto equals = text.find('=');
    if (equals == std::string::npos || equals == 0 || equals + 1 == text.size())
      return Error(CommandError::invalid_arguments("source mapping must use SOURCE_KEY=PATH"));
    // `emplace` leaves an existing key alone and returns false, so a repeated key fails the
    // command instead of one path quietly winning.
    if (!mappings.emplace(text.substr(0, equals), text.substr(equals + 1)).second)
      return Error(CommandError::invalid_arguments("source mapping keys must be unique"));
  }
  return mappings;
}

CommandResult execute(bootstrap::Runtime& runtime, const BackupCommand& command) {
  return std::visit(
      [&]<typename Command>(const Command& c) -> CommandResult {
        if constexpr (std::is_same_v<Command, Export>) {
          ORVANE_TRY(folder, backup_folder(c.destination));
          ORVANE_TRY(receipt, from_runtime(runtime.export_account_backup_folder(*folder)));
          return value(sync_contracts::to_json(*receipt));
        } else if constexpr (std::is_same_v<Command, Check>) {
          ORVANE_TRY(snapshot, from_runtime(runtime.read_account_backup(c.source)));
          return value(check_summary(*snapshot));
        } else if constexpr (std::is_same_v<Command, Preview>) {
          ORVANE_TRY(mappings, parse_mappings(c.mappings));
          ORVANE_TRY(prepared, from_runtime(runtime.prepare_account_backup_import(c.source, *mappings)));
          // Nothing is applied: the plan is turned into its response, a step that can fail by
          // itself.
          auto preview = prepared->preview_response();
          if (!preview) return Error(CommandError{bootstrap::RuntimeError(preview.error())});
          return value(sync_contracts::to_json(*preview));
        } else {
          // Import is the alternative left over. Its work has finished, well or not, before the
          // rescan helper is entered, because the call is an argument.
          return with_imported_sources_scanned(runtime, import(runtime, c));
        }
      },
      command);
}

}  // namespace orvane::cli::backup
