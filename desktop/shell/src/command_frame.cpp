/*
 * Converts between the JSON of a bridge call and typed C++ values. On the way in, find looks up an
 * argument by key and convert checks its JSON type, with mismatch and failure building the error
 * text. On the way out, answer_text reduces a Reply to a success flag and its text. A value of the
 * wrong type comes back from convert as an unexpected ShellError, not as an exception.
 */
#include <cstdint>
#include <string>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "orvane/desktop/command_frame.hpp"

namespace orvane::desktop {

std::string rejection_text(const Rejection& rejection) {
  if (const auto* error = std::get_if<ApiError>(&rejection)) return wire_text(to_json(*error));
  // Wrapping the message in a JSON value makes it a JSON string, so both kinds of rejection pass
  // through the same encoder.
  return wire_text(nlohmann::ordered_json(std::get<ShellError>(rejection).message()));
}

// A command with nothing to return still succeeds: the Reply holds JSON null, so answer_text
// reports true.
Reply null_answer() { return nlohmann::ordered_json(nullptr); }
Reply rejected(ApiError error) { return std::unexpected(Rejection(std::move(error))); }

AnswerText answer_text(const Reply& reply) {
  if (!reply) return {false, rejection_text(reply.error())};
  return {true, wire_text(*reply)};
}

std::string unknown_command_text(std::string_view command) {
  return "command " + std::string(command) + " not found";
}

std::string refused_command_text(std::string_view command) {
  return "command " + std::string(command) + " not allowed";
}

Arguments::Arguments(std::string command, std::optional<nlohmann::json> payload)
    : command_(std::move(command)), payload_(std::move(payload)) {}

// Null means the payload is absent, is not an object or lacks the key. A key that is present with
// the value null gives a non-null pointer, which is_null can then tell apart. The pointer refers
// into the payload, so it must not outlive it.
const nlohmann::json* Arguments::find(std::string_view key) const {
  if (!payload_ || !(*payload_)->is_object()) return nullptr;
  const nlohmann::json& payload = **payload_;
  const auto found = payload.find(std::string(key));
  return found == payload.end() ? nullptr : &*found;
}

ShellError Arguments::failure(std::string_view key, std::string_view reason) const {
  return ShellError(std::string(invalid_arguments_code),
                    "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + std::string(reason));
}

// An empty payload_ stands for a call that sent bytes, where no key could be found, so the reason
// names that instead of a missing key.
std::string Arguments::missing_reason(std::string_view key) const {
  if (!payload_) return bytes_reason(key);
  return "command " + command_ + " missing required key " + std::string(key);
}

std::string Arguments::bytes_reason(std::string_view key) const {
  return "command " + command_ + " expected a value for key " + std::string(key) +
         " but the IPC call used a bytes payload";
}

// Supplies the reason that convert hands to failure. For command open, key id and value 5 where a
// string is wanted, the full message reads: invalid args `id` for command `open`: invalid type:
// integer `5`, expected a string.
std::string Arguments::mismatch(const nlohmann::json& value, std::string_view expected) {
  std::string found;
  switch (value.type()) {
    case nlohmann::json::value_t::null: found = "null"; break;
    case nlohmann::json::value_t::boolean: found = std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`"; break;
    // dump() adds the double quotes and escapes, so this case needs no backticks.
    case nlohmann::json::value_t::string: found = "string " + value.dump(); break;
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: found = "integer `" + value.dump() + "`"; break;
    case nlohmann::json::value_t::number_float: found = "floating point `" + value.dump() + "`"; break;
    case nlohmann::json::value_t::array: found = "sequence"; break;
    case nlohmann::json::value_t::object: found = "map"; break;
    default: found = "value"; break;
  }
  return "invalid type: " + found + ", expected " + std::string(expected);
}

bool Arguments::is_null(const nlohmann::json& value) { return value.is_null(); }

template <argument_type T>
std::expected<T, ShellError> Arguments::convert(std::string_view key, const nlohmann::json& value) const {
  if constexpr (std::is_same_v<T, bool>) {
    if (value.is_boolean()) return value.get<bool>();
    return std::unexpected(failure(key, mismatch(value, "a boolean")));
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (value.is_string()) return value.get<std::string>();
    return std::unexpected(failure(key, mismatch(value, "a string")));
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    // The library keeps signed and unsigned integers as separate kinds, so a non-negative value
    // stored as signed is accepted too. A float such as 3.0 is refused, as is -1.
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
    // Reached only for nlohmann::json, which takes the value as it is, null included.
    return value;
  }
}

// The template body lives in this file, so other files can link only against the instantiations
// listed here. A new argument type needs a line here and, unless raw JSON is wanted, its own
// branch in convert.
template std::expected<bool, ShellError> Arguments::convert<bool>(std::string_view, const nlohmann::json&) const;
template std::expected<std::string, ShellError> Arguments::convert<std::string>(std::string_view,
                                                                                const nlohmann::json&) const;
template std::expected<std::uint64_t, ShellError> Arguments::convert<std::uint64_t>(std::string_view,
                                                                                    const nlohmann::json&) const;
template std::expected<std::int32_t, ShellError> Arguments::convert<std::int32_t>(std::string_view,
                                                                                  const nlohmann::json&) const;
template std::expected<nlohmann::json, ShellError> Arguments::convert<nlohmann::json>(std::string_view,
                                                                                      const nlohmann::json&) const;

}  // namespace orvane::desktop
