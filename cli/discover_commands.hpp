#pragma once
// The `discover` group: the discovery state, one candidate, decisions, running source operations
// and saved sources. Values are taken exactly as typed; their meaning (a provider id, a
// KEY=VALUE pair, an ITEM_ID=DECISION pair) is checked when the command runs.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "command_tree.hpp"
#include "translation_commands.hpp"

namespace orvane::cli::discover {

struct Compare {
  std::string item;
};
struct Providers {};
struct Snapshot {};
struct Decide {
  std::vector<std::string> decisions;
  bool preview = false;
  std::optional<std::string> confirm;
};

struct OperationStatus {
  std::string operation_id;
};
struct OperationCancel {
  std::string operation_id;
};
using OperationCommand = std::variant<OperationStatus, OperationCancel>;
struct Operation {
  OperationCommand command;
};

struct SourcePath {
  std::string source;
  std::optional<std::string> item;
};
struct SourceOpen {
  std::string source;
};
struct SourceBrowse {
  std::string source;
};
struct SourceAddress {
  std::string source;
};
struct SourceDescription {
  source_description::SourceDescriptionCommand command;
};
struct SourceAdd {
  std::string provider;
  std::vector<std::string> inputs;
};
struct SourceAddBatch {
  std::string provider;
  std::string file;
};
struct SourceRefresh {
  std::optional<std::string> provider;
  std::vector<std::string> source;
};
struct SourceDiscover {
  std::string provider;
  std::optional<std::string> directory;
};
struct SourceRemove {
  std::string source;
  bool yes = false;
};
using SourceCommand = std::variant<SourcePath, SourceOpen, SourceBrowse, SourceAddress, SourceDescription, SourceAdd,
                                   SourceAddBatch, SourceRefresh, SourceDiscover, SourceRemove>;
struct Source {
  SourceCommand command;
};

struct Translation {
  translation::TranslationCommand command;
};

using DiscoverCommand = std::variant<Compare, Providers, Snapshot, Decide, Operation, Source, Translation>;

// Adds the subcommands to the `discover` command.
void build(CLI::App& discover);
// Reads the parsed `discover` command back.
tree::Read<DiscoverCommand> read(const CLI::App& discover);

}  // namespace orvane::cli::discover
