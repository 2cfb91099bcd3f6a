/*
 * Turns the stored preferences text into UserOverrides by way of a strict JSON parse. Both
 * accepted forms are reduced to a field index: an object key is looked up in a table, an array
 * element uses its position. A switch then hands the value to the reader for that field's type.
 * The table order, the positions in stored arrays and the switch cases must therefore agree. The
 * first refusal is returned in place of the overrides filled so far.
 */
#include "state/records/stored_preferences_reader.hpp"

#include <array>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "orvane/base/json.hpp"
#include "orvane/base/json_fields.hpp"
#include "orvane/base/try.hpp"
#include "orvane/settings-contracts/settings_json.hpp"

namespace orvane::persistence::state::settings {
namespace {

using Json = nlohmann::ordered_json;
using settings_contracts::AgentCliArgument;
using settings_contracts::UserOverrides;
template <class T>
using Read = std::expected<T, base::Error>;

// The position in this table is the field's number. Moving or inserting a key would change the
// meaning of arrays already stored and send values to the wrong case in read_field; the length
// message further down also spells out the 12.
constexpr std::array<std::string_view, 12> field_keys = {
    "hiddenBuiltInSkillIds", "seenBuiltinSkillIds", "theme",         "language",
    "showTray",              "keepRunning",         "hideOnLogin",   "analyticsConsent",
    "sourceScanConcurrency", "defaultInvocationAgentId", "agentInvocationArguments", "agentInvocationConcurrency"};
// Differs from the first table entry only in the small i of "Builtin". Both spellings give index
// 0, so they count as one field.
constexpr std::string_view second_hidden_key = "hiddenBuiltinSkillIds";

using base::json_fields::backticked;

std::unexpected<base::Error> refuse(std::string message) {
  return base::json_fields::refuse(settings_contracts::invalid_settings_record_code, std::move(message));
}

// The comparison is exact, so a key in another letter case is unknown.
std::optional<std::size_t> field_of(std::string_view key) {
  if (key == second_hidden_key) return 0;
  for (std::size_t index = 0; index < field_keys.size(); ++index)
    if (field_keys[index] == key) return index;
  return std::nullopt;
}

std::string accepted_keys() {
  std::string list;
  for (std::size_t index = 0; index < field_keys.size(); ++index) {
    list += backticked(field_keys[index]) + ", ";
    if (index == 0) list += backticked(second_hidden_key) + ", ";
  }
  // Cuts the ", " left after the last key; the table is not empty, so the list is longer than two
  // characters.
  list.resize(list.size() - 2);
  return list;
}

// Repeated ids are merged, not refused: ["a", "b", "a"] gives a set of two.
Read<std::set<std::string>> read_id_set(const Json& value, std::string_view key) {
  if (!value.is_array()) return refuse(base::json_fields::FieldTexts{}.invalid_type(key, "a sequence of strings"));
  std::set<std::string> ids;
  for (const Json& element : value) {
    if (!element.is_string()) return refuse("invalid type in " + backticked(key) + ": expected a string");
    ids.insert(element.get<std::string>());
  }
  return ids;
}

// A case-sensitive enumeration text, or its externally tagged form {"text": null}.
template <class E>
Read<E> read_enumeration(const Json& value, std::string_view key, std::optional<E> (*from_text)(std::string_view)) {
  std::string text;
  if (value.is_string()) {
    text = value.get<std::string>();
  } else if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
    // The size is tested before begin() is read, because an empty object has no first member to
    // look at.
    text = value.begin().key();
  } else {
    return refuse(base::json_fields::FieldTexts{}.invalid_type(key, "a variant name"));
  }
  auto parsed = from_text(text);
  if (!parsed) return refuse("unknown variant " + backticked(text) + " for " + backticked(key));
  return *parsed;
}

// Nothing is converted: 0, 1 and "true" are refused.
Read<bool> read_bool(const Json& value, std::string_view key) {
  if (!value.is_boolean()) return refuse(base::json_fields::FieldTexts{}.invalid_type(key, "a boolean"));
  return value.get<bool>();
}

// Whole numbers 0..255 only: no decimal point, no exponent, no sign.
Read<std::uint8_t> read_small_count(const Json& value, std::string_view key) {
  // The parser marks a number as unsigned only when it is written as a plain non-negative integer,
  // so 255 passes, while 256, -1 and 1.0 are refused. The type test comes first because get would
  // throw on a string.
  if (!value.is_number_unsigned() || value.get<std::uint64_t>() > 255)
    return refuse("invalid value for " + backticked(key) + ": expected an integer from 0 to 255");
  return static_cast<std::uint8_t>(value.get<std::uint64_t>());
}

Read<AgentCliArgument> read_argument(const Json& value, std::string_view agent_id) {
  const std::string where = "an argument of agent " + backticked(agent_id);
  AgentCliArgument argument;
  // These point into value. A null pointer means the member is absent, which differs from a JSON
  // null: {} reports a missing flag, while {"flag": null} reports a wrong type.
  const Json* flag = nullptr;
  const Json* text = nullptr;
  if (value.is_object()) {
    for (const auto& [member, member_value] : value.items()) {
      if (member == "flag")
        flag = &member_value;
      else if (member == "value")
        text = &member_value;
      else
        return refuse("unknown field " + backticked(member) + " in " + where + ", expected `flag` or `value`");
    }
  } else if (value.is_array() && !value.empty() && value.size() <= 2) {
    // The short form goes by position: ["--model", "x"] sets flag and value, ["--model"] only the
    // flag. An empty array or one with three elements is refused.
    flag = &value[0];
    if (value.size() == 2) text = &value[1];
  } else {
    return refuse("invalid type for " + where + ": expected a flag and an optional value");
  }
  if (flag == nullptr) return refuse("missing field `flag` in " + where);
  if (!flag->is_string()) return refuse("invalid type for the flag of " + where + ": expected a string");
  argument.flag = flag->get<std::string>();
  // A null value is treated like one left out, so ["--model", null] reads the same as ["--model"].
  if (text != nullptr && !text->is_null()) {
    if (!text->is_string()) return refuse("invalid type for the value of " + where + ": expected a string");
    argument.value = text->get<std::string>();
  }
  return argument;
}

// An agent with an empty list keeps its entry, and arguments stay in the order written. An empty
// object yields an empty map, which is assigned as an override, whereas null leaves the field
// untouched.
Read<settings_contracts::AgentInvocationArguments> read_arguments(const Json& value, std::string_view key) {
  if (!value.is_object()) return refuse(base::json_fields::FieldTexts{}.invalid_type(key, "a map"));
  settings_contracts::AgentInvocationArguments arguments;
  for (const auto& [agent_id, list] : value.items()) {
    if (!list.is_array()) return refuse("invalid type for the arguments of agent " + backticked(agent_id));
    std::vector<AgentCliArgument> records;
    for (const Json& element : list) {
      ORVANE_TRY(argument, read_argument(element, agent_id));
      records.push_back(std::move(*argument));
    }
    arguments.emplace(agent_id, std::move(records));
  }
  return arguments;
}

// Reads `value` into field `index`; `key` names it in failures.
Read<void> read_field(UserOverrides& overrides, std::size_t index, const Json& value, std::string_view key) {
  namespace sc = settings_contracts;
  // The reader comes in as a callable so that it runs only after the null test; called earlier, it
  // would refuse null as a wrong type. A target that is skipped keeps its default.
  auto assign = [&](auto& target, auto read) -> Read<void> {
    if (value.is_null()) return {};
    ORVANE_TRY(parsed, read());
    target = std::move(*parsed);
    return {};
  };
  switch (index) {
    case 0:
    case 1: {
      // The id sets do not go through assign, so a null reaches read_id_set and is refused there.
      ORVANE_TRY(ids, read_id_set(value, key));
      (index == 0 ? overrides.hidden_built_in_skill_ids : overrides.seen_builtin_skill_ids) = std::move(*ids);
      return {};
    }
    case 2: return assign(overrides.theme, [&] { return read_enumeration<sc::Theme>(value, key, sc::theme_from_text); });
    case 3:
      return assign(overrides.language, [&] { return read_enumeration<sc::Language>(value, key, sc::language_from_text); });
    case 4: return assign(overrides.show_tray, [&] { return read_bool(value, key); });
    case 5: return assign(overrides.keep_running, [&] { return read_bool(value, key); });
    case 6: return assign(overrides.hide_on_login, [&] { return read_bool(value, key); });
    case 7:
      return assign(overrides.analytics_consent, [&] {
        return read_enumeration<sc::AnalyticsConsent>(value, key, sc::analytics_consent_from_text);
      });
    case 8: return assign(overrides.source_scan_concurrency, [&] { return read_small_count(value, key); });
    case 9:
      // A null is stored as an empty inner optional, not skipped, which keeps "no default agent"
      // apart from a missing key. Assigning std::nullopt would clear the outer optional and lose
      // that difference.
      if (value.is_null()) {
        overrides.default_invocation_agent_id = std::optional<std::string>();
        return {};
      }
      if (!value.is_string()) return refuse(base::json_fields::FieldTexts{}.invalid_type(key, "a string or null"));
      overrides.default_invocation_agent_id = std::optional<std::string>(value.get<std::string>());
      return {};
    case 10: return assign(overrides.agent_invocation_arguments, [&] { return read_arguments(value, key); });
    case 11: return assign(overrides.agent_invocation_concurrency, [&] { return read_small_count(value, key); });
    default: return refuse("unexpected field");
  }
}

}  // namespace

std::expected<UserOverrides, base::Error> read_stored_preferences(std::string_view document) {
  // The strict reader refuses empty and truncated text, trailing text, a key repeated verbatim
  // and excessive nesting.
  ORVANE_TRY(parsed, base::strict_json_ordered(document));
  UserOverrides overrides;
  if (parsed->is_object()) {
    // Kept by field index, not by key text: the strict reader sees the two spellings of the hidden
    // set as different keys, and only this array catches a document that uses both.
    std::array<bool, field_keys.size()> seen{};
    for (const auto& [key, value] : parsed->items()) {
      auto index = field_of(key);
      if (!index) return refuse("unknown field " + backticked(key) + ", expected one of " + accepted_keys());
      if (seen[*index]) return refuse("duplicate field " + backticked(field_keys[*index]));
      seen[*index] = true;
      // Passes the key as the document spells it, so a failure names the spelling that was used.
      ORVANE_TRY_VOID(read_field(overrides, *index, value, key));
    }
    return overrides;
  }
  if (parsed->is_array()) {
    // The limit also keeps the table lookup below in range. A shorter array is accepted and leaves
    // the later fields at their defaults: [[], [], "dark"] sets both id sets and the theme, and []
    // sets nothing.
    if (parsed->size() > field_keys.size())
      return refuse("invalid length " + std::to_string(parsed->size()) + ", expected at most 12 elements");
    for (std::size_t index = 0; index < parsed->size(); ++index)
      ORVANE_TRY_VOID(read_field(overrides, index, (*parsed)[index], field_keys[index]));
    return overrides;
  }
  // Reached by a bare string, number, boolean or null.
  return refuse("invalid type: expected struct UserOverrides");
}

}  // namespace orvane::persistence::state::settings
