/*
 * Declares the options of two command-line subtrees and turns the parsed result into typed command
 * values. Each subtree pairs a build, which must run before parsing, with a read, which finds the
 * chosen subcommand and fills one alternative of a variant. Subcommand names and argument ids are
 * strings repeated on both sides, so renaming one in build means renaming it in read too. Problems
 * come back as the error of a Read; no command is executed here.
 */
#include "translation_commands.hpp"

#include "orvane/base/try.hpp"

namespace orvane::cli {
namespace {

using tree::Argument;
using tree::Read;

// Build calls pass a group, read calls leave it empty, so the id and the optional flag are what
// the two sides share: the list has id "items" but flag "item" in both.
Argument in(std::string_view id, std::string_view group, std::string_view flag = {}) {
  return Argument{id, group, flag};
}

// `--text` or `--text-file`, never both; neither is a missing `--text`.
void build_text(CLI::App& set, std::string_view id) {
  tree::text(set, in(id, "Set"), true);
  // Neither option is required by itself, since that would rule out the other; the two calls below
  // make the rule for the pair.
  CLI::Option* text = tree::text(set, in("text", "Set"), false);
  CLI::Option* file = tree::text(set, in("text_file", "Set"), false);
  tree::exclusive(text, file);
  tree::one_needed(set, text, file, "--text");
}

// With items true the command takes a list, otherwise a single source; the remaining options are
// common to both subtrees.
void build_run(CLI::App& run, bool items) {
  if (items)
    tree::texts(run, in("items", "Run", "item"), true);
  else
    tree::text(run, in("source", "Run"), true);
  // Refused by the parser, which names the value and the languages it accepts.
  tree::one_of(tree::text(run, in("language", "Run"), true), {"en", "zh-CN"});
  tree::text(run, in("agent", "Run"), true);
  tree::text(run, in("operation_id", "Run"), false);
}

// The operation id of `status` and `cancel`: a bare positional value.
Read<std::string> positional_id(const CLI::App& app) { return tree::required_text(app, in("operation_id", "")); }

}  // namespace

namespace translation {

void build(CLI::App& translation) {
  tree::command(translation, "agents");
  build_run(*tree::command(translation, "run"), true);
  CLI::App* operation = tree::group(translation, "operation");
  // The id must stay "operation_id", because positional_id looks it up under that name.
  tree::positional(*tree::command(*operation, "status"), in("operation_id", "Status"));
  tree::positional(*tree::command(*operation, "cancel"), in("operation_id", "Cancel"));
  tree::text(*tree::command(translation, "description"), in("item", "Description"), true);
  build_text(*tree::command(translation, "set"), "item");
}

Read<TranslationCommand> read(const CLI::App& translation) {
  const CLI::App* sub = tree::chosen(translation);
  if (sub == nullptr) return std::unexpected(tree::missing_subcommand());
  const std::string& name = tree::name(*sub);
  if (name == "agents") return Agents{};
  if (name == "run") {
    auto items = tree::text_list(*sub, in("items", "", "item"));
    // The list arrives as a plain vector rather than a Read, so a missing value shows only as
    // emptiness and needs its own check.
    if (items.empty())
      return std::unexpected(tree::not_provided("items"));
    ORVANE_TRY(language, tree::required_text(*sub, in("language", "")));
    ORVANE_TRY(agent, tree::required_text(*sub, in("agent", "")));
    // Values are matched to fields by position; language and agent are both strings, so swapping
    // them would still compile.
    return Run{std::move(items), std::move(*language), std::move(*agent),
               tree::optional_text(*sub, in("operation_id", ""))};
  }
  if (name == "operation") {
    const CLI::App* nested = tree::chosen(*sub);
    if (nested == nullptr) return std::unexpected(tree::missing_subcommand());
    ORVANE_TRY(id, positional_id(*nested));
    if (tree::name(*nested) == "status") return Operation{OperationStatus{std::move(*id)}};
    if (tree::name(*nested) == "cancel") return Operation{OperationCancel{std::move(*id)}};
    // Reached only if build gains a nested subcommand that is not handled above.
    return std::unexpected(tree::unknown_subcommand(tree::name(*nested)));
  }
  if (name == "description") {
    ORVANE_TRY(item, tree::required_text(*sub, in("item", "")));
    return Description{std::move(*item)};
  }
  if (name == "set") {
    ORVANE_TRY(item, tree::required_text(*sub, in("item", "")));
    // Both optionals are passed on unchecked; that exactly one is filled rests on the rules set in
    // build_text.
    return Set{std::move(*item), tree::optional_text(*sub, in("text", "")),
               tree::optional_text(*sub, in("text_file", ""))};
  }
  return std::unexpected(tree::unknown_subcommand(name));
}

}  // namespace translation

namespace source_description {

// Status and cancel sit directly under this subtree, not inside an operation group as in
// translation.
void build(CLI::App& description) {
  build_run(*tree::command(description, "run"), false);
  build_text(*tree::command(description, "set"), "source");
  tree::text(*tree::command(description, "show"), in("source", "Show"), true);
  tree::positional(*tree::command(description, "status"), in("operation_id", "Status"));
  tree::positional(*tree::command(description, "cancel"), in("operation_id", "Cancel"));
}

Read<SourceDescriptionCommand> read(const CLI::App& description) {
  const CLI::App* sub = tree::chosen(description);
  if (sub == nullptr) return std::unexpected(tree::missing_subcommand());
  const std::string& name = tree::name(*sub);
  if (name == "run") {
    ORVANE_TRY(source, tree::required_text(*sub, in("source", "")));
    ORVANE_TRY(language, tree::required_text(*sub, in("language", "")));
    ORVANE_TRY(agent, tree::required_text(*sub, in("agent", "")));
    return Run{std::move(*source), std::move(*language), std::move(*agent),
               tree::optional_text(*sub, in("operation_id", ""))};
  }
  if (name == "set") {
    ORVANE_TRY(source, tree::required_text(*sub, in("source", "")));
    return Set{std::move(*source), tree::optional_text(*sub, in("text", "")),
               tree::optional_text(*sub, in("text_file", ""))};
  }
  if (name == "show") {
    ORVANE_TRY(source, tree::required_text(*sub, in("source", "")));
    return Show{std::move(*source)};
  }
  if (name == "status" || name == "cancel") {
    ORVANE_TRY(id, positional_id(*sub));
    // The outer test admits two names, so whatever is not status here is cancel.
    if (name == "status") return Status{std::move(*id)};
    return Cancel{std::move(*id)};
  }
  return std::unexpected(tree::unknown_subcommand(name));
}

}  // namespace source_description
}  // namespace orvane::cli
