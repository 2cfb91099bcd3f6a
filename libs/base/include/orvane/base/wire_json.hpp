#pragma once
// The JSON writer and reader of every record with a wire table (`wire_record.hpp`). Include it only
// in a source file: it brings in the JSON library itself.
//
// The writer puts the keys in table order. The reader passes over derived fields and speaks the
// one family of field readers (`json_fields.hpp`): "<what> must be a JSON object", "unknown field
// `k`" (closed tables only), "missing field `k`", "invalid type for `k`: expected a string",
// "invalid value for `k`: expected an integer from 0 to N", "unknown variant `t` for `k`, expected
// one of ..."; fields are read in table order after the unknown keys, and the first problem wins.

#include <array>
#include <cstdint>
#include <filesystem>
#include <expected>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "orvane/base/error.hpp"
#include "orvane/base/json_fields.hpp"
#include "orvane/base/try.hpp"
#include "orvane/base/utf8.hpp"
#include "orvane/base/wire_record.hpp"

namespace orvane::base::wire {

namespace detail {

using nlohmann::ordered_json;

template <typename T>
concept Foreign = !WireRecord<T> && !WireEnum<T> && requires(const T& value) { to_json(value); };

template <typename>
inline constexpr bool is_expected = false;
template <typename T, typename E>
inline constexpr bool is_expected<std::expected<T, E>> = true;

// Whether writing a T can fail: it holds a path, a text that is a path's, or a foreign value whose
// writer can fail.
template <typename T>
constexpr bool may_fail() {
  if constexpr (WireRecord<T>) {
    return std::apply(
        [](const auto&... fields) {
          return ((has(fields.flags, path_text) || may_fail<typename std::remove_cvref_t<decltype(fields)>::Type>()) ||
                  ... || false);
        },
        table_of<T>().fields);
  } else if constexpr (is_optional<T> || is_vector<T>) {
    return may_fail<typename T::value_type>();
  } else if constexpr (Foreign<T>) {
    return is_expected<decltype(to_json(std::declval<const T&>()))>;
  } else {
    return std::is_same_v<T, std::filesystem::path>;
  }
}

// What a field holds in a record: its member, or the value derived from the whole record.
template <typename Field, typename Record>
decltype(auto) field_value(const Field& field, const Record& record) {
  if constexpr (is_derived<Field>) {
    return field.derive(record);
  } else {
    return (record.*(field.member));
  }
}

inline std::expected<ordered_json, Error> path_value(const std::string& text) {
  if (!is_valid_utf8(text)) return std::unexpected(Error("invalid_path_text", "path contains invalid UTF-8 characters"));
  return ordered_json(text);
}

template <typename T>
std::expected<ordered_json, Error> write_value(const T& value, bool as_path = false) {
  if constexpr (WireRecord<T>) {
    ordered_json object = ordered_json::object();
    std::expected<void, Error> outcome;
    std::apply(
        [&](const auto&... fields) {
          (
              [&] {
                if (!outcome) return;
                const auto& member = field_value(fields, value);
                using Member = std::remove_cvref_t<decltype(member)>;
                const bool path = has(fields.flags, path_text);
                if constexpr (is_optional<Member>) {
                  if (!member) {
                    if (!has(fields.flags, omitted)) object[fields.key] = nullptr;
                    return;
                  }
                }
                auto written = write_value(member, path);
                if (!written) outcome = std::unexpected(std::move(written.error()));
                else object[fields.key] = std::move(*written);
              }(),
              ...);
        },
        table_of<T>().fields);
    ORVANE_TRY_VOID(outcome);
    return object;
  } else if constexpr (WireEnum<T>) {
    return ordered_json(std::string(text(value)));
  } else if constexpr (is_optional<T>) {
    if (!value) return ordered_json(nullptr);
    return write_value(*value, as_path);
  } else if constexpr (is_vector<T>) {
    ordered_json list = ordered_json::array();
    for (const auto& element : value) {
      ORVANE_TRY(written, write_value(element, as_path));
      list.push_back(std::move(*written));
    }
    return list;
  } else if constexpr (Foreign<T>) {
    if constexpr (is_expected<decltype(to_json(value))>) {
      ORVANE_TRY(written, to_json(value));
      return ordered_json(std::move(*written));
    } else {
      return ordered_json(to_json(value));
    }
  } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
    return path_value(value.native());
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (as_path) return path_value(value);
    return ordered_json(value);
  } else {
    static_assert(std::is_same_v<T, bool> || std::is_integral_v<T>,
                  "a wire field is text, a boolean, an integer, a path, a table's record or enumeration, or a "
                  "value with its own to_json");
    return ordered_json(value);
  }
}

}  // namespace detail

// The value's JSON; a `std::expected` with the failure when the type holds a path (see
// wire_record.hpp), the JSON itself otherwise.
template <typename T>
auto write(const T& value) {
  if constexpr (detail::may_fail<T>()) {
    return detail::write_value(value);
  } else {
    return *detail::write_value(value);
  }
}

template <WireRecord T>
std::expected<T, Error> read(const nlohmann::json& value, std::string_view code);

// One value of the field `key` (an element of a list field too).
template <typename T>
std::expected<T, Error> read_value(const nlohmann::json& value, std::string_view key, std::string_view code) {
  if constexpr (WireRecord<T>) {
    return read<T>(value, code);
  } else if constexpr (WireEnum<T>) {
    ORVANE_TRY(name, json_fields::variant_text(value, key, code));
    if (auto member = from_text<T>(**name)) return *member;
    static constexpr auto texts = table_of<T>().texts;
    return json_fields::unknown_variant(**name, key, texts, code);
  } else if constexpr (is_vector<T>) {
    ORVANE_TRY(list, json_fields::read_array(value, key, code));
    T elements;
    for (const auto& element : **list) {
      ORVANE_TRY(read, read_value<typename T::value_type>(element, key, code));
      elements.push_back(std::move(*read));
    }
    return elements;
  } else if constexpr (std::is_same_v<T, std::string>) {
    return json_fields::read_string(value, key, code);
  } else if constexpr (std::is_same_v<T, bool>) {
    return json_fields::read_bool(value, key, code);
  } else if constexpr (std::is_signed_v<T>) {
    static_assert(std::is_same_v<T, std::int64_t>, "a signed wire field is 64 bits wide");
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned() && value.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
      return static_cast<std::int64_t>(value.get<std::uint64_t>());
    return json_fields::refuse(code,
                               "invalid value for " + json_fields::backticked(key) + ": expected a signed 64-bit integer");
  } else {
    static_assert(std::is_unsigned_v<T>, "a wire field is text, a boolean, an integer, a table's type");
    ORVANE_TRY(number, json_fields::read_unsigned(value, key, std::numeric_limits<T>::max(), code));
    return static_cast<T>(*number);
  }
}

namespace detail {

// Reads one field into the record; a derived one is never read back.
template <typename Record, typename Value>
std::expected<void, Error> read_field(const Derived<Record, Value>&, const nlohmann::json&, Record&,
                                      std::string_view) {
  return {};
}

template <typename Record, typename Member>
std::expected<void, Error> read_field(const Field<Record, Member>& field, const nlohmann::json& value, Record& record,
                                      std::string_view code) {
  auto& member = record.*(field.member);
  if constexpr (is_optional<Member>) {
    const nlohmann::json* present = json_fields::present_field(value, field.key);
    if (present == nullptr) return {};
    ORVANE_TRY(read, read_value<typename Member::value_type>(*present, field.key, code));
    member = std::move(*read);
  } else {
    ORVANE_TRY(present, json_fields::require_field(value, field.key, code));
    ORVANE_TRY(read, read_value<Member>(**present, field.key, code));
    member = std::move(*read);
  }
  return {};
}

template <typename Table, std::size_t... I>
constexpr auto keys_of(const Table& table, std::index_sequence<I...>) {
  return std::array<std::string_view, sizeof...(I)>{std::get<I>(table.fields).key...};
}

}  // namespace detail

// Reads a record; failures carry `code`.
template <WireRecord T>
std::expected<T, Error> read(const nlohmann::json& value, std::string_view code) {
  static constexpr auto table = table_of<T>();
  ORVANE_TRY_VOID(json_fields::require_object(value, table.what.empty() ? table.name : table.what, code));
  if constexpr (table.closed) {
    static constexpr auto keys =
        detail::keys_of(table, std::make_index_sequence<std::tuple_size_v<decltype(table.fields)>>{});
    ORVANE_TRY_VOID(json_fields::refuse_unknown_keys(value, keys, code));
  }
  T record{};
  std::expected<void, Error> outcome;
  std::apply(
      [&](const auto&... fields) {
        // Stops at the first field that cannot be read.
        (void)((outcome = detail::read_field(fields, value, record, code)).has_value() && ...);
      },
      table.fields);
  ORVANE_TRY_VOID(outcome);
  return record;
}

}  // namespace orvane::base::wire
