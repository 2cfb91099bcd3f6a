/*
 * Runs a parsed discover command against the runtime and turns the outcome into a JSON value or a
 * CommandError. execute_discover picks the branch by the command's type and hands decisions,
 * operations and sources to their own functions. Text with a format of its own, such as a provider
 * id or a KEY=VALUE pair, is parsed before the runtime call that uses it, and a faulty one becomes
 * an invalid-arguments error. Failures of the runtime itself pass through runtime_failure instead.
 */
#include "discover_execution.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "bounded_read.hpp"
#include "orvane/base/try.hpp"
#include "orvane/bootstrap/public_projection.hpp"
#include "orvane/content-contracts/content_comparison.hpp"
#include "orvane/discovery/discovery_service.hpp"
#include "orvane/discovery/discovery_snapshot.hpp"
#include "orvane/discovery/source_lifecycle_service.hpp"
#include "orvane/source-contracts/source_provider_descriptor.hpp"
#include "orvane/sources/source_operation_records.hpp"
#include "translation_execution.hpp"

namespace orvane::cli {
namespace {

using nlohmann::ordered_json;
using Error = std::unexpected<CommandError>;

CommandError runtime_failure(bootstrap::RuntimeError error) { return CommandError{std::move(error)}; }

std::expected<source_contracts::SourceProviderId, CommandError> provider_id(const std::string& text) {
  auto id = source_contracts::SourceProviderId::create(text);
  if (!id) return Error(base::caused_by(CommandError::invalid_arguments(std::string(id.error().message())), id.error()));
  return std::move(*id);
}

std::string lower_ascii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// Standard input when the name is "-"; refused, naming the file and why, when the bytes cannot be
// read, are over the limit or are not UTF-8.
std::expected<std::string, CommandError> read_text(const std::string& file) {
  auto text = read_bounded_text(file, max_source_inputs_bytes, true);
  if (!text) {
    return Error(CommandError::invalid_arguments(
        "cannot read source inputs", bounded_read_detail(file, text.error(), max_source_inputs_bytes, true)));
  }
  return std::move(*text);
}

// A batch answers its report while at least one source was added; one in which every input
// failed is a failure of the command (exit status 20, as one source that fails to be added),
// which still lists each input's failure.
CommandResult added_batch(const bootstrap::Runtime::Result<bootstrap::SourceAddBatchReport>& result) {
  if (!result) return Error(runtime_failure(result.error()));
  // Partial success is a success: 1 source added and 4 failed still answers the report. A result
  // that is empty on both sides goes this way too, so the code below can rely on failed.front()
  // existing.
  if (!result->succeeded.empty() || result->failed.empty()) return value(to_json(*result));
  const auto& first = result->failed.front();
  // One retryable failure is enough to mark the whole batch retryable, even if the others are not.
  const bool retryable =
      std::ranges::any_of(result->failed, [](const bootstrap::SourceAddFailure& failure) { return failure.error.retryable; });
  bootstrap::PublicError error("sources_not_added", "No source of the batch could be added.", retryable);
  std::string detail = "all " + std::to_string(result->failed.size()) + " inputs failed; the first, input " +
                       std::to_string(first.index) + ", with " + first.error.code;
  if (first.error.detail) detail += ": " + *first.error.detail;
  error.details_mut().detail = std::move(detail);
  ordered_json failed = ordered_json::array();
  for (const auto& failure : result->failed) failed.push_back(bootstrap::to_json(failure));
  return Error(CommandError{CommandError::BatchFailed{std::move(error), value(std::move(failed)), exit_retry_later}});
}

// to_json is looked up for the record's type when the template is instantiated, so a new record
// type works once a to_json can be found through its namespace.
template <typename Record>
CommandResult printed(const std::expected<Record, bootstrap::RuntimeError>& result) {
  if (!result) return Error(runtime_failure(result.error()));
  return value(to_json(*result));
}

// A location that was opened.
CommandResult opened(const std::expected<void, bootstrap::RuntimeError>& result) {
  if (!result) return Error(runtime_failure(result.error()));
  return value(ordered_json{{"opened", true}});
}

CommandResult printed_list(const std::expected<std::vector<std::string>, bootstrap::RuntimeError>& result) {
  if (!result) return Error(runtime_failure(result.error()));
  return value(ordered_json(*result));
}

CommandResult decide(bootstrap::Runtime& runtime, const discover::Decide& command) {
  std::vector<sources::DecisionChange> changes;
  // Every text is parsed before the runtime is called, so one malformed decision among several
  // ends the command before any of them is set.
  for (const auto& text : command.decisions) {
    ORVANE_TRY(change, decision::parse_decision(text));
    changes.push_back(std::move(*change));
  }
  if (command.preview) return printed(runtime.preview_decisions(changes));
  return printed_list(runtime.set_confirmed_decisions(
      changes, command.confirm ? std::optional<std::string_view>(*command.confirm) : std::nullopt));
}

CommandResult operation(bootstrap::Runtime& runtime, const discover::OperationCommand& command) {
  if (const auto* status = std::get_if<discover::OperationStatus>(&command)) {
    auto found = runtime.source_operation(status->operation_id);
    if (!found) return Error(runtime_failure(found.error()));
    // There are two layers: the outer result fails when the lookup itself failed, and an empty
    // inner value means the lookup worked but found no such id. The second is reported as a bad
    // argument, not as a runtime failure.
    if (!*found)
      return Error(CommandError::invalid_arguments("source operation was not found: " + status->operation_id));
    return value(sources::to_json(**found));
  }
  const auto& cancel = std::get<discover::OperationCancel>(command);
  auto cancelled = runtime.cancel_refresh_operation(std::string_view(cancel.operation_id));
  if (!cancelled) return Error(runtime_failure(cancelled.error()));
  return value(sources::to_json(bootstrap::public_projection::source_operation(std::move(*cancelled))));
}

CommandResult refresh(bootstrap::Runtime& runtime, const discover::SourceRefresh& command) {
  // The sides are equal when both are given (true and true) or neither is (false and false). The
  // parser has already ruled out the first case; the second is caught here. After this test, no
  // provider means at least one source.
  if (command.provider.has_value() == !command.source.empty())
    return Error(CommandError::invalid_arguments("source refresh requires exactly one of --provider or --source"));
  discovery::RefreshTarget target;
  if (command.provider) {
    ORVANE_TRY(id, provider_id(*command.provider));
    target.value = discovery::RefreshTarget::Provider{std::move(*id)};
  } else if (command.source.size() == 1) {
    target.value = discovery::RefreshTarget::Source{command.source.front()};
  } else {
    target.value = discovery::RefreshTarget::Sources{command.source};
  }
  return printed(runtime.refresh_sources(target));
}

CommandResult source(bootstrap::Runtime& runtime, const discover::SourceCommand& command) {
  return std::visit(
      [&]<typename Command>(const Command& c) -> CommandResult {
        if constexpr (std::is_same_v<Command, discover::SourceAdd>) {
          ORVANE_TRY(id, provider_id(c.provider));
          ORVANE_TRY(input, parse_source_inputs(c.inputs));
          auto added = runtime.add_source(*id, *input);
          if (!added) return Error(runtime_failure(added.error()));
          return value(ordered_json{{"source_id", *added}});
        } else if constexpr (std::is_same_v<Command, discover::SourceAddBatch>) {
          // The provider is checked first, so a bad id is refused before the file or standard
          // input is read.
          ORVANE_TRY(id, provider_id(c.provider));
          ORVANE_TRY(text, read_text(c.file));
          ORVANE_TRY(inputs, parse_source_input_batch(*text, c.file));
          return added_batch(runtime.add_sources(*id, *inputs));
        } else if constexpr (std::is_same_v<Command, discover::SourceRefresh>) {
          return refresh(runtime, c);
        } else if constexpr (std::is_same_v<Command, discover::SourceRemove>) {
          auto removed = runtime.remove_source(c.source);
          if (!removed) return Error(runtime_failure(removed.error()));
          ordered_json diagnostics = ordered_json::array();
          for (const auto& diagnostic : removed->diagnostics) diagnostics.push_back(bootstrap::to_json(diagnostic));
          return value(ordered_json{{"diagnostics", std::move(diagnostics)}, {"removed", c.source}});
        } else if constexpr (std::is_same_v<Command, discover::SourceDiscover>) {
          ORVANE_TRY(id, provider_id(c.provider));
          return printed(runtime.discover_sources(*id, c.directory));
        } else if constexpr (std::is_same_v<Command, discover::SourcePath>) {
          return printed(runtime.prepare_source_directory(
              c.source, c.item ? std::optional<std::string_view>(*c.item) : std::nullopt));
        } else if constexpr (std::is_same_v<Command, discover::SourceOpen>) {
          return opened(runtime.open_source_directory(c.source));
        } else if constexpr (std::is_same_v<Command, discover::SourceBrowse>) {
          return opened(runtime.open_source_browser(c.source));
        } else if constexpr (std::is_same_v<Command, discover::SourceDescription>) {
          return source_description::execute(runtime, c.command);
        } else {
          // Makes a new alternative of SourceCommand a compile error until it has a branch above,
          // instead of treating it as an address request.
          static_assert(std::is_same_v<Command, discover::SourceAddress>);
          auto address = runtime.source_browser_address(c.source);
          if (!address) return Error(runtime_failure(address.error()));
          return value(ordered_json(*address));
        }
      },
      command);
}

}  // namespace

namespace decision {

// Cuts at the first equals sign, so in a=b=c the item is a and the decision text is b=c; an item
// id that contains the sign cannot be written this way. An empty id is refused, while an empty
// decision text goes on to the lookup.
std::expected<sources::DecisionChange, CommandError> parse_decision(std::string_view text) {
  const auto equals = text.find('=');
  if (equals == std::string_view::npos)
    return Error(CommandError::invalid_arguments("decision must use ITEM_ID=DECISION"));
  if (equals == 0) return Error(CommandError::invalid_arguments("decision item id must not be empty"));
  const std::string_view decision_text = text.substr(equals + 1);
  // Case is ignored for the match only: Foo is looked up as foo, but the refusal quotes Foo as
  // typed.
  const auto decision = sources::candidate_decision_from_text(lower_ascii(decision_text));
  if (!decision) return Error(CommandError::invalid_arguments("invalid variant: " + std::string(decision_text)));
  return sources::DecisionChange{std::string(text.substr(0, equals)), *decision};
}

}  // namespace decision

// Builds the map from KEY=VALUE texts, cut at the first equals sign: q=a=b gives key q and value
// a=b, and q= gives an empty value. The first faulty text ends the reading with an error. No texts
// at all give an empty map, not a refusal.
std::expected<source_contracts::SourceAddInput, CommandError> parse_source_inputs(
    const std::vector<std::string>& inputs) {
  source_contracts::SourceAddInput map;
  for (const auto& input : inputs) {
    const auto equals = input.find('=');
    if (equals == std::string::npos) return Error(CommandError::invalid_arguments("source input must use KEY=VALUE"));
    if (equals == 0) return Error(CommandError::invalid_arguments("source input key must not be empty"));
    // Two values for one key are a mistake to name, not a choice to make silently.
    if (!map.emplace(input.substr(0, equals), input.substr(equals + 1)).second)
      return Error(CommandError::invalid_arguments("source input key is given twice: " + input.substr(0, equals)));
  }
  return map;
}

// Reads a JSON array of objects with string members, one object for each source, and keeps their
// order. The text is refused as a whole: a single faulty element means no input is returned. file
// is used for wording only, since the caller has already read the text.
std::expected<std::vector<source_contracts::SourceAddInput>, CommandError> parse_source_input_batch(
    std::string_view text, std::string_view file) {
  const auto refused = [](std::string_view why) {
    return Error(CommandError::invalid_arguments("source inputs must be a JSON array: " + std::string(why)));
  };
  const std::string named = file == "-" ? std::string("standard input") : std::string(file);
  nlohmann::json document;
  try {
    document = nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    // Where the reader stopped, as a line and a column; its own text names its internals.
    std::size_t line = 1;
    // Counts bytes, not characters, so a non-ASCII letter earlier on the line moves the column by
    // more than one.
    std::size_t column = 1;
    const std::size_t stop = std::min<std::size_t>(e.byte == 0 ? 0 : e.byte - 1, text.size());
    for (std::size_t at = 0; at < stop; ++at) {
      if (text[at] == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
    if (stop == text.size())
      return refused(named + " is not valid JSON: it ends at line " + std::to_string(line) + ", column " +
                     std::to_string(column) + " before the document is complete");
    return refused(named + " is not valid JSON: unexpected text at line " + std::to_string(line) + ", column " +
                   std::to_string(column));
  }
  if (!document.is_array()) return refused(named + " holds JSON that is not an array");
  std::vector<source_contracts::SourceAddInput> inputs;
  for (std::size_t index = 0; index < document.size(); ++index) {
    const auto& element = document[index];
    const std::string where = "element " + std::to_string(index + 1) + " of " + named;
    if (!element.is_object()) return refused(where + " is not an object");
    source_contracts::SourceAddInput map;
    for (const auto& [key, member] : element.items()) {
      // Numbers, booleans and null are refused, not converted: 8080 has to be written as a quoted
      // string.
      if (!member.is_string()) return refused("the value of \"" + key + "\" in " + where + " is not a string");
      map.insert_or_assign(key, member.get<std::string>());
    }
    // An empty object is accepted and becomes an empty map; only an empty array is refused, below.
    inputs.push_back(std::move(map));
  }
  if (inputs.empty()) return Error(CommandError::invalid_arguments("source inputs must not be empty"));
  return inputs;
}

CommandResult execute_discover(bootstrap::Runtime& runtime, const discover::DiscoverCommand& command) {
  return std::visit(
      [&]<typename Command>(const Command& c) -> CommandResult {
        if constexpr (std::is_same_v<Command, discover::Providers>) {
          auto providers = runtime.source_providers();
          if (!providers) return Error(runtime_failure(providers.error()));
          ordered_json list = ordered_json::array();
          for (const auto& provider : *providers) list.push_back(source_contracts::to_json(provider));
          return value(list);
        } else if constexpr (std::is_same_v<Command, discover::Snapshot>) {
          return printed(runtime.discovery_snapshot());
        } else if constexpr (std::is_same_v<Command, discover::Decide>) {
          return decide(runtime, c);
        } else if constexpr (std::is_same_v<Command, discover::Operation>) {
          return operation(runtime, c.command);
        } else if constexpr (std::is_same_v<Command, discover::Source>) {
          return source(runtime, c.command);
        } else if constexpr (std::is_same_v<Command, discover::Translation>) {
          return translation::execute(runtime, c.command);
        } else {
          // As in source, a DiscoverCommand alternative without a branch of its own stops the
          // build here.
          static_assert(std::is_same_v<Command, discover::Compare>);
          return printed(runtime.compare_discovery_content(c.item));
        }
      },
      command);
}

}  // namespace orvane::cli
