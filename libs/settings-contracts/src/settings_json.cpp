/*
 * Converts override records, preferences, snapshots and single setting changes to JSON, and reads
 * records and changes back. Reading goes from text through base::strict_json to a Json value, then
 * through small field readers that each give a typed value or an error with the one `code`; the
 * first error reported ends the read. Writers fill ordered objects, so the order of the
 * assignments is the order of the keys in the text. Reading checks shape and width only: a
 * concurrency of 0 or 255 is read, and the bounds 1..5 are applied later, by apply_change.
 */
#include "orvane/settings-contracts/settings_json.hpp"

#include <array>

#include <nlohmann/json.hpp>

#include "orvane/base/json.hpp"
#include "orvane/base/json_fields.hpp"
#include "orvane/base/try.hpp"

namespace orvane::settings_contracts {

namespace {

using base::json_fields::Json;
using base::json_fields::backticked;
using base::json_fields::refuse;
using Ordered = nlohmann::ordered_json;
constexpr std::string_view code = invalid_settings_record_code;

template <typename T>
using Read = std::expected<T, base::Error>;

// An agent with no arguments is kept and written as an empty array: an entry for "codex" with an
// empty list becomes {"codex":[]}.
Ordered arguments_json(const AgentInvocationArguments& map) {
  Ordered object = Ordered::object();
  for (const auto& [agent, arguments] : map) {
    Ordered list = Ordered::array();
    for (const auto& argument : arguments) list.push_back(to_json(argument));
    object[agent] = std::move(list);
  }
  return object;
}

// The list here and `theme_from_text` each name the accepted texts, so a new theme has to go into
// both. Case counts: "Dark" is refused. The next two readers follow the same pattern.
Read<Theme> read_theme(const Json& value, std::string_view key) {
  return base::json_fields::read_variant(value, key, {"system", "light", "dark"}, theme_from_text, code);
}
Read<Language> read_language(const Json& value, std::string_view key) {
  return base::json_fields::read_variant(value, key, {"system", "zh-CN", "en"}, language_from_text, code);
}
Read<AnalyticsConsent> read_consent(const Json& value, std::string_view key) {
  return base::json_fields::read_variant(value, key, {"undecided", "granted", "denied"}, analytics_consent_from_text, code);
}
// The limit of 255 comes before the cast, so the cast cannot cut off bits: 256 fails instead of
// turning into 0.
Read<std::uint8_t> read_u8(const Json& value, std::string_view key) {
  ORVANE_TRY(number, base::json_fields::read_unsigned(value, key, 255, code));
  return static_cast<std::uint8_t>(*number);
}

// `flag` is required, while a `value` that is absent or null leaves the argument without one.
// {"flag":"-q"} reads as a bare flag; {"value":"x"} fails.
Read<AgentCliArgument> read_argument(const Json& value) {
  ORVANE_TRY_VOID(base::json_fields::require_object(value, "an agent argument", code));
  ORVANE_TRY_VOID(base::json_fields::refuse_unknown_keys(value, {"flag", "value"}, code));
  AgentCliArgument argument;
  ORVANE_TRY(flag_text, base::json_fields::require_string(value, "flag", code));
  argument.flag = std::move(*flag_text);
  if (const Json* v = base::json_fields::present_field(value, "value")) {
    ORVANE_TRY(text, base::json_fields::read_string(*v, "value", code));
    argument.value = std::move(*text);
  }
  return argument;
}

// Keeps the order and any repeats, since both can matter on a command line. One bad element fails
// the whole list, so no argument is dropped unnoticed.
Read<std::vector<AgentCliArgument>> read_argument_list(const Json& value, std::string_view key) {
  if (!value.is_array()) return refuse(code, base::json_fields::FieldTexts{}.invalid_type(key, "an array"));
  std::vector<AgentCliArgument> arguments;
  for (const Json& element : value) {
    ORVANE_TRY(argument, read_argument(element));
    arguments.push_back(std::move(*argument));
  }
  return arguments;
}

// Repeated ids are accepted and collapse in the set, and the array's order is lost: ["b","a","b"]
// gives a and b. Null is not an array, so it is refused rather than taken as an empty set.
Read<std::set<std::string>> read_id_set(const Json& value, std::string_view key) {
  if (!value.is_array()) return refuse(code, base::json_fields::FieldTexts{}.invalid_type(key, "an array of strings"));
  std::set<std::string> ids;
  for (const Json& element : value) {
    ORVANE_TRY(id, base::json_fields::read_string(element, key, code));
    ids.insert(std::move(*id));
  }
  return ids;
}

// Reads an optional field: absent or null leaves `target` absent.
template <typename T, typename Reader>
std::expected<void, base::Error> optional_field(const Json& object, std::string_view key,
                                                std::optional<T>& target, Reader reader) {
  const Json* value = base::json_fields::present_field(object, key);
  if (value == nullptr) return {};
  ORVANE_TRY(read, reader(*value, key));
  // Assigned only once the reader has succeeded, so a failed read does not touch `target`.
  target = std::move(*read);
  return {};
}

Read<bool> read_flag(const Json& value, std::string_view key) { return base::json_fields::read_bool(value, key, code); }

// When an agent's entry is not an array, the error names `key`, the outer field, and not the
// agent.
Read<AgentInvocationArguments> read_arguments_map(const Json& value, std::string_view key) {
  if (!value.is_object()) return refuse(code, base::json_fields::FieldTexts{}.invalid_type(key, "an object"));
  AgentInvocationArguments map;
  for (const auto& [agent, list] : value.items()) {
    ORVANE_TRY(arguments, read_argument_list(list, key));
    map.emplace(agent, std::move(*arguments));
  }
  return map;
}

// Takes either ["codex",[]] or {"agentId":"codex","arguments":[]}. Both branches only set two
// pointers into `value`, which must outlive them; the shared code after them does the typed
// reading, so the two forms cannot drift apart. An empty list is valid and means removal once
// apply_change gets it.
Read<AgentInvocationArgumentsChange> read_arguments_change(const Json& value) {
  constexpr std::string_view key = "value";
  const Json* agent = nullptr;
  const Json* arguments = nullptr;
  if (value.is_array()) {
    if (value.size() != 2) return refuse(code, "invalid length for " + backticked(key) + ": expected 2 elements");
    agent = &value[0];
    arguments = &value[1];
  } else if (value.is_object()) {
    ORVANE_TRY_VOID(base::json_fields::refuse_unknown_keys(value, {"agentId", "arguments"}, code));
    ORVANE_TRY(a, base::json_fields::require_field(value, "agentId", code));
    ORVANE_TRY(b, base::json_fields::require_field(value, "arguments", code));
    agent = *a;
    arguments = *b;
  } else {
    return refuse(code, base::json_fields::FieldTexts{}.invalid_type(key, "an object"));
  }
  ORVANE_TRY(agent_id, base::json_fields::read_string(*agent, "agentId", code));
  ORVANE_TRY(list, read_argument_list(*arguments, "arguments"));
  return AgentInvocationArgumentsChange{std::move(*agent_id), std::move(*list)};
}

// `Change` is named by the caller because the payload type does not tell settings apart: a bool
// may belong to showTray, keepRunning, hideOnLogin or loginEnabled. Errors name the field "value",
// where the payload sits whatever the setting is.
template <typename Change, typename Reader>
Read<SettingsChange> wrap(const Json& value, Reader reader) {
  ORVANE_TRY(read, reader(value, "value"));
  return SettingsChange{Change{std::move(*read)}};
}

// A null pointer in `value` means the key was missing, which is not the same as a pointer to a
// JSON null. Only defaultInvocationAgentId treats the two alike, as "no default agent", so it is
// handled before the check that demands a value.
Read<SettingsChange> read_change_value(const std::string& setting, const Json* value) {
  if (setting == "defaultInvocationAgentId") {
    if (value == nullptr || value->is_null()) return SettingsChange{DefaultInvocationAgentIdChange{}};
    ORVANE_TRY(id, base::json_fields::read_string(*value, "value", code));
    return SettingsChange{DefaultInvocationAgentIdChange{std::move(*id)}};
  }
  // Serves both as the check for known names and as the text of the error, so it also holds
  // defaultInvocationAgentId, which has already returned above. A new setting needs an entry here
  // and a branch below: with the entry alone, it would reach the last lines and be read as
  // agentInvocationArguments.
  static constexpr std::array<std::string_view, 11> settings = {
      "theme", "language", "showTray", "keepRunning", "hideOnLogin", "analyticsConsent",
      "sourceScanConcurrency", "defaultInvocationAgentId", "agentInvocationArguments",
      "agentInvocationConcurrency", "loginEnabled"};
  bool known = false;
  for (std::string_view name : settings) known = known || name == setting;
  if (!known) {
    std::string accepted;
    for (std::string_view name : settings) accepted += (accepted.empty() ? "" : ", ") + backticked(name);
    return refuse(code, "unknown variant " + backticked(setting) + ", expected one of " + accepted);
  }
  // Comes after the name check, so {"setting":"colour"} is reported as an unknown setting and not
  // as a missing value. The branches below rely on it when they dereference `value`.
  if (value == nullptr) return refuse(code, "missing field `value`");
  if (setting == "theme") return wrap<ThemeChange>(*value, read_theme);
  if (setting == "language") return wrap<LanguageChange>(*value, read_language);
  if (setting == "showTray") return wrap<ShowTrayChange>(*value, read_flag);
  if (setting == "keepRunning") return wrap<KeepRunningChange>(*value, read_flag);
  if (setting == "hideOnLogin") return wrap<HideOnLoginChange>(*value, read_flag);
  if (setting == "analyticsConsent") return wrap<AnalyticsConsentChange>(*value, read_consent);
  if (setting == "sourceScanConcurrency") return wrap<SourceScanConcurrencyChange>(*value, read_u8);
  if (setting == "agentInvocationConcurrency") return wrap<AgentInvocationConcurrencyChange>(*value, read_u8);
  if (setting == "loginEnabled") return wrap<LoginEnabledChange>(*value, read_flag);
  // agentInvocationArguments is the one listed name left here. Its reader already builds the
  // finished change, so `wrap` is not used.
  ORVANE_TRY(change, read_arguments_change(*value));
  return SettingsChange{std::move(*change)};
}

}  // namespace

// An argument without a value gets no "value" key instead of a null, so {"flag":"-q"} is its whole
// text.
Ordered to_json(const AgentCliArgument& argument) {
  Ordered object = Ordered::object();
  object["flag"] = argument.flag;
  if (argument.value) object["value"] = *argument.value;
  return object;
}

// Writes only what is overridden, so a record without overrides becomes {}. The two id sets have
// no absent state: an empty set is left out and is empty again when read back.
Ordered to_json(const UserOverrides& overrides) {
  Ordered object = Ordered::object();
  if (!overrides.hidden_built_in_skill_ids.empty()) object["hiddenBuiltInSkillIds"] = overrides.hidden_built_in_skill_ids;
  if (!overrides.seen_builtin_skill_ids.empty()) object["seenBuiltinSkillIds"] = overrides.seen_builtin_skill_ids;
  if (overrides.theme) object["theme"] = to_text(*overrides.theme);
  if (overrides.language) object["language"] = to_text(*overrides.language);
  if (overrides.show_tray) object["showTray"] = *overrides.show_tray;
  if (overrides.keep_running) object["keepRunning"] = *overrides.keep_running;
  if (overrides.hide_on_login) object["hideOnLogin"] = *overrides.hide_on_login;
  if (overrides.analytics_consent) object["analyticsConsent"] = to_text(*overrides.analytics_consent);
  if (overrides.source_scan_concurrency) object["sourceScanConcurrency"] = *overrides.source_scan_concurrency;
  // Two nested optionals give three states: outer absent writes no key, outer present with an
  // empty inner writes null, and an id writes its text. Folding them into one would lose the
  // difference between "not overridden" and "set to no agent".
  if (overrides.default_invocation_agent_id) {
    const auto& id = *overrides.default_invocation_agent_id;
    object["defaultInvocationAgentId"] = id ? Ordered(*id) : Ordered(nullptr);
  }
  // Tests presence, not emptiness: a present but empty map is written as {} and so still differs
  // from an absent one after a round trip.
  if (overrides.agent_invocation_arguments) {
    object["agentInvocationArguments"] = arguments_json(*overrides.agent_invocation_arguments);
  }
  if (overrides.agent_invocation_concurrency) {
    object["agentInvocationConcurrency"] = *overrides.agent_invocation_concurrency;
  }
  return object;
}

// Unlike the overrides, effective preferences have a value for every setting, so all keys are
// written each time. Only the default agent can be null.
Ordered to_json(const Preferences& preferences) {
  Ordered object = Ordered::object();
  object["revision"] = preferences.revision;
  object["theme"] = to_text(preferences.theme);
  object["language"] = to_text(preferences.language);
  object["showTray"] = preferences.show_tray;
  object["keepRunning"] = preferences.keep_running;
  object["hideOnLogin"] = preferences.hide_on_login;
  object["analyticsConsent"] = to_text(preferences.analytics_consent);
  object["sourceScanConcurrency"] = preferences.source_scan_concurrency;
  object["defaultInvocationAgentId"] =
      preferences.default_invocation_agent_id ? Ordered(*preferences.default_invocation_agent_id) : Ordered(nullptr);
  object["agentInvocationArguments"] = arguments_json(preferences.agent_invocation_arguments);
  object["agentInvocationConcurrency"] = preferences.agent_invocation_concurrency;
  return object;
}

// Both login keys are present even without a value. If the platform could not tell, `loginEnabled`
// is null and `loginError` holds a code such as "settings_system_unavailable".
Ordered to_json(const SettingsSnapshot& snapshot) {
  Ordered object = Ordered::object();
  object["preferences"] = to_json(snapshot.preferences);
  object["loginEnabled"] = snapshot.login_enabled ? Ordered(*snapshot.login_enabled) : Ordered(nullptr);
  object["loginError"] = snapshot.login_error ? Ordered(snapshot.login_error->code()) : Ordered(nullptr);
  return object;
}

std::string write_user_overrides(const UserOverrides& overrides) { return base::json_fields::compact_text(to_json(overrides)); }

// Repeated keys, as in {"theme":"dark","theme":"light"}, can only be noticed while the text is
// parsed; a parsed object holds each key once. Text therefore has to enter through strict_json.
std::expected<UserOverrides, base::Error> read_user_overrides(std::string_view text) {
  ORVANE_TRY(value, base::strict_json(text));
  return user_overrides_from_json(*value);
}

// An unknown key fails the whole record instead of being skipped, so a new override must be added
// to this list as well as to the writer.
std::expected<UserOverrides, base::Error> user_overrides_from_json(const Json& value) {
  ORVANE_TRY_VOID(base::json_fields::require_object(value, "the settings overrides", code));
  ORVANE_TRY_VOID(base::json_fields::refuse_unknown_keys(
          value,
          {"hiddenBuiltInSkillIds", "hiddenBuiltinSkillIds", "seenBuiltinSkillIds", "theme", "language", "showTray",
           "keepRunning", "hideOnLogin", "analyticsConsent", "sourceScanConcurrency", "defaultInvocationAgentId",
           "agentInvocationArguments", "agentInvocationConcurrency"},
          code));
  UserOverrides overrides;
  // find_field also returns fields that hold null, so a null id set goes on to read_id_set and is
  // refused there.
  const Json* hidden = base::json_fields::find_field(value, "hiddenBuiltInSkillIds");
  const Json* hidden_alias = base::json_fields::find_field(value, "hiddenBuiltinSkillIds");
  // The two spellings are one field. Having both is a duplicate even when both are empty, since
  // otherwise one would silently win.
  if (hidden != nullptr && hidden_alias != nullptr) return refuse(code, "duplicate field `hiddenBuiltInSkillIds`");
  if (hidden == nullptr) hidden = hidden_alias;
  if (hidden != nullptr) {
    ORVANE_TRY(ids, read_id_set(*hidden, "hiddenBuiltInSkillIds"));
    overrides.hidden_built_in_skill_ids = std::move(*ids);
  }
  if (const Json* seen = base::json_fields::find_field(value, "seenBuiltinSkillIds")) {
    ORVANE_TRY(ids, read_id_set(*seen, "seenBuiltinSkillIds"));
    overrides.seen_builtin_skill_ids = std::move(*ids);
  }
  // All seven reads run, in this order, before a result is looked at. With both a bad theme and a
  // bad showTray, the theme error is the one returned; values already stored go away with the
  // local `overrides`.
  std::expected<void, base::Error> steps[] = {
      optional_field(value, "theme", overrides.theme, read_theme),
      optional_field(value, "language", overrides.language, read_language),
      optional_field(value, "showTray", overrides.show_tray, read_flag),
      optional_field(value, "keepRunning", overrides.keep_running, read_flag),
      optional_field(value, "hideOnLogin", overrides.hide_on_login, read_flag),
      optional_field(value, "analyticsConsent", overrides.analytics_consent, read_consent),
      optional_field(value, "sourceScanConcurrency", overrides.source_scan_concurrency, read_u8),
  };
  for (auto& step : steps) {
    if (!step) return std::unexpected(step.error());
  }
  // Cannot go through optional_field, which would turn an explicit null into "not overridden".
  if (const Json* id = base::json_fields::find_field(value, "defaultInvocationAgentId")) {
    if (id->is_null()) {
      // emplace makes the outer optional present with an empty inner one. Assigning std::nullopt
      // would clear the outer one instead.
      overrides.default_invocation_agent_id.emplace(std::nullopt);
    } else {
      ORVANE_TRY(text, base::json_fields::read_string(*id, "defaultInvocationAgentId", code));
      overrides.default_invocation_agent_id.emplace(std::move(*text));
    }
  }
  ORVANE_TRY_VOID(optional_field(value, "agentInvocationArguments", overrides.agent_invocation_arguments,
                                 read_arguments_map));
  ORVANE_TRY_VOID(optional_field(value, "agentInvocationConcurrency", overrides.agent_invocation_concurrency, read_u8));
  return overrides;
}

std::expected<SettingsChange, base::Error> read_settings_change(std::string_view text) {
  ORVANE_TRY(value, base::strict_json(text));
  return settings_change_from_json(*value);
}

// The array form must hold exactly two elements, so there a cleared default agent is written as
// ["defaultInvocationAgentId",null]. In the object form the value may be left out.
std::expected<SettingsChange, base::Error> settings_change_from_json(const Json& value) {
  const Json* setting = nullptr;
  const Json* change_value = nullptr;
  if (value.is_array()) {
    if (value.size() != 2) return refuse(code, "a settings change array must hold a setting and a value");
    setting = &value[0];
    change_value = &value[1];
  } else if (value.is_object()) {
    ORVANE_TRY_VOID(base::json_fields::refuse_unknown_keys(value, {"setting", "value"}, code));
    ORVANE_TRY(found, base::json_fields::require_field(value, "setting", code));
    setting = *found;
    // A missing value is not refused yet: whether it is allowed depends on the setting, which
    // read_change_value decides.
    change_value = base::json_fields::find_field(value, "value");
  } else {
    return refuse(code, "a settings change must be a JSON object");
  }
  ORVANE_TRY(name, base::json_fields::read_string(*setting, "setting", code));
  return read_change_value(*name, change_value);
}

}  // namespace orvane::settings_contracts
