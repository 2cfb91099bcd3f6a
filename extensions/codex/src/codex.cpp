/*
 * Describes the Codex command line program to the extension kit: how to probe and run it, how to
 * read its answer, and where its history, skills and subagents live below a home folder. One
 * stateless profile object holds all of this, and call hands it to the kit with the host,
 * operation and input. A run pairs run_command, which asks for JSON output, with answer_text,
 * which picks the agent's message out of that output.
 */
#include "orvane/extension-codex/codex.hpp"

#include "orvane/base/utf8.hpp"
#include "orvane/extension-sdk/kit.hpp"

namespace orvane::extension_codex {
namespace {

using extension_sdk::GuestContext;
using Json = nlohmann::json;

// The Json() default lets value return a "type" of whatever kind, so a numeric one just compares
// unequal; a string default would make it throw. For example
// {"type":"item.completed","item":{"type":"agent_message","text":"Hi"}} gives Hi.
std::optional<std::string> agent_message(const Json& line) {
  if (!line.is_object() || line.value("type", Json()) != "item.completed") return std::nullopt;
  auto item = line.find("item");
  if (item == line.end() || !item->is_object() || item->value("type", Json()) != "agent_message") return std::nullopt;
  auto text = item->find("text");
  if (text == item->end() || !text->is_string()) return std::nullopt;
  return text->get<std::string>();
}

class Codex final : public extension_sdk::AgentProfile {
public:
  const extension_sdk::AgentData& data() const override {
    // The required fragments are the same three flags that run_command passes, so a change to one
    // list needs the same change in the other.
    static const extension_sdk::AgentData agent{
        .number = 1,
        .id = "codex",
        .display_name = "Codex",
        .order = 20,
        .program = "codex",
        .skills_root = ".codex/skills",
        .probe_arguments = {"exec", "--help"},
        .required_probe_fragments = {"--ephemeral", "--skip-git-repo-check", "--json"},
        .optional_probe_fragments = {},
        .subagent_mechanism = "codex_custom_agent",
        .subagent_reload = "new_session",
        .empty_prompt_minimum_version = std::nullopt,
    };
    return agent;
  }

  extension_sdk::RunCommand run_command(const extension_sdk::ProcessInput& input) const override {
    extension_sdk::RunCommand command{{"exec", "--ephemeral", "--skip-git-repo-check", "--json"}, input.prompt};
    for (const auto& argument : input.arguments) {
      command.arguments.push_back(argument.flag);
      if (argument.value) command.arguments.push_back(*argument.value);
    }
    // The prompt travels beside the arguments, and "-" tells codex exec to read it from standard
    // input. It follows the user's flags and values.
    command.arguments.emplace_back("-");
    return command;
  }

  std::expected<std::string, extension_sdk::ProfileRefusal> answer_text(std::string_view output) const override {
    if (auto text = extension_sdk::last_json_line_text(output, agent_message)) return *text;
    return std::unexpected("invalid_output");
  }

  void locate_history(const GuestContext& context, extension_sdk::HistoryCollection& history) const override {
    // DISTINCT gives each folder once per query, and the WHERE clause drops NULL as well as empty
    // values, since a comparison with NULL is not true.
    extension_sdk::query_history_databases(context, history, {".codex/state_5.sqlite", ".codex/sqlite/state_5.sqlite"},
                                           "SELECT DISTINCT cwd FROM threads WHERE cwd <> ''");
  }

  std::vector<Json> further_skill_sources(const GuestContext& context, std::string_view home) const override {
    const std::string home_text(home);
    std::vector<Json> sources;
    sources.push_back(Json{{"kind", "system"},
                           {"root", context.join(home_text, ".codex/skills/.system")},
                           {"name", "Codex system directory"}});
    const std::string plugins = context.join(home_text, ".codex/plugins");
    // The system folder above is listed without a look at the disk; the plugins folder is listed
    // only if it is a directory at this moment.
    if (context.host().path_kind(plugins) == extension_sdk::PathKind::Directory) {
      sources.push_back(Json{{"kind", "official_plugin"}, {"root", plugins}, {"name", "codex plugins"}});
    }
    return sources;
  }

  std::expected<extension_sdk::SubagentFiles, extension_sdk::ProfileRefusal> subagent_files(
      const GuestContext& context, const extension_sdk::SubagentInput& input) const override {
    const auto& definition = input.definition;
    if (base::is_blank(definition.role_prompt)) return std::unexpected("subagent_native_prompt_required");
    // These three keys must come before the first [[skills.config]] block, because TOML assigns
    // keys after a table header to that table.
    std::string text = "name = " + extension_sdk::quoted(definition.name) +
                       "\ndescription = " + extension_sdk::quoted(definition.description) +
                       "\ndeveloper_instructions = " + extension_sdk::quoted(definition.role_prompt) + "\n";
    extension_sdk::SubagentFiles plan;
    for (const auto& skill : definition.skills) {
      text += "\n[[skills.config]]\npath = " + extension_sdk::quoted(context.join(skill.path, "SKILL.md")) +
              "\nenabled = true\n";
    }
    if (!definition.skills.empty()) plan.diagnostics.emplace_back("subagent_codex_skills_configured");
    const std::string folder = context.join(input.home, ".codex/agents");
    plan.files.push_back(extension_sdk::SubagentFile::text_file(
        context.join(folder, definition.name + ".toml"), std::move(text)));
    return plan;
  }
};

}  // namespace

const extension_sdk::AgentProfile& profile() {
  static const Codex agent;
  return agent;
}

std::expected<std::string, extension_sdk::ComponentCallError> call(extension_sdk::Host& host,
                                                                   std::string_view operation,
                                                                   std::string_view input) {
  return extension_sdk::call(profile(), host, operation, input);
}

}  // namespace orvane::extension_codex
