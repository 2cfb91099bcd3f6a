#pragma once
// Shared pieces of the stored forms of the entry steps: paths as UTF-8 strings, identities,
// and the reader's messages for missing or mistyped fields.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "orvane/base/error_cause.hpp"
#include "orvane/base/utf8.hpp"

#include "orvane/persistence/state/entry_failure.hpp"
#include "orvane/persistence/state/entry_identity.hpp"

namespace orvane::persistence::agents::step_json {

using base::is_valid_utf8;

// The path as a JSON string, or "path contains invalid UTF-8 characters".
state::EntryResult<nlohmann::ordered_json> path_value(const std::filesystem::path& path);
state::EntryResult<nlohmann::ordered_json> optional_path_value(const std::optional<std::filesystem::path>& path);
nlohmann::ordered_json optional_identity_value(const std::optional<state::EntryIdentity>& identity);

state::EntryResult<void> require_object(const nlohmann::json& value, std::string_view record);
state::EntryResult<std::filesystem::path> required_path(const nlohmann::json& object, const char* key);
state::EntryResult<std::optional<std::filesystem::path>> optional_path(const nlohmann::json& object, const char* key);
state::EntryResult<state::EntryIdentity> required_identity(const nlohmann::json& object, const char* key);
state::EntryResult<std::optional<state::EntryIdentity>> optional_identity(const nlohmann::json& object, const char* key);
state::EntryResult<bool> optional_bool(const nlohmann::json& object, const char* key, bool absent_value);

// Parses a stored record from text with the strict reader, then reads it with `read`.
template <class Read>
auto read_text(std::string_view text, Read read) -> decltype(read(nlohmann::json{}));

}  // namespace orvane::persistence::agents::step_json

#include "orvane/base/json.hpp"

namespace orvane::persistence::agents::step_json {

template <class Read>
auto read_text(std::string_view text, Read read) -> decltype(read(nlohmann::json{})) {
  auto parsed = base::strict_json(text);
  if (!parsed) {
    return std::unexpected(
        base::caused_by(state::EntryFailure("invalid_json", std::string(parsed.error().message())), parsed.error()));
  }
  return read(*parsed);
}

}  // namespace orvane::persistence::agents::step_json
