#pragma once
// The frame shared by the Discover page's commands: a command reads its arguments and makes its
// own checks first, which yields the runtime call to make; only then is the runtime leased. A
// blocking command runs the call on the blocking pool, an immediate one on the command worker.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvane/bootstrap/runtime_operations.hpp"
#include "orvane/desktop/commands.hpp"

namespace orvane::desktop::discovery_commands {

using RuntimeCall = std::function<Reply(bootstrap::Runtime&)>;
using Prepare = std::function<std::expected<RuntimeCall, Rejection>(const Arguments&)>;
using After = std::function<void(const Reply&, EventEmitter&)>;

// The opened runtime ("runtime_initializing" before, the stored error after a failed opening).
std::expected<std::shared_ptr<HostedRuntime>, Rejection> leased_runtime(const DesktopState& state);

BlockingCommand blocking(Prepare prepare, After after = nullptr);
// An inline command: one runtime call on the calling thread.
InlineCommand immediate(Prepare prepare);

// A runtime result as an answer: its failure converted, its value written by `write`.
template <typename T, typename Write>
Reply answer(std::expected<T, bootstrap::RuntimeError> result, Write write) {
  if (!result) return rejected(ApiError::from_runtime(result.error()));
  return nlohmann::ordered_json(write(*result));
}

inline Reply answer(std::expected<void, bootstrap::RuntimeError> result) {
  if (!result) return rejected(ApiError::from_runtime(result.error()));
  return null_answer();
}

// A list of values, each written by `write`.
template <typename T, typename Write>
nlohmann::ordered_json list_json(const std::vector<T>& values, Write write) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& value : values) list.push_back(write(value));
  return list;
}

// Arguments of the types these commands take.
std::expected<std::vector<std::string>, ShellError> string_list(const Arguments& arguments, const nlohmann::json& value,
                                                                 std::string_view key);
std::expected<source_contracts::SourceAddInput, ShellError> input_map(const Arguments& arguments,
                                                                       const nlohmann::json& value,
                                                                       std::string_view key);

void add_source_commands(CommandTable& table);
void add_description_commands(CommandTable& table);

}  // namespace orvane::desktop::discovery_commands
