#pragma once
// The front end's TypeScript declaration of a record or enumeration with a wire table
// (`wire_record.hpp`), as the JSON writer writes it: `export interface Name { key: type; }` for a
// record (`key?: type` for a field left out when absent, `type | null` for one written as null),
// `export type Name = "a" | "b";` for an enumeration. A record names the types of its fields by
// their names, so each of them is declared in the same file too.

#include <filesystem>
#include <string>
#include <string_view>
#include <tuple>

#include "orvane/base/wire_record.hpp"

namespace orvane::base::wire {

// A key as a property name: quoted unless it is a plain identifier ("zh-CN").
inline std::string typescript_key(std::string_view key) {
  bool plain = !key.empty() && !(key.front() >= '0' && key.front() <= '9');
  for (char c : key) {
    plain = plain && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_');
  }
  return plain ? std::string(key) : "\"" + std::string(key) + "\"";
}

template <typename T>
std::string typescript_type() {
  if constexpr (WireRecord<T> || WireEnum<T> || WireHand<T>) {
    return std::string(table_of<T>().name);
  } else if constexpr (is_optional<T>) {
    return typescript_type<typename T::value_type>() + " | null";
  } else if constexpr (is_vector<T>) {
    std::string element = typescript_type<typename T::value_type>();
    if (element.find(' ') != std::string::npos) return "(" + element + ")[]";
    return element + "[]";
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::filesystem::path>) {
    return "string";
  } else if constexpr (std::is_same_v<T, bool>) {
    return "boolean";
  } else if constexpr (std::is_integral_v<T>) {
    return "number";
  } else {
    // Written by its own to_json.
    return "unknown";
  }
}

template <typename T>
  requires WireRecord<T> || WireEnum<T> || WireHand<T>
std::string typescript_declaration() {
  constexpr auto table = table_of<T>();
  std::string text;
  if constexpr (WireHand<T>) {
    text = "export type " + std::string(table.name) + " = " + std::string(table.typescript) + ";\n";
  } else if constexpr (WireEnum<T>) {
    text = "export type " + std::string(table.name) + " =";
    for (std::size_t i = 0; i < table.texts.size(); ++i) {
      text += i == 0 ? " \"" : " | \"";
      text += table.texts[i];
      text += '"';
    }
    text += ";\n";
  } else {
    text = "export interface " + std::string(table.name) + " {\n";
    std::apply(
        [&](const auto&... fields) {
          (
              [&] {
                using Member = typename std::remove_cvref_t<decltype(fields)>::Type;
                text += "  ";
                text += typescript_key(fields.key);
                if constexpr (is_optional<Member>) {
                  if (has(fields.flags, omitted)) {
                    text += "?: " + typescript_type<typename Member::value_type>() + ";\n";
                    return;
                  }
                }
                text += ": " + typescript_type<Member>() + ";\n";
              }(),
              ...);
        },
        table.fields);
    text += "}\n";
  }
  return text;
}

}  // namespace orvane::base::wire
