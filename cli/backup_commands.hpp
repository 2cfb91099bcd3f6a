#pragma once
// The `backup` group: writing the whole library into a new folder, checking a backup folder,
// previewing what importing it would change here, and importing it with the preview's
// confirmation after a new backup of the current state (`--backup-to`) or an explicit
// `--overwrite` (exactly one of the two).

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "command_tree.hpp"

namespace orvane::cli::backup {

struct Export {
  std::filesystem::path destination;
};
struct Check {
  std::filesystem::path source;
};
struct Preview {
  std::filesystem::path source;
  std::vector<std::string> mappings;
};
struct ImportProtection {
  std::optional<std::filesystem::path> backup_to;
  bool overwrite = false;
};
struct Import {
  std::filesystem::path source;
  std::vector<std::string> mappings;
  std::optional<std::string> confirm;
  ImportProtection protection;
};

using BackupCommand = std::variant<Export, Check, Preview, Import>;

// Adds the subcommands to the `backup` command.
void build(CLI::App& backup);
// Reads the parsed `backup` command back.
tree::Read<BackupCommand> read(const CLI::App& backup);

}  // namespace orvane::cli::backup
