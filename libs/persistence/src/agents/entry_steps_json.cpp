/*
 * Turns the step records into JSON objects and rebuilds them from JSON values or text. Writers
 * fill an ordered object member by member and stop at the first path that cannot be converted.
 * Readers check for an object first, then fetch each member and return the first failure. The key
 * strings are spelled out separately on both sides, so a renamed key must change in the writer and
 * the reader together, and records already stored still carry the old one.
 */
#include <nlohmann/json.hpp>

#include "agents/step_json.hpp"
#include "orvane/base/path_json.hpp"
#include "orvane/base/try.hpp"
#include "agents/entry_steps.hpp"
#include "orvane/persistence/agents/agents_error.hpp"

namespace orvane::persistence::agents {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

// Appends key: path, failing on a path that is not UTF-8.
base::Result<void, AgentsError> put_path(ordered_json& object, const char* key, const fs::path& path) {
  // The conversion comes before the assignment, so a path that fails adds no key to the object.
  ORVANE_TRY(value, step_json::path_value(path));
  object[key] = std::move(*value);
  return {};
}

// The key is assigned whether or not a path is present, so the set of keys does not depend on the
// record.
base::Result<void, AgentsError> put_optional_path(ordered_json& object, const char* key,
                                                  const std::optional<fs::path>& path) {
  ORVANE_TRY(value, step_json::optional_path_value(path));
  object[key] = std::move(*value);
  return {};
}

}  // namespace

// An ordered_json keeps insertion order, so moving one of these assignments changes the stored
// text.
base::Result<ordered_json, AgentsError> to_json(const EntryBackup& record) {
  ordered_json object = ordered_json::object();
  ORVANE_TRY_VOID(put_path(object, "entry", record.entry));
  ORVANE_TRY_VOID(put_path(object, "backup", record.backup));
  object["original"] = state::links::to_json(record.original);
  return object;
}

// Neither path conversion has a failure branch here, unlike in to_json. The keys and their order
// are the same, which lets entry_backup_from_json serve both writers.
base::Result<ordered_json, AgentsError> to_json_keeping_bytes(const EntryBackup& record) {
  ordered_json object = ordered_json::object();
  object["entry"] = base::byte_preserving_path_value(record.entry);
  object["backup"] = base::byte_preserving_path_value(record.backup);
  object["original"] = state::links::to_json(record.original);
  return object;
}

base::Result<ordered_json, AgentsError> to_json(const EntryCreation& record) {
  ordered_json object = ordered_json::object();
  ORVANE_TRY_VOID(put_path(object, "entry", record.entry));
  ORVANE_TRY_VOID(put_path(object, "target", record.target));
  ORVANE_TRY_VOID(put_path(object, "staging", record.staging));
  // Empty until stage has run, so a record stored before that step is written without an identity.
  object["staged"] = step_json::optional_identity_value(record.staged);
  object["allow_occupied_before_publication"] = record.allow_occupied_before_publication;
  return object;
}

base::Result<ordered_json, AgentsError> to_json(const Replacement& record) {
  ordered_json object = ordered_json::object();
  ORVANE_TRY_VOID(put_path(object, "entry", record.entry));
  ORVANE_TRY_VOID(put_path(object, "target", record.target));
  ORVANE_TRY_VOID(put_path(object, "staging", record.staging));
  // The original identity is a plain member, not an optional, so it is converted directly and the
  // reader requires it.
  object["original"] = state::links::to_json(record.original);
  object["staged"] = step_json::optional_identity_value(record.staged);
  // A present path that cannot be converted refuses the whole record, so a caller never receives
  // one that lacks its anchor.
  ORVANE_TRY_VOID(put_optional_path(object, "anchor", record.anchor));
  ORVANE_TRY_VOID(put_optional_path(object, "old_staging", record.old_staging));
  return object;
}

base::Result<ordered_json, AgentsError> to_json(const OwnedDirectory& record) {
  ordered_json object = ordered_json::object();
  ORVANE_TRY_VOID(put_path(object, "path", record.path));
  object["identity"] = step_json::optional_identity_value(record.identity);
  return object;
}

base::Result<EntryBackup, AgentsError> entry_backup_from_json(const nlohmann::json& value) {
  ORVANE_TRY_VOID(step_json::require_object(value, "an entry backup"));
  ORVANE_TRY(entry, step_json::required_path(value, "entry"));
  ORVANE_TRY(backup, step_json::required_path(value, "backup"));
  ORVANE_TRY(original, step_json::required_identity(value, "original"));
  // The braces fill members by position. Entry and backup have the same type, so swapping them
  // would still compile and would exchange the two names.
  return EntryBackup{*entry, *backup, *original};
}

base::Result<EntryCreation, AgentsError> entry_creation_from_json(const nlohmann::json& value) {
  ORVANE_TRY_VOID(step_json::require_object(value, "an entry creation"));
  ORVANE_TRY(entry, step_json::required_path(value, "entry"));
  ORVANE_TRY(target, step_json::required_path(value, "target"));
  ORVANE_TRY(staging, step_json::required_path(value, "staging"));
  ORVANE_TRY(staged, step_json::optional_identity(value, "staged"));
  // A record without this key reads as false, the same default as the struct, and stage then
  // requires a free entry.
  ORVANE_TRY(allow, step_json::optional_bool(value, "allow_occupied_before_publication", false));
  // Each star unwraps only the result around a member; for staged that leaves the optional, which
  // may be empty.
  return EntryCreation{*entry, *target, *staging, *staged, *allow};
}

base::Result<Replacement, AgentsError> replacement_from_json(const nlohmann::json& value) {
  ORVANE_TRY_VOID(step_json::require_object(value, "a replacement"));
  ORVANE_TRY(entry, step_json::required_path(value, "entry"));
  ORVANE_TRY(target, step_json::required_path(value, "target"));
  ORVANE_TRY(staging, step_json::required_path(value, "staging"));
  ORVANE_TRY(original, step_json::required_identity(value, "original"));
  ORVANE_TRY(staged, step_json::optional_identity(value, "staged"));
  ORVANE_TRY(anchor, step_json::optional_path(value, "anchor"));
  ORVANE_TRY(old_staging, step_json::optional_path(value, "old_staging"));
  // The order must follow the struct: entry, target and staging share one type, anchor and
  // old_staging another, so the compiler would not notice a mix-up within either group.
  return Replacement{*entry, *target, *staging, *original, *staged, *anchor, *old_staging};
}

base::Result<OwnedDirectory, AgentsError> owned_directory_from_json(const nlohmann::json& value) {
  ORVANE_TRY_VOID(step_json::require_object(value, "an owned directory"));
  ORVANE_TRY(path, step_json::required_path(value, "path"));
  ORVANE_TRY(identity, step_json::optional_identity(value, "identity"));
  return OwnedDirectory{*path, *identity};
}

// The reader is handed over as a function, so text goes through the same member checks as an
// already parsed value.
base::Result<EntryBackup, AgentsError> parse_entry_backup(std::string_view text) {
  return step_json::read_text(text, entry_backup_from_json);
}
base::Result<EntryCreation, AgentsError> parse_entry_creation(std::string_view text) {
  return step_json::read_text(text, entry_creation_from_json);
}
base::Result<Replacement, AgentsError> parse_replacement(std::string_view text) {
  return step_json::read_text(text, replacement_from_json);
}
base::Result<OwnedDirectory, AgentsError> parse_owned_directory(std::string_view text) {
  return step_json::read_text(text, owned_directory_from_json);
}

}  // namespace orvane::persistence::agents
