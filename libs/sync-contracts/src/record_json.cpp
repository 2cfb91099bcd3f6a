/*
 * Implements the field readers and writer helpers shared by the record converters. Each reader
 * either returns a converted value or throws RecordReadFailure, so a converter can read its fields
 * in sequence without testing each one. That holds only inside guarded_read, which turns the
 * exception into an error value. The writer helpers build ordered JSON and throw no
 * RecordReadFailure.
 */
#include <nlohmann/json.hpp>

#include "record_json.hpp"

#include "orvane/base/json_fields.hpp"

namespace orvane::sync_contracts::record_json {


void fail_record(std::string message) {
  throw RecordReadFailure{base::Error(std::string(invalid_sync_record_code), std::move(message))};
}

// Passes on an existing error with its own code and message, where fail_record puts its message
// under the code for invalid sync records.
void fail_with(base::Error error) { throw RecordReadFailure{std::move(error)}; }

const Json& object_of(const Json& value, std::string_view what) {
  if (!value.is_object()) fail_record(base::json_fields::FieldTexts{}.invalid_type(what, "an object"));
  return value;
}

void refuse_unlisted(const Json& object, std::initializer_list<std::string_view> known) {
  auto checked = base::json_fields::refuse_unknown_keys(object, known, invalid_sync_record_code);
  if (!checked) fail_with(std::move(checked).error());
}

// The reference points into `object`, so it must not outlive it. A null member counts as present
// here, which is why callers pair this with nullable_member for keys that must exist but may be
// null.
const Json& required_member(const Json& object, std::string_view key) {
  return *unwrap(base::json_fields::require_field(object, key, invalid_sync_record_code));
}

const Json* nullable_member(const Json& object, std::string_view key) {
  return base::json_fields::present_field(object, key);
}

std::string text_of(const Json& value, std::string_view key) {
  return unwrap(base::json_fields::read_string(value, key, invalid_sync_record_code));
}

bool boolean_of(const Json& value, std::string_view key) {
  return unwrap(base::json_fields::read_bool(value, key, invalid_sync_record_code));
}

std::uint64_t unsigned_of(const Json& value, std::string_view key, std::uint64_t max) {
  return unwrap(base::json_fields::read_unsigned(value, key, max, invalid_sync_record_code));
}

SnapshotGitRevision revision_of(const Json& value) { return unwrap(snapshot_git_revision_from_json(value)); }

std::filesystem::path path_of(const Json& value, std::string_view key) {
  return std::filesystem::path(text_of(value, key));
}

std::map<std::string, std::string> text_map_of(const Json& value, std::string_view key) {
  if (!value.is_object()) fail_record(base::json_fields::FieldTexts{}.invalid_type(key, "an object"));
  std::map<std::string, std::string> map;
  // Each entry is read under its own name, so an error about a value that is not a string names
  // that entry and not the whole map.
  for (const auto& [name, member] : value.items()) map.emplace(name, text_of(member, name));
  return map;
}

SnapshotSourceMappings mappings_of(const Json& value, std::string_view key) {
  SnapshotSourceMappings mappings;
  // The temporary map lives until the loop ends, so its texts can be moved out; the names are
  // const keys and are copied.
  for (auto& [name, text] : text_map_of(value, key)) mappings.emplace(name, std::filesystem::path(std::move(text)));
  return mappings;
}

// Returns the position of the text in `texts`, which callers switch on: with {"set", "remove"},
// "remove" gives 1. The order of the list is thus part of each call's meaning.
std::size_t variant_of(const Json& value, std::string_view key, std::initializer_list<std::string_view> texts) {
  auto index = base::json_fields::read_variant(
      value, key, texts,
      [&](std::string_view text) -> std::optional<std::size_t> {
        std::size_t i = 0;
        for (std::string_view candidate : texts) {
          if (candidate == text) return i;
          ++i;
        }
        return std::nullopt;
      },
      invalid_sync_record_code);
  return unwrap(std::move(index));
}

Ordered path_json(const std::filesystem::path& path) { return path.native(); }

// Paths are written as native bytes, as in path_json, and mappings_of reads this shape back. No
// mappings give an empty object, not null.
Ordered mappings_json(const SnapshotSourceMappings& mappings) {
  Ordered object = Ordered::object();
  for (const auto& [key, path] : mappings) object[key] = path.native();
  return object;
}

Ordered text_map_json(const std::map<std::string, std::string>& map) {
  Ordered object = Ordered::object();
  for (const auto& [key, text] : map) object[key] = text;
  return object;
}

Ordered free_json(const Json& value) { return base::json_fields::ordered_copy(value); }

}  // namespace orvane::sync_contracts::record_json
