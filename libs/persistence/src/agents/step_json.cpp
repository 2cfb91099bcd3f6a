/*
 * Converts the paths, identities and flags of step records to and from JSON. The writers turn an
 * absent optional into null. The readers come in a required form, which fails without its field,
 * and an optional form, which answers with an empty optional or the caller's default. Failures are
 * returned as results, and those of the shared identity parser pass through to the caller.
 */
#include <nlohmann/json.hpp>

#include "agents/step_json.hpp"

#include "orvane/base/json_fields.hpp"
#include "orvane/base/path_json.hpp"
#include "orvane/base/try.hpp"
#include "orvane/persistence/state/state_error.hpp"

namespace orvane::persistence::agents::step_json {

namespace {

constexpr std::string_view reader_code = "invalid_json";

state::EntryFailure reader_failure(std::string message) { return state::EntryFailure(std::string(reader_code), std::move(message)); }

state::EntryFailure mistyped(const char* key, const char* expected) {
  return reader_failure(base::json_fields::FieldTexts{}.invalid_type(key, expected));
}

}  // namespace

// A path that is not UTF-8 is refused here, because the JSON library by default throws on such
// bytes only later, when the value is turned into text.
base::Result<nlohmann::ordered_json, state::EntryFailure> path_value(const std::filesystem::path& path) {
  if (!is_valid_utf8(path.native())) return std::unexpected(state::fixed_failure("invalid_path_text", state::invalid_utf8_path_text));
  return nlohmann::ordered_json(path.native());
}

// An absent path is a success with null, while a path that cannot be written is still a failure,
// so the two cannot be confused in the record.
base::Result<nlohmann::ordered_json, state::EntryFailure> optional_path_value(
    const std::optional<std::filesystem::path>& path) {
  if (!path) return nlohmann::ordered_json(nullptr);
  return path_value(*path);
}

nlohmann::ordered_json optional_identity_value(const std::optional<state::EntryIdentity>& identity) {
  if (!identity) return nlohmann::ordered_json(nullptr);
  return state::links::to_json(*identity);
}

// The readers below look up keys in the value they are given, so this check belongs before them.
base::Result<void, state::EntryFailure> require_object(const nlohmann::json& value, std::string_view record) {
  ORVANE_TRY_VOID(base::json_fields::expect_record(value, reader_code, {record}));
  return {};
}

namespace {

// A path's text, or the byte-preserving object form of a path that is not UTF-8.
base::Result<std::filesystem::path, state::EntryFailure> path_of(const nlohmann::json& value, const char* key,
                                                                 const char* expected) {
  // The text is taken as it stands: an empty or relative path passes, and nothing is looked up on
  // disk.
  if (value.is_string()) return std::filesystem::path(value.get<std::string>());
  auto path = base::path_from_byte_preserving_value(value);
  // The converter's own error is dropped for one that names the key and the expected type.
  if (!path) return std::unexpected(mistyped(key, expected));
  return std::move(*path);
}

}  // namespace

base::Result<std::filesystem::path, state::EntryFailure> required_path(const nlohmann::json& object, const char* key) {
  ORVANE_TRY(found, base::json_fields::require_field(object, key, reader_code));
  // Dereferenced twice, once for the result and once for the pointer to the field inside the
  // object.
  return path_of(**found, key, "a path string");
}

base::Result<std::optional<std::filesystem::path>, state::EntryFailure> optional_path(const nlohmann::json& object,
                                                                                      const char* key) {
  const nlohmann::json* found = base::json_fields::present_field(object, key);
  // No field is a success with an empty optional; a field that is there but does not read is an
  // error, so a damaged path never passes for an absent one.
  if (found == nullptr) return std::optional<std::filesystem::path>();
  ORVANE_TRY(path, path_of(*found, key, "a path string or null"));
  return std::optional<std::filesystem::path>(std::move(*path));
}

base::Result<state::EntryIdentity, state::EntryFailure> required_identity(const nlohmann::json& object,
                                                                          const char* key) {
  ORVANE_TRY(found, base::json_fields::require_field(object, key, reader_code));
  return state::links::entry_identity_from_json(**found);
}

base::Result<std::optional<state::EntryIdentity>, state::EntryFailure> optional_identity(const nlohmann::json& object,
                                                                                         const char* key) {
  const nlohmann::json* found = base::json_fields::present_field(object, key);
  // The same rule as for optional paths: only a field that is not found gives none, and a
  // malformed identity fails.
  if (found == nullptr) return std::optional<state::EntryIdentity>();
  ORVANE_TRY(identity, state::links::entry_identity_from_json(*found));
  return std::optional<state::EntryIdentity>(*identity);
}

base::Result<bool, state::EntryFailure> optional_bool(const nlohmann::json& object, const char* key,
                                                      bool absent_value) {
  const nlohmann::json* found = base::json_fields::present_field(object, key);
  // The caller decides what a missing flag means, and cannot tell it afterwards from a written
  // flag of the same value.
  if (found == nullptr) return absent_value;
  return pass_on<state::StateError>(base::json_fields::read_bool(*found, key, reader_code));
}

}  // namespace orvane::persistence::agents::step_json
