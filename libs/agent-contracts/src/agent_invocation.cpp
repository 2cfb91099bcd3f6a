/*
 * Gives invocation errors their fixed codes and messages, checks extra command-line arguments, and
 * converts the invocation records to and from JSON. Writers build ordered objects and leave out an
 * optional member that has no value. Readers check the shape key by key and return the first fault
 * as a `base::Error`. The text forms parse strictly and then call the same readers, so both routes
 * accept the same records. The only shared data is a constant table, which ties each error kind to
 * its texts.
 */
#include "orvane/agent-contracts/agent_invocation.hpp"

#include <array>

#include <nlohmann/json.hpp>

#include "orvane/base/json.hpp"
#include "orvane/base/try.hpp"
#include "record_json.hpp"

namespace orvane::agent_contracts {

using detail::Json;
using Kind = AgentInvocationError::Kind;

namespace {

struct ErrorText {
  Kind kind;
  std::string_view code;
  std::string_view message;
};

// Row order must follow the numeric values of `Kind`: `code()` and `message()` use the kind as an
// index and do not look at the `kind` column, so value 3 reads the fourth row, "timed_out". A new
// kind needs its row at the matching position and a larger array size. Codes must stay distinct,
// because `from_code()` takes the first match.
constexpr std::array<ErrorText, 8> error_texts = {{
    {Kind::AgentUnavailable, "agent_unavailable", "the agent cannot be invoked"},
    {Kind::InvalidArguments, "invalid_arguments", "the invocation request or its arguments are invalid"},
    {Kind::StartFailed, "start_failed", "the agent's tool could not be started"},
    {Kind::TimedOut, "timed_out", "the agent's tool did not finish in time"},
    {Kind::Cancelled, "cancelled", "the invocation was cancelled"},
    {Kind::OutputTooLarge, "output_too_large", "the agent's tool wrote more output than allowed"},
    {Kind::InvalidOutput, "invalid_output", "the agent's output could not be read"},
    {Kind::AgentFailed, "agent_failed", "the agent's tool failed"},
}};

// `T` follows from the reader passed in, so callers name only the function. Text that does not
// parse fails here, before any check of the record's shape.
template <typename T>
std::expected<T, base::Error> read_text(std::string_view text,
                                        std::expected<T, base::Error> (*from_json)(const Json&)) {
  ORVANE_TRY(value, base::strict_json_ordered(text));
  return from_json(*value);
}

// `what` opens the message and so carries its own article, as in "a process plan must be a JSON
// object".
std::expected<void, base::Error> require_object(const Json& value, std::string_view what) {
  if (!value.is_object()) return detail::refuse(std::string(what) + " must be a JSON object");
  return {};
}

}  // namespace

// The view points at a string literal, so it stays valid after the error object is gone.
std::string_view AgentInvocationError::code() const { return error_texts[static_cast<std::size_t>(kind_)].code; }

std::string_view AgentInvocationError::message() const {
  return error_texts[static_cast<std::size_t>(kind_)].message;
}

// The match is exact and case-sensitive; an unknown code gives no value. Only the kind is
// restored, so the message is again the one from the table.
std::optional<AgentInvocationError> AgentInvocationError::from_code(std::string_view code) {
  for (const auto& entry : error_texts) {
    if (entry.code == code) return AgentInvocationError(entry.kind);
  }
  return std::nullopt;
}

// Whatever is not `Text` is written as "json", so a further format would need its own branch here
// and in `output_format_from_json`.
std::string_view to_string(AgentInvocationOutputFormat format) {
  return format == AgentInvocationOutputFormat::Text ? "text" : "json";
}

// Stops at the first bad argument. Each breach returns the same error, which does not say which
// argument was at fault. An empty list passes.
std::expected<void, AgentInvocationError> validate_agent_arguments(const std::vector<AgentCliArgument>& arguments,
                                                                   const std::set<std::string>& reserved) {
  const auto invalid = std::unexpected(AgentInvocationError(Kind::InvalidArguments));
  for (const auto& argument : arguments) {
    const std::string& flag = argument.flag;
    // Refuses "", "-" and "model"; "-m" and "--model" pass. The length test comes first, so
    // `front()` is never called on an empty string.
    if (flag.size() < 2 || flag.front() != '-') return invalid;
    // A NUL would end the argument early once it is passed on as a C string. An '=' is refused
    // because "--model=x" would not equal a reserved "--model" and would get past the lookup
    // below; a value belongs in `argument.value`.
    if (flag.find('\0') != std::string::npos || flag.find('=') != std::string::npos) return invalid;
    // Unlike the flag, a value may contain '=' or be empty.
    if (argument.value && argument.value->find('\0') != std::string::npos) return invalid;
    // Whole flags are compared, so `reserved` has to list each spelling: "--model" does not cover
    // "-m".
    if (reserved.contains(flag)) return invalid;
  }
  return {};
}

Json to_json(AgentInvocationOutputFormat format) { return Json(std::string(to_string(format))); }

Json to_json(const AgentInvocationDescriptor& descriptor) {
  Json formats = Json::array();
  for (auto format : descriptor.supported_output_formats) formats.push_back(to_json(format));
  Json out = Json::object();
  out["agentId"] = descriptor.agent_id;
  out["displayName"] = descriptor.display_name;
  out["available"] = descriptor.available;
  // Written whenever a reason is set, independent of `available`.
  if (descriptor.unavailable_reason) out["unavailableReason"] = *descriptor.unavailable_reason;
  out["supportedOutputFormats"] = std::move(formats);
  return out;
}

Json to_json(const AgentInvocationCompatibility& compatibility) {
  Json out = Json::object();
  out["probeArguments"] = compatibility.probe_arguments;
  out["requiredProbeFragments"] = compatibility.required_probe_fragments;
  out["optionalProbeFragments"] = compatibility.optional_probe_fragments;
  return out;
}

Json to_json(const AgentProcessFile& file) {
  Json out = Json::object();
  out["relativePath"] = file.relative_path;
  out["contents"] = file.contents;
  return out;
}

Json to_json(const AgentProcessPlan& plan) {
  Json environment = Json::array();
  // Each variable becomes a two-element array, for example [["PATH","/bin"],["LANG","C"]]. Unlike
  // an object, this form keeps the order and any repeated name.
  for (const auto& [name, value] : plan.environment) environment.push_back(Json::array({name, value}));
  Json files = Json::array();
  for (const auto& file : plan.files) files.push_back(to_json(file));
  Json out = Json::object();
  out["program"] = plan.program;
  out["currentDirectory"] = plan.current_directory;
  out["arguments"] = plan.arguments;
  out["environment"] = std::move(environment);
  out["removedEnvironment"] = plan.removed_environment;
  // No stdin text leaves the key out, while an empty text is still written as "".
  if (plan.stdin_text) out["stdin"] = *plan.stdin_text;
  out["files"] = std::move(files);
  return out;
}

Json to_json(const AgentInvocationResult& result) {
  Json out = Json::object();
  out["requestId"] = result.request_id;
  out["agentId"] = result.agent_id;
  out["text"] = result.text;
  if (result.diagnostic_code) out["diagnosticCode"] = *result.diagnostic_code;
  return out;
}

Json to_json(const AgentCliArgument& argument) {
  Json out = Json::object();
  out["flag"] = argument.flag;
  // A flag without a value has no "value" key, which keeps it distinct from a flag whose value is
  // "".
  if (argument.value) out["value"] = *argument.value;
  return out;
}

// Only the exact lowercase names are accepted: "Text" is refused as an unknown variant, and a
// number or null as a wrong type.
std::expected<AgentInvocationOutputFormat, base::Error> output_format_from_json(const Json& value) {
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (text == "text") return AgentInvocationOutputFormat::Text;
    if (text == "json") return AgentInvocationOutputFormat::Json;
    return detail::refuse("unknown variant `" + text + "`, expected one of `text`, `json`");
  }
  return detail::refuse("invalid type for an output format: expected a string");
}

std::expected<AgentInvocationDescriptor, base::Error> invocation_descriptor_from_json(const Json& value) {
  ORVANE_TRY_VOID(require_object(value, "an invocation descriptor"));
  AgentInvocationDescriptor out;
  ORVANE_TRY(agent_id, detail::string_field(value, "agentId"));
  ORVANE_TRY(display_name, detail::string_field(value, "displayName"));
  ORVANE_TRY(available, detail::bool_field(value, "available"));
  ORVANE_TRY(reason, detail::optional_string_field(value, "unavailableReason"));
  // `formats` wraps a pointer to the member inside `value`, hence the double dereference below:
  // one for the result, one for the pointer. Nothing is copied, so `value` must outlive the loop.
  ORVANE_TRY(formats, detail::require_field(value, "supportedOutputFormats"));
  if (!(*formats)->is_array()) return detail::refuse("invalid type for `supportedOutputFormats`: expected an array");
  // One unknown format refuses the whole descriptor. An empty array is accepted, and order and
  // repeats are kept.
  for (const Json& item : **formats) {
    ORVANE_TRY(format, output_format_from_json(item));
    out.supported_output_formats.push_back(*format);
  }
  out.agent_id = std::move(*agent_id);
  out.display_name = std::move(*display_name);
  out.available = *available;
  out.unavailable_reason = std::move(*reason);
  return out;
}

std::expected<AgentInvocationCompatibility, base::Error> invocation_compatibility_from_json(const Json& value) {
  ORVANE_TRY_VOID(require_object(value, "an invocation compatibility"));
  ORVANE_TRY(probe, detail::strings_field(value, "probeArguments"));
  ORVANE_TRY(required, detail::strings_field(value, "requiredProbeFragments"));
  ORVANE_TRY(optional, detail::strings_field(value, "optionalProbeFragments"));
  // The braces fill the fields by position. All three lists come from `strings_field`, so the
  // compiler would not notice two of them being swapped.
  return AgentInvocationCompatibility{std::move(*probe), std::move(*required), std::move(*optional)};
}

// The order of the reads decides which fault is reported when a record has several. Empty
// `environment` and `files` arrays are accepted.
std::expected<AgentProcessPlan, base::Error> process_plan_from_json(const Json& value) {
  ORVANE_TRY_VOID(require_object(value, "a process plan"));
  AgentProcessPlan plan;
  ORVANE_TRY(program, detail::string_field(value, "program"));
  ORVANE_TRY(directory, detail::string_field(value, "currentDirectory"));
  ORVANE_TRY(arguments, detail::strings_field(value, "arguments"));
  ORVANE_TRY(environment, detail::require_field(value, "environment"));
  if (!(*environment)->is_array()) return detail::refuse("invalid type for `environment`: expected an array");
  for (const Json& pair : **environment) {
    // The type and size tests must come before the indexing, since `operator[]` on a const array
    // does not check its range. ["PATH"], ["A","B","C"] and ["A",1] are all refused.
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
      return detail::refuse("invalid value in `environment`: expected [name, value] strings");
    }
    plan.environment.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
  }
  ORVANE_TRY(removed, detail::strings_field(value, "removedEnvironment"));
  ORVANE_TRY(stdin_text, detail::optional_string_field(value, "stdin"));
  ORVANE_TRY(files, detail::require_field(value, "files"));
  if (!(*files)->is_array()) return detail::refuse("invalid type for `files`: expected an array");
  for (const Json& item : **files) {
    // Reports an item of the wrong type as a fault of `files` itself, before its own keys are
    // read.
    if (!item.is_object()) return detail::refuse("invalid value in `files`: expected objects");
    ORVANE_TRY(relative, detail::string_field(item, "relativePath"));
    ORVANE_TRY(contents, detail::string_field(item, "contents"));
    plan.files.push_back({std::move(*relative), std::move(*contents)});
  }
  // The remaining fields are moved in only after the last read that can fail, so a partly filled
  // plan is never returned.
  plan.program = std::move(*program);
  plan.current_directory = std::move(*directory);
  plan.arguments = std::move(*arguments);
  plan.removed_environment = std::move(*removed);
  plan.stdin_text = std::move(*stdin_text);
  return plan;
}

std::expected<AgentInvocationResult, base::Error> invocation_result_from_json(const Json& value) {
  ORVANE_TRY_VOID(require_object(value, "an invocation result"));
  ORVANE_TRY(request_id, detail::string_field(value, "requestId"));
  ORVANE_TRY(agent_id, detail::string_field(value, "agentId"));
  ORVANE_TRY(text, detail::string_field(value, "text"));
  ORVANE_TRY(diagnostic, detail::optional_string_field(value, "diagnosticCode"));
  // Filled by position: the first three values are all strings, so their order here must match the
  // struct's fields.
  return AgentInvocationResult{std::move(*request_id), std::move(*agent_id), std::move(*text), std::move(*diagnostic)};
}

std::expected<AgentCliArgument, base::Error> cli_argument_from_json(const Json& value) {
  ORVANE_TRY_VOID(require_object(value, "an agent argument"));
  ORVANE_TRY(flag, detail::string_field(value, "flag"));
  ORVANE_TRY(argument_value, detail::optional_string_field(value, "value"));
  return AgentCliArgument{std::move(*flag), std::move(*argument_value)};
}

// This and the three readers below differ only in the function they pass on; a rule about a
// record's shape belongs in that function, so that it holds for text and parsed JSON alike.
std::expected<AgentInvocationDescriptor, base::Error> read_invocation_descriptor(std::string_view text) {
  return read_text(text, &invocation_descriptor_from_json);
}
std::expected<AgentInvocationCompatibility, base::Error> read_invocation_compatibility(std::string_view text) {
  return read_text(text, &invocation_compatibility_from_json);
}
std::expected<AgentProcessPlan, base::Error> read_process_plan(std::string_view text) {
  return read_text(text, &process_plan_from_json);
}
std::expected<AgentInvocationResult, base::Error> read_invocation_result(std::string_view text) {
  return read_text(text, &invocation_result_from_json);
}

}  // namespace orvane::agent_contracts
