/*
 * Describes the Claude Code agent to the shared kit: fixed data, the command to run, how to read
 * its answer, and where its history, plugin skills and subagent files are. `call` hands each
 * operation to the kit together with the one ClaudeCode profile, and the kit works with it through
 * the AgentProfile interface. The profile has no state of its own; files and paths are reached
 * through the GuestContext and its host. Optional data that is missing or has an unexpected shape
 * is mostly skipped, while an unusable program answer is refused with a code.
 */
#include "orvane/extension-claude-code/claude_code.hpp"

#include "orvane/base/utf8.hpp"
#include "orvane/extension-sdk/kit.hpp"

namespace orvane::extension_claude_code {
namespace {

using extension_sdk::GuestContext;
using Json = nlohmann::json;

// The folders a plugin's manifest names for its skills, "skills" when it names none.
std::vector<std::string> plugin_skill_folders(const GuestContext& context, const std::string& install_path) {
  // The second manifest is read only when the first gives no JSON at all. A first manifest without
  // usable skills does not fall through to it; the default folder is used then.
  std::optional<Json> manifest = context.read_json(context.join(install_path, ".codex-plugin/plugin.json"));
  if (!manifest) manifest = context.read_json(context.join(install_path, ".claude-plugin/plugin.json"));
  std::vector<std::string> folders;
  if (manifest && manifest->is_object()) {
    auto skills = manifest->find("skills");
    // "skills" may be one string or an array; array items that are not strings are left out.
    if (skills != manifest->end() && skills->is_string()) {
      folders.push_back(skills->get<std::string>());
    } else if (skills != manifest->end() && skills->is_array()) {
      for (const auto& folder : *skills) {
        if (folder.is_string()) folders.push_back(folder.get<std::string>());
      }
    }
  }
  if (folders.empty()) folders.emplace_back("skills");
  return folders;
}

// The agent's overrides of the shared profile. They are const and the class has no fields, so one
// instance can serve each call.
class ClaudeCode final : public extension_sdk::AgentProfile {
public:
  const extension_sdk::AgentData& data() const override {
    // Built on the first call and kept, because the caller gets a reference to it.
    static const extension_sdk::AgentData agent{
        .number = 0,
        .id = "claude-code",
        .display_name = "Claude Code",
        .order = 10,
        .program = "claude",
        .skills_root = ".claude/skills",
        .probe_arguments = {"--help"},
        .required_probe_fragments = {"--no-session-persistence", "--output-format"},
        .optional_probe_fragments = {},
        .subagent_mechanism = "claude_subagent",
        .subagent_reload = "native_reload_or_restart",
        .empty_prompt_minimum_version = "2.1.281",
    };
    return agent;
  }

  extension_sdk::RunCommand run_command(const extension_sdk::ProcessInput& input) const override {
    // The prompt is kept apart from the argument list, so it is never mixed with the flags. The
    // fixed flags ask for a single JSON answer, which answer_text reads, and for no saved session.
    extension_sdk::RunCommand command{{"-p", "--output-format", "json", "--no-session-persistence"}, input.prompt};
    for (const auto& argument : input.arguments) {
      command.arguments.push_back(argument.flag);
      // A flag and its value become two separate arguments; a flag without a value adds one.
      if (argument.value) command.arguments.push_back(*argument.value);
    }
    return command;
  }

  std::expected<std::string, extension_sdk::ProfileRefusal> answer_text(std::string_view output) const override {
    // With exceptions turned off, a parse failure gives a discarded value, which is refused like
    // any output that is not an object.
    auto value = Json::parse(output, nullptr, false);
    if (value.is_discarded() || !value.is_object()) return std::unexpected("invalid_output");
    auto is_error = value.find("is_error");
    // Only an explicit false counts as success: a missing is_error, null or a string is refused as
    // agent_failed. This is checked before the result, so a failed run is reported as such even
    // when it has no result text.
    if (is_error == value.end() || *is_error != false) return std::unexpected("agent_failed");
    auto result = value.find("result");
    if (result == value.end() || !result->is_string()) return std::unexpected("invalid_output");
    return result->get<std::string>();
  }

  // Reads the history as one JSON object per line and offers each project path found. Later lines
  // can still add projects after a line that does not parse, but not after one that is invalid
  // UTF-8.
  void locate_history(const GuestContext& context, extension_sdk::HistoryCollection& history) const override {
    const std::string path = context.join(history.home(), ".claude/history.jsonl");
    // Asked first so that a history that does not exist yet is told apart from one that cannot be
    // read.
    if (context.host().path_kind(path) == extension_sdk::PathKind::Missing) {
      history.set_status("missing");
      return;
    }
    auto bytes = context.host().read_file(path);
    if (!bytes) {
      history.set_status("unreadable");
      return;
    }
    // A view into `bytes`, which must stay alive for as long as the lines are used.
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      // The last line may lack a newline. `start` then becomes size + 1, which ends the loop.
      if (end == std::string_view::npos) end = text.size();
      std::string_view line = text.substr(start, end - start);
      start = end + 1;
      if (line.ends_with('\r')) line.remove_suffix(1);
      if (!base::is_valid_utf8(line)) {
        history.set_status("unreadable");
        return;
      }
      if (base::is_blank(line)) continue;
      auto entry = Json::parse(line, nullptr, false);
      if (entry.is_discarded()) {
        // Marks the history but goes on, so one damaged line does not hide the projects in the
        // others.
        history.set_status("incompatible");
        continue;
      }
      if (entry.is_object()) {
        if (auto project = entry.find("project"); project != entry.end() && project->is_string()) {
          history.offer(project->get<std::string>());
        }
      }
    }
  }

  // Lists the skill folders of enabled plugins. A plugin must be set to true in the settings and
  // also have an install record under the same key; if either file is missing or has another
  // shape, the list is empty.
  std::vector<Json> further_skill_sources(const GuestContext& context, std::string_view home) const override {
    std::vector<Json> sources;
    const std::string home_text(home);
    auto settings = context.read_json(context.join(home_text, ".claude/settings.json"));
    auto installed = context.read_json(context.join(home_text, ".claude/plugins/installed_plugins.json"));
    if (!settings || !installed || !settings->is_object() || !installed->is_object()) return sources;
    auto enabled = settings->find("enabledPlugins");
    auto plugins = installed->find("plugins");
    if (enabled == settings->end() || !enabled->is_object() || plugins == installed->end() || !plugins->is_object()) {
      return sources;
    }
    for (const auto& [key, on] : enabled->items()) {
      // Compares JSON values, so only the boolean true enables a plugin; the string "true" or the
      // number 1 does not.
      if (on != true) continue;
      auto records = plugins->find(key);
      if (records == plugins->end() || !records->is_array() || records->empty()) continue;
      // A plugin may have several records, and the last one in the array is used. The check for an
      // empty array above makes back() valid.
      const Json& record = records->back();
      // `contains` has to come first: on a const object, operator[] must not be used with a key
      // that is not there.
      if (!record.is_object() || !record.contains("installPath") || !record["installPath"].is_string()) continue;
      auto install_path = context.host().canonical_path(record["installPath"].get<std::string>());
      if (!install_path) continue;
      for (const auto& folder : plugin_skill_folders(context, *install_path)) {
        const std::string path = context.join(*install_path, folder);
        // A folder that the manifest names but that is not on disk is skipped without dropping the
        // plugin's other folders.
        if (context.host().path_kind(path) != extension_sdk::PathKind::Directory) continue;
        auto root = context.host().canonical_path(path);
        if (!root) continue;
        // The root has its links resolved. A plugin with the key "tools" is shown as "tools
        // official plugin", and each of its folders gets its own entry under that same name.
        sources.push_back(Json{{"kind", "official_plugin"}, {"root", *root}, {"name", key + " official plugin"}});
      }
    }
    return sources;
  }

  // Plans one Markdown file per subagent: a front matter block between two "---" lines, then the
  // role prompt as the body. Nothing is written here; the plan only carries the path and the text.
  std::expected<extension_sdk::SubagentFiles, extension_sdk::ProfileRefusal> subagent_files(
      const GuestContext& context, const extension_sdk::SubagentInput& input) const override {
    const auto& definition = input.definition;
    // Name and description are quoted so that characters with a meaning in the front matter stay
    // part of the value.
    std::string text = "---\nname: " + extension_sdk::quoted(definition.name) +
                       "\ndescription: " + extension_sdk::quoted(definition.description) + "\n";
    extension_sdk::SubagentFiles plan;
    if (!definition.skills.empty()) {
      Json names = Json::array();
      for (const auto& skill : definition.skills) names.push_back(skill.name);
      // A JSON array is also a valid YAML list, so the dumped names can stand in the front matter
      // as they are. Without skills, both this line and the diagnostic are left out.
      text += "skills: " + names.dump() + "\n";
      plan.diagnostics.emplace_back("subagent_claude_skills_preloaded");
    }
    text += "---\n" + definition.role_prompt;
    const std::string folder = context.join(input.home, ".claude/agents");
    plan.files.push_back(extension_sdk::SubagentFile::text_file(
        context.join(folder, definition.name + ".md"), std::move(text)));
    return plan;
  }
};

}  // namespace

// The local static is made on first use and lives until the program ends, so the returned
// reference stays valid.
const extension_sdk::AgentProfile& profile() {
  static const ClaudeCode agent;
  return agent;
}

std::expected<std::string, extension_sdk::ComponentCallError> call(extension_sdk::Host& host,
                                                                   std::string_view operation,
                                                                   std::string_view input) {
  return extension_sdk::call(profile(), host, operation, input);
}

}  // namespace orvane::extension_claude_code
