// The command line as the program reads it, in process: every option kind read back, and every
// flag of the tree refusing a value.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <CLI/CLI.hpp>

#include "command_line.hpp"
#include "entry.hpp"

namespace orvane::cli {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Puts the program's name in front, as argv has it, for read_command_line. The list is taken by
// value, so the caller's words stay without it; tree::spelled_out and build_command_branch are
// given the words in that bare form.
std::vector<std::string> with_program(std::vector<std::string> words) {
  words.insert(words.begin(), "orvane");
  return words;
}

// The command a command line reads as; a test that expects one fails on a usage error.
Cli parsed(const std::vector<std::string>& words) {
  ::testing::internal::CaptureStderr();
  // Standard error is captured around this call so that a usage error's text can go into the
  // failure message below.
  auto read = read_command_line(with_program(words));
  const std::string printed = ::testing::internal::GetCapturedStderr();
  // EXPECT, because gtest's ASSERT macros return without a value and cannot stand in a function
  // that returns a Cli.
  EXPECT_TRUE(std::holds_alternative<Cli>(read)) << ::testing::PrintToString(words) << "\n" << printed;
  if (auto* cli = std::get_if<Cli>(&read)) return std::move(*cli);
  // After the recorded failure the caller still gets a default Cli, so the test goes on instead of
  // crashing.
  return Cli{};
}

// The status stays 0 when the words read as a command after all, so a test that expects 2 then
// fails without a check of its own.
struct Refusal {
  int status = 0;
  std::string standard_error;
  std::string standard_output;
};

// A command line that ends before any command runs: its exit status and what it printed.
Refusal refused(const std::vector<std::string>& words) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  auto read = read_command_line(with_program(words));
  Refusal refusal;
  refusal.standard_error = ::testing::internal::GetCapturedStderr();
  refusal.standard_output = ::testing::internal::GetCapturedStdout();
  if (const int* status = std::get_if<int>(&read)) refusal.status = *status;
  return refusal;
}

// Gives the alternative a variant holds, by reference into the variant. On a mismatch it records a
// failure and returns a default-built static, so nested calls can go on without a null
// dereference. The variant must outlive the reference: on a temporary, use the result within the
// same statement or copy it, as the tests below do.
template <typename T, typename Variant>
const T& as(const Variant& variant) {
  static const T none{};
  const T* held = std::get_if<T>(&variant);
  EXPECT_NE(held, nullptr);
  return held != nullptr ? *held : none;
}

// Looks through two nested variants, the program's command and then the discover command's. The
// result points into the Cli passed in, so a temporary Cli serves only up to the end of the
// statement.
const discover::SourceCommand& source_command(const Cli& cli) {
  return as<discover::Source>(as<discover::DiscoverCommand>(cli.command)).command;
}

// Keeps three outcomes apart: nullopt when no cursor was typed, the empty text for an empty one,
// and the typed text. A missing sync command therefore gives a marker text, since nullopt would
// pass for a cursor that was not given.
std::optional<std::string> history_cursor(const Cli& cli) {
  const auto& sync = as<account::Sync>(as<account::AccountCommand>(cli.command));
  if (!sync.command) return std::string("no sync command");
  return as<account::sync::History>(*sync.command).cursor;
}

// --- flags ---------------------------------------------------------------------------------------

struct FlagCase {
  std::vector<std::string> path;  // the command's words below the root
  std::string flag;               // "--name"
};

// The long names of the options a command declares itself, its option groups included, with
// whether each is a flag (takes no value).
std::vector<std::pair<std::string, bool>> own_options(const CLI::App& app) {
  std::vector<std::pair<std::string, bool>> options;
  // Positionals have no "--name" to type and are left out. An option that expects at most zero
  // values is a flag; one with several long names gives an entry for each.
  for (const CLI::Option* option : app.get_options())
    if (!option->get_positional())
      for (const auto& name : option->get_lnames()) options.emplace_back("--" + name, option->get_expected_max() == 0);
  // With a filter, CLI11 lists the subcommands a command defines; without one it lists those seen
  // in the last parse, none here. Option groups are subcommands with an empty name, so their
  // options are folded into the owner's, nested groups through the recursion.
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; }))
    if (sub->get_name().empty())
      for (auto& option : own_options(*sub)) options.push_back(std::move(option));
  return options;
}

// Every command of the tree with every flag it accepts: its own and those of the commands above
// it (the global ones among them) that it does not declare again, since the parser hands a
// command's unknown options upwards.
void collect_flags(const CLI::App& app, const std::vector<std::string>& path, std::vector<std::string> reachable,
                   std::vector<FlagCase>& cases) {
  // A name declared again hides the inherited one. If it is a flag here, it goes back in once:
  // with --json and --help inherited and --help declared again, the list still holds each once. If
  // it takes a value here, it stays out, for this command and for those below.
  for (const auto& [name, is_flag] : own_options(app)) {
    std::erase(reachable, name);
    if (is_flag) reachable.push_back(name);
  }
  for (const auto& flag : reachable) cases.push_back({path, flag});
  // The list and the path are handed down as copies, so one command's flags never show up under
  // its siblings.
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
    // own_options has already counted a nameless group's flags for this command, and a group's
    // name cannot be typed as a word.
    if (sub->get_name().empty()) continue;
    auto below = path;
    below.push_back(sub->get_name());
    collect_flags(*sub, below, reachable, cases);
  }
}

std::vector<FlagCase> every_flag() {
  // The tree may go at the end of this function, since the cases hold copies of the names and no
  // pointers into it.
  const auto root = build_command_tree();
  std::vector<FlagCase> cases;
  collect_flags(*root, {}, {}, cases);
  return cases;
}

// Guards the next test, which loops over the same walk and would pass without checking anything if
// the walk came back empty.
TEST(CommandLineFlags, TheWalkReachesEveryCommandAndItsFlags) {
  const auto cases = every_flag();
  const auto has = [&](std::vector<std::string> path, const std::string& flag) {
    for (const auto& each : cases)
      if (each.path == path && each.flag == flag) return true;
    return false;
  };
  // A few that the tree must offer; the walk itself lists them all.
  EXPECT_TRUE(has({"account", "reset-credentials"}, "--confirm"));
  EXPECT_TRUE(has({"account", "sync", "restore"}, "--overwrite"));
  EXPECT_TRUE(has({"account", "sync", "restore"}, "--cloud-backup"));
  EXPECT_TRUE(has({"extensions", "set-enabled"}, "--enabled"));
  EXPECT_TRUE(has({"backup", "import"}, "--overwrite"));
  EXPECT_TRUE(has({"discover", "source", "remove"}, "--yes"));
  EXPECT_TRUE(has({"skills", "enable"}, "--all-agents"));
  EXPECT_TRUE(has({"subagents", "save"}, "--preview"));
  EXPECT_TRUE(has({"discover", "decide"}, "--json"));
  // The empty path stands for the root, the program typed with no command.
  EXPECT_TRUE(has({}, "--version"));
  EXPECT_TRUE(has({"skills", "detail"}, "--help"));
  EXPECT_FALSE(has({"backup", "import"}, "--confirm")) << "a value option is no flag";
  // The count is of pairs of command and flag, so a global flag counts again under each command
  // that accepts it. The floor catches a walk that loses whole branches.
  EXPECT_GT(cases.size(), 300u);
}

// Checks each flag at two levels: tree::spelled_out for the exact message and the command blamed,
// then read_command_line for the exit status and what is printed. Only the path and the flag are
// typed, so the refusal has to come ahead of a complaint about other options left out.
TEST(CommandLineFlags, EveryFlagRefusesAValueWithTheUsageError) {
  const auto root = build_command_tree();
  for (const auto& flag : every_flag()) {
    // Any value, the empty one too, is refused for the command it was typed for.
    for (const std::string value : {"false", "true", "", "1", "no"}) {
      auto words = flag.path;
      // For the path discover decide, the flag --json and the empty value, the word is "--json="
      // and the message must quote the value as ''.
      words.push_back(flag.flag + "=" + value);
      const auto spelled = tree::spelled_out(*root, words);
      const std::string line = ::testing::PrintToString(words);
      // ASSERT, since error() may be read only when the result holds no value.
      ASSERT_FALSE(spelled.has_value()) << line;
      EXPECT_EQ(spelled.error().message,
                "unexpected value '" + value + "' for '" + flag.flag + "' found; no more were expected")
          << line;
      // The command blamed is the last one typed, even where the flag is inherited from a command
      // above it; with an empty path it is the root.
      EXPECT_EQ(spelled.error().command->get_name(), flag.path.empty() ? "orvane" : flag.path.back()) << line;
    }
    // The program's reading of the command line ends there: the usage error, exit status 2.
    auto words = flag.path;
    words.push_back(flag.flag + "=false");
    const auto refusal = refused(words);
    const std::string line = ::testing::PrintToString(words);
    EXPECT_EQ(refusal.status, 2) << line;
    EXPECT_THAT(refusal.standard_error,
                HasSubstr("error: unexpected value 'false' for '" + flag.flag + "' found; no more were expected"))
        << line;
    EXPECT_THAT(refusal.standard_error, HasSubstr("Usage:")) << line;
    // This holds for "--json=false" too: a refused --json does not switch the error to an envelope
    // on standard output.
    EXPECT_EQ(refusal.standard_output, "") << line;
  }
}

TEST(CommandLineFlags, ARefusedValueIsAnEnvelopeWhenJsonWasTyped) {
  const auto refusal = refused({"--json", "account", "reset-credentials", "--confirm=false"});
  EXPECT_EQ(refusal.status, 2);
  EXPECT_THAT(refusal.standard_output, HasSubstr(R"("code": "invalid_arguments")"));
  EXPECT_THAT(refusal.standard_output, HasSubstr("unexpected value 'false' for '--confirm' found"));
}

// Goes through run, the whole program, to show that the refusal comes before the data directory is
// created. The process id in the path keeps test processes running at the same time apart.
TEST(CommandLineFlags, AResetGivenAValueExitsTwoAndTouchesNothing) {
  const fs::path root = fs::temp_directory_path() / ("orvane-cli-reset-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "home");
  // Named but not created, so its absence after the run shows that nothing made it. The home
  // folder does exist, and has to be still empty.
  const std::string data = (root / "data").string();
  const std::string home = (root / "home").string();
  std::vector<std::string> arguments{"orvane", "--data-dir", data, "--home", home,
                                     "account", "reset-credentials", "--confirm=false"};
  // The pointers lead into the strings of arguments, which must not change or move until run
  // returns. The closing null follows the convention for argv and is not counted in the size
  // passed.
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  ::testing::internal::CaptureStderr();
  const int status = run(static_cast<int>(arguments.size()), argv.data());
  const std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 2);
  EXPECT_THAT(printed, HasSubstr("unexpected value 'false' for '--confirm'"));
  EXPECT_FALSE(fs::exists(data));
  EXPECT_TRUE(fs::is_empty(root / "home"));
  fs::remove_all(root);
}

TEST(CommandLineFlags, AFlagReadsTrueWhenGivenAndFalseWhenNot) {
  EXPECT_TRUE(as<account::ResetCredentials>(
                  as<account::AccountCommand>(parsed({"account", "reset-credentials", "--confirm"}).command))
                  .confirm);
  EXPECT_TRUE(as<discover::SourceRemove>(source_command(parsed({"discover", "source", "remove", "--source", "s", "--yes"})))
                  .yes);
  EXPECT_FALSE(as<discover::SourceRemove>(source_command(parsed({"discover", "source", "remove", "--source", "s"}))).yes);
  // A copy, not a reference: the parsed Cli is a temporary that ends with this statement.
  const auto import = as<backup::Import>(
      as<backup::BackupCommand>(parsed({"backup", "import", "--source", "b", "--confirm", "c", "--overwrite"}).command));
  EXPECT_TRUE(import.protection.overwrite);
  EXPECT_FALSE(import.protection.backup_to.has_value());
  // The global flag, before the group or after the last option.
  EXPECT_TRUE(parsed({"--json", "discover", "snapshot"}).json);
  EXPECT_TRUE(parsed({"discover", "snapshot", "--json"}).json);
  EXPECT_FALSE(parsed({"discover", "snapshot"}).json);
}

// --- options that take values ----------------------------------------------------------------------

TEST(CommandLineValues, ASingleValueReadsTheSameWithOrWithoutTheEqualsSign) {
  const auto item = [](std::vector<std::string> words) {
    // The lambda's return type is deduced as a value, so the item is copied out before the parsed
    // Cli goes away.
    return as<discover::Compare>(as<discover::DiscoverCommand>(parsed(words).command)).item;
  };
  EXPECT_EQ(item({"discover", "compare", "--item", "a"}), "a");
  EXPECT_EQ(item({"discover", "compare", "--item=a"}), "a");
  EXPECT_EQ(item({"discover", "compare", "--item=a=b"}), "a=b") << "only the first sign separates";
  EXPECT_EQ(item({"discover", "compare", "--item=--x"}), "--x");
  EXPECT_EQ(item({"discover", "compare", "--item", "--json"}), "--json") << "the next word is the value";
  EXPECT_EQ(item({"discover", "compare", "--item", ""}), "");
  EXPECT_EQ(item({"discover", "compare", "--item="}), "");
  // The counterpart of the check on "--json" as an item: a word taken as a value does not set the
  // flag as well.
  EXPECT_FALSE(parsed({"discover", "compare", "--item", "--json"}).json);

  const auto path = as<discover::SourcePath>(source_command(parsed({"discover", "source", "path", "--source=s"})));
  EXPECT_EQ(path.source, "s");
  EXPECT_FALSE(path.item.has_value()) << "an optional value not given is absent";
}

TEST(CommandLineValues, AnEmptyCursorIsTheEmptyTextHoweverItIsWritten) {
  EXPECT_EQ(history_cursor(parsed({"account", "sync", "history", "--cursor="})), "");
  EXPECT_EQ(history_cursor(parsed({"account", "sync", "history", "--cursor", ""})), "");
  EXPECT_EQ(history_cursor(parsed({"account", "sync", "history", "--cursor=abc"})), "abc");
  EXPECT_EQ(history_cursor(parsed({"account", "sync", "history", "--cursor", "abc"})), "abc");
  EXPECT_EQ(history_cursor(parsed({"account", "sync", "history"})), std::nullopt);
  // An empty value attached with the equals sign is complete, so the option does not take the next
  // word; the line below checks that --json still counts as the flag.
  EXPECT_EQ(history_cursor(parsed({"account", "sync", "history", "--cursor=", "--json"})), "");
  EXPECT_TRUE(parsed({"account", "sync", "history", "--cursor=", "--json"}).json);
}

TEST(CommandLineValues, ARepeatedValueKeepsEveryOccurrenceInOrder) {
  const auto decide = as<discover::Decide>(
      as<discover::DiscoverCommand>(parsed({"discover", "decide", "--set", "a=managed", "--set=b=ignored"}).command));
  EXPECT_EQ(decide.decisions, (std::vector<std::string>{"a=managed", "b=ignored"}));
  EXPECT_FALSE(decide.preview);
  EXPECT_FALSE(decide.confirm.has_value());

  const auto save = as<subagents::Save>(as<subagents::SubagentsCommand>(
      parsed({"subagents", "save", "--subagent", "s", "--revision=3", "--name", "n", "--description", "d", "--member",
              "a", "--member=b", "--member", "a", "--request-id", "r", "--preview"})
          .command));
  EXPECT_EQ(save.revision, 3u);
  // The second "a" is kept: repeated values are neither merged nor sorted.
  EXPECT_EQ(save.definition.members, (std::vector<std::string>{"a", "b", "a"}));
  EXPECT_TRUE(save.submission.preview);

  const auto refresh =
      as<discover::SourceRefresh>(source_command(parsed({"discover", "source", "refresh", "--source=x", "--source", "y"})));
  EXPECT_EQ(refresh.source, (std::vector<std::string>{"x", "y"}));
  EXPECT_TRUE(as<discover::SourceAdd>(source_command(parsed({"discover", "source", "add", "--provider", "p"})))
                  .inputs.empty());
}

TEST(CommandLineValues, GlobalValuesAndPositionalsReadBack) {
  const Cli cli = parsed({"discover", "operation", "status", "op-1", "--data-dir=/tmp/d", "--home", "/tmp/h",
                          "--progress=jsonl"});
  EXPECT_EQ(cli.data_dir, fs::path("/tmp/d"));
  EXPECT_EQ(cli.home, fs::path("/tmp/h"));
  EXPECT_EQ(cli.progress, ProgressFormat::Jsonl);
  // A reference is fine here because cli is a named variable that outlives it.
  const auto& operation = as<discover::Operation>(as<discover::DiscoverCommand>(cli.command));
  EXPECT_EQ(as<discover::OperationStatus>(operation.command).operation_id, "op-1");
}

// One row for each way to fail: an empty directory, an unknown format, an empty decisions value, a
// missing value, a single-value option given twice, an empty source, a negative revision. An empty
// --cursor is accepted in the tests above, so emptiness is refused option by option.
TEST(CommandLineValues, ValuesTheParserRefusesStayUsageErrors) {
  for (const auto& words : std::vector<std::vector<std::string>>{
           {"--data-dir=", "discover", "snapshot"},
           {"--progress=json", "discover", "snapshot"},
           {"account", "sync", "resolve", "--decisions=", "--confirm", "x"},
           {"account", "sync", "history", "--cursor"},
           {"account", "sync", "history", "--cursor=a", "--cursor=b"},
           {"backup", "check", "--source="},
           {"subagents", "save", "--subagent", "s", "--revision=-1", "--name", "n", "--description", "d",
            "--request-id", "r", "--preview"},
       }) {
    EXPECT_EQ(refused(words).status, 2) << ::testing::PrintToString(words);
  }
}

// --- the branch a command line names ------------------------------------------------------------

// The groups a tree was built with.
std::vector<std::string> groups_of(const CLI::App& root) {
  // Names come in the order the tree defines them, not the order typed. It also serves for the
  // subcommands of a group, and leaves out "help" so that the lists hold the rest alone.
  std::vector<std::string> names;
  for (const CLI::App* sub : root.get_subcommands([](const CLI::App*) { return true; }))
    if (sub->get_name() != "help") names.push_back(sub->get_name());
  return names;
}

// build_command_branch gives null when a second group's name stands anywhere among the words, even
// as an option's value: "skills detail --skill discover" needs the whole tree. Repeating the same
// name, as in "--skill skills", keeps the branch. Words that name no group give a branch without
// groups, which is not null.
TEST(CommandLineBranch, OnlyTheGroupNamedIsBuiltAndAnyOtherGroupsNameTakesTheWholeTree) {
  struct Case {
    std::vector<std::string> words;
    std::optional<std::vector<std::string>> groups;  // none: the whole tree reads it
  };
  const std::vector<Case> cases{
      {{"skills", "snapshot"}, std::vector<std::string>{"skills"}},
      {{"--json", "discover", "snapshot", "--data-dir", "/d"}, std::vector<std::string>{"discover"}},
      {{"skills", "detail", "--skill", "skills"}, std::vector<std::string>{"skills"}},
      {{"--version"}, std::vector<std::string>{}},
      {{}, std::vector<std::string>{}},
      {{"skills", "detail", "--skill", "discover"}, std::nullopt},
      {{"--home", "account", "skills", "snapshot"}, std::nullopt},
      {{"help", "skills"}, std::nullopt},
      {{"skills", "snapshot", "--", "backup"}, std::nullopt},
  };
  for (const auto& [words, groups] : cases) {
    const auto branch = build_command_branch(words);
    const std::string line = ::testing::PrintToString(words);
    // ASSERT, because the lines below dereference both: past this point a branch means that groups
    // holds a list.
    ASSERT_EQ(branch != nullptr, groups.has_value()) << line;
    if (branch) {
      EXPECT_EQ(groups_of(*branch), *groups) << line;
    }
  }
  EXPECT_EQ(groups_of(*build_command_tree()),
            (std::vector<std::string>{"account", "backup", "extensions", "subagents", "discover", "skills"}));
}

// Reads command lines of the kind for which the test above expects no branch, and shows that
// read_command_line still gets the right command and values from them.
TEST(CommandLineBranch, AnotherGroupsNameAsAValueReadsAsInTheWholeTree) {
  const auto detail = as<skills::commands::Detail>(
      as<skills::commands::SkillsCommand>(parsed({"skills", "detail", "--skill", "discover"}).command));
  EXPECT_EQ(detail.args.skill, "discover");
  const Cli cli = parsed({"--home", "account", "skills", "snapshot"});
  EXPECT_EQ(cli.home, fs::path("account"));
  EXPECT_TRUE(std::holds_alternative<skills::commands::Snapshot>(as<skills::commands::SkillsCommand>(cli.command)));
}

// The same narrowing one level down, but a sibling's name adds that sibling instead of giving up
// the branch: "detail --skill enable" builds both, listed in the tree's order. Likewise "builtin
// restore" builds the group's own restore too. When no word names a subcommand, all are built.
TEST(CommandLineBranch, WithinTheSkillsGroupOnlyTheSubcommandsTheWordsNameAreBuilt) {
  const std::vector<std::string> every(std::begin(skills::commands::subcommand_names),
                                       std::end(skills::commands::subcommand_names));
  const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases{
      {{"skills", "snapshot"}, {"snapshot"}},
      {{"skills", "detail", "--skill", "enable"}, {"enable", "detail"}},
      {{"skills", "builtin", "restore", "--id", "x"}, {"builtin", "restore"}},
      {{"skills", "--json"}, every},
  };
  for (const auto& [words, built] : cases) {
    const auto branch = build_command_branch(words);
    ASSERT_NE(branch, nullptr);
    EXPECT_EQ(groups_of(*branch->get_subcommand("skills")), built) << ::testing::PrintToString(words);
  }
  EXPECT_EQ(groups_of(*build_command_tree()->get_subcommand("skills")), every);
  // A sibling's name as a value reads as in the whole tree.
  const auto detail = as<skills::commands::Detail>(
      as<skills::commands::SkillsCommand>(parsed({"skills", "detail", "--skill", "enable"}).command));
  EXPECT_EQ(detail.args.skill, "enable");
  // The value "snapshot" names a sibling as well; the command must still be enable, with the value
  // kept as its skill.
  const auto enable = as<skills::commands::Enable>(as<skills::commands::SkillsCommand>(
      parsed({"skills", "enable", "--skill", "snapshot", "--agent", "codex"}).command));
  EXPECT_EQ(enable.args.skill, "snapshot");
}

}  // namespace
}  // namespace orvane::cli
