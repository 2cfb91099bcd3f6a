/*
 * Answers one operation for one agent. `call` checks the input size and the operation name, `run`
 * picks the handler, and the handler returns a JSON value or a refusal code, which `call` turns
 * into compact text or a guest failure. The handlers here only describe: programs, paths and file
 * contents go into the answer, and nothing is started or written. Agent-specific parts come from
 * the profile, and a GuestContext is made only for the operations that need the machine.
 */
#include "orvane/extension-sdk/kit.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "inputs.hpp"
#include "orvane/base/json_fields.hpp"
#include "orvane/base/try.hpp"
#include "orvane/base/utf8.hpp"
#include "orvane/extension-sdk/host_paths.hpp"

namespace orvane::extension_sdk {
namespace {

using Json = nlohmann::json;
using Answer = std::expected<Json, std::string>;

std::unexpected<std::string> refuse(std::string_view code) { return std::unexpected(std::string(code)); }

Json identity(const AgentData& agent) {
  return Json{{"agentId", agent.id},
              {"displayName", agent.display_name},
              {"order", agent.order},
              {"cli", agent.program},
              {"skillsRoot", agent.skills_root}};
}

Json subagent_capability(const AgentData& agent) {
  // A missing minimum version is written as null, so the key is present either way.
  return Json{{"supported", true},
              {"mechanism", agent.subagent_mechanism},
              {"reload", agent.subagent_reload},
              {"emptyPromptMinimumVersion",
               agent.empty_prompt_minimum_version ? Json(*agent.empty_prompt_minimum_version) : Json(nullptr)}};
}

Answer skill_target(const AgentProfile& profile, const GuestContext& context, std::string_view text) {
  auto input = read_skill_target_input(text);
  if (!input) return refuse("invalid_arguments");
  if (!is_absolute_host_path(input->home) || !is_absolute_host_path(input->artifact_path)) {
    return refuse("invalid_path");
  }
  const std::string& name = input->skill_name;
  // The name has to be one path component below the skills root: ".." would lead to its parent,
  // "." to the root itself and "a/b" a level deeper.
  if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos) {
    return refuse("unsafe_skill_name");
  }
  const std::string root = context.join(input->home, profile.data().skills_root);
  const std::string entry = context.join(root, name);
  return Json{{"agent_id", profile.data().id}, {"home_path", input->home}, {"root_path", root},
              {"entry_path", entry},           {"target_path", input->artifact_path}, {"create_root", true}};
}

Answer skill_sources(const AgentProfile& profile, const GuestContext& context, std::string_view text) {
  auto home = read_home_input(text);
  if (!home) return refuse("invalid_arguments");
  if (!is_absolute_host_path(*home)) return refuse("invalid_path");
  const AgentData& agent = profile.data();
  Json sources = Json::array();
  sources.push_back(Json{{"agentId", agent.id},
                         {"kind", "user"},
                         {"root", context.join(*home, agent.skills_root)},
                         {"name", agent.display_name},
                         {"filter", "agent_user"},
                         {"skillsPrefix", "skills/"}});
  // `source` is a copy, so keys can be set on it; whatever the profile put under "agentId" or
  // "filter" is overwritten. Only the agent's own root, pushed first, has the filter "agent_user".
  for (Json source : profile.further_skill_sources(context, *home)) {
    source["agentId"] = agent.id;
    source["filter"] = "all";
    sources.push_back(std::move(source));
  }
  return sources;
}

Answer locate_history(const AgentProfile& profile, const GuestContext& context, std::string_view text) {
  auto home = read_home_input(text);
  if (!home) return refuse("invalid_arguments");
  if (!is_absolute_host_path(*home)) return refuse("invalid_path");
  HistoryCollection history(context, *home);
  // The profile fills `history`, so this call has to come before the status and projects are read.
  profile.locate_history(context, history);
  return Json{{"capability", Json{{"id", profile.data().id}, {"name", profile.data().display_name}}},
              {"status", history.status()},
              {"projects", Json(history.projects())}};
}

// The input only has to be readable; null is the successful answer, not a refusal.
Answer safety_probe(std::string_view text) {
  if (!read_process_input(text)) return refuse("invalid_arguments");
  return Json(nullptr);
}

Answer invocation_plan(const AgentProfile& profile, std::string_view text) {
  auto input = read_process_input(text);
  // A relative path gets the same code as unreadable input, unlike in skill_target, which tells
  // the two apart.
  if (!input || !is_absolute_host_path(input->executable) || !is_absolute_host_path(input->workspace)) {
    return refuse("invalid_arguments");
  }
  RunCommand command = profile.run_command(*input);
  // The files and both environment lists stay empty, so the plan rests on program, directory,
  // arguments and standard input, which is null when the profile gives none.
  return Json{{"program", input->executable},
              {"currentDirectory", input->workspace},
              {"arguments", command.arguments},
              {"environment", Json::array()},
              {"removedEnvironment", Json::array()},
              {"stdin", command.standard_input ? Json(*command.standard_input) : Json(nullptr)},
              {"files", Json::array()}};
}

Answer parse_result(const AgentProfile& profile, std::string_view text) {
  auto input = read_input_object(text);
  if (!input) return refuse("invalid_output");
  auto success = input->find("success");
  // Checked before stdout, so a failed run is "agent_failed" whatever it printed. Only the boolean
  // true counts; a missing key, 1 or "true" does not.
  if (success == input->end() || *success != true) return refuse("agent_failed");
  auto stdout_bytes = input->find("stdout");
  if (stdout_bytes == input->end() || !stdout_bytes->is_array()) return refuse("invalid_output");
  std::string output;
  output.reserve(stdout_bytes->size());
  for (const auto& byte : *stdout_bytes) {
    // The output arrives as an array of byte numbers: [72, 105] becomes "Hi". Negative numbers,
    // fractions and 256 are refused instead of being cut to a byte.
    if (!byte.is_number_unsigned() || byte.get<std::uint64_t>() > 255) return refuse("invalid_output");
    output.push_back(static_cast<char>(byte.get<std::uint64_t>()));
  }
  // Has to run on the joined bytes, since one character may span several array items.
  if (!base::is_valid_utf8(output)) return refuse("invalid_output");
  auto answer = profile.answer_text(output);
  if (!answer) return refuse(answer.error().message());
  // `trimmed` looks into `answer`, so the result takes a copy of it. White space alone counts as
  // no answer.
  const std::string_view trimmed = base::trim_white_space(*answer);
  if (trimmed.empty()) return refuse("invalid_output");
  // Passed back as it came, whatever its JSON type; null when absent.
  auto request_id = input->find("requestId");
  return Json{{"requestId", request_id == input->end() ? Json(nullptr) : *request_id},
              {"agentId", profile.data().id},
              {"text", std::string(trimmed)},
              {"diagnosticCode", nullptr}};
}

// Accepts 1 to 256 ASCII letters, digits, "_" and "-", with no "-" in front: "agent-1" passes,
// "-x", "a.b" and "a b" do not.
bool is_native_name(std::string_view name) {
  if (name.empty() || name.size() > 256 || name.front() == '-') return false;
  return std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

Answer subagent_plan(const AgentProfile& profile, const GuestContext& context, std::string_view text) {
  auto input = read_subagent_input(text);
  if (!input) return refuse("subagent_invalid_input");
  // Checked before the profile is asked, so subagent_files only sees names of this form.
  if (!is_native_name(input->definition.name)) return refuse("subagent_native_name_invalid");
  auto planned = profile.subagent_files(context, *input);
  if (!planned) return refuse(planned.error().message());
  Json files = Json::array();
  for (const auto& file : planned->files) {
    // Text wins when set; otherwise the content is a JSON entry given by `keys` and `value`.
    Json content = file.text ? Json{{"kind", "text"}, {"text", *file.text}}
                             : Json{{"kind", "json_entry"}, {"keys", file.keys}, {"value", file.value}};
    files.push_back(Json{{"path", file.path}, {"content", std::move(content)}});
  }
  // This entry is present in every successful plan; the profile's own diagnostics follow it.
  Json diagnostics = Json::array({"subagent_native_load_unverified"});
  for (const auto& diagnostic : planned->diagnostics) diagnostics.push_back(diagnostic);
  return Json{{"agentId", profile.data().id},
              {"homePath", input->home},
              {"files", std::move(files)},
              {"diagnostics", std::move(diagnostics)}};
}

Answer run(const AgentProfile& profile, Host& host, std::string_view operation, std::string_view input) {
  const AgentData& agent = profile.data();
  if (operation == "identity") return identity(agent);
  if (operation == "cli-candidates") return Json::array({agent.program});
  if (operation == "subagent-capability") return subagent_capability(agent);
  if (operation == "invocation-descriptor") {
    return Json{{"agentId", agent.id},
                {"displayName", agent.display_name},
                {"available", true},
                {"supportedOutputFormats", Json::array({"text", "json"})}};
  }
  if (operation == "invocation-compatibility") {
    return Json{{"probeArguments", agent.probe_arguments},
                {"requiredProbeFragments", agent.required_probe_fragments},
                {"optionalProbeFragments", agent.optional_probe_fragments}};
  }
  if (operation == "reserved-arguments") return Json(reserved_arguments());
  if (operation == "safety-probe") return safety_probe(input);
  if (operation == "verify-safety-probe") return Json(true);
  if (operation == "invocation-plan") return invocation_plan(profile, input);
  if (operation == "parse-result") return parse_result(profile, input);
  // Building the context asks the host for its platform, so the operations above this line are
  // answered without the host.
  const GuestContext context(host);
  if (operation == "skill-target") return skill_target(profile, context, input);
  if (operation == "skill-sources") return skill_sources(profile, context, input);
  if (operation == "locate-history") return locate_history(profile, context, input);
  // No test is needed: `call` lets only known names through, and what remains is the subagent
  // plan. An operation added to agent_operations without a branch above would end up here.
  return subagent_plan(profile, context, input);
}

}  // namespace

const std::vector<std::string>& reserved_arguments() {
  // Built on the first call and kept for the rest of the program, so the returned reference stays
  // valid.
  static const std::vector<std::string> arguments = {
      "-p",        "--print",   "--output-format", "--format",      "--json",       "--json-schema",
      "--input-format", "--message-file", "--cwd",  "--cd",          "--dir",        "--continue",
      "--session", "--session-id", "--session-key", "--attach",     "--server",     "--timeout",
      "--no-session-persistence", "--ephemeral", "--skip-git-repo-check", "--standalone"};
  return arguments;
}

std::expected<std::string, ComponentCallError> call(const AgentProfile& profile, Host& host,
                                                    std::string_view operation, std::string_view input) {
  // Comes before any parsing; an input of exactly the bound still passes.
  if (input.size() > max_call_input_bytes) return std::unexpected(ComponentCallError::runtime(std::string(input_too_large_text)));
  if (std::ranges::find(agent_operations, operation) == agent_operations.end()) {
    return std::unexpected(ComponentCallError::runtime(std::string(unknown_operation_text)));
  }
  auto answer = run(profile, host, operation, input);
  if (!answer) return std::unexpected(ComponentCallError::guest(std::move(answer).error()));
  std::string text = base::json_fields::compact_text(*answer);
  // Measured on the finished text, in bytes, because the size is unknown until the answer is
  // written out.
  if (text.size() > max_call_output_bytes) {
    return std::unexpected(ComponentCallError::runtime(std::string(output_too_large_text)));
  }
  return text;
}

}  // namespace orvane::extension_sdk
