#pragma once
// A record's wire form declared once, beside its plain type: its fields in the order they are
// written, each with its key, and for an enumeration the text of each member. The JSON writer and
// reader (`wire_json.hpp`) and the front end's TypeScript types (`wire_typescript.hpp`) are all
// made from these tables, so that none of them can drift from another.
//
// A record declares its table with a function found by argument-dependent lookup:
//
//   constexpr auto wire_table(std::type_identity<Plan>) {
//     return base::wire::record<Plan>("Plan", base::wire::field("deviceLimit", &Plan::device_limit),
//                                     base::wire::field("notice", &Plan::notice, base::wire::omitted));
//   }
//   constexpr auto wire_table(std::type_identity<Tier>) {
//     return base::wire::enumeration<Tier>("Tier", {"basic", "professional"});
//   }
//
// Field types: text, booleans, integers, paths, records and enumerations with a table, lists of
// them and `std::optional` of them. A `derived` field is written from the whole record by a
// function (a list's length) and never read back. An absent optional is written as null unless its field is
// `omitted`; the reader takes both absent and null as nothing. A path is written as its text and
// a text field marked `path_text` holds one: a record holding either cannot be written when the
// path is not UTF-8 ("invalid_path_text"). A field of a type without a table is written by that
// type's own `to_json` (found by argument-dependent lookup) and typed `unknown` in the front end,
// unless its table is `written_by_hand`: then it names the type and gives its TypeScript beside
// the writer it describes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

namespace orvane::base::wire {

// How a field is written: an absent optional left out instead of null; a text that is a path's.
enum class FieldFlags : std::uint8_t { None = 0, Omitted = 1, PathText = 2 };
constexpr FieldFlags operator|(FieldFlags a, FieldFlags b) {
  return static_cast<FieldFlags>(static_cast<std::uint8_t>(a) | static_cast<std::uint8_t>(b));
}
constexpr bool has(FieldFlags flags, FieldFlags flag) {
  return (static_cast<std::uint8_t>(flags) & static_cast<std::uint8_t>(flag)) != 0;
}
inline constexpr FieldFlags omitted = FieldFlags::Omitted;
inline constexpr FieldFlags path_text = FieldFlags::PathText;

template <typename Record, typename Member>
struct Field {
  using Type = Member;
  std::string_view key;
  Member Record::*member;
  FieldFlags flags = FieldFlags::None;
};

template <typename Record, typename Member>
constexpr Field<Record, Member> field(std::string_view key, Member Record::*member,
                                      FieldFlags flags = FieldFlags::None) {
  return {key, member, flags};
}

// A value the writer computes from the record instead of reading a member.
template <typename Record, typename Value>
struct Derived {
  using Type = Value;
  std::string_view key;
  Value (*derive)(const Record&);
  FieldFlags flags = FieldFlags::None;
};

template <typename Record, typename Value>
constexpr Derived<Record, Value> derived(std::string_view key, Value (*derive)(const Record&)) {
  return {key, derive};
}

template <typename>
inline constexpr bool is_derived = false;
template <typename Record, typename Value>
inline constexpr bool is_derived<Derived<Record, Value>> = true;

template <typename Record, typename... Fields>
struct RecordTable {
  // The record's name in the front end's types.
  std::string_view name;
  std::tuple<Fields...> fields;
  // How the reader names the record when it is not an object ("a membership plan"); the name
  // when empty.
  std::string_view what = {};
  // Whether the reader refuses a key the table does not list.
  bool closed = false;

  constexpr RecordTable described(std::string_view text) const {
    RecordTable table = *this;
    table.what = text;
    return table;
  }
  constexpr RecordTable refusing_unknown_keys() const {
    RecordTable table = *this;
    table.closed = true;
    return table;
  }
};

template <typename Record, typename... Fields>
constexpr RecordTable<Record, Fields...> record(std::string_view name, Fields... fields) {
  return {name, std::tuple<Fields...>(fields...)};
}

// The text of member i stands at index i.
template <typename Enum, std::size_t N>
struct EnumTable {
  std::string_view name;
  std::array<std::string_view, N> texts;
};

template <typename Enum, std::size_t N>
constexpr EnumTable<Enum, N> enumeration(std::string_view name, const std::string_view (&texts)[N]) {
  EnumTable<Enum, N> table{name, {}};
  for (std::size_t i = 0; i < N; ++i) table.texts[i] = texts[i];
  return table;
}

// A type whose writer is its own `to_json`: its name and TypeScript type, kept beside that writer.
template <typename T>
struct HandTable {
  std::string_view name;
  std::string_view typescript;
};

template <typename T>
constexpr HandTable<T> written_by_hand(std::string_view name, std::string_view typescript) {
  return {name, typescript};
}

template <typename T>
constexpr auto table_of() {
  return wire_table(std::type_identity<T>{});
}

template <typename>
inline constexpr bool is_record_table = false;
template <typename Record, typename... Fields>
inline constexpr bool is_record_table<RecordTable<Record, Fields...>> = true;

template <typename>
inline constexpr bool is_enum_table = false;
template <typename Enum, std::size_t N>
inline constexpr bool is_enum_table<EnumTable<Enum, N>> = true;

template <typename>
inline constexpr bool is_hand_table = false;
template <typename T>
inline constexpr bool is_hand_table<HandTable<T>> = true;

template <typename T>
concept WireRecord = requires { wire_table(std::type_identity<T>{}); } &&
                     is_record_table<decltype(wire_table(std::type_identity<T>{}))>;

template <typename T>
concept WireEnum = std::is_enum_v<T> && requires { wire_table(std::type_identity<T>{}); } &&
                   is_enum_table<decltype(wire_table(std::type_identity<T>{}))>;

template <typename T>
concept WireHand = requires { wire_table(std::type_identity<T>{}); } &&
                   is_hand_table<decltype(wire_table(std::type_identity<T>{}))>;

template <typename>
inline constexpr bool is_optional = false;
template <typename T>
inline constexpr bool is_optional<std::optional<T>> = true;

template <typename>
inline constexpr bool is_vector = false;
template <typename T>
inline constexpr bool is_vector<std::vector<T>> = true;

// The stable text of an enumeration member.
template <WireEnum Enum>
constexpr std::string_view text(Enum value) {
  return table_of<Enum>().texts[static_cast<std::size_t>(value)];
}

// The member whose text is `text`.
template <WireEnum Enum>
constexpr std::optional<Enum> from_text(std::string_view text) {
  constexpr auto table = table_of<Enum>();
  for (std::size_t i = 0; i < table.texts.size(); ++i) {
    if (table.texts[i] == text) return static_cast<Enum>(i);
  }
  return std::nullopt;
}

}  // namespace orvane::base::wire
