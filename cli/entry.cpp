#include "entry.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include <CLI/CLI.hpp>

#include "backup_execution.hpp"
#include "account_execution.hpp"
#include "command_line.hpp"
#include "discover_execution.hpp"
#include "extensions_execution.hpp"
#include "interrupt.hpp"
#include "orvane/base/build_settings.hpp"
#include "orvane/base/helper_task.hpp"
#include "orvane/bootstrap/product.hpp"
#include "orvane/bootstrap/public_runtime_error.hpp"
#include "orvane/bootstrap/runtime.hpp"
#include "output.hpp"
#include "progress.hpp"
#include "skills_execution.hpp"
#include "subagents_execution.hpp"

namespace orvane::cli {
namespace {

void write_standard_error(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// The deepest subcommand that the parser selected.
const CLI::App* deepest_command(const CLI::App& root) {
  const CLI::App* app = &root;
  while (const CLI::App* sub = tree::chosen(*app)) app = sub;
  return app;
}

std::string usage_line(const CLI::App& app) {
  std::istringstream help(app.help());
  for (std::string line; std::getline(help, line);)
    if (line.rfind("Usage:", 0) == 0) return line;
  return "Usage: " + app.get_name();
}

std::string error_text(const CLI::App& app, const std::string& message) {
  return "error: " + message + "\n\n" + usage_line(app) + "\n\nFor more information, try '--help'.\n";
}

// A command line that does not parse: its text as an "invalid_arguments" envelope when --json
// was typed anywhere, else on standard error. Exit status 2 either way.
int usage_failure(const std::string& text, bool json_requested) {
  if (json_requested) return render_error("invalid_arguments", text, exit_usage, true);
  write_standard_error(text);
  return exit_usage;
}

// A group given with nothing after it shows its help as the error.
bool is_bare_group(const CLI::App& app, const std::vector<std::string>& arguments) {
  if (app.get_require_subcommand_min() == 0) return false;
  if (app.get_parent() == nullptr) return arguments.size() <= 1;
  return !arguments.empty() && arguments.back() == app.get_name();
}

// The parser reports a missing subcommand even when a word was typed that names none, or an
// option the group does not have; the message names that word instead.
std::string failure_message(const CLI::App& root, const CLI::App& failed, const CLI::ParseError& error) {
  const auto left = root.remaining(true);
  if (dynamic_cast<const CLI::RequiredError*>(&error) == nullptr || left.empty() ||
      failed.get_require_subcommand_min() == 0)
    return error.what();
  const std::string& word = left.front();
  if (word.starts_with('-')) return "unexpected argument '" + word + "' found";
  return "unrecognized subcommand '" + word + "'";
}

int parse_failure(CLI::App& root, const CLI::ParseError& error, const std::vector<std::string>& arguments,
                  bool json_requested) {
  if (error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {  // help or version
    root.exit(error);
    return exit_success;
  }
  const CLI::App& failed = *deepest_command(root);
  if (is_bare_group(failed, arguments)) return usage_failure(failed.help(), json_requested);
  return usage_failure(error_text(failed, failure_message(root, failed, error)), json_requested);
}

// Destructive commands refused before anything touches the disk; the text of the refusal.
std::optional<std::string> missing_confirmation(const TopCommand& command) {
  // --- backup ---
  if (const auto* backup_command = std::get_if<backup::BackupCommand>(&command)) {
    const auto* import = std::get_if<backup::Import>(backup_command);
    if (import != nullptr && !import->confirm)
      return "backup import requires --confirm from backup preview and an explicit protection choice";
    return std::nullopt;
  }
  // --- end of backup ---
  if (const auto* discover = std::get_if<discover::DiscoverCommand>(&command)) {
    const auto* source = std::get_if<discover::Source>(discover);
    const auto* remove = source ? std::get_if<discover::SourceRemove>(&source->command) : nullptr;
    if (remove && !remove->yes) return "source removal requires --yes";
    return std::nullopt;
  }
  const auto* skills = std::get_if<skills::commands::SkillsCommand>(&command);
  if (skills == nullptr) return std::nullopt;
  if (const auto* resolve = std::get_if<skills::commands::ResolveConflict>(skills);
      resolve && resolve->args.confirm != resolve->args.item)
    return "conflict resolution requires --confirm with the selected candidate ID";
  if (const auto* restore = std::get_if<skills::commands::Restore>(skills);
      restore && restore->confirm != restore->version)
    return "version restore requires --confirm with the selected version ID";
  return std::nullopt;
}

// HOME when set, else the user database's entry.
std::optional<std::string> user_home() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return std::string(home);
  if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr && *entry->pw_dir != '\0')
    return std::string(entry->pw_dir);
  return std::nullopt;
}

// A relative --home or --data-dir is taken from the working folder, as a shell's own paths are:
// the agents' folders and the links into the library must be absolute.
std::filesystem::path from_working_folder(const std::filesystem::path& given) {
  std::error_code failed;
  auto absolute = std::filesystem::absolute(given, failed);
  return failed ? given : absolute;
}

std::filesystem::path data_directory(const Cli& cli) {
  if (cli.data_dir) return from_working_folder(*cli.data_dir);
  const auto environment = bootstrap::process_environment();
  auto directory = bootstrap::default_data_directory([&](std::string_view name) -> std::optional<std::string> {
    return name == "HOME" ? user_home() : environment(name);
  });
  if (directory) return *directory;
  return std::filesystem::temp_directory_path() / base::bundle_identifier;
}

std::filesystem::path home_directory(const Cli& cli) {
  if (cli.home) return from_working_folder(*cli.home);
  if (auto home = user_home()) return *home;
  return std::filesystem::temp_directory_path();
}

CommandResult dispatch(bootstrap::Runtime& runtime, const TopCommand& command, bool json) {
  if (const auto* account = std::get_if<account::AccountCommand>(&command))
    return account::execute(runtime, *account, json);
  if (const auto* discover = std::get_if<discover::DiscoverCommand>(&command))
    return execute_discover(runtime, *discover);
  if (const auto* extensions = std::get_if<extensions::ExtensionsCommand>(&command))
    return extensions::execute(runtime, *extensions);
  if (const auto* subagents = std::get_if<subagents::SubagentsCommand>(&command))
    return subagents::execute(runtime, *subagents);
  if (const auto* backup_command = std::get_if<backup::BackupCommand>(&command))
    return backup::execute(runtime, *backup_command);
  return skills::execute_skills(runtime, std::get<skills::commands::SkillsCommand>(command));
}

// The command line read in the whole tree: the command, or what help, the version or a usage
// error printed and its exit status.
std::variant<Cli, int> read_in_tree(const std::vector<std::string>& arguments, const std::vector<std::string>& given) {
  const bool json_requested = std::ranges::find(arguments, "--json") != arguments.end();

  auto root = build_command_tree();
  auto spelled = tree::spelled_out(*root, given);
  if (!spelled) return usage_failure(error_text(*spelled.error().command, spelled.error().message), json_requested);
  std::vector<std::string> words{arguments.empty() ? std::string("orvane") : arguments.front()};
  words.insert(words.end(), spelled->begin(), spelled->end());

  if (auto help_words = help_request(words)) {
    const CLI::App* app = root.get();
    for (const auto& word : *help_words) {
      try {
        app = app->get_subcommand(word);
      } catch (const CLI::OptionNotFound&) {
        return usage_failure(error_text(*app, std::string(tree::unknown_subcommand(word).message())), json_requested);
      }
    }
    const std::string help = app->help();
    std::fwrite(help.data(), 1, help.size(), stdout);
    std::fflush(stdout);
    return exit_success;
  }
  try {
    // The parser takes the words after the program's name, last first.
    root->parse(std::vector<std::string>(spelled->rbegin(), spelled->rend()));
  } catch (const CLI::ParseError& error) {
    return parse_failure(*root, error, words, json_requested);
  }
  auto cli = read_cli(*root);
  if (!cli) {
    const auto fresh = build_command_tree();
    return usage_failure(error_text(*fresh, std::string(cli.error().message())), json_requested);
  }
  return std::move(*cli);
}

// The command line read in one branch of the tree (`build_command_branch`): the command, or the
// version printed; nothing for any other outcome, which the whole tree is to answer.
std::optional<std::variant<Cli, int>> read_in_branch(CLI::App& branch, const std::vector<std::string>& arguments,
                                                     const std::vector<std::string>& given) {
  auto spelled = tree::spelled_out(branch, given);
  if (!spelled) return std::nullopt;
  try {
    branch.parse(std::vector<std::string>(spelled->rbegin(), spelled->rend()));
  } catch (const CLI::CallForVersion& version) {
    return parse_failure(branch, version, arguments, false);
  } catch (const CLI::ParseError&) {
    return std::nullopt;
  }
  auto cli = read_cli(branch);
  if (!cli) return std::nullopt;
  return std::move(*cli);
}

}  // namespace

std::variant<Cli, int> read_command_line(const std::vector<std::string>& arguments) {
  const std::vector<std::string> given(arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end());
  // Most command lines are read in the branch they name; every other outcome but the version is
  // read again in the whole tree, whose help and errors name every command.
  if (const auto branch = build_command_branch(given)) {
    if (auto read = read_in_branch(*branch, arguments, given)) return std::move(*read);
  }
  return read_in_tree(arguments, given);
}

namespace {

// What a change that has no safe point to stop at says when Ctrl-C is pressed during it; nothing
// for a command that reads, or that waits and is cancelled by its own handler.
std::optional<std::string_view> finishing_line(const TopCommand& command) {
  if (const auto* discover = std::get_if<discover::DiscoverCommand>(&command)) {
    const auto* decide = std::get_if<discover::Decide>(discover);
    if (decide != nullptr && !decide->preview)
      return "orvane: interrupted; the decisions are being applied and cannot stop halfway. "
             "It stops when they are done.\n";
    return std::nullopt;
  }
  if (const auto* backup = std::get_if<backup::BackupCommand>(&command)) {
    if (std::holds_alternative<backup::Export>(*backup))
      return "orvane: interrupted; the backup is being written and cannot stop halfway. It stops when it is done.\n";
    if (std::holds_alternative<backup::Import>(*backup))
      return "orvane: interrupted; the backup is being imported and cannot stop halfway. It stops when it is done.\n";
    return std::nullopt;
  }
  if (const auto* account = std::get_if<account::AccountCommand>(&command)) {
    const auto* sync = std::get_if<account::Sync>(account);
    if (sync == nullptr) return std::nullopt;
    const bool changes = !sync->command || std::holds_alternative<account::sync::Resolve>(*sync->command) ||
                         std::holds_alternative<account::sync::Restore>(*sync->command);
    if (changes)
      return "orvane: interrupted; the account sync is under way and cannot stop halfway. It stops when it is done.\n";
  }
  return std::nullopt;
}

}  // namespace

int run(int argc, char** argv, AnswerMemory answer_memory) {
  auto read = read_command_line(std::vector<std::string>(argv, argv + argc));
  if (const int* status = std::get_if<int>(&read)) return *status;
  const Cli* cli = &std::get<Cli>(read);

  if (auto refusal = missing_confirmation(cli->command))
    return render_error("confirmation_required", *refusal, exit_confirmation_required, cli->json);

  if (auto line = finishing_line(cli->command))
    if (auto announced = announce_interrupts(*line); !announced)
      return render_command_result(
          std::unexpected(CommandError::invalid_arguments("cannot install interrupt handler: " +
                                                          std::string(announced.error().message()))),
          cli->json);

  const auto data_dir = data_directory(*cli);
  // The account sync queries that need no library are answered here, without a runtime.
  if (const auto* account = std::get_if<account::AccountCommand>(&cli->command)) {
    if (auto answered = account::query_without_library(*account, data_dir))
      return render_command_result(*answered, cli->json);
  }
  const auto home = home_directory(*cli);
  auto sink = std::make_shared<CliSourceOperationEventSink>(
      CliSourceOperationEventSink::mode_for(cli->json, cli->progress.has_value()));
  bootstrap::RuntimeOptions options;
  // One command per process: its writes stay in the log for the next run to read through, and
  // the translation sweepers start only if the command starts a translation.
  options.storage.leave_written_log = true;
  options.translation.sweep_from_first_start = true;
  // A run that reads only leaves its database connection to the exit, like its memory.
  options.storage.unwritten_left_to_exit = answer_memory == AnswerMemory::LeaveToExit;
  // A snapshot shows the agents: looking for them starts while the runtime is assembled.
  const auto* skills = std::get_if<skills::commands::SkillsCommand>(&cli->command);
  const bool snapshot = skills != nullptr && std::holds_alternative<skills::commands::Snapshot>(*skills);
  options.scan_agents_early = snapshot;
  // A check of a skill's source writes within a few milliseconds: the state database's bytes,
  // which its first write digests, are read while the runtime is assembled.
  options.storage.digest_bytes_ahead = skills != nullptr && std::holds_alternative<skills::commands::Check>(*skills);
  // Git is looked for only once the command asks for it: most commands (a snapshot, a check of a
  // local source, an enable) never do, and one that does gets the same answer, a little later.
  options.detect_git_on_first_use = true;
  if (cli->progress) options.account.git_progress = account_sync_progress_lines();
  auto runtime = bootstrap::Runtime::open_with_source_operation_events(data_dir, home, sink, options);
  if (!runtime) {
    auto error = runtime.error().public_error();
    const int status = error.exit_status;
    if (!render_error_body(bootstrap::PublicError::of(std::move(error)), cli->json)) return exit_failed;
    return status;
  }
  auto answer = dispatch(**runtime, cli->command, cli->json);
  // The command's work is done: helpers waiting for more end while the answer is written and the
  // runtime closes, rather than each being woken by the exit, which waits for them all.
  base::end_idle_helpers();
  const int status = render_command_result(answer, cli->json);
  // A large answer (a snapshot of a thousand skills) is many small blocks to free one by one.
  if (answer_memory == AnswerMemory::LeaveToExit) static_cast<void>(new CommandResult(std::move(answer)));
  // A snapshot only read, and nothing it started is still running: its runtime is left to the
  // exit too (taking it apart, extensions and all, was a tenth of the command's end).
  if (answer_memory == AnswerMemory::LeaveToExit && snapshot) static_cast<void>(runtime->release());
  else runtime->reset();
  return status;
}

}  // namespace orvane::cli
