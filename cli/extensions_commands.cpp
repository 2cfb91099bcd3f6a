/*
 * Declares the subcommands and options of the `extensions` group on the parser, then turns a
 * parsed command line back into one typed value of `ExtensionsCommand`. `build` has to run on the
 * tree before it is parsed, and `read` afterwards on the same tree. The two are tied only by text:
 * subcommand names, argument ids and flags are spelled out in both, so a change in one needs the
 * same change in the other. Nothing here touches the runtime.
 */
#include "extensions_commands.hpp"

#include <algorithm>

#include "orvane/base/try.hpp"
#include "revision_option.hpp"

namespace orvane::cli::extensions {
namespace {

using tree::Argument;
using tree::Read;

// Each permission is printed as the preview and the snapshot print it ("git_sources"); typed with
// hyphens ("git-sources") it is taken as well.
const std::vector<std::string> permission_values{"file_sources", "git_sources", "history_files", "history_sqlite",
                                                 "cli_probe",    "cli_invoke",  "subagent_files"};

// Replaces every hyphen, so "history-files" becomes "history_files", the spelling that
// `permission_values` holds.
std::string underscored(std::string text) {
  std::ranges::replace(text, '-', '_');
  return text;
}

// `build` passes a group such as "Grant", while the reading side leaves it empty and repeats only
// the id and, where one was given, the flag.
Argument in(std::string_view id, std::string_view group, std::string_view flag = {}) {
  return Argument{id, group, flag};
}

void permissions(CLI::App& app, const Argument& argument) {
  tree::one_of(tree::texts(app, argument, false), permission_values, underscored);
}

// A value that `permission_from_typed` does not know is left out without an error, so a name added
// to `permission_values` must be known there too. The typed order is kept, and so are repeats.
std::vector<Permission> read_permissions(const CLI::App& app, const Argument& argument) {
  std::vector<Permission> read;
  for (const std::string& value : tree::text_list(app, argument)) {
    if (auto permission = extension_runtime::permission_from_typed(value)) read.push_back(*permission);
  }
  return read;
}

// `--id` and `--revision` of the changes that name one extension.
template <typename Command>
Read<Command> read_id_and_revision(const CLI::App& app) {
  ORVANE_TRY(id, tree::required_text(app, in("id", "")));
  ORVANE_TRY(revision, tree::required_revision(app, in("revision", "")));
  // Filled by position: `Command` must have the id first and the revision second, as `Remove` and
  // `RestoreBundled` do.
  return Command{std::move(*id), *revision};
}

}  // namespace

void build(CLI::App& extensions) {
  tree::command(extensions, "snapshot");
  tree::path(*tree::command(extensions, "preview-install"), in("path", "PreviewInstall"), true);

  CLI::App* commit = tree::command(extensions, "commit-install");
  tree::path(*commit, in("path", "CommitInstall"), true);
  tree::text(*commit, in("token", "CommitInstall"), true);
  tree::revision(*commit, in("revision", "CommitInstall"));
  permissions(*commit, in("grants", "CommitInstall", "grant"));

  CLI::App* set_enabled = tree::command(extensions, "set-enabled");
  tree::text(*set_enabled, in("id", "SetEnabled"), true);
  tree::flag(*set_enabled, in("enabled", "SetEnabled"));
  tree::revision(*set_enabled, in("revision", "SetEnabled"));

  // Both take the same two options because `read_id_and_revision` reads them both.
  for (const auto& [name, group] : {std::pair{"remove", "Remove"}, std::pair{"restore-bundled", "RestoreBundled"}}) {
    CLI::App* app = tree::command(extensions, name);
    tree::text(*app, in("id", group), true);
    tree::revision(*app, in("revision", group));
  }

  CLI::App* grant = tree::command(extensions, "grant");
  tree::text(*grant, in("id", "Grant"), true);
  permissions(*grant, in("permissions", "Grant", "permission"));
  tree::revision(*grant, in("revision", "Grant"));
}

// Required values are read one after another, and the first that fails ends the read with its
// error.
Read<ExtensionsCommand> read(const CLI::App& extensions) {
  const CLI::App* sub = tree::chosen(extensions);
  if (sub == nullptr) return std::unexpected(tree::missing_subcommand());
  const std::string& name = tree::name(*sub);
  if (name == "snapshot") return Snapshot{};
  if (name == "preview-install") {
    ORVANE_TRY(path, tree::required_text(*sub, in("path", "")));
    return PreviewInstall{std::move(*path)};
  }
  if (name == "commit-install") {
    ORVANE_TRY(path, tree::required_text(*sub, in("path", "")));
    ORVANE_TRY(token, tree::required_text(*sub, in("token", "")));
    ORVANE_TRY(revision, tree::required_revision(*sub, in("revision", "")));
    return CommitInstall{std::move(*path), std::move(*token), *revision,
                         read_permissions(*sub, in("grants", "", "grant"))};
  }
  if (name == "set-enabled") {
    ORVANE_TRY(id, tree::required_text(*sub, in("id", "")));
    // There is no separate disable command: `set-enabled` without the flag gives false, which asks
    // for the extension to be disabled.
    const bool enabled = tree::is_set(*sub, in("enabled", ""));
    ORVANE_TRY(revision, tree::required_revision(*sub, in("revision", "")));
    return SetEnabled{std::move(*id), enabled, *revision};
  }
  if (name == "remove") return read_id_and_revision<Remove>(*sub);
  if (name == "restore-bundled") return read_id_and_revision<RestoreBundled>(*sub);
  if (name == "grant") {
    ORVANE_TRY(id, tree::required_text(*sub, in("id", "")));
    auto granted = read_permissions(*sub, in("permissions", "", "permission"));
    ORVANE_TRY(revision, tree::required_revision(*sub, in("revision", "")));
    return Grant{std::move(*id), std::move(granted), *revision};
  }
  // A subcommand added to `build` without a branch above ends here, even though it parsed.
  return std::unexpected(tree::unknown_subcommand(name));
}

}  // namespace orvane::cli::extensions
