#pragma once
// The code of what caused a failure, where a conversion answers a code of its own: a source's
// I/O failure answered as "preflight_failed" still names "io". It is for diagnosis only: no
// message, wire form or log line carries it, and errors that differ only in their cause are equal.
//
// A coded error names its cause by deriving from `Caused`; `caused_by` makes the new error from
// the old one. Along a chain the cause is the first code that was replaced, so a failure passed
// through several conversions still names where it began.

#include <concepts>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace orvane::base {

class Caused {
public:
  // The code this failure was made from, or empty when its code is its own.
  std::string_view cause() const { return cause_; }
  void name_cause(std::string code) { cause_ = std::move(code); }

  friend constexpr bool operator==(const Caused&, const Caused&) { return true; }

private:
  std::string cause_;
};

// The cause a system error names: its errno name in lower case ("enoent", "eacces"), or its
// category and value for any other category ("future_2").
std::string system_cause(std::error_code error);

// The code that began `error`'s chain: its cause when it names one, else its own code.
template <class E>
std::string first_code(const E& error) {
  if constexpr (std::same_as<E, std::error_code>) {
    return system_cause(error);
  } else {
    if constexpr (requires { { error.cause() } -> std::convertible_to<std::string_view>; }) {
      std::string cause{std::string_view(error.cause())};
      if (!cause.empty()) return cause;
    }
    return std::string(std::string_view(error.code()));
  }
}

// `error` as it is, naming what `cause` began with as its cause when that is not its own code.
template <class E, class C>
  requires requires(E& made, std::string code) { made.name_cause(std::move(code)); }
E caused_by(E error, const C& cause) {
  std::string first = first_code(cause);
  if constexpr (requires { { error.code() } -> std::convertible_to<std::string_view>; }) {
    if (first == std::string_view(error.code())) return error;
  }
  error.name_cause(std::move(first));
  return error;
}

}  // namespace orvane::base
