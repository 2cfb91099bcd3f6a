/*
 * Carries out a parsed `account sync` command: the command line's texts become the runtime's own
 * types first, then one runtime call is made and its record is printed as JSON. Since decisions,
 * mappings and protection are read before that call, a bad file or argument ends the run before
 * the runtime is asked for anything. Mapping and folder checks are shared with the backup
 * commands. The synchronizing and applying calls pass their outcome through the import rescan; the
 * previews do not.
 */
#include "account_sync_execution.hpp"

#include <cstdint>

#include <nlohmann/json.hpp>

#include "backup_execution.hpp"
#include "bounded_read.hpp"
#include "import_rescan.hpp"
#include "orvane/base/json.hpp"
#include "orvane/base/try.hpp"
#include "orvane/base/utf8.hpp"
#include "orvane/bootstrap/runtime_account.hpp"
#include "orvane/membership-sync/sync_coordinator.hpp"
#include "orvane/sync-contracts/synchronization.hpp"
#include "orvane/sync-contracts/synchronization/conflicts.hpp"

namespace orvane::cli::account::synchronization {
namespace {

constexpr std::string_view unreadable_decisions = "cannot read synchronization decisions";
constexpr std::string_view invalid_decisions = "synchronization decisions must be a valid JSON array";

CommandError runtime_failure(bootstrap::RuntimeError error) { return CommandError{std::move(error)}; }

// `to_json` is called unqualified, so the overload is found by argument-dependent lookup on the
// record's type when the template is instantiated. A failed result keeps its runtime error,
// wrapped as a CommandError.
template <typename Record>
CommandResult printed(const bootstrap::Runtime::Result<Record>& result) {
  if (!result) return std::unexpected(runtime_failure(result.error()));
  return value(to_json(*result));
}

}  // namespace

std::expected<std::vector<sync_contracts::SnapshotConflictResolution>, base::Error> parse_sync_conflict_decisions(
    std::string_view bytes) {
  ORVANE_TRY(document, base::strict_json(bytes, max_sync_decisions_bytes));
  return sync_contracts::snapshot_conflict_resolutions_from_json(*document);
}

// A read failure carries a detail naming the file, while a parse failure gives just the fixed
// message and drops the parser's own error.
std::expected<std::vector<sync_contracts::SnapshotConflictResolution>, CommandError> read_decisions(
    const std::filesystem::path& path) {
  auto bytes = read_bounded(path, max_sync_decisions_bytes, false);
  if (!bytes) {
    return std::unexpected(CommandError::invalid_arguments(
        std::string(unreadable_decisions), bounded_read_detail(path, bytes.error(), max_sync_decisions_bytes, false)));
  }
  auto decisions = parse_sync_conflict_decisions(*bytes);
  if (!decisions) return std::unexpected(CommandError::invalid_arguments(std::string(invalid_decisions)));
  return std::move(*decisions);
}

std::expected<sync_contracts::SnapshotSyncProtectionChoice, CommandError> protection_choice(
    const sync::ReviewProtection& protection) {
  using Choice = sync_contracts::SnapshotSyncProtectionChoice;
  // The tests run in this order, so a cloud backup wins over a local folder, and with neither
  // given the choice is a direct overwrite.
  if (protection.cloud_backup) return Choice{Choice::CloudVersion{}};
  if (!protection.backup_to) return Choice{Choice::DirectOverwrite{}};
  // `/mnt/saves/before` becomes the folder `before` inside `/mnt/saves`.
  ORVANE_TRY(folder, backup::backup_folder(*protection.backup_to));
  return Choice{Choice::LocalBackup{std::move(*folder)}};
}

CommandResult execute(bootstrap::Runtime& runtime, const std::optional<sync::SyncCommand>& command) {
  // No subcommand means one pass. `printed` is an argument, so synchronization has finished, well
  // or not, before the rescan helper is entered.
  if (!command) return with_imported_sources_scanned(runtime, printed(runtime.synchronize_account()));
  return std::visit(
      [&]<typename Command>(const Command& subcommand) -> CommandResult {
        if constexpr (std::is_same_v<Command, sync::Conflicts>) {
          std::vector<sync_contracts::SnapshotConflictResolution> decisions;
          // Decisions are optional here: without a file the preview is asked with an empty list.
          // Resolve, below, cannot run without one.
          if (subcommand.decisions) {
            ORVANE_TRY(read, read_decisions(*subcommand.decisions));
            decisions = std::move(*read);
          }
          ORVANE_TRY(mappings, backup::parse_mappings(subcommand.mappings));
          return printed(runtime.preview_account_sync_conflicts(decisions, *mappings));
        } else if constexpr (std::is_same_v<Command, sync::Resolve>) {
          ORVANE_TRY(decisions, read_decisions(subcommand.decisions));
          ORVANE_TRY(mappings, backup::parse_mappings(subcommand.mappings));
          sync_contracts::SnapshotSyncConflictRequest request{subcommand.confirm, {}, std::move(*decisions)};
          // The request starts with empty mappings because it takes the paths as strings, so the
          // parsed entries are converted one at a time.
          for (const auto& [key, path] : *mappings) request.mappings.emplace(key, path.string());
          return with_imported_sources_scanned(runtime, printed(runtime.apply_account_sync_conflicts(request)));
        } else if constexpr (std::is_same_v<Command, sync::Preview>) {
          ORVANE_TRY(mappings, backup::parse_mappings(subcommand.mappings));
          // A revision selects the preview of that history entry, otherwise the sync review is
          // previewed. Restore splits the same way.
          if (subcommand.revision) return printed(runtime.preview_account_history_restore(*subcommand.revision, *mappings));
          return printed(runtime.preview_account_sync_review(*mappings));
        } else if constexpr (std::is_same_v<Command, sync::Restore>) {
          ORVANE_TRY(mappings, backup::parse_mappings(subcommand.mappings));
          ORVANE_TRY(protection, protection_choice(subcommand.protection));
          const sync_contracts::SnapshotSyncReviewRequest request{subcommand.confirm, std::move(*mappings),
                                                                  std::move(*protection)};
          if (subcommand.revision)
            return with_imported_sources_scanned(
                runtime, printed(runtime.apply_account_history_restore(*subcommand.revision, request)));
          return with_imported_sources_scanned(runtime, printed(runtime.apply_account_sync_review(request)));
        } else {
          // status, history and version are answered before a runtime is opened.
          return std::unexpected(CommandError::invalid_arguments("this command is answered without a library"));
        }
      },
      *command);
}

}  // namespace orvane::cli::account::synchronization
