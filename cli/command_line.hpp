#pragma once
// The root of the command tree: the program's name, version and help text, the four global
// options (accepted before or after any subcommand), and the six groups in the order help lists
// them.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <variant>

#include "account_commands.hpp"
#include "backup_commands.hpp"
#include "command_tree.hpp"
#include "discover_commands.hpp"
#include "extensions_commands.hpp"
#include "skills_commands.hpp"
#include "subagents_commands.hpp"

namespace orvane::cli {

enum class ProgressFormat { Jsonl };

using TopCommand = std::variant<discover::DiscoverCommand, skills::commands::SkillsCommand,
                                extensions::ExtensionsCommand, subagents::SubagentsCommand,
                                backup::BackupCommand, account::AccountCommand>;

struct Cli {
  bool json = false;
  std::optional<ProgressFormat> progress;
  std::optional<std::filesystem::path> data_dir;
  std::optional<std::filesystem::path> home;
  TopCommand command;
};

std::unique_ptr<CLI::App> build_command_tree();
// The root with only the group that the words name (the program's name left out), or with no
// group when they name none; nothing when they name more than one, or the help command. A command
// line that this tree reads as a command reads the same in the whole tree: every word the missing
// groups could have taken is a group's name, and those words send the reading to the whole tree.
// Within the group, likewise, only the subcommands the words name are built.
std::unique_ptr<CLI::App> build_command_branch(const std::vector<std::string>& words);
// `orvane [OPTIONS] help [SUBCOMMAND...]`: the subcommand words whose help is asked for.
std::optional<std::vector<std::string>> help_request(const std::vector<std::string>& arguments);
tree::Read<Cli> read_cli(const CLI::App& root);

}  // namespace orvane::cli
