/*
 * Builds the CLI11 command tree, whole or cut down to one group, and reads the parsed result back
 * into a `Cli`. `root_with` makes the root options and attaches the groups its predicate accepts;
 * the two builders differ in that predicate and in passing on the words. `help_request` works on
 * the raw arguments without a tree. `read_cli` expects a root that has already been parsed, and
 * hands the chosen group to that group's own reader.
 */
#include "command_line.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

#include "orvane/base/build_settings.hpp"
#include "orvane/base/try.hpp"

namespace orvane::cli {
namespace {

const tree::Argument json_option{"json", ""};
const tree::Argument progress_option{"progress", ""};
const tree::Argument data_dir_option{"data_dir", ""};
const tree::Argument home_option{"home", ""};

// The root's groups in the order help lists them. A group may build only the part of it that
// the command line's words name (none given: all of it).
using Words = std::vector<std::string>;
struct RootGroup {
  std::string_view name;
  void (*build)(CLI::App&, const Words*);
};
// A group added here also needs its branch in `read_cli`, or its commands end as unknown
// subcommands.
constexpr RootGroup root_groups[] = {
    {"account", [](CLI::App& app, const Words*) { account::build(app); }},
    {"backup", [](CLI::App& app, const Words*) { backup::build(app); }},
    {"extensions", [](CLI::App& app, const Words*) { extensions::build(app); }},
    {"subagents", [](CLI::App& app, const Words*) { subagents::build(app); }},
    {"discover", [](CLI::App& app, const Words*) { discover::build(app); }},
    {"skills", [](CLI::App& app, const Words* words) { skills::commands::build(app, words); }},
};
// Answered by the entry before parsing (`help_request`).
constexpr std::string_view help_command_name = "help";

// The root with its options; the groups for which `wanted` holds.
template <typename Wanted>
std::unique_ptr<CLI::App> root_with(Wanted wanted, const Words* words = nullptr) {
  auto root = std::make_unique<CLI::App>("Discover Skills", "orvane");
  root->set_version_flag("-V,--version", "orvane " + std::string(base::program_version));
  root->require_subcommand(1);
  // Every subcommand hands what it does not know to its parent, so the global options may stand
  // anywhere.
  root->fallthrough();
  tree::flag(*root, json_option)->group("Options");
  // The list admits one value, which lets `read_cli` map any value present to `Jsonl`.
  root->add_option("--progress")->type_name("PROGRESS")->check(CLI::IsMember({"jsonl"}));
  tree::path(*root, data_dir_option, false)->group("Options");
  tree::path(*root, home_option, false)->group("Options");
  for (const RootGroup& group : root_groups)
    if (wanted(group.name)) group.build(*tree::group(*root, std::string(group.name)), words);
  // Extra words are allowed so that `help backup export` parses, although `help` declares no
  // subcommands.
  root->add_subcommand(std::string(help_command_name), "Print this message or the help of the given subcommand(s)")
      ->allow_extras();
  return root;
}

}  // namespace

std::unique_ptr<CLI::App> build_command_tree() {
  return root_with([](std::string_view) { return true; });
}

// Gives a null pointer when the words do not settle on one group: `help` occurs, or two different
// groups are named. Words are matched wherever they stand, so `backup check` builds backup alone,
// a repeated group name changes nothing, and `skills` next to `backup` gives null.
std::unique_ptr<CLI::App> build_command_branch(const std::vector<std::string>& words) {
  std::optional<std::string_view> named;
  for (const std::string& word : words) {
    if (word == help_command_name) return nullptr;
    for (const RootGroup& group : root_groups) {
      if (word != group.name) continue;
      if (named && *named != group.name) return nullptr;
      named = group.name;
    }
  }
  // With no group named, `named` is empty and equals no name, so the root gets its options and
  // `help` but no groups.
  return root_with([&](std::string_view name) { return name == named; }, &words);
}

// For `orvane --home x help backup check` the result is `backup`, `check`. A bare `help` gives an
// empty list, which differs from the empty optional that means help was not asked for.
std::optional<std::vector<std::string>> help_request(const std::vector<std::string>& arguments) {
  std::vector<std::string> words;
  bool asked = false;
  for (std::size_t at = 1; at < arguments.size(); ++at) {
    const std::string& argument = arguments[at];
    if (argument == "--progress" || argument == "--data-dir" || argument == "--home") {
      // Skipping the value keeps `--home help` from counting as a request for help. `--home=x` is
      // one argument and falls to the next test instead.
      ++at;  // its value
    } else if (argument.starts_with("-")) {
      continue;
    } else if (asked) {
      words.push_back(argument);
    } else if (argument == "help") {
      asked = true;
    } else {
      // A first word other than `help` is a command, so `backup help` is not a request of this
      // kind.
      return std::nullopt;
    }
  }
  if (!asked) return std::nullopt;
  return words;
}

tree::Read<Cli> read_cli(const CLI::App& root) {
  Cli cli{.json = tree::is_set(root, json_option),
          .progress = tree::optional_text(root, progress_option).transform([](const auto&) { return ProgressFormat::Jsonl; }),
          .data_dir = tree::optional_text(root, data_dir_option),
          .home = tree::optional_text(root, home_option),
          .command = {}};
  const CLI::App* group = tree::chosen(root);
  if (group == nullptr) return std::unexpected(tree::missing_subcommand());
  const std::string& name = group->get_name();
  if (name == "discover") {
    ORVANE_TRY(command, discover::read(*group));
    cli.command = std::move(*command);
    return cli;
  }
  if (name == "skills") {
    ORVANE_TRY(command, skills::commands::read(*group));
    cli.command = std::move(*command);
    return cli;
  }
  if (name == "extensions") {
    ORVANE_TRY(command, extensions::read(*group));
    cli.command = std::move(*command);
    return cli;
  }
  if (name == "account") {
    ORVANE_TRY(command, account::read(*group));
    cli.command = std::move(*command);
    return cli;
  }
  if (name == "subagents") {
    ORVANE_TRY(command, subagents::read(*group));
    cli.command = std::move(*command);
    return cli;
  }
  // --- backup ---
  if (name == "backup") {
    ORVANE_TRY(command, backup::read(*group));
    cli.command = std::move(*command);
    return cli;
  }
  // --- end of backup ---
  return std::unexpected(tree::unknown_subcommand(name));
}

}  // namespace orvane::cli
