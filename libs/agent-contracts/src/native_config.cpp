/*
 * Converts native configuration files and subagent plans to and from JSON, and checks a received
 * plan before use. Content is one of two alternatives, plain text or a value under a key path, and
 * the "kind" key selects between them in both directions. Readers and writers nest in the same
 * way, plan to file to content, and the first failure ends the whole conversion. Parsing settles
 * only shape and types; identity, file count, absolute paths and sizes are left to
 * check_native_subagent_plan.
 */
#include "orvane/agent-contracts/native_config.hpp"

#include <array>

#include <nlohmann/json.hpp>

#include "orvane/agent-contracts/entry_plan.hpp"
#include "orvane/base/json.hpp"
#include "orvane/base/try.hpp"
#include "record_json.hpp"

namespace orvane::agent_contracts {

namespace fs = std::filesystem;
using detail::Json;

const std::vector<std::string>& NativeConfigContent::key_path() const {
  // The function returns a reference, so the empty result needs storage that outlives the call.
  static const std::vector<std::string> empty;
  if (const auto* entry = std::get_if<JsonEntry>(&value)) return entry->keys;
  return empty;
}

// The content itself is not compared. Two text files at one path are the same target, while
// entries ["a"] and ["b"] in one file are different targets. Text has an empty key path, so it
// also matches an entry with no keys at that path.
bool same_native_target(const NativeConfigFile& a, const NativeConfigFile& b) {
  return a.path == b.path && a.content.key_path() == b.content.key_path();
}

Json to_json(const NativeConfigContent& content) {
  Json out = Json::object();
  if (const auto* text = std::get_if<NativeConfigContent::Text>(&content.value)) {
    out["kind"] = "text";
    out["text"] = text->text;
  } else {
    const auto& entry = std::get<NativeConfigContent::JsonEntry>(content.value);
    out["kind"] = "json_entry";
    out["keys"] = entry.keys;
    out["value"] = *entry.value;
  }
  return out;
}

std::expected<Json, base::Error> to_json(const NativeConfigFile& file) {
  ORVANE_TRY(path, detail::path_json(file.path));
  Json out = Json::object();
  out["path"] = std::move(*path);
  out["content"] = to_json(file.content);
  return out;
}

std::expected<Json, base::Error> to_json(const NativeSkillBinding& binding) {
  ORVANE_TRY(path, detail::path_json(binding.path));
  Json out = Json::object();
  out["name"] = binding.name;
  out["path"] = std::move(*path);
  return out;
}

// One skill path that is not valid UTF-8 fails the whole definition; no partial list is written.
std::expected<Json, base::Error> to_json(const NativeSubagentDefinition& definition) {
  Json skills = Json::array();
  for (const auto& binding : definition.skills) {
    ORVANE_TRY(item, to_json(binding));
    skills.push_back(std::move(*item));
  }
  Json out = Json::object();
  out["id"] = definition.id;
  out["name"] = definition.name;
  out["description"] = definition.description;
  out["rolePrompt"] = definition.role_prompt;
  out["skills"] = std::move(skills);
  return out;
}

std::expected<Json, base::Error> to_json(const NativeSubagentPlan& plan) {
  ORVANE_TRY(home, detail::path_json(plan.home_path));
  Json files = Json::array();
  for (const auto& file : plan.files) {
    ORVANE_TRY(item, to_json(file));
    files.push_back(std::move(*item));
  }
  Json out = Json::object();
  out["agentId"] = plan.agent_id;
  out["homePath"] = std::move(*home);
  out["files"] = std::move(files);
  out["diagnostics"] = plan.diagnostics;
  return out;
}

std::expected<NativeConfigContent, base::Error> native_config_content_from_json(const Json& value) {
  if (!value.is_object()) return detail::refuse("a native configuration content must be a JSON object");
  ORVANE_TRY(kind, detail::string_field(value, "kind"));
  // Only the keys belonging to the chosen kind are read, so a stray "keys" beside a text content
  // is ignored.
  if (*kind == "text") {
    ORVANE_TRY(text, detail::string_field(value, "text"));
    return NativeConfigContent{NativeConfigContent::Text{std::move(*text)}};
  }
  if (*kind == "json_entry") {
    ORVANE_TRY(keys, detail::strings_field(value, "keys"));
    ORVANE_TRY(entry_value, detail::require_field(value, "value"));
    return NativeConfigContent{NativeConfigContent::JsonEntry{std::move(*keys), **entry_value}};
  }
  return detail::refuse("unknown variant `" + *kind + "`, expected one of `text`, `json_entry`");
}

std::expected<NativeConfigFile, base::Error> native_config_file_from_json(const Json& value) {
  constexpr std::array<std::string_view, 2> keys = {"path", "content"};
  ORVANE_TRY(record, detail::record_fields(value, keys, "a native configuration file"));
  const auto& [path, content] = *record;
  ORVANE_TRY(path_text, detail::as_string(*path, keys[0]));
  ORVANE_TRY(parsed, native_config_content_from_json(*content));
  return NativeConfigFile{fs::path(std::move(*path_text)), std::move(*parsed)};
}

std::expected<NativeSubagentPlan, base::Error> native_subagent_plan_from_json(const Json& value) {
  constexpr std::array<std::string_view, 4> keys = {"agentId", "homePath", "files", "diagnostics"};
  ORVANE_TRY(record, detail::record_fields(value, keys, "a native subagent plan"));
  const auto& [agent_field, home_field, files_field, diagnostics_field] = *record;
  ORVANE_TRY(agent_id, detail::as_string(*agent_field, keys[0]));
  ORVANE_TRY(home, detail::as_string(*home_field, keys[1]));
  // nlohmann also lets a loop run over the values of an object or over a lone scalar, so without
  // this test {"files":{"a":...}} would be taken for a list.
  if (!files_field->is_array()) return detail::refuse("invalid type for `files`: expected an array");
  std::vector<NativeConfigFile> files;
  for (const Json& item : *files_field) {
    ORVANE_TRY(file, native_config_file_from_json(item));
    files.push_back(std::move(*file));
  }
  ORVANE_TRY(diagnostics, detail::as_strings(*diagnostics_field, keys[3]));
  return NativeSubagentPlan{std::move(*agent_id), fs::path(std::move(*home)), std::move(files),
                            std::move(*diagnostics)};
}

std::expected<NativeConfigFile, base::Error> read_native_config_file(std::string_view text) {
  ORVANE_TRY(value, base::strict_json_ordered(text));
  return native_config_file_from_json(*value);
}

std::expected<NativeSubagentPlan, base::Error> read_native_subagent_plan(std::string_view text) {
  ORVANE_TRY(value, base::strict_json_ordered(text));
  return native_subagent_plan_from_json(*value);
}

// Every refusal gives the same error, so callers cannot tell from it which rule failed. `agent_id`
// and `home` are the values the plan is expected to echo.
std::expected<void, AgentProviderError> check_native_subagent_plan(const NativeSubagentPlan& plan,
                                                                   std::string_view agent_id, const fs::path& home) {
  const AgentProviderError invalid(extension_invalid_plan_code, "Extension returned an unsafe subagent plan");
  if (plan.agent_id != agent_id || plan.home_path != home) return std::unexpected(invalid);
  // An empty plan is refused as well; exactly max_native_plan_files files is still accepted.
  if (plan.files.empty() || plan.files.size() > max_native_plan_files) return std::unexpected(invalid);
  for (const auto& file : plan.files) {
    if (!file.path.is_absolute()) return std::unexpected(invalid);
    std::size_t size = 0;
    if (const auto* text = std::get_if<NativeConfigContent::Text>(&file.content.value)) {
      // Counts bytes, not characters, so "é" in UTF-8 adds 2.
      size = text->text.size();
    } else {
      // dump() throws when a string in the tree is not valid UTF-8. Catching it here turns that
      // into an ordinary refusal.
      try {
        // Measures the compact form of the value alone, without its key path: {"a": 1} counts as
        // the 7 bytes of {"a":1}.
        size = std::get<NativeConfigContent::JsonEntry>(file.content.value).value->dump().size();
      } catch (const nlohmann::json::exception&) {
        return std::unexpected(invalid);
      }
    }
    // The limit applies to each file separately, not to the plan as a whole, and content of
    // exactly the limit passes.
    if (size > max_native_content_bytes) return std::unexpected(invalid);
  }
  return {};
}

}  // namespace orvane::agent_contracts
