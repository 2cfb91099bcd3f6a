// The readers of json_fields.hpp that are not templates: compiled once here rather than in every
// source that includes the header (most of those read no JSON field at all).
#include "orvane/base/json_fields.hpp"

#include <nlohmann/json.hpp>

namespace orvane::base::json_fields {

// The result converts to a std::expected of any value type whose error is base::Error, so a reader
// can return it directly.
std::unexpected<base::Error> refuse(std::string_view code, std::string message) {
  return std::unexpected(base::Error(std::string(code), std::move(message)));
}

std::string backticked(std::string_view key) {
  std::string text;
  text.reserve(key.size() + 2);
  text.push_back('`');
  text.append(key);
  text.push_back('`');
  return text;
}

// The pointer refers to the string inside `value`, not to a copy, so it is usable only while
// `value` lives and is unchanged.
std::expected<const std::string*, base::Error> variant_text(const Json& value, std::string_view key,
                                                            std::string_view code) {
  if (!value.is_string()) return refuse(code, FieldTexts{}.invalid_type(key, "a string"));
  return &value.get_ref<const std::string&>();
}

std::unexpected<base::Error> unknown_variant(std::string_view text, std::string_view key,
                                             std::initializer_list<std::string_view> texts, std::string_view code) {
  return unknown_variant(text, key, std::span<const std::string_view>(texts.begin(), texts.size()), code);
}

// For text "c", key "mode" and texts {"a", "b"} the message is: unknown variant `c` for `mode`,
// expected one of `a`, `b`.
std::unexpected<base::Error> unknown_variant(std::string_view text, std::string_view key,
                                             std::span<const std::string_view> texts, std::string_view code) {
  std::string accepted;
  for (std::string_view name : texts) {
    if (!accepted.empty()) accepted += ", ";
    accepted += backticked(name);
  }
  return refuse(code, "unknown variant " + backticked(text) + " for " + backticked(key) + ", expected one of " + accepted);
}

std::expected<void, base::Error> require_object(const Json& value, std::string_view what, std::string_view code) {
  if (!value.is_object()) return refuse(code, std::string(what) + " must be a JSON object");
  return {};
}

std::expected<void, base::Error> refuse_unknown_keys(const Json& object, std::initializer_list<std::string_view> known,
                                                     std::string_view code) {
  return refuse_unknown_keys(object, std::span<const std::string_view>(known.begin(), known.size()), code);
}

// Keys compare whole and case-sensitively, and the first unlisted one in iteration order ends the
// check. Expects an object: for an array, items() would give the indexes "0", "1" and so on as
// keys. An empty `known` accepts only an empty object.
std::expected<void, base::Error> refuse_unknown_keys(const Json& object, std::span<const std::string_view> known,
                                                     std::string_view code) {
  for (const auto& [key, value] : object.items()) {
    bool listed = false;
    for (std::string_view name : known) listed = listed || key == name;
    if (!listed) return refuse(code, "unknown field " + backticked(key));
  }
  return {};
}

std::expected<void, base::Error> expect_record(const Json& value, std::string_view code, FieldTexts texts) {
  if (!value.is_object()) return refuse(code, texts.not_object());
  return {};
}

std::expected<std::optional<std::string>, base::Error> optional_string(const Json& object, std::string_view key,
                                                                       std::string_view code, FieldTexts texts) {
  const Json* value = find_field(object, key);
  // A missing key and an explicit null read alike: both succeed with no value. An empty string is
  // still a value.
  if (value == nullptr || value->is_null()) return std::optional<std::string>();
  if (!value->is_string()) return refuse(code, texts.invalid_type(key, "a string or null"));
  return std::optional<std::string>(value->get<std::string>());
}

std::expected<std::int64_t, base::Error> require_i64(const Json& object, std::string_view key, std::string_view code,
                                                     FieldTexts texts) {
  ORVANE_TRY(value, require_field(object, key, code, texts));
  const Json& found = **value;
  // This kind goes first because is_number_integer() is true of unsigned numbers too:
  // 9223372036854775808, one above the i64 maximum, would pass the check below and turn negative
  // in the conversion.
  if (found.is_number_unsigned()) {
    const auto number = found.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return refuse(code, texts.invalid_type(key, "i64"));
    return static_cast<std::int64_t>(number);
  }
  if (!found.is_number_integer()) return refuse(code, texts.invalid_type(key, "i64"));
  return found.get<std::int64_t>();
}

std::expected<std::optional<std::int64_t>, base::Error> optional_i64(const Json& object, std::string_view key,
                                                                     std::string_view code, FieldTexts texts) {
  const Json* value = find_field(object, key);
  // Null is settled before require_i64, which would refuse it as not an integer. The key is known
  // to be present from here on, so an error from that call is about the value's kind or range.
  if (value == nullptr || value->is_null()) return std::optional<std::int64_t>();
  ORVANE_TRY(number, require_i64(object, key, code, texts));
  return std::optional<std::int64_t>(*number);
}

std::expected<std::uint64_t, base::Error> require_u64(const Json& object, std::string_view key, std::string_view code,
                                                      FieldTexts texts) {
  ORVANE_TRY(value, require_field(object, key, code, texts));
  const Json& found = **value;
  if (found.is_number_unsigned()) return found.get<std::uint64_t>();
  // A value built from a signed C++ integer is stored as signed even when it is not negative, so 5
  // may arrive in either kind. The kind check must come first: get<std::int64_t>() throws on a
  // string.
  if (found.is_number_integer() && found.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(found.get<std::int64_t>());
  return refuse(code, texts.invalid_type(key, "u64"));
}

std::expected<std::vector<std::string>, base::Error> require_strings(const Json& object, std::string_view key,
                                                                     std::string_view code, FieldTexts texts) {
  ORVANE_TRY(value, require_field(object, key, code, texts));
  if (!(*value)->is_array()) return refuse(code, texts.invalid_type(key, "a sequence"));
  // Elements are copied in order, duplicates kept; an empty array gives an empty vector, and one
  // element of another kind refuses the whole field.
  std::vector<std::string> strings;
  for (const auto& element : **value) {
    if (!element.is_string()) return refuse(code, texts.invalid_type(key, "a sequence of strings"));
    strings.push_back(element.get<std::string>());
  }
  return strings;
}

// With `max` 255, 0 and 255 pass while 256, -1 and 1.0 get the same message, since its text covers
// both the kind and the bound.
std::expected<std::uint64_t, base::Error> read_unsigned(const Json& value, std::string_view key, std::uint64_t max,
                                                        std::string_view code) {
  std::uint64_t number = 0;
  if (value.is_number_unsigned()) {
    number = value.get<std::uint64_t>();
  } else if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    number = static_cast<std::uint64_t>(value.get<std::int64_t>());
  } else {
    return refuse(code,
                  "invalid value for " + backticked(key) + ": expected an integer from 0 to " + std::to_string(max));
  }
  if (number > max) {
    return refuse(code,
                  "invalid value for " + backticked(key) + ": expected an integer from 0 to " + std::to_string(max));
  }
  return number;
}

// Members are added in the order `value` iterates them, and the copy keeps that order. Recurses
// once per nesting level, so the stack used grows with the depth of `value`.
nlohmann::ordered_json ordered_copy(const Json& value) {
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
  // Reading by stored kind keeps 1 an integer and 1.0 a double; the signed and unsigned kinds stay
  // apart too, so numbers above the i64 maximum survive.
  switch (value.type()) {
    case Json::value_t::null:
      return nullptr;
    case Json::value_t::boolean:
      return value.get<bool>();
    case Json::value_t::string:
      return value.get<std::string>();
    case Json::value_t::number_integer:
      return value.get<std::int64_t>();
    case Json::value_t::number_unsigned:
      return value.get<std::uint64_t>();
    case Json::value_t::number_float:
      return value.get<double>();
    case Json::value_t::binary:
      return nlohmann::ordered_json::binary(value.get_binary());
    // Objects and arrays have returned above, so what is left is the library's discarded kind,
    // which becomes null.
    default:
      return nullptr;
  }
}
}  // namespace orvane::base::json_fields
