/*
 * Holds a JSON library value inside a byte buffer of the wrapper and manages its lifetime by hand.
 * The constructors build a Json in `storage_`, so assignment, dereference and destruction can rely
 * on a live object there; access goes through operator*. The two instantiations at the end provide
 * the code for the key-sorted and the insertion-ordered value.
 */
#include "orvane/base/json_value.hpp"

#include <memory>
#include <new>

#include <nlohmann/json.hpp>

namespace orvane::base {

template <typename Json>
BasicJsonValue<Json>::BasicJsonValue() noexcept {
  static_assert(sizeof(Json) <= sizeof(storage_) && alignof(Json) <= alignof(BasicJsonValue),
                "the storage must fit the JSON library's value");
  new (storage_) Json();
}

template <typename Json>
BasicJsonValue<Json>::BasicJsonValue(From, Json&& value) noexcept {
  new (storage_) Json(std::move(value));
}

template <typename Json>
BasicJsonValue<Json>::BasicJsonValue(std::initializer_list<nlohmann::detail::json_ref<Json>> list) {
  // Parentheses hand the list over as it is; braces could nest it as one element of another list.
  new (storage_) Json(list);
}

template <typename Json>
BasicJsonValue<Json>::BasicJsonValue(const BasicJsonValue& other) {
  new (storage_) Json(*other);
}

template <typename Json>
BasicJsonValue<Json>::BasicJsonValue(BasicJsonValue&& other) noexcept {
  // The moved-from wrapper still holds a live null value, which its own destructor ends.
  new (storage_) Json(std::move(*other));
}

template <typename Json>
BasicJsonValue<Json>& BasicJsonValue<Json>::operator=(const BasicJsonValue& other) {
  **this = *other;
  return *this;
}

template <typename Json>
BasicJsonValue<Json>& BasicJsonValue<Json>::operator=(BasicJsonValue&& other) noexcept {
  **this = std::move(*other);
  return *this;
}

template <typename Json>
BasicJsonValue<Json>::~BasicJsonValue() {
  std::destroy_at(&**this);
}

template <typename Json>
BasicJsonValue<Json> BasicJsonValue<Json>::object() {
  return BasicJsonValue(From{}, Json::object());
}

template <typename Json>
Json& BasicJsonValue<Json>::operator*() noexcept {
  // std::launder is needed because the pointer comes from the bytes, not from the placement new
  // that made the Json.
  return *std::launder(reinterpret_cast<Json*>(storage_));
}

template <typename Json>
const Json& BasicJsonValue<Json>::operator*() const noexcept {
  return *std::launder(reinterpret_cast<const Json*>(storage_));
}

template <typename Json>
Json* BasicJsonValue<Json>::operator->() noexcept {
  return &**this;
}

template <typename Json>
const Json* BasicJsonValue<Json>::operator->() const noexcept {
  return &**this;
}

template <typename Json>
bool BasicJsonValue<Json>::equal(const Json& a, const Json& b) noexcept {
  return a == b;
}

template class BasicJsonValue<nlohmann::json>;
template class BasicJsonValue<nlohmann::ordered_json>;

}  // namespace orvane::base
