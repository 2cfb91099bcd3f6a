#pragma once
// Runs the `backup` commands against the runtime. `preview` and `import` are two runs linked
// only by the printed confirmation: `import` reads and plans the folder anew, and the runtime
// refuses any other confirmation before it protects or changes anything.

#include <map>
#include <string>
#include <vector>

#include "backup_commands.hpp"
#include "orvane/bootstrap/runtime_operations.hpp"
#include "output.hpp"

namespace orvane::cli::backup {

// `SOURCE_KEY=PATH` texts, split at the first "=" (key and path neither empty nor trimmed), with
// unique keys; refusals are "invalid_arguments". Shared with the account sync commands.
std::expected<sync_contracts::SnapshotSourceMappings, CommandError> parse_mappings(
    const std::vector<std::string>& texts);

// A destination of a new backup folder (`backup export --destination`, `--backup-to`) as its
// parent folder ("." when it has none) and the new folder's name, the last component once
// trailing separators are dropped. A path whose last component is missing, ".", ".." or not UTF-8
// names no new folder ("invalid_arguments"); a name the desktop's folder rule refuses (a
// separator, ":", a control character, ...) is "snapshot_backup_folder_invalid". Every command
// that takes a backup destination goes through this one check.
std::expected<sync_contracts::SnapshotBackupFolder, CommandError> backup_folder(const std::filesystem::path& path);

CommandResult execute(bootstrap::Runtime& runtime, const BackupCommand& command);

}  // namespace orvane::cli::backup
