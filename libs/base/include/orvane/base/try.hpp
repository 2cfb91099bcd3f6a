#pragma once
// The one way to pass a failure on unchanged.
//
//   ORVANE_TRY(rows, repository.read_rows());   // declares `rows`; returns its error if it failed
//   ORVANE_TRY_VOID(store.flush());             // for std::expected<void, E>
//
// The enclosing function must return a std::expected whose error type can be built from the
// failed value's error type. Where a source says once what a step's failure means to it (the item
// or path it adds), `failure_as` passes the result on in that error instead:
//
//   ORVANE_TRY(found, base::failure_as(library.find(name), preflight_failed));
#include <expected>
#include <type_traits>
#include <utility>

#define ORVANE_TRY(name, expression)  \
  auto name = (expression);           \
  if (!name) return std::unexpected(std::move(name).error())

#define ORVANE_TRY_VOID(expression)                                            \
  do {                                                                         \
    if (auto orvane_try_result_ = (expression); !orvane_try_result_)           \
      return std::unexpected(std::move(orvane_try_result_).error());           \
  } while (false)

namespace orvane::base {

// `result`, its failure mapped through `map` (libstdc++ 12 has no `transform_error`).
template <class T, class E, class Map>
std::expected<T, std::remove_cvref_t<decltype(std::declval<Map&>()(std::declval<const E&>()))>> failure_as(
    std::expected<T, E>&& result, Map&& map) {
  if (!result) return std::unexpected(map(std::as_const(result.error())));
  if constexpr (std::is_void_v<T>)
    return {};
  else
    return std::move(*result);
}

}  // namespace orvane::base
