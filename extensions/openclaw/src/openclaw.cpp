/*
 * Describes to the shared kit how the `openclaw` program is run, read and configured. `call` hands
 * each operation to the kit together with the one static profile, whose overrides supply the steps
 * that differ for this agent. A run takes its prompt on standard input and answers with a single
 * JSON document. History and subagent plans come from files under the home folder, read through
 * the host of the current call. The profile has no fields, and it only returns a subagent's files
 * as a plan, without writing them.
 */
#include "orvane/extension-openclaw/openclaw.hpp"

#include <algorithm>

#include "orvane/base/json5.hpp"
#include "orvane/base/utf8.hpp"
#include "orvane/extension-sdk/kit.hpp"

namespace orvane::extension_openclaw {
namespace {

using extension_sdk::GuestContext;
using extension_sdk::PathKind;
using Json = nlohmann::json;

// Anything other than an object with a string under `key` is passed over silently, so one odd
// session entry does not stop the rest from being offered.
void offer_string(extension_sdk::HistoryCollection& history, const Json& object, std::string_view key) {
  if (!object.is_object()) return;
  auto value = object.find(key);
  if (value != object.end() && value->is_string()) history.offer(value->get<std::string>());
}

// Explicit ownership with entries needs one entry whose subagents may include this one.
bool delegation_allowed(const Json& config, std::string_view name) {
  // Every shape that does not clearly ask for explicit ownership counts as allowed, including an
  // empty `entries` object. Only past these checks can the answer be false.
  if (!config.is_object()) return true;
  auto agents = config.find("agents");
  if (agents == config.end() || !agents->is_object()) return true;
  auto entries = agents->find("entries");
  auto ownership = agents->find("ownership");
  if (entries == agents->end() || !entries->is_object() || entries->empty()) return true;
  if (ownership == agents->end() || *ownership != "explicit") return true;
  // The entry's own name plays no part, so a grant in any entry is enough. With `allowAgents` set
  // to ["helper"] in one entry, "helper" is allowed and "other" is not, while "*" admits both. An
  // entry without such a list grants nothing.
  for (const auto& [key, entry] : entries->items()) {
    if (!entry.is_object()) continue;
    auto subagents = entry.find("subagents");
    if (subagents == entry.end() || !subagents->is_object()) continue;
    auto allowed = subagents->find("allowAgents");
    if (allowed == subagents->end() || !allowed->is_array()) continue;
    for (const auto& item : *allowed) {
      if (item == "*" || item == name) return true;
    }
  }
  return false;
}

class OpenClaw final : public extension_sdk::AgentProfile {
public:
  const extension_sdk::AgentData& data() const override {
    // The required fragments are the flags that `run_command` passes on every run, so a change to
    // one belongs in the other too.
    static const extension_sdk::AgentData agent{
        .number = 3,
        .id = "openclaw",
        .display_name = "OpenClaw",
        .order = 40,
        .program = "openclaw",
        .skills_root = ".openclaw/skills",
        .probe_arguments = {"agent", "exec", "--help"},
        .required_probe_fragments = {"--message-file", "--cwd", "--json"},
        .optional_probe_fragments = {},
        .subagent_mechanism = "openclaw_agent",
        .subagent_reload = "gateway_reload",
        .empty_prompt_minimum_version = std::nullopt,
    };
    return agent;
  }

  extension_sdk::RunCommand run_command(const extension_sdk::ProcessInput& input) const override {
    // The "-" after `--message-file` goes with the second initialiser, which puts the prompt on
    // standard input and keeps it out of the argument list.
    extension_sdk::RunCommand command{{"agent", "exec", "--message-file", "-", "--cwd", input.workspace, "--json"},
                                      input.prompt};
    for (const auto& argument : input.arguments) {
      // Flag and value become separate arguments: a flag "--x" with value "1" adds two elements,
      // and a flag without a value adds one.
      command.arguments.push_back(argument.flag);
      if (argument.value) command.arguments.push_back(*argument.value);
    }
    return command;
  }

  std::expected<std::string, extension_sdk::ProfileRefusal> answer_text(std::string_view output) const override {
    // The last argument turns off exceptions, so malformed text yields a discarded value. The
    // whole output must be one JSON object; extra text around it is `invalid_output`.
    auto value = Json::parse(output, nullptr, false);
    if (value.is_discarded() || !value.is_object()) return std::unexpected("invalid_output");
    // A missing key reads as null and so counts as failure: {"ok":true} alone gives
    // `agent_failed`, as does "ok" holding the string "true". This comes before the look at
    // `final`, so a failed run is reported as such even when it has no answer text.
    if (value.value("ok", Json()) != true || value.value("status", Json()) != "ok") {
      return std::unexpected("agent_failed");
    }
    auto final_text = value.find("final");
    if (final_text == value.end() || !final_text->is_string()) return std::unexpected("invalid_output");
    return final_text->get<std::string>();
  }

  void locate_history(const GuestContext& context, extension_sdk::HistoryCollection& history) const override {
    auto& host = context.host();
    const std::string agents = context.join(history.home(), ".openclaw/agents");
    const std::string workspace = context.join(history.home(), ".openclaw/workspace");
    // History is missing only when the agents folder is absent and the workspace is no folder
    // either; one of them is enough to go on.
    if (host.path_kind(agents) == PathKind::Missing && host.path_kind(workspace) != PathKind::Directory) {
      history.set_status("missing");
      return;
    }
    history.offer(workspace);
    auto names = host.list_directory(agents);
    if (!names) return;
    for (const auto& name : *names) {
      const std::string sessions = context.join(context.join(agents, name), "sessions/sessions.json");
      // An agent without a session index is normal and leaves the status as it is.
      if (host.path_kind(sessions) == PathKind::Missing) continue;
      auto bytes = host.read_file(sessions);
      if (!bytes) {
        // One bad index does not end the search, so projects from other agents are still
        // collected. Each `set_status` overwrites the one before: an unreadable index followed by
        // an incompatible one ends as "incompatible".
        history.set_status("unreadable");
        continue;
      }
      auto value = Json::parse(bytes->begin(), bytes->end(), nullptr, false);
      if (value.is_discarded() || !value.is_object()) {
        history.set_status("incompatible");
        continue;
      }
      for (const auto& [key, session] : value.items()) {
        offer_string(history, session, "cwd");
        offer_string(history, session, "workspace");
        // `contains` is asked first so that the subscript below only meets a key that exists.
        if (session.is_object() && session.contains("systemPromptReport")) {
          offer_string(history, session["systemPromptReport"], "workspaceDir");
        }
      }
    }
  }

  std::vector<Json> further_skill_sources(const GuestContext& context, std::string_view home) const override {
    const std::string plugins = context.join(home, ".openclaw/plugin-skills");
    if (context.host().path_kind(plugins) != PathKind::Directory) return {};
    return {Json{{"kind", "official_plugin"}, {"root", plugins}, {"name", "openclaw plugins"}}};
  }

  std::expected<extension_sdk::SubagentFiles, extension_sdk::ProfileRefusal> subagent_files(
      const GuestContext& context, const extension_sdk::SubagentInput& input) const override {
    const auto& definition = input.definition;
    // Refused before any file is touched, so the answer for "main" is the same whether or not the
    // configuration exists.
    if (definition.name == "main") return std::unexpected("subagent_native_name_reserved");
    const std::string config_path = context.join(input.home, ".openclaw/openclaw.json");
    // The plan places an entry inside this file, so its absence gets a code of its own, apart from
    // a file that cannot be read or parsed.
    if (context.host().path_kind(config_path) == PathKind::Missing) {
      return std::unexpected("subagent_native_setup_required");
    }
    auto bytes = context.host().read_file(config_path);
    if (!bytes) return std::unexpected("subagent_native_config_invalid");
    // This view borrows from `bytes`, which must stay alive while the text is parsed.
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    // Read as JSON5, so comments and trailing commas in the configuration are accepted.
    auto config = base::read_json5(text);
    if (!config) return std::unexpected("subagent_native_config_invalid");

    extension_sdk::SubagentFiles plan;
    // A lacking permission adds a diagnostic but does not refuse; the plan is returned either way.
    if (!delegation_allowed(*config, definition.name)) {
      plan.diagnostics.emplace_back("subagent_delegation_permission_required");
    }
    plan.diagnostics.emplace_back("subagent_openclaw_description_local");
    // The same path is used for the prompt file and the configuration entry, which ties the two
    // together. For "helper" it ends in `.openclaw/workspaces/orvane/helper`, with `AGENTS.md`
    // inside.
    const std::string workspace = context.join(context.join(input.home, ".openclaw/workspaces/orvane"), definition.name);
    plan.files.push_back(extension_sdk::SubagentFile::text_file(
        context.join(workspace, "AGENTS.md"), definition.role_prompt));
    Json value{{"name", definition.name}, {"workspace", workspace}};
    // Without skills the key is left out altogether, which is not the same as writing an empty
    // list.
    if (!definition.skills.empty()) {
      Json names = Json::array();
      for (const auto& skill : definition.skills) names.push_back(skill.name);
      value["skills"] = std::move(names);
    }
    // For "helper" the value lands at `agents`, `entries`, `helper`; the name is one key, even if
    // it contains a dot.
    plan.files.push_back(
        extension_sdk::SubagentFile::json_entry(config_path, {"agents", "entries", definition.name}, std::move(value)));
    return plan;
  }
};

}  // namespace

const extension_sdk::AgentProfile& profile() {
  static const OpenClaw agent;
  return agent;
}

std::expected<std::string, extension_sdk::ComponentCallError> call(extension_sdk::Host& host,
                                                                   std::string_view operation,
                                                                   std::string_view input) {
  return extension_sdk::call(profile(), host, operation, input);
}

}  // namespace orvane::extension_openclaw
