#pragma once
// Small readers of JSON object members for the journal records: a missing required key, a
// value of the wrong type, or a document that is not an object fails with a message naming
// the key and the record.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvane/base/try.hpp"

namespace orvane::catalog::model::fields {

inline std::expected<const nlohmann::json*, std::string> object_of(const nlohmann::json& value, std::string_view record) {
  if (!value.is_object()) return std::unexpected("invalid type: expected " + std::string(record));
  return &value;
}

inline std::string missing_field(std::string_view key, std::string_view record) {
  return "missing field `" + std::string(key) + "` in " + std::string(record);
}

inline std::string invalid_field(std::string_view key, std::string_view record, std::string_view expected) {
  return "invalid type for `" + std::string(key) + "` in " + std::string(record) + ": expected " +
         std::string(expected);
}

inline std::expected<std::string, std::string> required_text(const nlohmann::json& object, std::string_view key,
                                                             std::string_view record) {
  auto found = object.find(key);
  if (found == object.end()) return std::unexpected(missing_field(key, record));
  if (!found->is_string()) return std::unexpected(invalid_field(key, record, "a string"));
  return found->get<std::string>();
}

// Missing and null both read as nothing.
inline std::expected<std::optional<std::string>, std::string> optional_text(const nlohmann::json& object,
                                                                            std::string_view key,
                                                                            std::string_view record) {
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return std::optional<std::string>();
  if (!found->is_string()) return std::unexpected(invalid_field(key, record, "a string or null"));
  return std::optional<std::string>(found->get<std::string>());
}

inline std::expected<std::int64_t, std::string> required_integer(const nlohmann::json& object, std::string_view key,
                                                                 std::string_view record) {
  auto found = object.find(key);
  if (found == object.end()) return std::unexpected(missing_field(key, record));
  if (found->is_number_unsigned()) {
    const auto value = found->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(INT64_MAX)) return std::unexpected(invalid_field(key, record, "i64"));
    return static_cast<std::int64_t>(value);
  }
  if (!found->is_number_integer()) return std::unexpected(invalid_field(key, record, "i64"));
  return found->get<std::int64_t>();
}

}  // namespace orvane::catalog::model::fields

namespace orvane::catalog::model::fields {

inline std::expected<std::optional<std::int64_t>, std::string> optional_integer(const nlohmann::json& object,
                                                                                std::string_view key,
                                                                                std::string_view record) {
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return std::optional<std::int64_t>();
  ORVANE_TRY(value, required_integer(object, key, record));
  return std::optional<std::int64_t>(*value);
}

inline std::expected<std::uint64_t, std::string> required_unsigned(const nlohmann::json& object, std::string_view key,
                                                                   std::string_view record) {
  auto found = object.find(key);
  if (found == object.end()) return std::unexpected(missing_field(key, record));
  if (found->is_number_unsigned()) return found->get<std::uint64_t>();
  if (found->is_number_integer() && found->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(found->get<std::int64_t>());
  return std::unexpected(invalid_field(key, record, "u64"));
}

inline std::expected<std::vector<std::string>, std::string> required_texts(const nlohmann::json& object,
                                                                           std::string_view key,
                                                                           std::string_view record) {
  auto found = object.find(key);
  if (found == object.end()) return std::unexpected(missing_field(key, record));
  if (!found->is_array()) return std::unexpected(invalid_field(key, record, "a sequence"));
  std::vector<std::string> texts;
  for (const auto& element : *found) {
    if (!element.is_string()) return std::unexpected(invalid_field(key, record, "a sequence of strings"));
    texts.push_back(element.get<std::string>());
  }
  return texts;
}

}  // namespace orvane::catalog::model::fields
