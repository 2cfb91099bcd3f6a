/*
 * Prepares runs of an agent's command line program and reads what they print. The extension
 * proposes a process plan, which is accepted only if program, directory, sizes and names pass the
 * host's checks. After the run, the captured bytes go back to the extension, and its result must
 * carry the ids of the request and the agent. A safety probe has the same course of plan, output
 * and verdict. Output bytes travel as JSON lists of numbers written by hand, and parse cuts them
 * to fit the component's input bound.
 */
#include <algorithm>
#include <span>

#include <nlohmann/json.hpp>

#include "orvane/agent-invocation/plan_checks.hpp"
#include "orvane/base/json.hpp"
#include "agent_paths.hpp"
#include "orvane/extension-runtime/wasm_agent.hpp"

namespace orvane::extension_runtime {
namespace {

namespace fs = std::filesystem;
using agent_contracts::AgentInvocationError;
using agent_contracts::AgentProcessPlan;
using Json = nlohmann::json;
using ErrorKind = AgentInvocationError::Kind;

constexpr std::size_t max_probe_arguments = 32;
constexpr std::size_t max_probe_argument_bytes = 4'096;
constexpr std::size_t max_probe_fragments = 32;

// A process receives its arguments as C strings, so one with a NUL after `ab` would arrive as
// `ab`.
bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// Leaves out `=` in particular, which would move the border between name and value in an
// environment entry.
bool is_variable_name(std::string_view name) {
  return !name.empty() && std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

Json fragments_json(const agent_contracts::AgentInvocationCapabilities& capabilities) {
  Json fragments = Json::array();
  for (const auto& fragment : capabilities) fragments.push_back(fragment);
  return fragments;
}

// One value over its bound rejects the whole answer, and compatibility then returns a default one.
bool compatibility_fits(const agent_contracts::AgentInvocationCompatibility& compatibility) {
  if (compatibility.probe_arguments.size() > max_probe_arguments ||
      compatibility.required_probe_fragments.size() > max_probe_fragments ||
      compatibility.optional_probe_fragments.size() > max_probe_fragments) {
    return false;
  }
  return std::ranges::all_of(compatibility.probe_arguments, [](const std::string& argument) {
    return argument.size() <= max_probe_argument_bytes && !has_nul(argument);
  });
}

std::size_t decimal_digits(std::uint8_t byte) { return byte >= 100 ? 3 : byte >= 10 ? 2 : 1; }

// Where the longest tail of `bytes` starts whose JSON list of numbers adds at most `budget` bytes
// to an empty list ("[]"), moved forward to the start of a character.
std::size_t tail_start(std::span<const std::uint8_t> bytes, std::size_t budget) {
  // Counts from the end what each byte adds: its digits, plus a comma unless it is the last. For
  // 200, 7, 45 and a budget of 5, 45 costs 2 and 7 brings it to 4; 200 would make it 8, so the
  // tail starts at 7, with the text `7,45`.
  std::size_t cost = 0;
  std::size_t start = bytes.size();
  for (std::size_t i = bytes.size(); i-- > 0;) {
    cost += decimal_digits(bytes[i]) + (i + 1 < bytes.size() ? 1 : 0);
    if (cost > budget) break;
    start = i;
  }
  // A cut never splits a UTF-8 sequence: the tail starts at a character.
  if (start > 0) {
    while (start < bytes.size() && (bytes[start] & 0xC0) == 0x80) ++start;
  }
  // The step forward can use up the whole tail: for `é` (195, 169) and a budget of 3, the cut
  // falls at 169, a continuation byte, and moves on to the end. A start of 0 isn't moved, so an
  // uncut output is kept whole.
  return start;
}

// What a list of these numbers adds to an empty list ("[]").
std::size_t list_cost(std::span<const std::uint8_t> bytes) {
  // n numbers have n - 1 commas; the empty case stands apart because the unsigned size would wrap.
  std::size_t cost = bytes.empty() ? 0 : bytes.size() - 1;
  for (std::uint8_t byte : bytes) cost += decimal_digits(byte);
  return cost;
}

// Has to write no spaces, as tail_start and list_cost count digits and commas alone.
void append_byte_list(std::string& out, std::span<const std::uint8_t> bytes) {
  out.push_back('[');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out.push_back(',');
    out += std::to_string(bytes[i]);
  }
  out.push_back(']');
}

// No value means that the text isn't UTF-8, on which dump throws.
std::optional<std::string> quoted_json(std::string_view text) {
  try {
    return Json(std::string(text)).dump();
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

}  // namespace

// Nothing is corrected: the first rule that fails rejects the plan. The caller's executable and
// workspace fix which program runs and where, which leaves the extension a say in arguments,
// environment, files and standard input.
bool validate_process_plan(const AgentProcessPlan& plan, const fs::path& executable, const fs::path& workspace,
                           const ProcessPlanLimits& limits) {
  if (!executable.is_absolute() || !workspace.is_absolute()) return false;
  if (!same_path(plan.program, executable) || !same_path(plan.current_directory, workspace)) return false;
  if (plan.arguments.size() > limits.max_arguments || plan.environment.size() > limits.max_environment ||
      plan.removed_environment.size() > limits.max_removed_environment || plan.files.size() > limits.max_files) {
    return false;
  }
  for (const auto& argument : plan.arguments) {
    if (argument.size() > limits.max_argument_bytes || has_nul(argument)) return false;
  }
  for (const auto& [name, value] : plan.environment) {
    // A loader variable can change which libraries the program loads, so it is refused even though
    // its name is well formed.
    if (!is_variable_name(name) || agent_invocation::is_loader_variable(name)) return false;
    if (value.size() > limits.max_environment_value_bytes || has_nul(value)) return false;
  }
  if (!std::ranges::all_of(plan.removed_environment, is_variable_name)) return false;
  for (const auto& file : plan.files) {
    if (!agent_invocation::is_plan_file_path(file.relative_path)) return false;
    if (file.contents.size() > limits.max_file_bytes) return false;
  }
  return !plan.stdin_text || plan.stdin_text->size() <= limits.max_stdin_bytes;
}

// One object serves both refusals: its reason is the missing permission until the grant is
// confirmed, then `extension_failed`. An answer that names another agent counts as a failure.
agent_contracts::AgentInvocationDescriptor WasmAgent::descriptor() const {
  agent_contracts::AgentInvocationDescriptor unavailable{identity().agent_id, identity().display_name, false,
                                                         std::string("extension_permission_required"), {}};
  if (!granted(Permission::CliInvoke)) return unavailable;
  unavailable.unavailable_reason = "extension_failed";
  auto answer = call("invocation-descriptor", Json());
  if (!answer) return unavailable;
  auto descriptor = agent_contracts::read_invocation_descriptor(*answer);
  if (!descriptor || descriptor->agent_id != identity().agent_id) return unavailable;
  return std::move(*descriptor);
}

agent_contracts::AgentInvocationCompatibility WasmAgent::compatibility() const {
  auto answer = call("invocation-compatibility", Json());
  if (!answer) return {};
  auto compatibility = agent_contracts::read_invocation_compatibility(*answer);
  if (!compatibility || !compatibility_fits(*compatibility)) return {};
  return std::move(*compatibility);
}

std::set<std::string> WasmAgent::reserved_arguments() const {
  auto answer = call("reserved-arguments", Json());
  if (!answer) return {};
  auto value = base::strict_json(*answer, extension_sdk::max_call_output_bytes);
  if (!value || !value->is_array()) return {};
  std::set<std::string> flags;
  for (const auto& flag : *value) {
    if (!flag.is_string()) return {};
    flags.insert(flag.get<std::string>());
  }
  return flags;
}

std::optional<AgentProcessPlan> WasmAgent::safety_probe(
    const fs::path& executable, const fs::path& workspace,
    const agent_contracts::AgentInvocationCapabilities& capabilities) const {
  if (!granted(Permission::CliInvoke)) return std::nullopt;
  auto answer = call("safety-probe", Json{{"executable", executable.native()},
                                          {"optionalFragments", fragments_json(capabilities)},
                                          {"workspace", workspace.native()}});
  if (!answer) return std::nullopt;
  auto value = base::strict_json_ordered(*answer, extension_sdk::max_call_output_bytes);
  // A null answer and a failed one look alike to the caller: both give no value.
  if (!value || value->is_null()) return std::nullopt;
  auto plan = agent_contracts::process_plan_from_json(*value);
  if (!plan || !validate_process_plan(*plan, executable, workspace)) return std::nullopt;
  return std::move(*plan);
}

// The input is written by hand and goes straight to the component; the output `ok` becomes
// {"stdout":[111,107]}. Only the JSON value true passes: an error, a number or a string counts as
// false.
bool WasmAgent::verify_safety_probe(const std::vector<std::uint8_t>& stdout_bytes) const {
  std::string input = "{\"stdout\":";
  append_byte_list(input, stdout_bytes);
  input.push_back('}');
  auto answer = component_->call("verify-safety-probe", input);
  if (!answer) return false;
  auto value = base::strict_json(*answer, extension_sdk::max_call_output_bytes);
  return value && value->is_boolean() && value->get<bool>();
}

std::expected<AgentProcessPlan, AgentInvocationError> WasmAgent::plan(
    const fs::path& executable, const fs::path& workspace,
    const agent_contracts::AgentInvocationCapabilities& capabilities,
    const agent_contracts::AgentInvocationRequest& request,
    const std::vector<agent_contracts::AgentCliArgument>& arguments) const {
  if (!granted(Permission::CliInvoke)) return std::unexpected(ErrorKind::AgentUnavailable);
  Json argument_list = Json::array();
  for (const auto& argument : arguments) argument_list.push_back(base::sort_keys(agent_contracts::to_json(argument)));
  auto answer = call("invocation-plan", Json{{"arguments", std::move(argument_list)},
                                             {"executable", executable.native()},
                                             {"home", home().native()},
                                             {"optionalFragments", fragments_json(capabilities)},
                                             {"prompt", request.prompt},
                                             {"workspace", workspace.native()}});
  if (!answer) {
    // Only this one guest code blames the arguments; a trap or another guest code is reported as
    // the agent being unavailable.
    const bool refused = answer.error().kind == ComponentCallError::Kind::Guest && answer.error().text == "invalid_arguments";
    return std::unexpected(refused ? ErrorKind::InvalidArguments : ErrorKind::AgentUnavailable);
  }
  // Read under the component's answer bound: a plan may carry more than a plain document's 1 MiB.
  auto value = base::strict_json_ordered(*answer, extension_sdk::max_call_output_bytes);
  if (!value) return std::unexpected(ErrorKind::AgentUnavailable);
  auto plan = agent_contracts::process_plan_from_json(*value);
  if (!plan) return std::unexpected(ErrorKind::AgentUnavailable);
  if (!validate_process_plan(*plan, executable, workspace)) return std::unexpected(ErrorKind::InvalidArguments);
  return std::move(*plan);
}

// The guest decides what the output means, with `success` passed along as part of its input; the
// host fits the bytes to the input bound and checks the ids of the result.
std::expected<agent_contracts::AgentInvocationResult, AgentInvocationError> WasmAgent::parse(
    const agent_contracts::AgentInvocationRequest& request, bool success, const std::vector<std::uint8_t>& stdout_bytes,
    const std::vector<std::uint8_t>& stderr_bytes) const {
  const auto agent_id = quoted_json(request.agent_id);
  const auto request_id = quoted_json(request.request_id);
  if (!agent_id || !request_id) return std::unexpected(ErrorKind::AgentUnavailable);
  const std::string head = "{\"agentId\":" + *agent_id + ",\"requestId\":" + *request_id + ",\"stderr\":";
  const std::string tail = std::string(",\"success\":") + (success ? "true" : "false") + "}";
  // The fixed part with both lists empty.
  const std::size_t fixed = head.size() + 2 + std::string_view(",\"stdout\":").size() + 2 + tail.size();
  // What remains for numbers and commas. Ids long enough to fill the bound would wrap the unsigned
  // difference, so they give 0 and both lists end up empty.
  const std::size_t budget = extension_sdk::max_call_input_bytes > fixed ? extension_sdk::max_call_input_bytes - fixed : 0;
  // A long run's output keeps its last bytes: standard error gives way first, then standard output.
  std::span<const std::uint8_t> out(stdout_bytes);
  std::span<const std::uint8_t> err(stderr_bytes);
  const std::size_t out_start = tail_start(out, budget);
  // A cut standard output leaves nothing for standard error. Otherwise the rest goes there: with a
  // budget of 100 and a list cost of 40, standard error gets up to 60. A start of 0 means that the
  // cost was within the budget, so the subtraction can't wrap.
  if (out_start > 0) {
    out = out.subspan(out_start);
    err = {};
  } else {
    err = err.subspan(tail_start(err, budget - list_cost(out)));
  }

  std::string input = head;
  input.reserve(extension_sdk::max_call_input_bytes);
  append_byte_list(input, err);
  input += ",\"stdout\":";
  append_byte_list(input, out);
  input += tail;
  auto answer = component_->call("parse-result", input);
  if (!answer) {
    if (answer.error().kind == ComponentCallError::Kind::Guest) {
      if (answer.error().text == "invalid_output") return std::unexpected(ErrorKind::InvalidOutput);
      if (answer.error().text == "agent_failed") return std::unexpected(ErrorKind::AgentFailed);
    }
    return std::unexpected(ErrorKind::AgentUnavailable);
  }
  auto result = agent_contracts::read_invocation_result(*answer);
  if (!result) return std::unexpected(ErrorKind::AgentUnavailable);
  // A result that carries another request's id is refused, so it can't be taken for the answer to
  // this one.
  if (result->request_id != request.request_id || result->agent_id != identity().agent_id) {
    return std::unexpected(ErrorKind::InvalidOutput);
  }
  return std::move(*result);
}

}  // namespace orvane::extension_runtime
