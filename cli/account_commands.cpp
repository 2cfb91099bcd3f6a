/*
 * Declares the account commands on a CLI11 command tree and, once the command line is parsed,
 * turns the chosen subcommand into a typed value. build has to run before parsing and read after
 * it. The two share no state: they are tied together only by the subcommand names and argument
 * ids, which are spelled out on both sides and must stay equal. The sync subtree follows the same
 * split in build_sync and read_sync, and its result is wrapped in a Sync value.
 */
#include "account_commands.hpp"

#include <array>

#include "orvane/base/try.hpp"

namespace orvane::cli::account {
namespace {

using tree::Argument;
using tree::Read;

// The id is what links a declaration to its reader, so it must be spelled alike in both places.
Argument in(std::string_view id, std::string_view group) { return Argument{id, group}; }
// Keeps the id and its third value in one place, because add_mappings declares this argument and
// read_sync reads it back.
Argument mapping_in(std::string_view group) { return Argument{"mappings", group, "map-source"}; }

// Must list the same names as build_sync and read_sync. A subcommand declared there but missing
// here would be read as a plain sync, because read consults this list before it calls read_sync.
constexpr std::array<std::string_view, 7> sync_names{"status",  "history", "version", "conflicts",
                                                     "resolve", "preview", "restore"};

void add_mappings(CLI::App& app, std::string_view group) {
  tree::shown_as(tree::texts(app, mapping_in(group), false), "SOURCE_KEY=PATH");
}

// The last bool of the text and path calls says whether the value must be given, and it has to
// agree with read_sync: true for the values taken there with required_text, false for those taken
// as optional. The decisions path shows both cases, optional for conflicts and required for
// resolve.
void build_sync(CLI::App& sync) {
  tree::command(sync, "status", "Read this device's latest synchronization result without network access");
  tree::text(*tree::command(sync, "history", "List retained account synchronization versions without changing local state"),
             in("cursor", "History"), false);
  tree::positional(*tree::command(sync, "version", "Read metadata for one exact retained synchronization revision"),
                   in("revision", "Version"));

  CLI::App* conflicts =
      tree::command(sync, "conflicts", "Review conflicts and the effect of an optional JSON array of decisions");
  tree::path(*conflicts, in("decisions", "Conflicts"), false);
  add_mappings(*conflicts, "Conflicts");

  CLI::App* resolve =
      tree::command(sync, "resolve", "Publish and apply the reviewed decisions after exact state confirmation");
  tree::path(*resolve, in("decisions", "Resolve"), true);
  tree::text(*resolve, in("confirm", "Resolve"), true);
  add_mappings(*resolve, "Resolve");

  CLI::App* preview =
      tree::command(sync, "preview", "Review the exact cloud state and its complete local impact before restoring it");
  tree::described(tree::text(*preview, in("revision", "Preview"), false),
                  "Select one retained full revision instead of the current cloud state");
  add_mappings(*preview, "Preview");

  CLI::App* restore =
      tree::command(sync, "restore", "Restore the reviewed cloud state after completing the selected protection");
  tree::described(tree::text(*restore, in("revision", "Restore"), false),
                  "Restore this reviewed retained revision as a new account synchronization version");
  add_mappings(*restore, "Restore");
  tree::text(*restore, in("confirm", "Restore"), true);
  // Exactly one protection of the current local state.
  CLI::App* protection = tree::exactly_one(*restore, "ReviewProtection");
  // The three choices are added to the group and not to restore directly, because the group
  // carries the rule that one must be given. read_sync copies them without counting them again.
  tree::described(tree::flag(*protection, in("cloud_backup", "ReviewProtection")),
                  "Save the complete current local state as a cloud synchronization version");
  // Declared as not required, since it is only one of three alternatives and the group decides
  // whether the choice is complete.
  tree::described(tree::path(*protection, in("backup_to", "ReviewProtection"), false),
                  "Export the complete current local state into this new folder");
  tree::described(tree::flag(*protection, in("overwrite", "ReviewProtection")),
                  "Explicitly restore without protecting the current local state");
}

// Expects the chosen subcommand itself, not its parent, and picks the result type by name. A
// missing required value comes back as an error.
Read<sync::SyncCommand> read_sync(const CLI::App& app) {
  const std::string& name = tree::name(app);
  const auto mappings = [&] { return tree::text_list(app, mapping_in("")); };
  // An absent option stays nullopt and does not become an empty path, so later code can tell "not
  // given" from a given path.
  const auto optional_path = [&](std::string_view id) -> std::optional<std::filesystem::path> {
    auto text = tree::optional_text(app, in(id, ""));
    if (!text) return std::nullopt;
    return std::filesystem::path(*text);
  };
  if (name == "status") return sync::Status{};
  if (name == "history") return sync::History{tree::optional_text(app, in("cursor", ""))};
  if (name == "version") {
    // ORVANE_TRY returns early with the error when the value is missing. Otherwise revision wraps
    // the value, hence the dereference below.
    ORVANE_TRY(revision, tree::required_text(app, in("revision", "")));
    return sync::Version{std::move(*revision)};
  }
  if (name == "conflicts") return sync::Conflicts{optional_path("decisions"), mappings()};
  if (name == "resolve") {
    ORVANE_TRY(decisions, tree::required_text(app, in("decisions", "")));
    ORVANE_TRY(confirm, tree::required_text(app, in("confirm", "")));
    return sync::Resolve{std::filesystem::path(*decisions), std::move(*confirm), mappings()};
  }
  if (name == "preview") return sync::Preview{tree::optional_text(app, in("revision", "")), mappings()};
  if (name == "restore") {
    ORVANE_TRY(confirm, tree::required_text(app, in("confirm", "")));
    // The fields are filled by position: mappings comes before confirm here, but after it in
    // Resolve above. Reordering the struct members means changing this line too.
    return sync::Restore{tree::optional_text(app, in("revision", "")), mappings(), std::move(*confirm),
                         sync::ReviewProtection{tree::is_set(app, in("cloud_backup", "")), optional_path("backup_to"),
                                                tree::is_set(app, in("overwrite", ""))}};
  }
  // Reached only for a name none of the branches handles, such as one added to sync_names without
  // a branch here.
  return std::unexpected(tree::unknown_subcommand(name));
}

}  // namespace

bool sync::is_sync_command(std::string_view name) {
  for (std::string_view known : sync_names)
    if (known == name) return true;
  return false;
}

void build(CLI::App& account) {
  tree::described(tree::flag(*tree::command(account, "status"), in("recheck", "Status")),
                  "Recheck current identity and device authorization with the service");
  CLI::App* login = tree::command(account, "login");
  tree::described(tree::flag(*login, in("user_code", "Login")),
                  "Authorize using a user code on another browser, without opening one on this host");
  tree::text(*login, in("device_name", "Login"), false);
  // The language is limited to these two values. The default "en" is repeated in read and in the
  // Login struct, so a change has to be made in all three.
  tree::defaulting_to(tree::one_of(tree::text(*login, in("language", "Login"), false), {"en", "zh-CN"}), "en");
  tree::command(account, "logout");
  CLI::App* reset =
      tree::command(account, "reset-credentials", "Reset only a corrupt credential record; local content is preserved");
  // The flag is mandatory, so the command cannot be parsed by accident without it. execute tests
  // the value again before it resets anything.
  tree::described(tree::required(tree::flag(*reset, in("confirm", "ResetCredentials"))),
                  "Confirm replacement; the old device may still occupy a seat on the website");
  build_sync(*tree::command(account, "sync",
                            "Synchronize complete account state; returns explicit review and conflict outcomes"));
}

Read<AccountCommand> read(const CLI::App& account) {
  // A null result means that account was given with no subcommand, which is an error here, unlike
  // for sync below.
  const CLI::App* chosen = tree::chosen(account);
  if (chosen == nullptr) return std::unexpected(tree::missing_subcommand());
  const std::string& name = tree::name(*chosen);
  if (name == "status") return Status{tree::is_set(*chosen, in("recheck", ""))};
  if (name == "login")
    return Login{tree::is_set(*chosen, in("user_code", "")), tree::optional_text(*chosen, in("device_name", "")),
                 tree::optional_text(*chosen, in("language", "")).value_or("en")};
  if (name == "logout") return Logout{};
  if (name == "reset-credentials") return ResetCredentials{tree::is_set(*chosen, in("confirm", ""))};
  if (name == "sync") {
    const CLI::App* sub = tree::chosen(*chosen);
    // Sync alone is valid and leaves the optional command empty: "account sync" gives Sync{},
    // while "account sync status" gives a Sync holding sync::Status.
    if (sub == nullptr || !sync::is_sync_command(tree::name(*sub))) return Sync{};
    ORVANE_TRY(command, read_sync(*sub));
    return Sync{std::move(*command)};
  }
  return std::unexpected(tree::unknown_subcommand(name));
}

}  // namespace orvane::cli::account
