/*
 * Converts an entry identity, a device and inode pair, to JSON and back. Reading goes from text
 * through the strict parser to a record check and then to the two number fields, and the first
 * step that fails ends it. Failures made here carry the one reader code.
 */
#include <nlohmann/json.hpp>

#include "orvane/persistence/state/entry_identity.hpp"

#include "orvane/base/error_cause.hpp"
#include "orvane/base/json.hpp"
#include "orvane/base/json_fields.hpp"
#include "orvane/base/try.hpp"

namespace orvane::persistence::state::links {

namespace {

constexpr std::string_view reader_code = "invalid_json";

EntryFailure reader_failure(std::string message) { return EntryFailure(std::string(reader_code), std::move(message)); }

// The check is on the stored JSON type, not on the value: -1, 1.5 and "7" are refused, and so is a
// positive number that code put in as a signed integer.
base::Result<std::uint64_t, EntryFailure> unsigned_field(const nlohmann::json& object, const char* key) {
  ORVANE_TRY(found, base::json_fields::require_field(object, key, reader_code));
  if (!(*found)->is_number_unsigned())
    return std::unexpected(reader_failure(base::json_fields::FieldTexts{}.invalid_type(key, "an unsigned 64-bit integer")));
  return (*found)->get<std::uint64_t>();
}

}  // namespace

// The ordered type keeps insertion order, so device comes before inode in the text, as in
// {"device":5,"inode":9}.
nlohmann::ordered_json to_json(const EntryIdentity& identity) {
  nlohmann::ordered_json value = nlohmann::ordered_json::object();
  value["device"] = identity.device;
  value["inode"] = identity.inode;
  return value;
}

std::string to_json_text(const EntryIdentity& identity) { return to_json(identity).dump(); }

base::Result<EntryIdentity, EntryFailure> entry_identity_from_json(const nlohmann::json& value) {
  ORVANE_TRY_VOID(base::json_fields::expect_record(value, reader_code, {"an entry identity object"}));
  ORVANE_TRY(device, unsigned_field(value, "device"));
  ORVANE_TRY(inode, unsigned_field(value, "inode"));
  return EntryIdentity{*device, *inode};
}

base::Result<EntryIdentity, EntryFailure> parse_entry_identity(std::string_view text) {
  auto parsed = base::strict_json(text);
  // The parser's error stays attached as the cause.
  if (!parsed) return std::unexpected(base::caused_by(reader_failure(std::string(parsed.error().message())), parsed.error()));
  return entry_identity_from_json(*parsed);
}

}  // namespace orvane::persistence::state::links
