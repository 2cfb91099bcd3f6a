/*
 * Translates subagent requests between JSON and their typed forms. A request is read outermost
 * first: its id, then the action, whose kind decides which fields follow, then the optional
 * confirmation, and the first field that fails ends the read with its error. In the other
 * direction each action, preview and result becomes ordered JSON, where keys keep the order in
 * which they are inserted. The fingerprint hashes the action's JSON form, so the writers here
 * decide fingerprints as well as output.
 */
#include "orvane/subagents/subagent_requests.hpp"

#include <array>
#include <cctype>
#include <limits>

#include <nlohmann/json.hpp>

#include "orvane/base/json.hpp"
#include "orvane/base/json_fields.hpp"
#include "orvane/base/sha256.hpp"
#include "orvane/base/try.hpp"
#include "orvane/base/uuid.hpp"
#include "orvane/subagents/subagent_codes.hpp"
#include "record_json.hpp"

namespace orvane::subagents {
namespace {

namespace fields = base::json_fields;
using PlainJson = nlohmann::json;
using Ordered = nlohmann::ordered_json;

constexpr std::string_view code = invalid_subagent_request_code;
// Indexed by the variant index of SubagentAction, so the order here must follow the order of its
// alternatives: an action with index 1 is written as "save". Reordering one without the other
// would label actions with the wrong kind.
constexpr std::array<std::string_view, 5> kinds = {"create", "save", "install", "uninstall", "delete"};

std::expected<std::string, base::Error> string_field(const PlainJson& object, std::string_view key) {
  return fields::require_string(object, key, code);
}

// The bound is the largest 64-bit value, so the range of the revision type itself is the only
// upper limit set here.
std::expected<std::uint64_t, base::Error> revision_field(const PlainJson& object) {
  ORVANE_TRY(value, fields::require_field(object, "revision", code));
  return fields::read_unsigned(**value, "revision", std::numeric_limits<std::uint64_t>::max(), code);
}

// One element that is not a string refuses the whole list. An empty list is accepted, and
// duplicates are kept, since members are not compared here.
std::expected<std::vector<std::string>, base::Error> names_field(const PlainJson& object) {
  ORVANE_TRY(value, fields::require_field(object, "memberNames", code));
  if (!(*value)->is_array()) {
    return fields::refuse(code, "invalid type for `memberNames`: expected a list of strings");
  }
  std::vector<std::string> names;
  names.reserve((*value)->size());
  for (const PlainJson& item : **value) {
    ORVANE_TRY(name, fields::read_string(item, "memberNames", code));
    names.push_back(std::move(*name));
  }
  return names;
}

// The accepted kinds are listed from the same array that action_kind uses, so the message follows
// that array when it changes.
std::string unknown_kind_message(std::string_view kind) {
  std::string message = "unknown variant " + fields::backticked(kind) + ", expected one of ";
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    if (i > 0) message += ", ";
    message += fields::backticked(kinds[i]);
  }
  return message;
}

Ordered names_json(const std::vector<std::string>& names) {
  Ordered list = Ordered::array();
  for (const auto& name : names) list.push_back(name);
  return list;
}

// The cast matters because isxdigit is undefined for negative values, which a signed char holds
// for bytes from 0x80 up.
bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

bool all_hex(std::string_view text) {
  for (char c : text) {
    if (!is_hex(c)) return false;
  }
  return true;
}

// Only the text is lowered, so the prefix must be passed in lower case; an upper-case letter in it
// could not match.
bool iequals_prefix(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

}  // namespace

std::string_view action_kind(const SubagentAction& action) { return kinds[action.index()]; }

// The final branch serves both install and uninstall, which carry the same two ids and differ only
// in the kind written first. A new alternative with those two fields would also land there without
// a compile error. Since request_fingerprint hashes this output, renaming, adding or reordering
// keys changes the fingerprints of the affected actions.
Ordered to_json(const SubagentAction& action) {
  Ordered json = Ordered::object();
  json["kind"] = action_kind(action);
  std::visit(
      [&json]<class Action>(const Action& value) {
        if constexpr (std::is_same_v<Action, CreateSubagent>) {
          json["name"] = value.name;
          json["description"] = value.description;
          json["rolePrompt"] = value.role_prompt;
          json["memberNames"] = names_json(value.member_names);
        } else if constexpr (std::is_same_v<Action, SaveSubagent>) {
          json["subagentId"] = value.subagent_id;
          json["name"] = value.name;
          json["description"] = value.description;
          json["rolePrompt"] = value.role_prompt;
          json["memberNames"] = names_json(value.member_names);
          json["revision"] = value.revision;
        } else if constexpr (std::is_same_v<Action, DeleteSubagent>) {
          json["subagentId"] = value.subagent_id;
          json["revision"] = value.revision;
        } else {
          json["agentId"] = value.agent_id;
          json["subagentId"] = value.subagent_id;
        }
      },
      action);
  return json;
}

// The agent and each path can fail to convert, and the first failure is returned in place of a
// partial object.
std::expected<Ordered, base::Error> to_json(const SubagentInstallationPreview& preview) {
  ORVANE_TRY(agent, agent_contracts::to_json(preview.agent));
  Ordered paths = Ordered::array();
  for (const auto& path : preview.paths) {
    ORVANE_TRY(text, detail::path_json(path));
    paths.push_back(std::move(*text));
  }
  Ordered diagnostics = Ordered::array();
  for (const auto& diagnostic : preview.diagnostics) diagnostics.push_back(diagnostic);
  Ordered json = Ordered::object();
  json["agent"] = std::move(*agent);
  json["subagentId"] = preview.subagent_id;
  json["action"] = preview.action;
  json["paths"] = std::move(paths);
  json["diagnostics"] = std::move(diagnostics);
  return json;
}

std::expected<Ordered, base::Error> to_json(const SubagentPreview& preview) {
  Ordered agents = Ordered::array();
  for (const auto& agent : preview.agents) {
    ORVANE_TRY(json, to_json(agent));
    agents.push_back(std::move(*json));
  }
  Ordered json = Ordered::object();
  json["confirmation"] = preview.confirmation;
  json["agents"] = std::move(agents);
  json["unchanged"] = preview.unchanged;
  return json;
}

Ordered to_json(const SubagentResult& result) {
  Ordered json = Ordered::object();
  // A missing operation id is written as an explicit null, so the key is present either way.
  json["operationId"] = result.operation_id ? Ordered(*result.operation_id) : Ordered(nullptr);
  json["cleanupPending"] = result.cleanup_pending;
  json["state"] = agent_applications::to_string(result.state);
  json["unchanged"] = result.unchanged;
  return json;
}

// Fields are read in a fixed order, so when several are bad the error names the first one read.
// Only shape is checked here: limits on names and texts, and whether a revision is current, are
// matters for SubagentsState. Keys that a kind does not use are not looked at.
std::expected<SubagentAction, base::Error> subagent_action_from_json(const PlainJson& value) {
  ORVANE_TRY_VOID(fields::require_object(value, "action", code));
  ORVANE_TRY(kind, string_field(value, "kind"));
  if (*kind == "create") {
    ORVANE_TRY(name, string_field(value, "name"));
    ORVANE_TRY(description, string_field(value, "description"));
    ORVANE_TRY(role_prompt, string_field(value, "rolePrompt"));
    ORVANE_TRY(members, names_field(value));
    return CreateSubagent{std::move(*name), std::move(*description), std::move(*role_prompt), std::move(*members)};
  }
  if (*kind == "save") {
    ORVANE_TRY(subagent_id, string_field(value, "subagentId"));
    ORVANE_TRY(name, string_field(value, "name"));
    ORVANE_TRY(description, string_field(value, "description"));
    ORVANE_TRY(role_prompt, string_field(value, "rolePrompt"));
    ORVANE_TRY(members, names_field(value));
    ORVANE_TRY(revision, revision_field(value));
    return SaveSubagent{std::move(*subagent_id), std::move(*name),    std::move(*description),
                        std::move(*role_prompt), std::move(*members), *revision};
  }
  if (*kind == "install" || *kind == "uninstall") {
    ORVANE_TRY(agent_id, string_field(value, "agentId"));
    ORVANE_TRY(subagent_id, string_field(value, "subagentId"));
    if (*kind == "install") return InstallSubagent{std::move(*agent_id), std::move(*subagent_id)};
    return UninstallSubagent{std::move(*agent_id), std::move(*subagent_id)};
  }
  if (*kind == "delete") {
    ORVANE_TRY(subagent_id, string_field(value, "subagentId"));
    ORVANE_TRY(revision, revision_field(value));
    return DeleteSubagent{std::move(*subagent_id), *revision};
  }
  return fields::refuse(code, unknown_kind_message(*kind));
}

std::expected<SubagentRequest, base::Error> subagent_request_from_json(const PlainJson& value) {
  ORVANE_TRY_VOID(fields::require_object(value, "request", code));
  ORVANE_TRY(request_id, string_field(value, "requestId"));
  ORVANE_TRY(action_value, fields::require_field(value, "action", code));
  ORVANE_TRY(action, subagent_action_from_json(**action_value));
  // Stays empty when the field is not present; a value that is present must be a string or the
  // whole request is refused.
  std::optional<std::string> confirmation;
  if (const PlainJson* given = fields::present_field(value, "confirmation")) {
    ORVANE_TRY(text, fields::read_string(*given, "confirmation", code));
    confirmation = std::move(*text);
  }
  return SubagentRequest{std::move(*request_id), std::move(*action), std::move(confirmation)};
}

// Accepts several spellings of a UUID. A "urn:uuid:" prefix of 9 characters is cut in any letter
// case; otherwise a text of 38 characters in braces loses them, leaving 36. What remains is either
// 32 hex digits without hyphens or is left to base::is_uuid. The two wrappers are alternatives, so
// braces after the urn prefix are not removed.
bool parses_as_uuid(std::string_view text) {
  if (iequals_prefix(text, "urn:uuid:")) text.remove_prefix(9);
  else if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
  if (text.size() == 32) return all_hex(text);
  return base::is_uuid(text);
}

// Hashes the compact text of a three-element array: request id, action, confirmation. Fixed
// positions keep the parts apart, and a null for a missing confirmation differs from an empty
// string, so the two cases give different texts to hash.
std::expected<std::string, base::Error> request_fingerprint(const SubagentRequest& request) {
  Ordered parts = Ordered::array();
  parts.push_back(request.request_id);
  parts.push_back(to_json(request.action));
  parts.push_back(request.confirmation ? Ordered(*request.confirmation) : Ordered(nullptr));
  auto text = base::compact_json(parts);
  // A serialization failure is reported under the state-invalid code rather than the request code
  // used for parsing, with the original message kept.
  if (!text) return std::unexpected(base::Error(std::string(subagent_state_invalid_code), std::string(text.error().message())));
  return base::sha256_hex(*text);
}

}  // namespace orvane::subagents
