/*
 * Turns the set of executable paths into a JSON document and reads it back under strict checks.
 * Writing goes through an ordered object and a sorted set, so equal values give identical bytes.
 * Reading parses within a size bound, then checks shape, keys and field types before it fills the
 * result, and stops at the first refusal.
 */
#include "state/content/logical_modes.hpp"

#include <limits>

#include <nlohmann/json.hpp>

#include "orvane/base/error_cause.hpp"
#include "orvane/base/json.hpp"
#include "orvane/base/json_fields.hpp"
#include "orvane/base/try.hpp"

namespace orvane::persistence::state {

namespace {

// modes.json lists one path per executable file; a skill may hold many, so its bound is
// wider than that of small metadata documents.
constexpr std::size_t max_modes_bytes = 64u * 1024u * 1024u;

namespace fields = base::json_fields;

constexpr std::string_view code = "invalid_logical_modes";

base::Error unreadable(std::string message) { return base::Error(std::string(code), std::move(message)); }

}  // namespace

std::string write_logical_modes(const LogicalModes& modes) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["formatVersion"] = modes.format_version;
  object["executableFiles"] = nlohmann::ordered_json::array();
  for (const std::string& path : modes.executable_files) object["executableFiles"].push_back(path);
  return object.dump(2) + "\n";
}

std::expected<LogicalModes, base::Error> parse_logical_modes(std::string_view text) {
  auto parsed = base::strict_json(text, max_modes_bytes);
  if (!parsed) return std::unexpected(base::caused_by(unreadable(std::string(parsed.error().message())), parsed.error()));
  ORVANE_TRY_VOID(fields::expect_record(*parsed, code, {"a logical modes object"}));
  // Unknown keys are refused before the required ones are looked up, so a misspelled
  // `executablefiles` is reported by name rather than as a missing field.
  for (const auto& [key, value] : parsed->items()) {
    if (key != "formatVersion" && key != "executableFiles") {
      return std::unexpected(unreadable("unknown field `" + key + "`, expected `formatVersion` or `executableFiles`"));
    }
  }
  ORVANE_TRY(version, fields::require_field(*parsed, "formatVersion", code));
  // The range is checked before the narrowing cast below: 4294967296 would otherwise become
  // version 0. A negative or fractional number already fails the first test.
  if (!(*version)->is_number_unsigned() || (*version)->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
    return fields::refuse(code, fields::FieldTexts{}.invalid_type("formatVersion", "an unsigned 32-bit integer"));
  ORVANE_TRY(files, fields::require_field(*parsed, "executableFiles", code));
  if (!(*files)->is_array()) return fields::refuse(code, fields::FieldTexts{}.invalid_type("executableFiles", "a list"));
  LogicalModes modes;
  modes.format_version = static_cast<std::uint32_t>((*version)->get<std::uint64_t>());
  // The set sorts and drops repeats: a list of b, a, b is accepted and would be written back as a,
  // b.
  for (const auto& path : **files) {
    if (!path.is_string()) return std::unexpected(unreadable("invalid type in `executableFiles`: expected a path"));
    modes.executable_files.insert(path.get<std::string>());
  }
  return modes;
}

}  // namespace orvane::persistence::state
