#pragma once
// The `subagents` group: the subagents and one subagent's view, creating, saving and deleting
// definitions, installing them into an agent's own configuration and removing them again, one
// operation's state, and the recovery of interrupted changes. `save` and `delete` run twice:
// with `--preview`, which prints a confirmation token, then with `--confirm` and that token
// under the same `--request-id`.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "command_tree.hpp"

namespace orvane::cli::subagents {

struct DefinitionInput {
  std::string name;
  std::string description;
  std::vector<std::string> members;
  // Absent: an empty role prompt.
  std::optional<std::filesystem::path> prompt_file;
};
struct Submission {
  std::string request_id;
  bool preview = false;
  std::optional<std::string> confirm;
};
struct InstallationInput {
  std::string agent;
  std::string subagent;
  std::optional<std::string> request_id;
};

struct Snapshot {};
struct Detail {
  std::string subagent;
};
struct Create {
  DefinitionInput definition;
  std::optional<std::string> request_id;
};
struct Save {
  std::string subagent;
  std::uint64_t revision = 0;
  DefinitionInput definition;
  Submission submission;
};
struct Install {
  InstallationInput input;
};
struct Uninstall {
  InstallationInput input;
};
struct Delete {
  std::string subagent;
  std::uint64_t revision = 0;
  Submission submission;
};
struct OperationStatus {
  std::string operation_id;
};
struct Operation {
  OperationStatus command;
};
struct Recover {};

using SubagentsCommand =
    std::variant<Snapshot, Detail, Create, Save, Install, Uninstall, Delete, Operation, Recover>;

// Adds the subcommands to the `subagents` command.
void build(CLI::App& subagents);
// Reads the parsed `subagents` command back.
tree::Read<SubagentsCommand> read(const CLI::App& subagents);

}  // namespace orvane::cli::subagents
