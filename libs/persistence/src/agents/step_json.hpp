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
base::Result<nlohmann::ordered_json, state::EntryFailure> path_value(const std::filesystem::path& path);
base::Result<nlohmann::ordered_json, state::EntryFailure> optional_path_value(
    const std::optional<std::filesystem::path>& path);
nlohmann::ordered_json optional_identity_value(const std::optional<state::EntryIdentity>& identity);

base::Result<void, state::EntryFailure> require_object(const nlohmann::json& value, std::string_view record);
base::Result<std::filesystem::path, state::EntryFailure> required_path(const nlohmann::json& object, const char* key);
base::Result<std::optional<std::filesystem::path>, state::EntryFailure> optional_path(const nlohmann::json& object,
                                                                                      const char* key);
base::Result<state::EntryIdentity, state::EntryFailure> required_identity(const nlohmann::json& object,
                                                                          const char* key);
base::Result<std::optional<state::EntryIdentity>, state::EntryFailure> optional_identity(const nlohmann::json& object,
                                                                                         const char* key);
base::Result<bool, state::EntryFailure> optional_bool(const nlohmann::json& object, const char* key, bool absent_value);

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
