#pragma once
// The JSON writer and reader of every record with a wire table (`wire_record.hpp`). Include it only
// in a source file: it brings in the JSON library itself.
//
// The writer puts the keys in table order. The reader speaks the one family of field readers
// (`json_fields.hpp`): "<what> must be a JSON object", "unknown field `k`" (closed tables only),
// "missing field `k`", "invalid type for `k`: expected a string", "invalid value for `k`: expected
// an integer from 0 to N", "unknown variant `t` for `k`, expected one of ..."; fields are read in
// table order after the unknown keys, and the first problem wins.

#include <array>
#include <expected>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "orvane/base/error.hpp"
#include "orvane/base/json_fields.hpp"
#include "orvane/base/try.hpp"
#include "orvane/base/wire_record.hpp"

namespace orvane::base::wire {

template <typename T>
nlohmann::ordered_json write(const T& value) {
  using nlohmann::ordered_json;
  if constexpr (WireRecord<T>) {
    ordered_json object = ordered_json::object();
    std::apply(
        [&](const auto&... fields) {
          (
              [&] {
                const auto& member = value.*(fields.member);
                using Member = std::remove_cvref_t<decltype(member)>;
                if constexpr (is_optional<Member>) {
                  if (member) {
                    object[fields.key] = write(*member);
                  } else if (fields.absent == Absent::Null) {
                    object[fields.key] = nullptr;
                  }
                } else {
                  object[fields.key] = write(member);
                }
              }(),
              ...);
        },
        table_of<T>().fields);
    return object;
  } else if constexpr (WireEnum<T>) {
    return std::string(text(value));
  } else if constexpr (is_optional<T>) {
    return value ? write(*value) : ordered_json(nullptr);
  } else if constexpr (is_vector<T>) {
    ordered_json list = ordered_json::array();
    for (const auto& element : value) list.push_back(write(element));
    return list;
  } else {
    static_assert(std::is_same_v<T, std::string> || std::is_same_v<T, bool> || std::is_unsigned_v<T>,
                  "a wire field is text, a boolean, an unsigned integer, a table's record or enumeration");
    return value;
  }
}

template <WireRecord T>
std::expected<T, Error> read(const nlohmann::json& value, std::string_view code);

namespace detail {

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
  } else {
    static_assert(std::is_unsigned_v<T>, "a wire field is text, a boolean, an unsigned integer, a table's type");
    ORVANE_TRY(number, json_fields::read_unsigned(value, key, std::numeric_limits<T>::max(), code));
    return static_cast<T>(*number);
  }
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
        (
            [&] {
              if (!outcome) return;
              auto& member = record.*(fields.member);
              using Member = std::remove_cvref_t<decltype(member)>;
              if constexpr (is_optional<Member>) {
                const nlohmann::json* present = json_fields::present_field(value, fields.key);
                if (present == nullptr) return;
                auto read = detail::read_value<typename Member::value_type>(*present, fields.key, code);
                if (!read) outcome = std::unexpected(std::move(read.error()));
                else member = std::move(*read);
              } else {
                auto present = json_fields::require_field(value, fields.key, code);
                if (!present) {
                  outcome = std::unexpected(std::move(present.error()));
                  return;
                }
                auto read = detail::read_value<Member>(**present, fields.key, code);
                if (!read) outcome = std::unexpected(std::move(read.error()));
                else member = std::move(*read);
              }
            }(),
            ...);
      },
      table.fields);
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return record;
}

}  // namespace orvane::base::wire
