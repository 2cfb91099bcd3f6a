#pragma once
// The reader of the stored preferences document (`desktop_preferences.overrides_json`, and the
// preferences inside account snapshots) into `UserOverrides`.
//
// Two forms: an object of the twelve keys ("hiddenBuiltinSkillIds" is a second name of the
// first), or the positional form, an array of up to twelve values in field order. A key outside
// the table, a field given twice (either name of the hidden set counts), a value of the wrong
// type or out of range refuses the whole document; nothing partial comes out. Null means "no
// override" except for "defaultInvocationAgentId", where it records that no default agent is
// chosen; the two id sets refuse null. Enumeration values may also be written externally
// tagged ({"dark": null}). The failure's wording is the reader's and means nothing to callers.

#include <expected>
#include <string_view>

#include "orvane/base/error.hpp"
#include "orvane/settings-contracts/preferences.hpp"

namespace orvane::persistence::state::settings {

std::expected<settings_contracts::UserOverrides, base::Error> read_stored_preferences(std::string_view document);

}  // namespace orvane::persistence::state::settings
