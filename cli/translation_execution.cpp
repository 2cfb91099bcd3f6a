/*
 * Turns a parsed translation or source description command into calls on the runtime, and their
 * outcome into JSON or a `CommandError`. Both `execute` functions visit a variant of commands.
 * Short commands make one runtime call and pass its result through a small printer, while both
 * kinds of run share `wait_for_operation`, which sees the runtime only through start, cancel and
 * lookup callbacks tied together by one operation id. Text to be stored goes through
 * `read_description` first, so a read failure returns before the runtime is called.
 */
#include "translation_execution.hpp"

#include <algorithm>
#include <functional>
#include <thread>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "bounded_read.hpp"
#include "interrupt.hpp"
#include "orvane/agent-contracts/agent_invocation.hpp"
#include "orvane/base/try.hpp"
#include "orvane/base/uuid.hpp"
#include "orvane/discovery/description_translation_records.hpp"

namespace orvane::cli {
namespace {

using Error = std::unexpected<CommandError>;
using discovery::contracts::DescriptionTranslationItemState;
using discovery::contracts::DescriptionTranslationOperation;
using discovery::contracts::DescriptionTranslationOverlay;
using Lookup = std::expected<std::optional<DescriptionTranslationOperation>, bootstrap::RuntimeError>;

template <typename Record>
CommandResult printed_translation(const std::expected<Record, bootstrap::RuntimeError>& result) {
  if (!result) return Error(CommandError{result.error()});
  return value(to_json(*result));
}

// An operation or an overlay that may not exist: null when there is none.
template <typename Record>
CommandResult printed_optional(const std::expected<std::optional<Record>, bootstrap::RuntimeError>& result) {
  if (!result) return Error(CommandError{result.error()});
  // A missing record is a successful answer here, whereas `wait_for_operation` treats a missing
  // operation as an error.
  if (!*result) return nlohmann::json(nullptr);
  return value(to_json(**result));
}

// The boolean is passed on as data: `false` still makes a successful result, and only a runtime
// error makes a failure.
CommandResult cancel_requested(const std::expected<bool, bootstrap::RuntimeError>& result) {
  if (!result) return Error(CommandError{result.error()});
  return value(nlohmann::ordered_json{{"cancel_requested", *result}});
}

// Each item that did not succeed with its reason, the reason only `operation status` showed before.
std::string failures_of(const std::vector<discovery::contracts::DescriptionTranslationItem>& items) {
  // For example, item `a` failed with code `timeout`, `b` completed and `c` failed without a code:
  // the result is `a: timeout; c: failed`. When every item succeeded the text is empty.
  std::string text;
  for (const auto& item : items) {
    const bool done = item.state == DescriptionTranslationItemState::Reused ||
                      item.state == DescriptionTranslationItemState::Completed;
    if (done) continue;
    if (!text.empty()) text += "; ";
    text += item.item_id + ": " + item.error_code.value_or("failed");
  }
  return text;
}

// Starts the operation and polls it until no item is queued or running. The first Ctrl-C sends
// one cancellation request; the wait goes on until the back end ends the operation.
CommandResult wait_for_operation(
    const std::optional<std::string>& given_id,
    const std::function<base::Result<DescriptionTranslationOperation, bootstrap::RuntimeError>(const std::string&)>&
        start,
    const std::function<std::expected<bool, bootstrap::RuntimeError>(const std::string&)>& cancel,
    const std::function<Lookup(const std::string&)>& lookup) {
  // The id is fixed before the start, because the same one must reach `start`, `cancel`, `lookup`
  // and the final error.
  const std::string operation_id = given_id.value_or(base::uuid_v7());
  // Installed before the start so that an interrupt arriving while `start` runs is already
  // recorded in the flag when the loop first reads it.
  auto interrupted = install_interrupt_flag();
  if (!interrupted)
    return Error(base::caused_by(CommandError::invalid_arguments("cannot install interrupt handler: " +
                                                                 std::string(interrupted.error().message())),
                                 interrupted.error()));
  // Only a failure matters here; the state of the items is always taken from the lookups below.
  if (auto started = start(operation_id); !started) return Error(CommandError{started.error()});
  bool cancel_sent = false;
  for (;;) {
    // The flag is tested before the lookup, so a pass that sends the cancellation still reads the
    // operation afterwards. `cancel_sent` keeps later passes from repeating the request, as the
    // flag is never cleared here.
    if (!cancel_sent && (*interrupted)->load(std::memory_order_acquire)) {
      if (auto sent = cancel(operation_id); !sent) return Error(CommandError{sent.error()});
      cancel_sent = true;
    }
    ORVANE_TRY(found, lookup(operation_id));
    // `found` holds an optional inside an expected: the macro has dealt with the error, `*found`
    // is the optional and `**found` the operation.
    if (!*found) return Error(CommandError::invalid_arguments("description operation was not found"));
    const auto& items = (*found)->items;
    // An operation without items passes both this test and the `all_of` below, so it ends at once
    // as a success.
    if (std::ranges::none_of(items, [](const auto& item) { return discovery::contracts::is_open(item.state); })) {
      const bool succeeded = std::ranges::all_of(items, [](const auto& item) {
        return item.state == DescriptionTranslationItemState::Reused ||
               item.state == DescriptionTranslationItemState::Completed;
      });
      if (succeeded) return value(to_json(**found));
      // One cancelled item makes the whole run count as cancelled, and the reasons of other failed
      // items are then left out. With `a` cancelled and `b` failed, the error carries no failure
      // text.
      const bool cancelled = std::ranges::any_of(
          items, [](const auto& item) { return item.state == DescriptionTranslationItemState::Cancelled; });
      return Error(CommandError::translation(operation_id, cancelled, cancelled ? std::string() : failures_of(items)));
    }
    // An interrupt during this sleep is acted on at the next pass, up to one poll interval later.
    std::this_thread::sleep_for(translation::poll_interval);
  }
}

}  // namespace

namespace translation {

std::expected<std::string, CommandError> read_description(const std::optional<std::string>& text,
                                                          const std::optional<std::string>& text_file) {
  // Equal presence means both or neither was given, and either is refused. Past this line exactly
  // one is set, so `*text_file` is valid once `text` is ruled out. An empty `text` still counts as
  // given.
  if (text.has_value() == text_file.has_value()) return Error(CommandError::invalid_arguments("description is required"));
  if (text) return *text;
  auto read = read_bounded_text(*text_file, max_description_read_bytes, true);
  if (!read) {
    return Error(CommandError::invalid_arguments(
        "cannot read description", bounded_read_detail(*text_file, read.error(), max_description_read_bytes, true)));
  }
  // `read` has another error type than the return type, so the string is moved out of it
  // explicitly instead of being copied.
  return std::move(*read);
}

CommandResult execute(bootstrap::Runtime& runtime, const TranslationCommand& command) {
  // `if constexpr` compiles only the branch that fits each alternative, so a branch may use
  // members the other commands lack. The explicit return type lets the branches return different
  // types that convert to `CommandResult`.
  return std::visit(
      [&]<typename Command>(const Command& c) -> CommandResult {
        if constexpr (std::is_same_v<Command, Agents>) {
          // Created as an array so that an empty list of agents prints `[]` and not `null`.
          nlohmann::ordered_json agents = nlohmann::ordered_json::array();
          for (const auto& agent : runtime.description_translation_agents()) agents.push_back(to_json(agent));
          return value(agents);
        } else if constexpr (std::is_same_v<Command, Run>) {
          // The callbacks capture by reference, which holds because the wait finishes before this
          // call returns.
          return wait_for_operation(
              c.operation_id,
              [&](const std::string& id) {
                return runtime.start_description_translation_direct(id, c.items, c.language, c.agent);
              },
              [&](const std::string& id) { return runtime.cancel_description_translation(id); },
              [&](const std::string& id) { return runtime.description_translation_operation(id); });
        } else if constexpr (std::is_same_v<Command, Operation>) {
          if (const auto* status = std::get_if<OperationStatus>(&c.command))
            return printed_optional(runtime.description_translation_operation(status->operation_id));
          // Whatever is not a status is taken to be a cancel; `std::get` would throw if the
          // variant held another alternative.
          return cancel_requested(
              runtime.cancel_description_translation(std::get<OperationCancel>(c.command).operation_id));
        } else if constexpr (std::is_same_v<Command, Description>) {
          return printed_optional(runtime.description_translation_overlay(c.item));
        } else {
          // Takes every alternative not named above, so a new command without `item`, `text` and
          // `text_file` fails to compile here.
          ORVANE_TRY(text, read_description(c.text, c.text_file));
          return printed_translation(runtime.set_description(c.item, *text));
        }
      },
      command);
}

}  // namespace translation

namespace source_description {

CommandResult execute(bootstrap::Runtime& runtime, const SourceDescriptionCommand& command) {
  return std::visit(
      [&]<typename Command>(const Command& c) -> CommandResult {
        if constexpr (std::is_same_v<Command, Run>) {
          return wait_for_operation(
              c.operation_id,
              [&](const std::string& id) {
                return runtime.start_source_description(id, c.source, c.language, c.agent, true);
              },
              [&](const std::string& id) { return runtime.cancel_source_description(id); },
              [&](const std::string& id) { return runtime.source_description_operation(id); });
        } else if constexpr (std::is_same_v<Command, Set>) {
          // Shares the reader of the translation commands, so the same rule of exactly one input
          // and the same size limit apply.
          ORVANE_TRY(text, translation::read_description(c.text, c.text_file));
          return printed_translation(runtime.set_source_description(c.source, *text));
        } else if constexpr (std::is_same_v<Command, Show>) {
          return printed_optional(runtime.source_description_overlay(c.source));
        } else if constexpr (std::is_same_v<Command, Status>) {
          return printed_optional(runtime.source_description_operation(c.operation_id));
        } else {
          // The remaining alternative is the cancel; it returns after the request without waiting
          // for the operation to end.
          return cancel_requested(runtime.cancel_source_description(c.operation_id));
        }
      },
      command);
}

}  // namespace source_description
}  // namespace orvane::cli
