#pragma once
// The failure of a storage port: a stable snake_case code and the English text that callers
// wrap into their own errors. The state database keeps the code its steps gave (such as "busy"
// or "state_failed").
//
// Built implicitly from a text too (a store that answers text, a test's fake): the text names
// its code (a bare code, or a code and ":" in front), and any other text has the code
// "state_failed".
//
// Any other failure that has a code and a text of its own (a store step's, a library's) becomes
// one with both kept, and its cause.

#include <concepts>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>

#include "orvane/base/error_cause.hpp"

namespace orvane::sources {

inline constexpr std::string_view storage_failed_code = "state_failed";

class StorageError : public base::Caused {
public:
  StorageError(std::string message);  // NOLINT: implicit, a text is a failure
  StorageError(const char* message) : StorageError(std::string(message)) {}  // NOLINT
  StorageError(std::string code, std::string message) : code_(std::move(code)), message_(std::move(message)) {}
  template <class E>
    requires(!std::same_as<E, StorageError>) && requires(const E& error) {
      { error.code() } -> std::convertible_to<std::string_view>;
      { error.message() } -> std::convertible_to<std::string_view>;
    }
  StorageError(const E& error)  // NOLINT: implicit, a coded failure passes on as itself
      : code_(error.code()), message_(std::string_view(error.message())) {
    if constexpr (requires { { error.cause() } -> std::convertible_to<std::string_view>; })
      name_cause(std::string(std::string_view(error.cause())));
  }

  std::string_view code() const { return code_; }
  const std::string& message() const { return message_; }

  friend bool operator==(const StorageError&, const StorageError&) = default;

  // Its text, for logs and test diagnostics.
  template <class Char, class Traits>
  friend std::basic_ostream<Char, Traits>& operator<<(std::basic_ostream<Char, Traits>& out, const StorageError& error) {
    return out << error.message_;
  }

private:
  std::string code_;
  std::string message_;
};

}  // namespace orvane::sources
