#pragma once
// Small helpers over the command-line parser that every group's definitions share: how a
// command, an option or a positional value is declared, and how a parsed command is read back
// into typed values by argument id.
//
// Declaring: an option's long name is its id with "_" written "-" (unless given), its value name
// the id in upper case; text values must be UTF-8, path values must not be empty. Each option is
// listed in help under its command's argument group. A flag takes no value: `--flag=VALUE` is a
// usage error, whatever the value (see `spelled_out`).

#include <expected>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/error.hpp"

// The parser's classes by name only: the groups declare and read their commands through the helpers
// below. Every source that includes the parser's header compiles its whole parser again (its classes'
// members are all inline), which cost each group's source about fifteen seconds in an optimised build.
namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace orvane::cli::tree {

// A command that needs one of its subcommands; given nothing after it, it shows its help as an
// error.
CLI::App* group(CLI::App& parent, const std::string& name);
CLI::App* command(CLI::App& parent, const std::string& name, const std::string& description = {});

struct Argument {
  std::string_view id;
  std::string_view group;
  // The long name when it is not the id with dashes.
  std::string_view flag = {};
};
CLI::Option* text(CLI::App& app, const Argument& argument, bool required);
CLI::Option* texts(CLI::App& app, const Argument& argument, bool required);
CLI::Option* path(CLI::App& app, const Argument& argument, bool required);
CLI::Option* flag(CLI::App& app, const Argument& argument);
CLI::Option* choice(CLI::App& app, const Argument& argument, std::vector<std::string> values);
CLI::Option* positional(CLI::App& app, const Argument& argument);

// What a declaration adds to an option; each gives the option back.
CLI::Option* described(CLI::Option* option, const std::string& description);
CLI::Option* shown_as(CLI::Option* option, const std::string& value_name);
CLI::Option* one_of(CLI::Option* option, std::vector<std::string> values);
// The same, comparing each typed value as `spelling` rewrites it (another accepted spelling).
CLI::Option* one_of(CLI::Option* option, std::vector<std::string> values, std::function<std::string(std::string)> spelling);
CLI::Option* defaulting_to(CLI::Option* option, const std::string& value);
CLI::Option* required(CLI::Option* option);
// A check of each value: the empty text when it is fine, else why it is not.
CLI::Option* checked(CLI::Option* option, std::function<std::string(std::string&)> check);

// `option` is refused without `other`.
void needs(CLI::Option* option, CLI::Option* other);
// The two are refused together.
void exclusive(CLI::Option* first, CLI::Option* second);
// A command given neither of the two is refused as missing `missing` (an option's long name).
void one_needed(CLI::App& app, const CLI::Option* first, const CLI::Option* second, const std::string& missing);
// A group of the command's options that needs exactly one of its members; options are declared in it.
CLI::App* exactly_one(CLI::App& app, const std::string& name);

// A command's name as typed.
const std::string& name(const CLI::App& app);

// A command line's words (the program's name left out) as the parser is to read them, or the
// refusal of one word with the command it was typed for (whose usage the error shows).
// `--flag=VALUE` of a flag (an option that takes no value, the parser's own help and version
// included) is refused, whatever the value, the empty one too; `--option=` of an option that takes
// a value gives it the empty text, as `--option ""` does. A word that follows an option taking a
// value is that value and is left as it is; nothing after "--" is looked at.
struct WordRefusal {
  const CLI::App* command = nullptr;
  std::string message;
};
std::expected<std::vector<std::string>, WordRefusal> spelled_out(const CLI::App& root,
                                                                 const std::vector<std::string>& words);

// A failure to read a parse result back: "invalid_arguments" with the parser's kind of text,
// reported like a parse error.
template <typename T>
using Read = base::Result<T>;

// The chosen subcommand of a parsed command, if any.
const CLI::App* chosen(const CLI::App& app);
base::Error missing_subcommand();
base::Error unknown_subcommand(const std::string& name);
// A required argument, by its id, that was not given.
base::Error not_provided(std::string_view id);

Read<std::string> required_text(const CLI::App& app, const Argument& argument);
std::optional<std::string> optional_text(const CLI::App& app, const Argument& argument);
std::vector<std::string> text_list(const CLI::App& app, const Argument& argument);
bool is_set(const CLI::App& app, const Argument& argument);

}  // namespace orvane::cli::tree
