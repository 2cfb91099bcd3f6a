/*
 * Declares the options of the `subagents` command tree and, once a command line has been parsed
 * into it, turns the chosen subcommand into one typed value of a variant. `build` has to run on
 * the command before parsing, and `read` afterwards on the same command. The two halves share no
 * state and are tied only by strings: a subcommand name or argument id declared in one must be
 * spelled the same in the other. Option sets used by several subcommands have a builder and a
 * reader each, which change together.
 */
#include "subagents_commands.hpp"

#include "orvane/base/try.hpp"
#include "revision_option.hpp"

namespace orvane::cli::subagents {
namespace {

using tree::Argument;
using tree::Read;

// The group is named only while declaring; the readers pass an empty one. A flag is given only for
// `members`, and there on both sides, so that declaring and reading describe the same option.
Argument in(std::string_view id, std::string_view group, std::string_view flag = {}) {
  return Argument{id, group, flag};
}

void build_definition(CLI::App& app) {
  tree::text(app, in("name", "DefinitionInput"), true);
  tree::text(app, in("description", "DefinitionInput"), true);
  tree::described(tree::shown_as(tree::texts(app, in("members", "DefinitionInput", "member"), false), "SKILL_NAME"),
                  "Center Skill name; repeat to select multiple Skills");
  tree::described(tree::path(app, in("prompt_file", "DefinitionInput"), false),
                  "UTF-8 role prompt. Omit to use an empty prompt");
}

// Exactly one of `--preview` and `--confirm`: neither is a missing `--preview`.
void build_submission(CLI::App& app) {
  tree::described(tree::text(app, in("request_id", "Submission"), true),
                  "Reuse this UUID to submit a preview or query a timed-out operation");
  CLI::Option* preview = tree::flag(app, in("preview", "Submission"));
  CLI::Option* confirm = tree::text(app, in("confirm", "Submission"), false);
  tree::exclusive(preview, confirm);
  tree::one_needed(app, preview, confirm, "--preview");
}

void build_installation(CLI::App& app) {
  tree::text(app, in("agent", "InstallationInput"), true);
  tree::text(app, in("subagent", "InstallationInput"), true);
  tree::text(app, in("request_id", "InstallationInput"), false);
}

// Gives the first missing text as the failure, name before description. Only the path of the
// prompt is carried on, the file is not opened here; without the option it stays `nullopt`, which
// differs from an empty path.
Read<DefinitionInput> read_definition(const CLI::App& app) {
  ORVANE_TRY(name, tree::required_text(app, in("name", "")));
  ORVANE_TRY(description, tree::required_text(app, in("description", "")));
  auto prompt = tree::optional_text(app, in("prompt_file", ""));
  return DefinitionInput{std::move(*name), std::move(*description), tree::text_list(app, in("members", "", "member")),
                         prompt ? std::optional<std::filesystem::path>(*prompt) : std::nullopt};
}

// `--preview` alone gives `preview = true` with no token; `--confirm T` gives `preview = false`
// with `T`. Having both is not checked here: that rule rests on the exclusion declared in
// `build_submission`.
Read<Submission> read_submission(const CLI::App& app) {
  ORVANE_TRY(request_id, tree::required_text(app, in("request_id", "")));
  const bool preview = tree::is_set(app, in("preview", ""));
  auto confirm = tree::optional_text(app, in("confirm", ""));
  if (!preview && !confirm)
    return std::unexpected(tree::not_provided("preview"));
  return Submission{std::move(*request_id), preview, std::move(confirm)};
}

Read<InstallationInput> read_installation(const CLI::App& app) {
  ORVANE_TRY(agent, tree::required_text(app, in("agent", "")));
  ORVANE_TRY(subagent, tree::required_text(app, in("subagent", "")));
  return InstallationInput{std::move(*agent), std::move(*subagent), tree::optional_text(app, in("request_id", ""))};
}

}  // namespace

void build(CLI::App& subagents) {
  tree::command(subagents, "snapshot");
  tree::text(*tree::command(subagents, "detail"), in("subagent", "Detail"), true);

  CLI::App* create = tree::command(subagents, "create");
  build_definition(*create);
  // Declared here and not in `build_definition`, because `save` takes the definition too and gets
  // its own, required `request_id` from `build_submission`; CLI11 refuses the same option twice on
  // one command.
  tree::text(*create, in("request_id", "Create"), false);

  CLI::App* save = tree::command(subagents, "save");
  tree::text(*save, in("subagent", "Save"), true);
  tree::revision(*save, in("revision", "Save"));
  build_definition(*save);
  build_submission(*save);

  build_installation(*tree::command(subagents, "install"));
  build_installation(*tree::command(subagents, "uninstall"));

  CLI::App* remove = tree::command(subagents, "delete");
  tree::text(*remove, in("subagent", "Delete"), true);
  tree::revision(*remove, in("revision", "Delete"));
  build_submission(*remove);

  // A second level of commands, so `read` has to ask for the chosen subcommand twice to reach
  // `status`.
  CLI::App* operation = tree::group(subagents, "operation");
  tree::positional(*tree::command(*operation, "status"), in("operation_id", "Status"));
  tree::command(subagents, "recover");
}

// Arguments are read in a fixed order and the first failure is returned, so a `save` lacking both
// its subagent and its revision reports the subagent.
Read<SubagentsCommand> read(const CLI::App& subagents) {
  const CLI::App* sub = tree::chosen(subagents);
  if (sub == nullptr) return std::unexpected(tree::missing_subcommand());
  const std::string& name = tree::name(*sub);
  if (name == "snapshot") return Snapshot{};
  if (name == "detail") {
    ORVANE_TRY(subagent, tree::required_text(*sub, in("subagent", "")));
    return Detail{std::move(*subagent)};
  }
  if (name == "create") {
    ORVANE_TRY(definition, read_definition(*sub));
    return Create{std::move(*definition), tree::optional_text(*sub, in("request_id", ""))};
  }
  if (name == "save") {
    ORVANE_TRY(subagent, tree::required_text(*sub, in("subagent", "")));
    ORVANE_TRY(revision, tree::required_revision(*sub, in("revision", "")));
    ORVANE_TRY(definition, read_definition(*sub));
    ORVANE_TRY(submission, read_submission(*sub));
    return Save{std::move(*subagent), *revision, std::move(*definition), std::move(*submission)};
  }
  if (name == "install" || name == "uninstall") {
    // Both commands take the same input; only the type returned tells installing from
    // uninstalling.
    ORVANE_TRY(input, read_installation(*sub));
    if (name == "install") return Install{std::move(*input)};
    return Uninstall{std::move(*input)};
  }
  if (name == "delete") {
    ORVANE_TRY(subagent, tree::required_text(*sub, in("subagent", "")));
    ORVANE_TRY(revision, tree::required_revision(*sub, in("revision", "")));
    ORVANE_TRY(submission, read_submission(*sub));
    return Delete{std::move(*subagent), *revision, std::move(*submission)};
  }
  if (name == "operation") {
    const CLI::App* status = tree::chosen(*sub);
    if (status == nullptr) return std::unexpected(tree::missing_subcommand());
    if (tree::name(*status) != "status") return std::unexpected(tree::unknown_subcommand(tree::name(*status)));
    ORVANE_TRY(id, tree::required_text(*status, in("operation_id", "")));
    return Operation{OperationStatus{std::move(*id)}};
  }
  if (name == "recover") return Recover{};
  // Reached by a subcommand that `build` declares but no branch above handles, so a new one needs
  // its branch here as well.
  return std::unexpected(tree::unknown_subcommand(name));
}

}  // namespace orvane::cli::subagents
