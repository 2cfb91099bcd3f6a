#pragma once
// The frame every desktop command shares: the invocation, reading its arguments by their
// camelCase keys (the first bad one ends the call with the shell's text), the answer, and the
// table that selects a command by its exact name.
//
// An answer is the JSON of a result, or a rejection: the JSON object of an `ApiError`, or a JSON
// string with the text of the shell's own failure (an argument that cannot be read, an unknown or
// refused name), whose code stays inside the shell.

#include <concepts>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include <nlohmann/json.hpp>

#include "orvane/base/error_cause.hpp"
#include "orvane/base/try.hpp"
#include "orvane/desktop/api_error.hpp"
#include "orvane/desktop/shell_error.hpp"

namespace orvane::desktop {

// A rejection: an error record, or the shell's own failure (answered as its text).
using Rejection = std::variant<ApiError, ShellError>;
using Reply = std::expected<nlohmann::ordered_json, Rejection>;

// The answers most commands give: JSON null, or an error record.
inline Reply null_answer() { return nlohmann::ordered_json(nullptr); }
inline Reply rejected(ApiError error) { return std::unexpected(Rejection(std::move(error))); }

// The text a rejection is answered with (JSON).
std::string rejection_text(const Rejection& rejection);
// The text a reply is answered with; `ok` false for a rejection.
struct AnswerText {
  bool ok = false;
  std::string json;
};
AnswerText answer_text(const Reply& reply);

// The shell's texts.
std::string unknown_command_text(std::string_view command);
std::string refused_command_text(std::string_view command);

// The arguments of one invocation. Each reader converts the value under its key or answers the
// shell's text; an optional argument takes a missing key and null alike.
class Arguments {
public:
  // `payload` is the argument object; a raw byte payload has none.
  Arguments(std::string command, std::optional<nlohmann::json> payload);

  template <typename T>
  std::expected<T, ShellError> required(std::string_view key) const {
    const auto* value = find(key);
    if (!value) return std::unexpected(failure(key, missing_reason(key)));
    return convert<T>(key, *value);
  }

  template <typename T>
  std::expected<std::optional<T>, ShellError> optional(std::string_view key) const {
    const auto* value = find(key);
    if (!payload_) return std::unexpected(failure(key, bytes_reason(key)));
    if (!value || value->is_null()) return std::optional<T>();
    ORVANE_TRY(converted, convert<T>(key, *value));
    return std::optional<T>(std::move(*converted));
  }

  const std::string& command() const { return command_; }
  // The shell's failure for an argument that could not be read: "invalid_arguments" and its text.
  ShellError failure(std::string_view key, std::string_view reason) const;
  // The same for a reader's failure: its text is the reason, and its code is named as the cause.
  template <class E>
    requires requires(const E& error) {
      { error.code() } -> std::convertible_to<std::string_view>;
      { error.message() } -> std::convertible_to<std::string_view>;
    }
  ShellError failure(std::string_view key, const E& error) const {
    return base::caused_by(failure(key, std::string_view(error.message())), error);
  }

private:
  const nlohmann::json* find(std::string_view key) const;
  std::string missing_reason(std::string_view key) const;
  std::string bytes_reason(std::string_view key) const;
  static std::string mismatch(const nlohmann::json& value, std::string_view expected);

  template <typename T>
  std::expected<T, ShellError> convert(std::string_view key, const nlohmann::json& value) const {
    if constexpr (std::is_same_v<T, bool>) {
      if (value.is_boolean()) return value.get<bool>();
      return std::unexpected(failure(key, mismatch(value, "a boolean")));
    } else if constexpr (std::is_same_v<T, std::string>) {
      if (value.is_string()) return value.get<std::string>();
      return std::unexpected(failure(key, mismatch(value, "a string")));
    } else if constexpr (std::is_same_v<T, std::uint64_t>) {
      if (value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0)) {
        return value.get<std::uint64_t>();
      }
      return std::unexpected(failure(key, mismatch(value, "an unsigned integer")));
    } else if constexpr (std::is_same_v<T, std::int32_t>) {
      if (value.is_number_integer() && value.get<std::int64_t>() >= INT32_MIN && value.get<std::int64_t>() <= INT32_MAX) {
        return static_cast<std::int32_t>(value.get<std::int64_t>());
      }
      return std::unexpected(failure(key, mismatch(value, "i32")));
    } else {
      static_assert(std::is_same_v<T, nlohmann::json>, "unsupported argument type");
      return value;
    }
  }

  std::string command_;
  std::optional<nlohmann::json> payload_;
};

}  // namespace orvane::desktop
