#pragma once
// The catalog records' field readers: base's family in the wording that names the record
// ("missing field `operation_id` in struct StagedArtifact"), each failure under the code its
// record answers with.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvane/base/json_fields.hpp"
#include "orvane/base/try.hpp"

namespace orvane::catalog::model::fields {

namespace json_fields = base::json_fields;

// A record as its readers name it, and the code of a failure to read it.
struct Record {
  std::string_view name;
  std::string_view code;
};

inline std::expected<const nlohmann::json*, base::Error> object_of(const nlohmann::json& value, Record record) {
  ORVANE_TRY_VOID(json_fields::expect_record(value, record.code, {record.name}));
  return &value;
}

inline std::expected<const nlohmann::json*, base::Error> required_member(const nlohmann::json& object,
                                                                         std::string_view key, Record record) {
  return json_fields::require_field(object, key, record.code, {record.name});
}

// A member that is present and not null; nullptr otherwise.
using base::json_fields::present_field;

inline std::unexpected<base::Error> missing_field(std::string_view key, Record record) {
  return json_fields::refuse(record.code, json_fields::FieldTexts{record.name}.missing(key));
}

inline std::unexpected<base::Error> invalid_field(std::string_view key, Record record, std::string_view expected) {
  return json_fields::refuse(record.code, json_fields::FieldTexts{record.name}.invalid_type(key, expected));
}

inline std::expected<std::string, base::Error> required_text(const nlohmann::json& object, std::string_view key,
                                                             Record record) {
  return json_fields::require_string(object, key, record.code, {record.name});
}

// Missing and null both read as nothing.
inline std::expected<std::optional<std::string>, base::Error> optional_text(const nlohmann::json& object,
                                                                            std::string_view key, Record record) {
  return json_fields::optional_string(object, key, record.code, {record.name});
}

inline std::expected<std::int64_t, base::Error> required_integer(const nlohmann::json& object, std::string_view key,
                                                                 Record record) {
  return json_fields::require_i64(object, key, record.code, {record.name});
}

inline std::expected<std::optional<std::int64_t>, base::Error> optional_integer(const nlohmann::json& object,
                                                                                std::string_view key, Record record) {
  return json_fields::optional_i64(object, key, record.code, {record.name});
}

inline std::expected<std::uint64_t, base::Error> required_unsigned(const nlohmann::json& object, std::string_view key,
                                                                   Record record) {
  return json_fields::require_u64(object, key, record.code, {record.name});
}

inline std::expected<std::vector<std::string>, base::Error> required_texts(const nlohmann::json& object,
                                                                           std::string_view key, Record record) {
  return json_fields::require_strings(object, key, record.code, {record.name});
}

}  // namespace orvane::catalog::model::fields
