#pragma once
// Small checks shared by strict JSON record readers. Every failure names the key at fault.

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <limits>
#include <string>
#include <string_view>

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

inline const Json* find_field(const Json& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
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

inline std::expected<const Json*, base::Error> require_field(const Json& object, std::string_view key,
                                                            std::string_view code) {
  const Json* value = find_field(object, key);
  if (value == nullptr) return refuse(code, "missing field " + backticked(key));
  return value;
}

inline std::expected<std::string, base::Error> read_string(const Json& value, std::string_view key,
                                                           std::string_view code) {
  if (!value.is_string()) return refuse(code, "invalid type for " + backticked(key) + ": expected a string");
  return value.get<std::string>();
}

inline std::expected<bool, base::Error> read_bool(const Json& value, std::string_view key,
                                                  std::string_view code) {
  if (!value.is_boolean()) return refuse(code, "invalid type for " + backticked(key) + ": expected a boolean");
  return value.get<bool>();
}

// A field that must be present and hold a string (or a boolean).
inline std::expected<std::string, base::Error> require_string(const Json& object, std::string_view key,
                                                              std::string_view code) {
  ORVANE_TRY(value, require_field(object, key, code));
  return read_string(**value, key, code);
}

inline std::expected<bool, base::Error> require_bool(const Json& object, std::string_view key,
                                                     std::string_view code) {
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
  if (!value.is_string()) return refuse(code, "invalid type for " + backticked(key) + ": expected a string");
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
