/*
 * Declares the backup subcommands on the CLI11 tree and, after parsing, turns the chosen one into
 * a BackupCommand value. `build` and `read` are tied together by the argument ids and the
 * `map-source` flag name: a value is looked up by the same strings it was declared with, so both
 * sides must change together. Mapping texts are passed on unsplit.
 */
#include "backup_commands.hpp"

#include "orvane/base/try.hpp"

namespace orvane::cli::backup {
namespace {

using tree::Argument;
using tree::Read;

// `flag` is given where the option's name on the command line differs from its id, as `map-source`
// does for `mappings`.
Argument in(std::string_view id, std::string_view group, std::string_view flag = {}) {
  return Argument{id, group, flag};
}

constexpr std::string_view map_source_help = "Resolve a saved source on this device. Repeat for multiple sources";

}  // namespace

void build(CLI::App& backup) {
  CLI::App* export_command =
      tree::command(backup, "export", "Export all saved content and portable settings into a new folder");
  tree::path(*export_command, in("destination", "Export"), true);

  CLI::App* check = tree::command(backup, "check", "Validate a complete backup without applying it to this device");
  tree::path(*check, in("source", "Check"), true);

  CLI::App* preview =
      tree::command(backup, "preview", "Preview all content and portable configuration changes without applying them");
  tree::path(*preview, in("source", "Preview"), true);
  CLI::Option* mappings = tree::texts(*preview, in("mappings", "Preview", "map-source"), false);
  tree::described(tree::shown_as(mappings, "SOURCE_KEY=PATH"), std::string(map_source_help));

  CLI::App* import =
      tree::command(backup, "import", "Import the exact reviewed backup after completing the selected protection");
  tree::path(*import, in("source", "Import"), true);
  tree::shown_as(tree::texts(*import, in("mappings", "Import", "map-source"), false), "SOURCE_KEY=PATH");
  tree::described(tree::text(*import, in("confirm", "Import"), false),
                  "Use the confirmation returned by backup preview for these mappings");
  // Exactly one protection: a group that needs one member and allows no more.
  CLI::App* protection = tree::exactly_one(*import, "ImportProtection");
  tree::described(tree::path(*protection, in("backup_to", "ImportProtection"), false),
                  "Save the complete old local state to a new folder before importing");
  tree::described(tree::flag(*protection, in("overwrite", "ImportProtection")),
                  "Explicitly replace local state without creating a backup");
}

Read<BackupCommand> read(const CLI::App& backup) {
  const CLI::App* sub = tree::chosen(backup);
  // A null here means that no subcommand was chosen, so it is reported before the name is read
  // through the pointer.
  if (sub == nullptr) return std::unexpected(tree::missing_subcommand());
  const std::string& name = tree::name(*sub);
  if (name == "export") {
    ORVANE_TRY(destination, tree::required_text(*sub, in("destination", "")));
    return Export{std::move(*destination)};
  }
  if (name == "check" || name == "preview" || name == "import") {
    ORVANE_TRY(source, tree::required_text(*sub, in("source", "")));
    // Read ahead of the branches for all three names; `check` takes no mappings and drops the
    // list.
    auto mappings = tree::text_list(*sub, in("mappings", "", "map-source"));
    if (name == "check") return Check{std::move(*source)};
    if (name == "preview") return Preview{std::move(*source), std::move(mappings)};
    // The two members are copied without being compared, as the choice of exactly one belongs to
    // the option group declared in `build`.
    ImportProtection protection{
        .backup_to = tree::optional_text(*sub, in("backup_to", "")).transform([](std::string path) {
          return std::filesystem::path(std::move(path));
        }),
        .overwrite = tree::is_set(*sub, in("overwrite", "")),
    };
    // `confirm` may be absent; it stays an empty optional here and is dealt with when the import
    // runs.
    return Import{std::move(*source), std::move(mappings), tree::optional_text(*sub, in("confirm", "")),
                  std::move(protection)};
  }
  return std::unexpected(tree::unknown_subcommand(name));
}

}  // namespace orvane::cli::backup
