#pragma once
// Small checks shared by this library's JSON readers and writers: the base field readers under
// `invalid_agent_record_code`, over order-keeping trees. Every failure names the key at fault.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvane/agent-contracts/record_codes.hpp"
#include "orvane/base/error.hpp"
#include "orvane/base/json_fields.hpp"
#include "orvane/base/try.hpp"
#include "orvane/base/utf8.hpp"

namespace orvane::agent_contracts::detail {

using Json = nlohmann::ordered_json;

inline std::unexpected<base::Error> refuse(std::string message) {
  return std::unexpected(base::Error(std::string(invalid_agent_record_code), std::move(message)));
}

namespace fields = base::json_fields;
using fields::find_field;

inline std::expected<const Json*, base::Error> require_field(const Json& object, std::string_view key) {
  return fields::require_field(object, key, invalid_agent_record_code);
}

inline std::expected<std::string, base::Error> as_string(const Json& value, std::string_view key) {
  return fields::read_string(value, key, invalid_agent_record_code);
}

inline std::expected<bool, base::Error> as_bool(const Json& value, std::string_view key) {
  return fields::read_bool(value, key, invalid_agent_record_code);
}

inline std::expected<std::vector<std::string>, base::Error> as_strings(const Json& value, std::string_view key) {
  const auto mistyped = [key] { return refuse(fields::FieldTexts{}.invalid_type(key, "an array of strings")); };
  if (!value.is_array()) return mistyped();
  std::vector<std::string> out;
  out.reserve(value.size());
  for (const Json& item : value) {
    if (!item.is_string()) return mistyped();
    out.push_back(item.get<std::string>());
  }
  return out;
}

inline std::expected<std::string, base::Error> string_field(const Json& object, std::string_view key) {
  return fields::require_string(object, key, invalid_agent_record_code);
}

inline std::expected<bool, base::Error> bool_field(const Json& object, std::string_view key) {
  return fields::require_bool(object, key, invalid_agent_record_code);
}

inline std::expected<std::vector<std::string>, base::Error> strings_field(const Json& object, std::string_view key) {
  ORVANE_TRY(field, require_field(object, key));
  return as_strings(**field, key);
}

// Missing or null gives none.
inline std::expected<std::optional<std::string>, base::Error> optional_string_field(const Json& object,
                                                                                    std::string_view key) {
  const Json* field = fields::present_field(object, key);
  if (field == nullptr) return std::optional<std::string>{};
  ORVANE_TRY(text, as_string(*field, key));
  return std::optional<std::string>(std::move(*text));
}

// The fields of a record written either as an object (every key required, unknown keys
// ignored) or as an array of exactly its values in field order; `what` names the record.
template <std::size_t N>
std::expected<std::array<const Json*, N>, base::Error> record_fields(const Json& value,
                                                                     const std::array<std::string_view, N>& keys,
                                                                     std::string_view what) {
  return fields::object_or_array_fields(value, keys, invalid_agent_record_code, {.what = what, .exact_size = true});
}

using base::is_valid_utf8;

// The path as a JSON string, or the "path contains invalid UTF-8 characters" failure.
std::expected<Json, base::Error> path_json(const std::filesystem::path& path);

}  // namespace orvane::agent_contracts::detail
