/*
 * Turns a prepared runtime call into a command for the table, and reads the list and map arguments
 * such commands take. The prepare function runs before the lease in both kinds of command, so bad
 * arguments are reported even while no runtime is available. A blocking command then returns a
 * step for later, while an immediate one makes the call before it returns.
 */
#include <nlohmann/json.hpp>

#include "commands/discovery_support.hpp"
#include "orvane/base/try.hpp"

namespace orvane::desktop::discovery_commands {

std::expected<std::shared_ptr<HostedRuntime>, Rejection> leased_runtime(const DesktopState& state) {
  ORVANE_TRY(lease, state.host->lease());
  // A lease may exist without a runtime behind it. Refusing that case here is what lets both
  // command kinds dereference runtime() without a check.
  if ((*lease)->runtime() == nullptr) return std::unexpected(Rejection(ApiError::simple("internal", "no runtime")));
  return *lease;
}

BlockingCommand blocking(Prepare prepare, After after) {
  return [prepare = std::move(prepare), after = std::move(after)](
             CommandContext& context, const Arguments& arguments) -> std::expected<BlockingStep, Rejection> {
    ORVANE_TRY(call, prepare(arguments));
    ORVANE_TRY(runtime, leased_runtime(context.state));
    BlockingStep step;
    // The step owns the lease: the runtime outlives the call, and the lease ends with the step.
    step.run = [runtime = std::move(*runtime), call = std::move(*call)]() -> Reply { return call(*runtime->runtime()); };
    // The hook is copied, not moved, because the same command can be invoked again and needs it
    // each time.
    step.after = after;
    return step;
  };
}

InlineCommand immediate(Prepare prepare) {
  return InlineCommand{[prepare = std::move(prepare)](CommandContext& context, const Arguments& arguments) -> Reply {
    ORVANE_TRY(call, prepare(arguments));
    ORVANE_TRY(runtime, leased_runtime(context.state));
    // The local lease keeps the runtime in place until the call has returned its reply.
    return (*call)(*(*runtime)->runtime());
  }};
}

namespace {

// An element's failure in the shell's words: the element read as if it stood under the key.
template <typename T>
std::expected<T, ShellError> element(const Arguments& arguments, const nlohmann::json& value, std::string_view key) {
  // For ["a", 5] under "itemIds", the second entry is read as {"itemIds": 5}, so the error names
  // the command and the key as for a plain argument.
  nlohmann::json alone = nlohmann::json::object();
  alone[std::string(key)] = value;
  return Arguments(arguments.command(), std::move(alone)).required<T>(key);
}

}  // namespace

std::expected<std::vector<std::string>, ShellError> string_list(const Arguments& arguments, const nlohmann::json& value,
                                                                 std::string_view key) {
  if (!value.is_array()) return std::unexpected(arguments.failure(key, "invalid type: expected a sequence of strings"));
  std::vector<std::string> texts;
  for (const auto& entry : value) {
    ORVANE_TRY(text, element<std::string>(arguments, entry, key));
    texts.push_back(std::move(*text));
  }
  return texts;
}

std::expected<source_contracts::SourceAddInput, ShellError> input_map(const Arguments& arguments,
                                                                       const nlohmann::json& value,
                                                                       std::string_view key) {
  if (!value.is_object()) return std::unexpected(arguments.failure(key, "invalid type: expected a map of strings"));
  source_contracts::SourceAddInput input;
  for (const auto& [field, entry] : value.items()) {
    ORVANE_TRY(text, element<std::string>(arguments, entry, key));
    input.insert_or_assign(field, std::move(*text));
  }
  return input;
}

}  // namespace orvane::desktop::discovery_commands
