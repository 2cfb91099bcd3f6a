#pragma once
// JSON forms of the settings records. Writers keep the documented key order (compact text, or
// an ordered value for embedding). Readers of text go through the strict reader of libs/base,
// so a repeated key is refused; readers of a value expect one that came from it.
//
// Reader failures are `base::Error` values: "invalid_json" / "metadata_too_large" for text
// that is not one strict JSON document, "invalid_settings_record" for a document whose shape
// breaks the record's rules (the message names the key or value at fault).

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "orvane/base/error.hpp"
#include "orvane/settings-contracts/preferences.hpp"
#include "orvane/settings-contracts/settings_change.hpp"

namespace orvane::settings_contracts {

inline constexpr std::string_view invalid_settings_record_code = "invalid_settings_record";

nlohmann::ordered_json to_json(const AgentCliArgument& argument);
nlohmann::ordered_json to_json(const UserOverrides& overrides);
nlohmann::ordered_json to_json(const Preferences& preferences);
nlohmann::ordered_json to_json(const SettingsSnapshot& snapshot);

// Compact text, as the state database stores the overrides (`{}` when nothing is overridden).
std::string write_user_overrides(const UserOverrides& overrides);

// Any subset of the twelve keys (plus "hiddenBuiltinSkillIds", a second name of the hidden
// set); unknown keys, both names of the hidden set, wrong types, unknown enumeration texts and
// concurrencies outside 0..255 are refused. Null means absent, except for
// "defaultInvocationAgentId", where null is kept. The store reports a failure as
// "settings_read_failed".
std::expected<UserOverrides, base::Error> read_user_overrides(std::string_view text);
std::expected<UserOverrides, base::Error> user_overrides_from_json(const nlohmann::json& value);

// An object {"setting":...,"value":...} (keys in either order, no other key) or a two-element
// array [setting, value]. "value" may be left out only for "defaultInvocationAgentId".
std::expected<SettingsChange, base::Error> read_settings_change(std::string_view text);
std::expected<SettingsChange, base::Error> settings_change_from_json(const nlohmann::json& value);

}  // namespace orvane::settings_contracts
