/*
 * Turns the JSON text of an operation into plain structures, or into nullopt when it does not fit.
 * The larger readers fetch their fields as optionals, check them together and only then move the
 * values out, so a caller gets a complete input or none. Only the shape is judged here; whether a
 * path is absolute or a name acceptable is decided in kit.cpp.
 */
#include "inputs.hpp"

#include "orvane/base/json.hpp"
#include "orvane/extension-sdk/component_call.hpp"

namespace orvane::extension_sdk {
namespace {

using Json = nlohmann::json;

// One item that is not a string rejects the whole list: ["a", 1] gives nullopt, not ["a"]. An
// empty array gives an empty list.
std::optional<std::vector<std::string>> string_list(const Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& item : *it) {
    if (!item.is_string()) return std::nullopt;
    out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace

std::optional<Json> read_input_object(std::string_view input) {
  // The bound is the same one `call` applies to the input. A value that parses but is not an
  // object, such as [], is refused too.
  auto value = base::strict_json(input, max_call_input_bytes);
  if (!value || !value->is_object()) return std::nullopt;
  return std::move(*value);
}

std::optional<std::string> string_field(const Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::string> read_home_input(std::string_view input) {
  auto object = read_input_object(input);
  if (!object) return std::nullopt;
  return string_field(*object, "home");
}

// Empty strings pass; skill_target judges the name and the paths.
std::optional<SkillTargetInput> read_skill_target_input(std::string_view input) {
  auto object = read_input_object(input);
  if (!object) return std::nullopt;
  auto home = string_field(*object, "home");
  auto skill_name = string_field(*object, "skillName");
  auto artifact_path = string_field(*object, "artifactPath");
  if (!home || !skill_name || !artifact_path) return std::nullopt;
  return SkillTargetInput{std::move(*home), std::move(*skill_name), std::move(*artifact_path)};
}

std::optional<ProcessInput> read_process_input(std::string_view input) {
  auto object = read_input_object(input);
  if (!object) return std::nullopt;
  ProcessInput process;
  auto executable = string_field(*object, "executable");
  auto workspace = string_field(*object, "workspace");
  auto prompt = string_field(*object, "prompt");
  auto fragments = string_list(*object, "optionalFragments");
  auto arguments = object->find("arguments");
  // `arguments` is compared with end() before it is dereferenced, so the order of these tests
  // matters.
  if (!executable || !workspace || !prompt || !fragments || arguments == object->end() || !arguments->is_array()) {
    return std::nullopt;
  }
  for (const auto& argument : *arguments) {
    if (!argument.is_object()) return std::nullopt;
    auto flag = string_field(argument, "flag");
    if (!flag) return std::nullopt;
    CliArgument parsed{std::move(*flag), std::nullopt};
    // An absent or null "value" leaves the flag standing alone, while "" is kept as a value;
    // anything else that is not a string rejects the whole input.
    if (auto value = argument.find("value"); value != argument.end() && !value->is_null()) {
      if (!value->is_string()) return std::nullopt;
      parsed.value = value->get<std::string>();
    }
    process.arguments.push_back(std::move(parsed));
  }
  process.executable = std::move(*executable);
  process.workspace = std::move(*workspace);
  process.prompt = std::move(*prompt);
  process.optional_fragments = std::move(*fragments);
  return process;
}

std::optional<SubagentInput> read_subagent_input(std::string_view input) {
  auto object = read_input_object(input);
  if (!object) return std::nullopt;
  auto home = string_field(*object, "home");
  // `definition` points into `object`, which therefore has to live until the last field is read.
  auto definition = object->find("definition");
  if (!home || definition == object->end() || !definition->is_object()) return std::nullopt;
  SubagentInput parsed{std::move(*home), {}};
  auto& out = parsed.definition;
  auto id = string_field(*definition, "id");
  auto name = string_field(*definition, "name");
  auto description = string_field(*definition, "description");
  auto role_prompt = string_field(*definition, "rolePrompt");
  auto skills = definition->find("skills");
  if (!id || !name || !description || !role_prompt || skills == definition->end() || !skills->is_array()) {
    return std::nullopt;
  }
  // An empty list is accepted, but one skill without a name or path rejects the whole input.
  for (const auto& skill : *skills) {
    if (!skill.is_object()) return std::nullopt;
    auto skill_name = string_field(skill, "name");
    auto skill_path = string_field(skill, "path");
    if (!skill_name || !skill_path) return std::nullopt;
    out.skills.push_back({std::move(*skill_name), std::move(*skill_path)});
  }
  out.id = std::move(*id);
  out.name = std::move(*name);
  out.description = std::move(*description);
  out.role_prompt = std::move(*role_prompt);
  return parsed;
}

}  // namespace orvane::extension_sdk
