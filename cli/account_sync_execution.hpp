#pragma once
// Runs `account sync` (one pass) and its conflicts, resolve, preview and restore commands against
// the runtime: one runtime call each, after the decisions file, the source mappings and the
// protection choice were read. Nothing here waits, prompts or keeps state between two runs.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "account_commands.hpp"
#include "orvane/bootstrap/runtime_operations.hpp"
#include "orvane/sync-contracts/resolution.hpp"
#include "orvane/sync-contracts/synchronization/review.hpp"
#include "output.hpp"

namespace orvane::cli::account::synchronization {

CommandResult execute(bootstrap::Runtime& runtime, const std::optional<sync::SyncCommand>& command);

// The largest decisions file read: thousands of resolutions stay far below it.
inline constexpr std::size_t max_sync_decisions_bytes = 16 * 1024 * 1024;

// The whole file as a JSON array of resolutions, read strictly; a file over the limit, or one that
// is not a regular file, is refused naming it.
std::expected<std::vector<sync_contracts::SnapshotConflictResolution>, CommandError> read_decisions(
    const std::filesystem::path& path);
std::expected<std::vector<sync_contracts::SnapshotConflictResolution>, base::Error> parse_sync_conflict_decisions(
    std::string_view bytes);

// The protection before a restore: --cloud-backup, --backup-to (split into its parent, "." when it
// has none, and the new folder's name) or --overwrite.
std::expected<sync_contracts::SnapshotSyncProtectionChoice, CommandError> protection_choice(
    const sync::ReviewProtection& protection);

}  // namespace orvane::cli::account::synchronization
