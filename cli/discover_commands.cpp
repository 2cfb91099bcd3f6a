/*
 * Turns the discover commands into a parser tree and, after the parse, turns that tree into typed
 * command values. The shared Argument constants tie each declaration to its lookup, while
 * subcommand names are plain literals that have to agree between the building and the reading
 * half. Reading descends one level per function, and each level wraps the result of the one below.
 * Nothing is executed here; the first argument or subcommand that cannot be read ends the reading
 * with an error.
 */
#include "discover_commands.hpp"

#include "orvane/base/try.hpp"

namespace orvane::cli::discover {
namespace {

using tree::Argument;
using tree::Read;

const Argument compare_item{"item", "Compare"};
// Typed as --set, but named by its id elsewhere: DECISIONS in help and decisions in the
// missing-argument error.
const Argument decide_set{"decisions", "Decide", "set"};
const Argument decide_preview{"preview", "Decide"};
const Argument decide_confirm{"confirm", "Decide"};
// Used as a positional, so it is typed bare, as in `operation status ID`, and the id serves only
// for lookup and help.
const Argument status_id{"operation_id", "Status"};
const Argument cancel_id{"operation_id", "Cancel"};
const Argument path_source{"source", "Path"};
const Argument path_item{"item", "Path"};
const Argument open_source{"source", "Open"};
const Argument browse_source{"source", "Browse"};
const Argument address_source{"source", "Address"};
const Argument add_provider{"provider", "Add"};
// Given once per input: `--input A --input B` is read back as the list A, B.
const Argument add_inputs{"inputs", "Add", "input"};
const Argument batch_provider{"provider", "AddBatch"};
const Argument batch_file{"file", "AddBatch"};
const Argument refresh_provider{"provider", "Refresh"};
const Argument refresh_source{"source", "Refresh"};
const Argument discover_provider{"provider", "Discover"};
const Argument discover_directory{"directory", "Discover"};
const Argument remove_source{"source", "Remove"};
const Argument remove_yes{"yes", "Remove"};

// Each subcommand declared here needs a branch of the same name in read_source; without one it
// would parse and then be refused as unknown.
void build_source(CLI::App& source) {
  CLI::App* path = tree::command(source, "path");
  tree::text(*path, path_source, true);
  // When left out, it reaches SourcePath as no value, which stays distinct from an empty text.
  tree::text(*path, path_item, false);
  tree::text(*tree::command(source, "open"), open_source, true);
  tree::text(*tree::command(source, "browse"), browse_source, true);
  tree::text(*tree::command(source, "address"), address_source, true);
  source_description::build(*tree::group(source, "description"));
  CLI::App* add = tree::command(source, "add");
  tree::text(*add, add_provider, true);
  // Not required: without --input the command still parses and SourceAdd carries an empty list.
  tree::texts(*add, add_inputs, false);
  CLI::App* batch = tree::command(source, "add-batch");
  tree::text(*batch, batch_provider, true);
  // Declared with text() and not path(), so the name has to be UTF-8; it is handed on without
  // being opened.
  tree::text(*batch, batch_file, true);
  CLI::App* refresh = tree::command(source, "refresh");
  CLI::Option* provider = tree::text(*refresh, refresh_provider, false);
  CLI::Option* sources = tree::texts(*refresh, refresh_source, false);
  // Only the combination is refused. With neither option the command parses, and SourceRefresh
  // holds no provider and an empty list.
  tree::exclusive(provider, sources);
  CLI::App* discover = tree::command(source, "discover");
  tree::text(*discover, discover_provider, true);
  tree::text(*discover, discover_directory, false);
  CLI::App* remove = tree::command(source, "remove");
  tree::text(*remove, remove_source, true);
  // Leaving out --yes is not a parse error; the reader passes the answer on as false.
  tree::flag(*remove, remove_yes);
}

Read<OperationCommand> read_operation(const CLI::App& operation) {
  const CLI::App* sub = tree::chosen(operation);
  // group() already makes the parser demand a subcommand; this test keeps the dereference below
  // valid for a tree that arrives without one.
  if (sub == nullptr) return std::unexpected(tree::missing_subcommand());
  const std::string& name = tree::name(*sub);
  if (name == "status") {
    // The text is a copy made by the reader, so moving it out leaves the parsed tree unchanged.
    ORVANE_TRY(id, tree::required_text(*sub, status_id));
    return OperationStatus{std::move(*id)};
  }
  if (name == "cancel") {
    ORVANE_TRY(id, tree::required_text(*sub, cancel_id));
    return OperationCancel{std::move(*id)};
  }
  return std::unexpected(tree::unknown_subcommand(name));
}

Read<SourceCommand> read_source(const CLI::App& source) {
  const CLI::App* sub = tree::chosen(source);
  if (sub == nullptr) return std::unexpected(tree::missing_subcommand());
  const std::string& name = tree::name(*sub);
  if (name == "path") {
    ORVANE_TRY(id, tree::required_text(*sub, path_source));
    return SourcePath{std::move(*id), tree::optional_text(*sub, path_item)};
  }
  if (name == "open") {
    ORVANE_TRY(id, tree::required_text(*sub, open_source));
    return SourceOpen{std::move(*id)};
  }
  if (name == "browse") {
    ORVANE_TRY(id, tree::required_text(*sub, browse_source));
    return SourceBrowse{std::move(*id)};
  }
  if (name == "address") {
    ORVANE_TRY(id, tree::required_text(*sub, address_source));
    return SourceAddress{std::move(*id)};
  }
  if (name == "description") {
    // The nested group reads its own subcommand; this level only wraps the result.
    ORVANE_TRY(command, source_description::read(*sub));
    return SourceDescription{std::move(*command)};
  }
  if (name == "add") {
    ORVANE_TRY(provider, tree::required_text(*sub, add_provider));
    return SourceAdd{std::move(*provider), tree::text_list(*sub, add_inputs)};
  }
  if (name == "add-batch") {
    ORVANE_TRY(provider, tree::required_text(*sub, batch_provider));
    ORVANE_TRY(file, tree::required_text(*sub, batch_file));
    return SourceAddBatch{std::move(*provider), std::move(*file)};
  }
  // Neither argument is required, so nothing here can fail: `--source a --source b` gives no
  // provider and the list a, b.
  if (name == "refresh")
    return SourceRefresh{tree::optional_text(*sub, refresh_provider), tree::text_list(*sub, refresh_source)};
  if (name == "discover") {
    ORVANE_TRY(provider, tree::required_text(*sub, discover_provider));
    return SourceDiscover{std::move(*provider), tree::optional_text(*sub, discover_directory)};
  }
  if (name == "remove") {
    ORVANE_TRY(id, tree::required_text(*sub, remove_source));
    return SourceRemove{std::move(*id), tree::is_set(*sub, remove_yes)};
  }
  return std::unexpected(tree::unknown_subcommand(name));
}

}  // namespace

// The declaration order is also the order in which help lists the subcommands. The operation,
// source and translation groups need a further word, while the others are complete commands.
void build(CLI::App& discover) {
  tree::text(*tree::command(discover, "compare"), compare_item, true);
  tree::command(discover, "providers");
  tree::command(discover, "snapshot");
  CLI::App* decide = tree::command(discover, "decide");
  tree::texts(*decide, decide_set, true);
  CLI::Option* preview = tree::flag(*decide, decide_preview);
  CLI::Option* confirm = tree::text(*decide, decide_confirm, false);
  // Both options may be missing, but not given together: `--set a --set b --preview` reads back as
  // the decisions a and b, preview true and no confirmation.
  tree::exclusive(preview, confirm);
  CLI::App* operation = tree::group(discover, "operation");
  tree::positional(*tree::command(*operation, "status"), status_id);
  tree::positional(*tree::command(*operation, "cancel"), cancel_id);
  build_source(*tree::group(discover, "source"));
  translation::build(*tree::group(discover, "translation"));
}

Read<DiscoverCommand> read(const CLI::App& discover) {
  const CLI::App* sub = tree::chosen(discover);
  if (sub == nullptr) return std::unexpected(tree::missing_subcommand());
  const std::string& name = tree::name(*sub);
  if (name == "compare") {
    ORVANE_TRY(item, tree::required_text(*sub, compare_item));
    return Compare{std::move(*item)};
  }
  if (name == "providers") return Providers{};
  if (name == "snapshot") return Snapshot{};
  if (name == "decide") {
    auto decisions = tree::text_list(*sub, decide_set);
    // text_list reports absence as an empty list and not as an error, so the required argument has
    // to be tested by hand here.
    if (decisions.empty())
      return std::unexpected(tree::not_provided("decisions"));
    return Decide{std::move(decisions), tree::is_set(*sub, decide_preview), tree::optional_text(*sub, decide_confirm)};
  }
  if (name == "operation") {
    ORVANE_TRY(command, read_operation(*sub));
    return Operation{std::move(*command)};
  }
  if (name == "source") {
    ORVANE_TRY(command, read_source(*sub));
    return Source{std::move(*command)};
  }
  if (name == "translation") {
    ORVANE_TRY(command, translation::read(*sub));
    return Translation{std::move(*command)};
  }
  // Reached when build() declares a subcommand that has no branch above, so a new one must be
  // added in both places.
  return std::unexpected(tree::unknown_subcommand(name));
}

}  // namespace orvane::cli::discover
