#pragma once
// The journal records' field readers: base's family in the wording that names the record
// ("missing field `operation_id` in struct StagedArtifact"), with the message as the failure.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvane/base/json_fields.hpp"
#include "orvane/base/try.hpp"

namespace orvane::catalog::model::fields {

namespace detail {
namespace json_fields = base::json_fields;

// Only the message reaches the callers.
inline constexpr std::string_view code = "invalid_record";

template <class T>
std::expected<T, std::string> message_of(std::expected<T, base::Error> read) {
  if (!read) return std::unexpected(std::string(read.error().message()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*read);
  }
}
}  // namespace detail

inline std::expected<const nlohmann::json*, std::string> object_of(const nlohmann::json& value, std::string_view record) {
  ORVANE_TRY_VOID(detail::message_of(detail::json_fields::expect_record(value, detail::code, {record})));
  return &value;
}

inline std::expected<const nlohmann::json*, std::string> required_member(const nlohmann::json& object,
                                                                         std::string_view key,
                                                                         std::string_view record) {
  return detail::message_of(detail::json_fields::require_field(object, key, detail::code, {record}));
}

// A member that is present and not null; nullptr otherwise.
using base::json_fields::present_field;

inline std::string missing_field(std::string_view key, std::string_view record) {
  return detail::json_fields::FieldTexts{record}.missing(key);
}

inline std::string invalid_field(std::string_view key, std::string_view record, std::string_view expected) {
  return detail::json_fields::FieldTexts{record}.invalid_type(key, expected);
}

inline std::expected<std::string, std::string> required_text(const nlohmann::json& object, std::string_view key,
                                                             std::string_view record) {
  return detail::message_of(detail::json_fields::require_string(object, key, detail::code, {record}));
}

// Missing and null both read as nothing.
inline std::expected<std::optional<std::string>, std::string> optional_text(const nlohmann::json& object,
                                                                            std::string_view key,
                                                                            std::string_view record) {
  return detail::message_of(detail::json_fields::optional_string(object, key, detail::code, {record}));
}

inline std::expected<std::int64_t, std::string> required_integer(const nlohmann::json& object, std::string_view key,
                                                                 std::string_view record) {
  return detail::message_of(detail::json_fields::require_i64(object, key, detail::code, {record}));
}

inline std::expected<std::optional<std::int64_t>, std::string> optional_integer(const nlohmann::json& object,
                                                                                std::string_view key,
                                                                                std::string_view record) {
  return detail::message_of(detail::json_fields::optional_i64(object, key, detail::code, {record}));
}

inline std::expected<std::uint64_t, std::string> required_unsigned(const nlohmann::json& object, std::string_view key,
                                                                   std::string_view record) {
  return detail::message_of(detail::json_fields::require_u64(object, key, detail::code, {record}));
}

inline std::expected<std::vector<std::string>, std::string> required_texts(const nlohmann::json& object,
                                                                           std::string_view key,
                                                                           std::string_view record) {
  return detail::message_of(detail::json_fields::require_strings(object, key, detail::code, {record}));
}

}  // namespace orvane::catalog::model::fields
