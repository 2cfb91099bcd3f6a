/*
 * Declares commands and options on CLI11's App and reads the parsed result back, with one Argument
 * value as the key for both. Declaring and looking up derive the same long name from it, so a
 * value is found again without anyone keeping the Option pointer. The order is to declare the
 * tree, pass the words through spelled_out, parse, and then read. Checks attached while declaring
 * run inside the parser, so the readers only have to deal with absent values. The only state held
 * here is two constant validators.
 */
#include "command_tree.hpp"

#include <algorithm>
#include <cctype>
#include <cstddef>

#include <CLI/CLI.hpp>

#include "orvane/base/utf8.hpp"

namespace orvane::cli::tree {
namespace {

// An explicit flag wins over the id: id "decisions" with flag "set" gives --set, while
// "operation_id" without a flag gives --operation-id.
std::string long_name(const Argument& argument) {
  if (!argument.flag.empty()) return "--" + std::string(argument.flag);
  std::string name(argument.id);
  std::ranges::replace(name, '_', '-');
  return "--" + name;
}

std::string value_name(const Argument& argument) {
  std::string name(argument.id);
  // toupper is undefined for a negative char, so each byte goes through unsigned char first.
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

const CLI::Validator& utf8_text() {
  // CLI11 takes an empty result as acceptance and other text as the error message. The instance is
  // built once, on first use.
  static const CLI::Validator validator(
      [](std::string& value) { return base::is_valid_utf8(value) ? std::string() : "value is not UTF-8 text"; }, "");
  return validator;
}

const CLI::Validator& non_empty_path() {
  static const CLI::Validator validator(
      [](std::string& value) { return value.empty() ? std::string("path must not be empty") : std::string(); }, "");
  return validator;
}

CLI::Option* declared(CLI::App& app, const Argument& argument, bool required) {
  CLI::Option* option = app.add_option(long_name(argument));
  option->type_name(value_name(argument))->group(std::string(argument.group))->required(required);
  return option;
}

// Options are looked up by their long name first, then as the positional of that id.
const CLI::Option* find(const CLI::App& app, const Argument& argument) {
  // A positional is registered without dashes, so for "operation_id" the lookup of --operation-id
  // finds nothing and the bare id matches.
  if (const CLI::Option* option = app.get_option_no_throw(long_name(argument))) return option;
  return app.get_option_no_throw(std::string(argument.id));
}

// An option of the command or of a command above it: options the command does not know are the
// parser's business of its parents (the global ones among them).
const CLI::Option* long_option(const CLI::App& command, const std::string& name) {
  for (const CLI::App* app = &command; app != nullptr; app = app->get_parent())
    if (const CLI::Option* option = app->get_option_no_throw("--" + name)) return option;
  return nullptr;
}

const CLI::App* subcommand_named(const CLI::App& command, const std::string& word) {
  // With a filter CLI11 lists the declared subcommands; without one it lists the parsed ones, and
  // at this point nothing is parsed yet. Option groups are nameless subcommands in CLI11, hence
  // the test for an empty name.
  for (const CLI::App* sub : command.get_subcommands([](const CLI::App*) { return true; }))
    if (!sub->get_name().empty() && sub->get_name() == word) return sub;
  return nullptr;
}

}  // namespace

// Follows subcommand names down the tree while walking the words, so that each option is looked up
// from the command it was typed for. In `source remove --yes=1` the walk stands at remove, the
// name is cut to "yes", and because a flag expects no value the result is a refusal that carries
// remove and quotes the value 1.
std::expected<std::vector<std::string>, WordRefusal> spelled_out(const CLI::App& root,
                                                                 const std::vector<std::string>& words) {
  std::vector<std::string> spelled;
  // The spare slot covers one `--option=` split into two words; further ones just make the vector
  // grow.
  spelled.reserve(words.size() + 1);
  const CLI::App* command = &root;
  for (std::size_t at = 0; at < words.size(); ++at) {
    const std::string& word = words[at];
    if (word == "--") {
      spelled.insert(spelled.end(), words.begin() + static_cast<std::ptrdiff_t>(at), words.end());
      break;
    }
    if (word.size() > 2 && word.starts_with("--")) {
      const std::size_t equals = word.find('=');
      const std::string name = word.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
      const CLI::Option* option = long_option(*command, name);
      // An expected maximum of zero marks a flag. A plain `--yes` passes through this branch and
      // is pushed unchanged below.
      if (option != nullptr && option->get_expected_max() == 0) {
        if (equals != std::string::npos)
          return std::unexpected(WordRefusal{command, "unexpected value '" + word.substr(equals + 1) + "' for '--" +
                                                          name + "' found; no more were expected"});
      } else if (option != nullptr && equals == std::string::npos) {
        spelled.push_back(word);
        // The value is consumed together with its option, so that in `--source remove` the word
        // remove does not move the walk to a subcommand. With no word left the option goes alone,
        // and the parser has to report the missing value.
        if (at + 1 < words.size()) spelled.push_back(words[++at]);
        continue;
      } else if (option != nullptr && equals + 1 == word.size()) {
        // The parser would otherwise take the next word as the value.
        spelled.push_back("--" + name);
        spelled.emplace_back();
        continue;
      }
      // Unknown options arrive here too and stay as typed, which leaves reporting them to the
      // parser.
      spelled.push_back(word);
      continue;
    }
    if (!word.starts_with('-'))
      if (const CLI::App* sub = subcommand_named(*command, word)) command = sub;
    spelled.push_back(word);
  }
  return spelled;
}

CLI::App* group(CLI::App& parent, const std::string& name) {
  CLI::App* app = parent.add_subcommand(name);
  // Sets both the minimum and the maximum to one, so chosen() has a single subcommand to return
  // after a successful parse.
  app->require_subcommand(1);
  return app;
}

CLI::App* command(CLI::App& parent, const std::string& name, const std::string& description) {
  return parent.add_subcommand(name, description);
}

CLI::Option* text(CLI::App& app, const Argument& argument, bool required) {
  return declared(app, argument, required)->check(utf8_text());
}

CLI::Option* texts(CLI::App& app, const Argument& argument, bool required) {
  // TakeAll keeps the value of each occurrence; under CLI11's default policy a repeated option is
  // an error.
  return text(app, argument, required)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

CLI::Option* path(CLI::App& app, const Argument& argument, bool required) {
  return declared(app, argument, required)->check(non_empty_path());
}

CLI::Option* flag(CLI::App& app, const Argument& argument) {
  return app.add_flag(long_name(argument))->group(std::string(argument.group));
}

CLI::Option* choice(CLI::App& app, const Argument& argument, std::vector<std::string> values) {
  return declared(app, argument, true)->check(CLI::IsMember(std::move(values)));
}

CLI::Option* positional(CLI::App& app, const Argument& argument) {
  return app.add_option(std::string(argument.id))
      ->type_name(value_name(argument))
      ->group(std::string(argument.group))
      ->required()
      ->check(utf8_text());
}

CLI::Option* described(CLI::Option* option, const std::string& description) { return option->description(description); }

CLI::Option* shown_as(CLI::Option* option, const std::string& value_name) { return option->type_name(value_name); }

CLI::Option* one_of(CLI::Option* option, std::vector<std::string> values) {
  return option->check(CLI::IsMember(std::move(values)));
}

CLI::Option* one_of(CLI::Option* option, std::vector<std::string> values,
                    std::function<std::string(std::string)> spelling) {
  // check() runs the validator on a copy of the value, so the spelling affects the comparison
  // alone and the readers return the word as it was typed.
  return option->check(CLI::IsMember(std::move(values), std::move(spelling)));
}

// Changes the help text only. The option still counts as not given, so optional_text returns
// nothing and the caller has to supply the default.
CLI::Option* defaulting_to(CLI::Option* option, const std::string& value) { return option->default_str(value); }

CLI::Option* required(CLI::Option* option) { return option->required(); }

CLI::Option* checked(CLI::Option* option, std::function<std::string(std::string&)> check) {
  // Changes made through the function's reference are discarded by check(); only the returned text
  // counts.
  return option->check(CLI::Validator(std::move(check), ""));
}

void needs(CLI::Option* option, CLI::Option* other) { option->needs(other); }

void exclusive(CLI::Option* first, CLI::Option* second) {
  first->excludes(second);
  second->excludes(first);
}

void one_needed(CLI::App& app, const CLI::Option* first, const CLI::Option* second, const std::string& missing) {
  // Runs once the command's words are parsed; giving both options passes. CLI11 keeps one such
  // callback per command, so setting another on the same app replaces this test.
  app.callback([first, second, missing] {
    if (first->count() == 0 && second->count() == 0) throw CLI::RequiredError(missing);
  });
}

CLI::App* exactly_one(CLI::App& app, const std::string& name) {
  CLI::Option_group* group = app.add_option_group(name);
  group->require_option(1);
  return group;
}

const std::string& name(const CLI::App& app) { return app.get_name(); }

const CLI::App* chosen(const CLI::App& app) {
  const auto parsed = app.get_subcommands();
  return parsed.empty() ? nullptr : parsed.front();
}

base::Error missing_subcommand() {
  return base::Error("invalid_arguments", "a subcommand is required but one was not provided");
}

base::Error unknown_subcommand(const std::string& name) {
  return base::Error("invalid_arguments", "the subcommand '" + name + "' wasn't recognized");
}

base::Error not_provided(std::string_view id) {
  return base::Error("invalid_arguments", "the following required argument was not provided: " + std::string(id));
}

// Reports absence even for an option declared as required, so a mismatch between declaring and
// reading ends in an error instead of an empty value.
Read<std::string> required_text(const CLI::App& app, const Argument& argument) {
  if (auto value = optional_text(app, argument)) return std::move(*value);
  return std::unexpected(not_provided(argument.id));
}

std::optional<std::string> optional_text(const CLI::App& app, const Argument& argument) {
  const CLI::Option* option = find(app, argument);
  // A given but empty value is not absence: `--item ""` has a count of one and comes back as an
  // empty text.
  if (option == nullptr || option->count() == 0 || option->results().empty()) return std::nullopt;
  return option->results().back();
}

std::vector<std::string> text_list(const CLI::App& app, const Argument& argument) {
  const CLI::Option* option = find(app, argument);
  // An undeclared option and one that was not given both yield an empty list, so callers cannot
  // tell them apart.
  if (option == nullptr) return {};
  return option->results();
}

bool is_set(const CLI::App& app, const Argument& argument) {
  const CLI::Option* option = find(app, argument);
  return option != nullptr && option->count() > 0;
}

}  // namespace orvane::cli::tree
