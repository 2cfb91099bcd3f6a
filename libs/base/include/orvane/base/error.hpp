#pragma once
// A failure as a value: a stable snake_case code and an English message.
// Libraries whose failures are bare codes or simple code/message pairs use it directly;
// richer error records of their own keep the same two accessors. Where it was made from a failure
// with another code, it names that code as its cause (`caused_by`); equality ignores the cause.
//
// `Result<T, E>` is the one result type: a value of `T`, or the failure `E` that stopped it
// (`Error` unless the library has a coded error type of its own).

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "orvane/base/error_cause.hpp"

namespace orvane::base {

class Error : public Caused {
public:
  Error() = default;
  Error(std::string code, std::string message) : code_(std::move(code)), message_(std::move(message)) {}
  explicit Error(std::string code) : code_(code), message_(std::move(code)) {}

  std::string_view code() const { return code_; }
  std::string_view message() const { return message_; }

  friend bool operator==(const Error&, const Error&) = default;

private:
  std::string code_;
  std::string message_;
};

template <typename T, typename E = Error>
using Result = std::expected<T, E>;

}  // namespace orvane::base
