#pragma once
// The frame every desktop command shares: the invocation, reading its arguments by their
// camelCase keys (the first bad one ends the call with the shell's text), the answer, and the
// table that selects a command by its exact name.
//
// An answer is the JSON of a result, or a rejection: the JSON object of an `ApiError`, or a JSON
// string with the text of the shell's own failure (an argument that cannot be read, an unknown or
// refused name), whose code stays inside the shell.
//
// It names the JSON library's types only: the readers' conversions are built once, in
// command_frame.cpp, and a source that builds or reads an answer includes <nlohmann/json.hpp>.

#include <concepts>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "orvane/base/error_cause.hpp"
#include "orvane/base/json_value.hpp"
#include "orvane/base/try.hpp"
#include "orvane/desktop/api_error.hpp"
#include "orvane/desktop/shell_error.hpp"

namespace orvane::desktop {

// A rejection: an error record, or the shell's own failure (answered as its text).
using Rejection = std::variant<ApiError, ShellError>;
using Reply = std::expected<nlohmann::ordered_json, Rejection>;

// The answers most commands give: JSON null, or an error record.
Reply null_answer();
Reply rejected(ApiError error);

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

// What an argument is read as (the conversions command_frame.cpp builds).
template <typename T>
concept argument_type = std::same_as<T, bool> || std::same_as<T, std::string> || std::same_as<T, std::uint64_t> ||
                        std::same_as<T, std::int32_t> || std::same_as<T, nlohmann::json>;

// The arguments of one invocation. Each reader converts the value under its key or answers the
// shell's text; an optional argument takes a missing key and null alike.
class Arguments {
public:
  // `payload` is the argument object; a raw byte payload has none.
  Arguments(std::string command, std::optional<nlohmann::json> payload);

  template <argument_type T>
  std::expected<T, ShellError> required(std::string_view key) const {
    const auto* value = find(key);
    if (!value) return std::unexpected(failure(key, missing_reason(key)));
    return convert<T>(key, *value);
  }

  template <argument_type T>
  std::expected<std::optional<T>, ShellError> optional(std::string_view key) const {
    const auto* value = find(key);
    if (!payload_) return std::unexpected(failure(key, bytes_reason(key)));
    if (!value || is_null(*value)) return std::optional<T>();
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
  // A reader's result for the argument under `key`, its failure as the one above.
  template <class T, class E>
  std::expected<T, ShellError> read(std::string_view key, std::expected<T, E> result) const {
    return base::failure_as(std::move(result), [this, key](const E& error) { return failure(key, error); });
  }

private:
  const nlohmann::json* find(std::string_view key) const;
  std::string missing_reason(std::string_view key) const;
  std::string bytes_reason(std::string_view key) const;
  static std::string mismatch(const nlohmann::json& value, std::string_view expected);

  static bool is_null(const nlohmann::json& value);
  template <argument_type T>
  std::expected<T, ShellError> convert(std::string_view key, const nlohmann::json& value) const;

  std::string command_;
  std::optional<base::JsonValue> payload_;
};

}  // namespace orvane::desktop
