#pragma once
// A JSON value that a record holds by value while most of the record's readers only pass it along.
// Its header names the JSON library's types without their definitions, so a source that includes the
// record does not parse the library (seconds per compile); a source that reads or builds the value
// includes <nlohmann/json.hpp> and reaches it with `*` and `->`.
//
// It behaves as the library's value it holds: a default value is null, copies are deep, a moved-from
// value is null, equality is the library's, and a braced list (assigned, or in a record's braced
// initialiser) is read by the library (`{{"k", 1}}` is the object {"k":1}).

#include <concepts>
#include <cstddef>
#include <initializer_list>
#include <string_view>
#include <type_traits>
#include <utility>

#include <nlohmann/json_fwd.hpp>

NLOHMANN_JSON_NAMESPACE_BEGIN
namespace detail {
// As the library declares it: the element type of a braced list it reads.
template <typename>
class json_ref;
}  // namespace detail
NLOHMANN_JSON_NAMESPACE_END

namespace orvane::base {

// What a BasicJsonValue<Json> is made from directly: the library's value, nullptr, a number, a
// boolean or a text. Decided without the library's definitions, which most includers lack.
template <typename Value, typename Json>
concept json_value_source = std::same_as<std::remove_cvref_t<Value>, Json> ||
                            std::same_as<std::remove_cvref_t<Value>, std::nullptr_t> ||
                            std::is_arithmetic_v<std::remove_cvref_t<Value>> ||
                            std::convertible_to<Value, std::string_view>;

// Json is nlohmann::json or nlohmann::ordered_json (the two built in json_value.cpp).
template <typename Json>
class BasicJsonValue {
 public:
  BasicJsonValue() noexcept;
  // From the library's value or a scalar, implicitly, as a field of the library's type would take it.
  template <typename Value>
    requires json_value_source<Value, Json>
  BasicJsonValue(Value&& value)  // NOLINT: implicit on purpose
      : BasicJsonValue(From{}, Json(std::forward<Value>(value))) {}
  // A braced list, read by the library's own constructor: `{{"k", 1}}` is the object {"k":1}.
  BasicJsonValue(std::initializer_list<nlohmann::detail::json_ref<Json>> list);  // NOLINT: implicit on purpose
  BasicJsonValue(const BasicJsonValue& other);
  BasicJsonValue(BasicJsonValue&& other) noexcept;
  BasicJsonValue& operator=(const BasicJsonValue& other);
  BasicJsonValue& operator=(BasicJsonValue&& other) noexcept;
  template <typename Value>
    requires json_value_source<Value, Json>
  BasicJsonValue& operator=(Value&& value) {
    **this = std::forward<Value>(value);
    return *this;
  }
  ~BasicJsonValue();

  // The empty object {}.
  static BasicJsonValue object();

  Json& operator*() noexcept;
  const Json& operator*() const noexcept;
  Json* operator->() noexcept;
  const Json* operator->() const noexcept;
  // The held value where the library's value is taken, as the field of the library's type was.
  operator Json&() & noexcept { return **this; }                     // NOLINT: implicit on purpose
  operator const Json&() const& noexcept { return **this; }          // NOLINT
  operator Json&&() && noexcept { return static_cast<Json&&>(**this); }  // NOLINT

  // The member `key` of an object, as the library's operator[] gives it.
  template <typename Key>
  Json& operator[](Key&& key) {
    return (**this)[std::forward<Key>(key)];
  }
  template <typename Key>
  const Json& operator[](Key&& key) const {
    return (**this)[std::forward<Key>(key)];
  }

  friend bool operator==(const BasicJsonValue& a, const BasicJsonValue& b) noexcept { return equal(*a, *b); }
  // Against anything the library compares its value with (a value, nullptr, a number, a text).
  template <typename Other>
    requires(!std::same_as<Other, BasicJsonValue>)
  friend bool operator==(const BasicJsonValue& a, const Other& b) {
    return *a == b;
  }

 private:
  struct From {};
  BasicJsonValue(From, Json&& value) noexcept;
  static bool equal(const Json& a, const Json& b) noexcept;

  // The library's value lives here, not on the heap: its size and alignment are checked where it is
  // built (json_value.cpp).
  alignas(8) std::byte storage_[16];
};

extern template class BasicJsonValue<nlohmann::json>;
extern template class BasicJsonValue<nlohmann::ordered_json>;

using JsonValue = BasicJsonValue<nlohmann::json>;
using OrderedJsonValue = BasicJsonValue<nlohmann::ordered_json>;

}  // namespace orvane::base
