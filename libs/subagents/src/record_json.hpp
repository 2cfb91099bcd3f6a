#pragma once
// Field checks of the subagent record readers. They read order-keeping trees, so that a JSON
// value inside a native configuration content keeps its members' order, and every failure is
// "subagent_state_invalid" naming the key at fault.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvane/base/error.hpp"
#include "orvane/base/json_fields.hpp"
#include "orvane/base/try.hpp"
#include "orvane/subagents/subagent_codes.hpp"

namespace orvane::subagents::detail {

using Json = nlohmann::ordered_json;

inline std::unexpected<base::Error> refuse(std::string message) {
  return std::unexpected(base::Error(std::string(subagent_state_invalid_code), std::move(message)));
}

// A failure of a nested reader of another library, under this library's code.
inline base::Error as_state_invalid(const base::Error& error) {
  return base::Error(std::string(subagent_state_invalid_code), std::string(error.message()));
}

// The fields of a record given as an object (the first `required` keys must be present; a
// missing later key gives nullptr) or as an array of `required` to N values in field order.
template <std::size_t N>
std::expected<std::array<const Json*, N>, base::Error> record_fields(const Json& value,
                                                                     const std::array<std::string_view, N>& keys,
                                                                     std::string_view what,
                                                                     std::size_t required = N) {
  return base::json_fields::object_or_array_fields(value, keys, subagent_state_invalid_code,
                                                   {.what = what, .exact_size = false}, required);
}

inline std::expected<std::string, base::Error> text(const Json& value, std::string_view key) {
  return base::json_fields::read_string(value, key, subagent_state_invalid_code);
}

inline std::expected<bool, base::Error> boolean(const Json& value, std::string_view key) {
  return base::json_fields::read_bool(value, key, subagent_state_invalid_code);
}

inline std::expected<std::uint64_t, base::Error> unsigned_number(const Json& value, std::string_view key) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(value.get<std::int64_t>());
  return refuse("invalid value for " + base::json_fields::backticked(key) + ": expected an unsigned 64-bit integer");
}

// A list whose items `read` turns into records.
template <typename Read>
auto list(const Json& value, std::string_view key, Read read)
    -> std::expected<std::vector<typename decltype(read(value))::value_type>, base::Error> {
  if (!value.is_array()) return refuse(base::json_fields::FieldTexts{}.invalid_type(key, "an array"));
  std::vector<typename decltype(read(value))::value_type> items;
  items.reserve(value.size());
  for (const Json& item : value) {
    ORVANE_TRY(record, read(item));
    items.push_back(std::move(*record));
  }
  return items;
}

// A path as a JSON string; "invalid_path_text" when it is not UTF-8.
std::expected<Json, base::Error> path_json(const std::filesystem::path& path);

}  // namespace orvane::subagents::detail
