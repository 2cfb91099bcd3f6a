#include "command_line.hpp"

#include <string>

#include <CLI/CLI.hpp>

#include "orvane/base/build_settings.hpp"
#include "orvane/base/try.hpp"

namespace orvane::cli {
namespace {

const tree::Argument json_option{"json", ""};
const tree::Argument progress_option{"progress", ""};
const tree::Argument data_dir_option{"data_dir", ""};
const tree::Argument home_option{"home", ""};

}  // namespace

std::unique_ptr<CLI::App> build_command_tree() {
  auto root = std::make_unique<CLI::App>("Discover Skills", "orvane");
  root->set_version_flag("-V,--version", "orvane " + std::string(base::program_version));
  root->require_subcommand(1);
  // Every subcommand hands what it does not know to its parent, so the global options may stand
  // anywhere.
  root->fallthrough();
  tree::flag(*root, json_option)->group("Options");
  root->add_option("--progress")->type_name("PROGRESS")->check(CLI::IsMember({"jsonl"}));
  tree::path(*root, data_dir_option, false)->group("Options");
  tree::path(*root, home_option, false)->group("Options");
  account::build(*tree::group(*root, "account"));
  backup::build(*tree::group(*root, "backup"));
  extensions::build(*tree::group(*root, "extensions"));
  subagents::build(*tree::group(*root, "subagents"));
  discover::build(*tree::group(*root, "discover"));
  skills::commands::build(*tree::group(*root, "skills"));
  // Answered by the entry before parsing (`help_request`).
  root->add_subcommand("help", "Print this message or the help of the given subcommand(s)")->allow_extras();
  return root;
}

std::optional<std::vector<std::string>> help_request(const std::vector<std::string>& arguments) {
  std::vector<std::string> words;
  bool asked = false;
  for (std::size_t at = 1; at < arguments.size(); ++at) {
    const std::string& argument = arguments[at];
    if (argument == "--progress" || argument == "--data-dir" || argument == "--home") {
      ++at;  // its value
    } else if (argument.starts_with("-")) {
      continue;
    } else if (asked) {
      words.push_back(argument);
    } else if (argument == "help") {
      asked = true;
    } else {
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
