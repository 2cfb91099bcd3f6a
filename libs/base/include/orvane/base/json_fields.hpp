#pragma once
// The one family of field readers for strict JSON records. Every failure names the key at
// fault, in the wording of `FieldTexts`: the key alone ("missing field `k`") or, for records
// that name themselves, the key and the record ("missing field `k` in struct Record"). These
// texts are stored in journal rows and compared by callers: they never change. The readers of
// a single field take either tree, the plain one or the order-keeping one.
//
// The header names the JSON library's types without their definitions: a source that includes a
// record header built on these readers does not parse the library (seconds per compile). A source
// that reads fields includes <nlohmann/json.hpp> itself.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/base/error.hpp"
#include "orvane/base/try.hpp"

namespace orvane::base::json_fields {

using Json = nlohmann::json;

std::unexpected<base::Error> refuse(std::string_view code, std::string message);

std::string backticked(std::string_view key);

// How a family of readers words the key at fault.
struct FieldTexts {
  // How a value of the wrong type is worded.
  enum class Mistyped : std::uint8_t {
    Expected,  // "invalid type for `k`: expected a string"
    MustBe,    // "`k` must be a string"
  };

  // The record's own name ("struct ContentVersion"); empty for the key alone.
  std::string_view record;
  Mistyped mistyped = Mistyped::Expected;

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
    if (mistyped == Mistyped::MustBe) return key(name) + " must be " + std::string(expected);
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

std::expected<void, base::Error> require_object(const Json& value, std::string_view what, std::string_view code);

std::expected<void, base::Error> refuse_unknown_keys(const Json& object, std::initializer_list<std::string_view> known,
                                                     std::string_view code);
std::expected<void, base::Error> refuse_unknown_keys(const Json& object, std::span<const std::string_view> known,
                                                     std::string_view code);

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
std::expected<bool, base::Error> read_bool(const AnyJson& value, std::string_view key, std::string_view code,
                                           FieldTexts texts = {}) {
  if (!value.is_boolean()) return refuse(code, texts.invalid_type(key, "a boolean"));
  return value.template get<bool>();
}

// The value itself when it is an array (or an object); the key names it in the failure.
template <typename AnyJson>
std::expected<const AnyJson*, base::Error> read_array(const AnyJson& value, std::string_view key,
                                                      std::string_view code, FieldTexts texts = {}) {
  if (!value.is_array()) return refuse(code, texts.invalid_type(key, "an array"));
  return &value;
}

template <typename AnyJson>
std::expected<const AnyJson*, base::Error> read_object(const AnyJson& value, std::string_view key,
                                                       std::string_view code, FieldTexts texts = {}) {
  if (!value.is_object()) return refuse(code, texts.invalid_type(key, "an object"));
  return &value;
}

// A field that must be present and hold a string (or a boolean).
template <typename AnyJson>
std::expected<std::string, base::Error> require_string(const AnyJson& object, std::string_view key,
                                                       std::string_view code, FieldTexts texts = {}) {
  ORVANE_TRY(value, require_field(object, key, code, texts));
  return read_string(**value, key, code, texts);
}

// How a family words a record written neither as an object nor as an array of the right size:
// "<what> must be a JSON object or array", "<what> array must hold [exactly ]N values".
struct RecordShapeTexts {
  std::string_view what;  // "an entry plan"
  bool exact_size = false;
};

// The fields of a record written as an object (its first `required` keys must be present,
// unknown keys are ignored and a missing later key gives nullptr; "missing field `k`") or as an
// array of `required` to N values in field order (nullptr past the array's end).
template <std::size_t N, typename AnyJson>
std::expected<std::array<const AnyJson*, N>, base::Error> object_or_array_fields(
    const AnyJson& value, const std::array<std::string_view, N>& keys, std::string_view code, RecordShapeTexts texts,
    std::size_t required = N) {
  std::array<const AnyJson*, N> fields{};
  if (value.is_array()) {
    if (value.size() < required || value.size() > N)
      return refuse(code, std::string(texts.what) + " array must hold " + (texts.exact_size ? "exactly " : "") +
                              std::to_string(N) + " values");
    for (std::size_t i = 0; i < value.size(); ++i) fields[i] = &value[i];
    return fields;
  }
  if (!value.is_object()) return refuse(code, std::string(texts.what) + " must be a JSON object or array");
  for (std::size_t i = 0; i < N; ++i) {
    fields[i] = find_field(value, keys[i]);
    if (fields[i] == nullptr && i < required) return refuse(code, FieldTexts{}.missing(keys[i]));
  }
  return fields;
}

// --- readers that take the wording ------------------------------------------------------------

// The record itself must be an object ("invalid type: expected <record>").
std::expected<void, base::Error> expect_record(const Json& value, std::string_view code, FieldTexts texts);

// Absent and null both read as nothing.
std::expected<std::optional<std::string>, base::Error> optional_string(const Json& object, std::string_view key,
                                                                       std::string_view code, FieldTexts texts = {});

// A signed 64-bit integer ("expected i64" otherwise).
std::expected<std::int64_t, base::Error> require_i64(const Json& object, std::string_view key, std::string_view code,
                                                     FieldTexts texts = {});

// Absent and null both read as nothing.
std::expected<std::optional<std::int64_t>, base::Error> optional_i64(const Json& object, std::string_view key,
                                                                     std::string_view code, FieldTexts texts = {});

// An unsigned 64-bit integer ("expected u64" otherwise).
std::expected<std::uint64_t, base::Error> require_u64(const Json& object, std::string_view key, std::string_view code,
                                                      FieldTexts texts = {});

// A list of strings ("expected a sequence", "expected a sequence of strings" otherwise).
std::expected<std::vector<std::string>, base::Error> require_strings(const Json& object, std::string_view key,
                                                                     std::string_view code, FieldTexts texts = {});

template <typename AnyJson>
std::expected<bool, base::Error> require_bool(const AnyJson& object, std::string_view key, std::string_view code,
                                              FieldTexts texts = {}) {
  ORVANE_TRY(value, require_field(object, key, code, texts));
  return read_bool(**value, key, code, texts);
}

// A field that must be present and hold an array (or an object).
template <typename AnyJson>
std::expected<const AnyJson*, base::Error> require_array(const AnyJson& object, std::string_view key,
                                                         std::string_view code, FieldTexts texts = {}) {
  ORVANE_TRY(value, require_field(object, key, code, texts));
  return read_array(**value, key, code, texts);
}

template <typename AnyJson>
std::expected<const AnyJson*, base::Error> require_object_field(const AnyJson& object, std::string_view key,
                                                                std::string_view code, FieldTexts texts = {}) {
  ORVANE_TRY(value, require_field(object, key, code, texts));
  return read_object(**value, key, code, texts);
}

// A non-negative integer no larger than `max` (fractions, negatives and overflow are refused).
std::expected<std::uint64_t, base::Error> read_unsigned(const Json& value, std::string_view key, std::uint64_t max,
                                                        std::string_view code);

// The text of an enumeration field ("expected a string" otherwise).
std::expected<const std::string*, base::Error> variant_text(const Json& value, std::string_view key,
                                                            std::string_view code);

// "unknown variant `text` for `key`, expected one of `a`, `b`".
std::unexpected<base::Error> unknown_variant(std::string_view text, std::string_view key,
                                             std::initializer_list<std::string_view> texts, std::string_view code);
std::unexpected<base::Error> unknown_variant(std::string_view text, std::string_view key,
                                             std::span<const std::string_view> texts, std::string_view code);

// An enumeration text; `parse` maps a text to the member or to nothing.
template <typename Parse>
auto read_variant(const Json& value, std::string_view key, std::initializer_list<std::string_view> texts,
                  Parse parse, std::string_view code)
    -> std::expected<typename decltype(parse(std::string_view{}))::value_type, base::Error> {
  ORVANE_TRY(text, variant_text(value, key, code));
  if (auto parsed = parse(**text)) return *parsed;
  return unknown_variant(**text, key, texts, code);
}

// Compact text of a value. Text that is not valid UTF-8 (which no JSON document can carry) is
// written with U+FFFD in place of the bad bytes instead of failing.
template <typename AnyJson>
std::string compact_text(const AnyJson& value) {
  return value.dump(-1, ' ', false, AnyJson::error_handler_t::replace);
}

// The same value as an order-keeping tree (object keys in the source's byte order).
nlohmann::ordered_json ordered_copy(const Json& value);

}  // namespace orvane::base::json_fields
