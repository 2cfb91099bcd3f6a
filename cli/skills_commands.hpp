#pragma once
// The `skills` group: built-in skills, skill-application operations, the library view, enabling
// and disabling for agents, detail, location and comparison, conflicts, agent originals, source
// checks and sync, versions, saving, restoring, removal and recovery.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "command_tree.hpp"

namespace orvane::cli::skills::commands {

struct SkillArgs {
  std::string skill;
};
// Exactly one of `agent` and `all_agents`; `request_id` only with `revision`.
struct SkillAgentArgs {
  std::string skill;
  std::optional<std::string> agent;
  bool all_agents = false;
  std::optional<std::string> revision;
  std::optional<std::string> request_id;
};
struct AgentOriginalArgs {
  std::string skill;
  std::string agent;
  std::string original;
};
enum class ConflictResolutionArg { UseCurrent, Rename };
enum class AgentConflictChoiceArg { UseCenter };
struct SkillConflictArgs {
  std::string item;
  ConflictResolutionArg resolution = ConflictResolutionArg::UseCurrent;
  std::optional<std::string> name;
  std::optional<std::string> confirm;
};

struct BuiltinList {};
struct BuiltinHide {
  std::string id;
};
struct BuiltinRestore {
  std::string id;
};
struct BuiltinInstall {
  std::string id;
  std::string agent;
};
using BuiltinCommand = std::variant<BuiltinList, BuiltinHide, BuiltinRestore, BuiltinInstall>;
struct Builtin {
  BuiltinCommand command;
};
struct OperationStatus {
  std::string operation_id;
};
struct Operation {
  OperationStatus command;
};
struct Snapshot {
  std::optional<std::string> agent;
};
struct Enable {
  SkillAgentArgs args;
};
struct Disable {
  SkillAgentArgs args;
};
struct Detail {
  SkillArgs args;
};
struct Location {
  std::string skill;
  std::string agent;
};
struct CompareAgent {
  std::string skill;
  std::string agent;
};
struct ResolveConflict {
  SkillConflictArgs args;
};
struct AgentConflictPreview {
  std::string skill;
  std::string agent;
  std::optional<std::string> item;
};
struct ResolveAgentConflict {
  std::string skill;
  std::string agent;
  std::optional<std::string> item;
  AgentConflictChoiceArg choice = AgentConflictChoiceArg::UseCenter;
  std::string confirm;
  std::optional<std::string> request_id;
};
struct ExportAgentOriginal {
  std::string skill;
  std::string original;
  std::filesystem::path to;
  std::optional<std::string> request_id;
};
struct AgentOriginalRestorePreview {
  AgentOriginalArgs args;
};
struct RestoreAgentOriginal {
  AgentOriginalArgs args;
  std::string confirm;
  std::optional<std::string> request_id;
};
struct Check {
  SkillArgs args;
};
struct Sync {
  std::string skill;
  std::string confirm;
};
struct SourceConflictPreview {
  SkillArgs args;
};
struct Versions {
  SkillArgs args;
};
struct Save {
  SkillArgs args;
};
struct Restore {
  std::string skill;
  std::string version;
  std::optional<std::string> confirm;
};
struct RemovePreview {
  SkillArgs args;
};
struct Remove {
  std::string skill;
  std::string confirm;
};
struct Recover {};

using SkillsCommand =
    std::variant<Builtin, Operation, Snapshot, Enable, Disable, Detail, Location, CompareAgent, ResolveConflict,
                 AgentConflictPreview, ResolveAgentConflict, ExportAgentOriginal, AgentOriginalRestorePreview,
                 RestoreAgentOriginal, Check, Sync, SourceConflictPreview, Versions, Save, Restore, RemovePreview,
                 Remove, Recover>;

// The subcommand names in the order of `SkillsCommand`'s alternatives.
inline constexpr std::string_view subcommand_names[] = {
    "builtin", "operation", "snapshot", "enable", "disable", "detail", "location", "compare-agent",
    "resolve-conflict", "agent-conflict-preview", "resolve-agent-conflict", "export-agent-original",
    "agent-original-restore-preview", "restore-agent-original", "check", "sync", "source-conflict-preview",
    "versions", "save", "restore", "remove-preview", "remove", "recover"};
static_assert(std::size(subcommand_names) == std::variant_size_v<SkillsCommand>);

// Adds the subcommands to the `skills` command: all of them, or when `words` (a command line's
// words) name some, only those.
void build(CLI::App& skills, const std::vector<std::string>* words = nullptr);
// Reads the parsed `skills` command back.
tree::Read<SkillsCommand> read(const CLI::App& skills);

}  // namespace orvane::cli::skills::commands
