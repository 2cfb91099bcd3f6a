#pragma once
// A failure of the state a running source operation keeps across processes (unreadable, empty,
// or held by another operation): a stable snake_case code and its English text, such as
// "operation_state_changed" and "source operation state changed". The gates a refresh or a
// source check passes before it commits answer it.
//
// Built implicitly from a text too (a test's fake gate): the text names its code (a bare code,
// or a code and ":" in front), and any other text has the code "operation_state_failed".
// A state file's own failure passes on as it is, under its code.

#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>

#include "orvane/base/error.hpp"

namespace orvane::sources {

inline constexpr std::string_view operation_state_failed_code = "operation_state_failed";

class OperationStateError {
public:
  OperationStateError(std::string message);  // NOLINT: implicit, a text is a failure
  OperationStateError(const char* message) : OperationStateError(std::string(message)) {}  // NOLINT
  OperationStateError(std::string code, std::string message) : code_(std::move(code)), message_(std::move(message)) {}
  OperationStateError(const base::Error& error)  // NOLINT: implicit, for ORVANE_TRY
      : code_(error.code()), message_(error.message()) {}

  std::string_view code() const { return code_; }
  const std::string& message() const { return message_; }

  friend bool operator==(const OperationStateError&, const OperationStateError&) = default;
  // Against a bare text, the text alone: what callers compared while the failure was its text.
  friend bool operator==(const OperationStateError& error, const std::string& text) { return error.message_ == text; }

  // Its text, for logs and test diagnostics.
  template <class Char, class Traits>
  friend std::basic_ostream<Char, Traits>& operator<<(std::basic_ostream<Char, Traits>& out,
                                                      const OperationStateError& error) {
    return out << error.message_;
  }

private:
  std::string code_;
  std::string message_;
};

}  // namespace orvane::sources
