#pragma once
// The `account` group: status, login (browser or user code), logout, reset-credentials, and the
// `sync` subtree (one pass when given alone; status, history, version, conflicts, resolve,
// preview and restore below it).

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "command_tree.hpp"

namespace orvane::cli::account {

namespace sync {
struct Status {};
struct History {
  std::optional<std::string> cursor;
};
struct Version {
  std::string revision;
};
struct Conflicts {
  std::optional<std::filesystem::path> decisions;
  std::vector<std::string> mappings;
};
struct Resolve {
  std::filesystem::path decisions;
  std::string confirm;
  std::vector<std::string> mappings;
};
struct Preview {
  std::optional<std::string> revision;
  std::vector<std::string> mappings;
};
// Exactly one of the three is given.
struct ReviewProtection {
  bool cloud_backup = false;
  std::optional<std::filesystem::path> backup_to;
  bool overwrite = false;
};
struct Restore {
  std::optional<std::string> revision;
  std::vector<std::string> mappings;
  std::string confirm;
  ReviewProtection protection;
};
using SyncCommand = std::variant<Status, History, Version, Conflicts, Resolve, Preview, Restore>;

// True for the names of the subcommands above.
bool is_sync_command(std::string_view name);
}  // namespace sync

struct Status {
  bool recheck = false;
};
struct Login {
  bool user_code = false;
  std::optional<std::string> device_name;
  std::string language = "en";
};
struct Logout {};
struct ResetCredentials {
  bool confirm = false;
};
struct Sync {
  std::optional<sync::SyncCommand> command;
};
using AccountCommand = std::variant<Status, Login, Logout, ResetCredentials, Sync>;

void build(CLI::App& account);
tree::Read<AccountCommand> read(const CLI::App& account);

}  // namespace orvane::cli::account
