/*
 * Describes to the shared kit how the `opencode` program is run, read and configured. `call`
 * passes the one static profile to the kit, which calls back into its overrides. The prompt
 * travels as an argument, and the answer is picked out of JSON lines by `text_part`. History comes
 * from an SQLite database, and a subagent is planned as one Markdown file with a YAML header.
 */
#include "orvane/extension-opencode/opencode.hpp"

#include <algorithm>

#include "orvane/extension-sdk/kit.hpp"

namespace orvane::extension_opencode {
namespace {

using extension_sdk::GuestContext;
using Json = nlohmann::json;

// A line's `part`, or the line itself when it has none, of type "text" with a string `text`.
std::optional<std::string> text_part(const Json& line) {
  // An empty result means that this line holds no answer, and `last_json_line_text` then tries the
  // line before it.
  if (!line.is_object()) return std::nullopt;
  const Json* part = &line;
  // A `part` that is present always replaces the line, even when unusable:
  // {"type":"text","text":"hi"} gives "hi", but the same line with "part":null gives nothing.
  if (auto found = line.find("part"); found != line.end()) part = &*found;
  if (!part->is_object() || part->value("type", Json()) != "text") return std::nullopt;
  auto text = part->find("text");
  if (text == part->end() || !text->is_string()) return std::nullopt;
  return text->get<std::string>();
}

class OpenCode final : public extension_sdk::AgentProfile {
public:
  const extension_sdk::AgentData& data() const override {
    static const extension_sdk::AgentData agent{
        .number = 2,
        .id = "opencode",
        .display_name = "OpenCode",
        .order = 30,
        .program = "opencode",
        .skills_root = ".config/opencode/skills",
        .probe_arguments = {"run", "--help"},
        .required_probe_fragments = {"--format"},
        .optional_probe_fragments = {"--standalone"},
        .subagent_mechanism = "opencode_subagent",
        .subagent_reload = "new_session",
        .empty_prompt_minimum_version = std::nullopt,
    };
    return agent;
  }

  extension_sdk::RunCommand run_command(const extension_sdk::ProcessInput& input) const override {
    extension_sdk::RunCommand command{{"run"}, std::nullopt};
    // The flag is passed only when the caller lists it among the optional fragments. A full run
    // then reads `run --standalone --format json`, the caller's arguments, and the prompt.
    if (std::ranges::find(input.optional_fragments, "--standalone") != input.optional_fragments.end()) {
      command.arguments.emplace_back("--standalone");
    }
    command.arguments.insert(command.arguments.end(), {"--format", "json"});
    for (const auto& argument : input.arguments) {
      command.arguments.push_back(argument.flag);
      if (argument.value) command.arguments.push_back(*argument.value);
    }
    // The prompt goes last, after every flag and value, and is added even when empty.
    command.arguments.push_back(input.prompt);
    return command;
  }

  std::expected<std::string, extension_sdk::ProfileRefusal> answer_text(std::string_view output) const override {
    if (auto text = extension_sdk::last_json_line_text(output, text_part)) return *text;
    return std::unexpected("invalid_output");
  }

  void locate_history(const GuestContext& context, extension_sdk::HistoryCollection& history) const override {
    // The host returns just the first column of each row, so the query selects the path alone and
    // drops null rows itself.
    extension_sdk::query_history_databases(context, history, {".local/share/opencode/opencode.db"},
                                           "SELECT worktree FROM project WHERE worktree IS NOT NULL");
  }

  std::vector<Json> further_skill_sources(const GuestContext&, std::string_view) const override { return {}; }

  std::expected<extension_sdk::SubagentFiles, extension_sdk::ProfileRefusal> subagent_files(
      const GuestContext& context, const extension_sdk::SubagentInput& input) const override {
    const auto& definition = input.definition;
    // The description is quoted because a colon, quote or line break in it could otherwise break
    // the YAML header.
    std::string text = "---\ndescription: " + extension_sdk::quoted(definition.description) + "\nmode: subagent\n";
    extension_sdk::SubagentFiles plan;
    if (!definition.skills.empty()) {
      Json allowed = Json::object();
      // An object keyed by name, so a repeated skill appears once. For "lint" the header line
      // becomes `permission: {"skill":{"lint":"allow"}}`, which YAML reads as it stands because
      // `dump` writes JSON on one line.
      for (const auto& skill : definition.skills) allowed[skill.name] = "allow";
      text += "permission: " + Json{{"skill", allowed}}.dump() + "\n";
      plan.diagnostics.emplace_back("subagent_opencode_skill_permissions");
    }
    // The second marker closes the header, so the role prompt follows as plain body text and needs
    // no quoting.
    text += "---\n" + definition.role_prompt;
    const std::string folder = context.join(input.home, ".config/opencode/agents");
    // The subagent's name becomes the file name: "helper" is planned as `helper.md` in the agents
    // folder.
    plan.files.push_back(extension_sdk::SubagentFile::text_file(
        context.join(folder, definition.name + ".md"), std::move(text)));
    return plan;
  }
};

}  // namespace

const extension_sdk::AgentProfile& profile() {
  static const OpenCode agent;
  return agent;
}

std::expected<std::string, extension_sdk::ComponentCallError> call(extension_sdk::Host& host,
                                                                   std::string_view operation,
                                                                   std::string_view input) {
  return extension_sdk::call(profile(), host, operation, input);
}

}  // namespace orvane::extension_opencode
