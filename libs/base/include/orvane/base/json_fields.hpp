#pragma once
// The one family of field readers for strict JSON records. Every failure names the key at
// fault, in the wording of `FieldTexts`: the key alone ("missing field `k`") or, for records
// that name themselves, the key and the record ("missing field `k` in struct Record"). These
// texts are stored in journal rows and compared by callers: they never change. The readers of
// a single field take either tree, the plain one or the order-keeping one.

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvane/base/error.hpp"
#include "orvane/base/try.hpp"

namespace orvane::base::json_fields {

using Json = nlohmann::json;

inline std::unexpected<base::Error> refuse(std::string_view code, std::string message) {
  return std::unexpected(base::Error(std::string(code), std::move(message)));
}

inline std::string backticked(std::string_view key) {
  std::string text;
  text.reserve(key.size() + 2);
  text.push_back('`');
  text.append(key);
  text.push_back('`');
  return text;
}

// How a family of readers words the key at fault.
struct FieldTexts {
  // The record's own name ("struct ContentVersion"); empty for the key alone.
  std::string_view record;

  std::string key(std::string_view name) const {
    std::string text = backticked(name);
    if (!record.empty()) {
      text += " in ";
      text += record;
    }
    return text;
  }
  std::string missing(std::string_view name) const { return "missing field " + key(name); }
  std::string invalid_type(std::string_view name, std::string_view expected) const {
    return "invalid type for " + key(name) + ": expected " + std::string(expected);
  }
  // A value that is not an object where the record was expected.
  std::string not_object() const { return "invalid type: expected " + std::string(record); }
};

template <typename AnyJson>
const AnyJson* find_field(const AnyJson& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A member that is present and not null; nullptr otherwise.
template <typename AnyJson>
const AnyJson* present_field(const AnyJson& object, std::string_view key) {
  const AnyJson* value = find_field(object, key);
  return value == nullptr || value->is_null() ? nullptr : value;
}

inline std::expected<void, base::Error> require_object(const Json& value, std::string_view what,
                                                       std::string_view code) {
  if (!value.is_object()) return refuse(code, std::string(what) + " must be a JSON object");
  return {};
}

inline std::expected<void, base::Error> refuse_unknown_keys(const Json& object,
                                                            std::initializer_list<std::string_view> known,
                                                            std::string_view code) {
  for (const auto& [key, value] : object.items()) {
    bool listed = false;
    for (std::string_view name : known) listed = listed || key == name;
    if (!listed) return refuse(code, "unknown field " + backticked(key));
  }
  return {};
}

template <typename AnyJson>
std::expected<const AnyJson*, base::Error> require_field(const AnyJson& object, std::string_view key,
                                                         std::string_view code, FieldTexts texts = {}) {
  const AnyJson* value = find_field(object, key);
  if (value == nullptr) return refuse(code, texts.missing(key));
  return value;
}

template <typename AnyJson>
std::expected<std::string, base::Error> read_string(const AnyJson& value, std::string_view key,
                                                    std::string_view code, FieldTexts texts = {}) {
  if (!value.is_string()) return refuse(code, texts.invalid_type(key, "a string"));
  return value.template get<std::string>();
}

template <typename AnyJson>
std::expected<bool, base::Error> read_bool(const AnyJson& value, std::string_view key, std::string_view code) {
  if (!value.is_boolean()) return refuse(code, FieldTexts{}.invalid_type(key, "a boolean"));
  return value.template get<bool>();
}

// A field that must be present and hold a string (or a boolean).
template <typename AnyJson>
std::expected<std::string, base::Error> require_string(const AnyJson& object, std::string_view key,
                                                       std::string_view code, FieldTexts texts = {}) {
  ORVANE_TRY(value, require_field(object, key, code, texts));
  return read_string(**value, key, code, texts);
}

// --- readers that take the wording ------------------------------------------------------------

// The record itself must be an object ("invalid type: expected <record>").
inline std::expected<void, base::Error> expect_record(const Json& value, std::string_view code, FieldTexts texts) {
  if (!value.is_object()) return refuse(code, texts.not_object());
  return {};
}

// Absent and null both read as nothing.
inline std::expected<std::optional<std::string>, base::Error> optional_string(const Json& object,
                                                                              std::string_view key,
                                                                              std::string_view code,
                                                                              FieldTexts texts = {}) {
  const Json* value = find_field(object, key);
  if (value == nullptr || value->is_null()) return std::optional<std::string>();
  if (!value->is_string()) return refuse(code, texts.invalid_type(key, "a string or null"));
  return std::optional<std::string>(value->get<std::string>());
}

// A signed 64-bit integer ("expected i64" otherwise).
inline std::expected<std::int64_t, base::Error> require_i64(const Json& object, std::string_view key,
                                                            std::string_view code, FieldTexts texts = {}) {
  ORVANE_TRY(value, require_field(object, key, code, texts));
  const Json& found = **value;
  if (found.is_number_unsigned()) {
    const auto number = found.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return refuse(code, texts.invalid_type(key, "i64"));
    return static_cast<std::int64_t>(number);
  }
  if (!found.is_number_integer()) return refuse(code, texts.invalid_type(key, "i64"));
  return found.get<std::int64_t>();
}

// Absent and null both read as nothing.
inline std::expected<std::optional<std::int64_t>, base::Error> optional_i64(const Json& object, std::string_view key,
                                                                            std::string_view code,
                                                                            FieldTexts texts = {}) {
  const Json* value = find_field(object, key);
  if (value == nullptr || value->is_null()) return std::optional<std::int64_t>();
  ORVANE_TRY(number, require_i64(object, key, code, texts));
  return std::optional<std::int64_t>(*number);
}

// An unsigned 64-bit integer ("expected u64" otherwise).
inline std::expected<std::uint64_t, base::Error> require_u64(const Json& object, std::string_view key,
                                                             std::string_view code, FieldTexts texts = {}) {
  ORVANE_TRY(value, require_field(object, key, code, texts));
  const Json& found = **value;
  if (found.is_number_unsigned()) return found.get<std::uint64_t>();
  if (found.is_number_integer() && found.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(found.get<std::int64_t>());
  return refuse(code, texts.invalid_type(key, "u64"));
}

// A list of strings ("expected a sequence", "expected a sequence of strings" otherwise).
inline std::expected<std::vector<std::string>, base::Error> require_strings(const Json& object, std::string_view key,
                                                                            std::string_view code,
                                                                            FieldTexts texts = {}) {
  ORVANE_TRY(value, require_field(object, key, code, texts));
  if (!(*value)->is_array()) return refuse(code, texts.invalid_type(key, "a sequence"));
  std::vector<std::string> strings;
  for (const auto& element : **value) {
    if (!element.is_string()) return refuse(code, texts.invalid_type(key, "a sequence of strings"));
    strings.push_back(element.get<std::string>());
  }
  return strings;
}

template <typename AnyJson>
std::expected<bool, base::Error> require_bool(const AnyJson& object, std::string_view key, std::string_view code) {
  ORVANE_TRY(value, require_field(object, key, code));
  return read_bool(**value, key, code);
}

// A non-negative integer no larger than `max` (fractions, negatives and overflow are refused).
inline std::expected<std::uint64_t, base::Error> read_unsigned(const Json& value, std::string_view key,
                                                               std::uint64_t max, std::string_view code) {
  std::uint64_t number = 0;
  if (value.is_number_unsigned()) {
    number = value.get<std::uint64_t>();
  } else if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    number = static_cast<std::uint64_t>(value.get<std::int64_t>());
  } else {
    return refuse(code, "invalid value for " + backticked(key) + ": expected an integer from 0 to " +
                            std::to_string(max));
  }
  if (number > max) {
    return refuse(code, "invalid value for " + backticked(key) + ": expected an integer from 0 to " +
                            std::to_string(max));
  }
  return number;
}

// An enumeration text; `parse` maps a text to the member or to nothing.
template <typename Parse>
auto read_variant(const Json& value, std::string_view key, std::initializer_list<std::string_view> texts,
                  Parse parse, std::string_view code)
    -> std::expected<typename decltype(parse(std::string_view{}))::value_type, base::Error> {
  if (!value.is_string()) return refuse(code, FieldTexts{}.invalid_type(key, "a string"));
  const auto& text = value.get_ref<const std::string&>();
  if (auto parsed = parse(text)) return *parsed;
  std::string accepted;
  for (std::string_view name : texts) {
    if (!accepted.empty()) accepted += ", ";
    accepted += backticked(name);
  }
  return refuse(code, "unknown variant " + backticked(text) + " for " + backticked(key) + ", expected one of " + accepted);
}

// Compact text of a value. Text that is not valid UTF-8 (which no JSON document can carry) is
// written with U+FFFD in place of the bad bytes instead of failing.
template <typename AnyJson>
std::string compact_text(const AnyJson& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The same value as an order-keeping tree (object keys in the source's byte order).
inline nlohmann::ordered_json ordered_copy(const Json& value) {
  if (value.is_object()) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    for (const auto& [key, member] : value.items()) object[key] = ordered_copy(member);
    return object;
  }
  if (value.is_array()) {
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const auto& member : value) array.push_back(ordered_copy(member));
    return array;
  }
  switch (value.type()) {
    case Json::value_t::null: return nullptr;
    case Json::value_t::boolean: return value.get<bool>();
    case Json::value_t::string: return value.get<std::string>();
    case Json::value_t::number_integer: return value.get<std::int64_t>();
    case Json::value_t::number_unsigned: return value.get<std::uint64_t>();
    case Json::value_t::number_float: return value.get<double>();
    case Json::value_t::binary: return nlohmann::ordered_json::binary(value.get_binary());
    default: return nullptr;
  }
}

}  // namespace orvane::base::json_fields
