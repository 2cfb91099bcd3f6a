#pragma once
// The one way to pass a failure on unchanged.
//
//   ORVANE_TRY(rows, repository.read_rows());   // declares `rows`; returns its error if it failed
//   ORVANE_TRY_VOID(store.flush());             // for std::expected<void, E>
//
// The enclosing function must return a std::expected whose error type can be built from the
// failed value's error type.
#include <expected>

#define ORVANE_TRY(name, expression)  \
  auto name = (expression);           \
  if (!name) return std::unexpected(std::move(name).error())

#define ORVANE_TRY_VOID(expression)                                            \
  do {                                                                         \
    if (auto orvane_try_result_ = (expression); !orvane_try_result_)           \
      return std::unexpected(std::move(orvane_try_result_).error());           \
  } while (false)
