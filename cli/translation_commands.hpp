#pragma once
// Two subtrees of `discover`: `discover translation` (the agents that can translate, translating
// candidates' descriptions with one, the operation, an item's stored translation, setting it by
// hand) and `discover source description` (a source's one-sentence description: drafting it
// with an agent, setting it by hand, reading it, the operation). Values are taken as typed; the
// back end judges languages and agents.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "command_tree.hpp"

namespace orvane::cli {

namespace translation {

struct Agents {};
struct Run {
  std::vector<std::string> items;
  std::string language;
  std::string agent;
  std::optional<std::string> operation_id;
};
struct OperationStatus {
  std::string operation_id;
};
struct OperationCancel {
  std::string operation_id;
};
struct Operation {
  std::variant<OperationStatus, OperationCancel> command;
};
struct Description {
  std::string item;
};
// Exactly one of `text` and `text_file` ("-" for standard input).
struct Set {
  std::string item;
  std::optional<std::string> text;
  std::optional<std::string> text_file;
};

using TranslationCommand = std::variant<Agents, Run, Operation, Description, Set>;

void build(CLI::App& translation);
tree::Read<TranslationCommand> read(const CLI::App& translation);

}  // namespace translation

namespace source_description {

struct Run {
  std::string source;
  std::string language;
  std::string agent;
  std::optional<std::string> operation_id;
};
struct Set {
  std::string source;
  std::optional<std::string> text;
  std::optional<std::string> text_file;
};
struct Show {
  std::string source;
};
struct Status {
  std::string operation_id;
};
struct Cancel {
  std::string operation_id;
};

using SourceDescriptionCommand = std::variant<Run, Set, Show, Status, Cancel>;

void build(CLI::App& description);
tree::Read<SourceDescriptionCommand> read(const CLI::App& description);

}  // namespace source_description

}  // namespace orvane::cli
