/*
 * Converts the four step records to and from JSON so that a step can be resumed from its stored
 * text. Writing stops at the first path that can't be represented. Reading goes from text through
 * a shared reader to one function per record, which checks that the value is an object and then
 * takes its fields one by one, returning the first error. The key names on the two sides must stay
 * the same, or stored records can no longer be read.
 */
#include "entries/step_json.hpp"
#include "orvane/persistence/entries/entry_steps.hpp"

namespace orvane::persistence::entry_materialization {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

// Appends key: path, failing on a path that is not UTF-8.
EntryResult<void> put_path(ordered_json& object, const char* key, const fs::path& path) {
  auto value = step_json::path_value(path);
  if (!value) return std::unexpected(value.error());
  object[key] = std::move(*value);
  return {};
}

// Differs from put_path in accepting an absent path; the key is written in that case too, with
// whatever value optional_path_value gives for it.
EntryResult<void> put_optional_path(ordered_json& object, const char* key, const std::optional<fs::path>& path) {
  auto value = step_json::optional_path_value(path);
  if (!value) return std::unexpected(value.error());
  object[key] = std::move(*value);
  return {};
}

}  // namespace

// The ordered object keeps keys in the order of insertion, so the order of these statements is
// also the order in the output.
EntryResult<ordered_json> to_json(const EntryBackup& record) {
  ordered_json object = ordered_json::object();
  if (auto put = put_path(object, "entry", record.entry); !put) return std::unexpected(put.error());
  if (auto put = put_path(object, "backup", record.backup); !put) return std::unexpected(put.error());
  // An identity is assigned without a check because its conversion has no failure to report,
  // unlike a path, which may not be UTF-8.
  object["original"] = replacement::to_json(record.original);
  return object;
}

EntryResult<ordered_json> to_json(const EntryCreation& record) {
  ordered_json object = ordered_json::object();
  if (auto put = put_path(object, "entry", record.entry); !put) return std::unexpected(put.error());
  if (auto put = put_path(object, "target", record.target); !put) return std::unexpected(put.error());
  if (auto put = put_path(object, "staging", record.staging); !put) return std::unexpected(put.error());
  // Unset until stage has run, so a record saved right after prepare carries no identity here.
  object["staged"] = step_json::optional_identity_value(record.staged);
  object["allow_occupied_before_publication"] = record.allow_occupied_before_publication;
  return object;
}

EntryResult<ordered_json> to_json(const Replacement& record) {
  ordered_json object = ordered_json::object();
  if (auto put = put_path(object, "entry", record.entry); !put) return std::unexpected(put.error());
  if (auto put = put_path(object, "target", record.target); !put) return std::unexpected(put.error());
  if (auto put = put_path(object, "staging", record.staging); !put) return std::unexpected(put.error());
  object["original"] = replacement::to_json(record.original);
  object["staged"] = step_json::optional_identity_value(record.staged);
  // The anchor and the old staging name may both be absent; prepare, for example, sets the first
  // and leaves the second empty.
  if (auto put = put_optional_path(object, "anchor", record.anchor); !put) return std::unexpected(put.error());
  if (auto put = put_optional_path(object, "old_staging", record.old_staging); !put) {
    return std::unexpected(put.error());
  }
  return object;
}

EntryResult<ordered_json> to_json(const OwnedDirectory& record) {
  ordered_json object = ordered_json::object();
  if (auto put = put_path(object, "path", record.path); !put) return std::unexpected(put.error());
  // The directory's identity is optional, so a record can be written before one is known.
  object["identity"] = step_json::optional_identity_value(record.identity);
  return object;
}

EntryResult<EntryBackup> entry_backup_from_json(const nlohmann::json& value) {
  if (auto object = step_json::require_object(value, "an entry backup"); !object) {
    return std::unexpected(object.error());
  }
  auto entry = step_json::required_path(value, "entry");
  if (!entry) return std::unexpected(entry.error());
  auto backup = step_json::required_path(value, "backup");
  if (!backup) return std::unexpected(backup.error());
  // Required, unlike the staged identities of the other records: a backup is built from an
  // identity already read from the entry, and rollback can't recognise the original without it.
  auto original = step_json::required_identity(value, "original");
  if (!original) return std::unexpected(original.error());
  // The values are matched to members by position. Entry and backup have the same type, so
  // swapping them would still compile and would reverse the direction of the move.
  return EntryBackup{*entry, *backup, *original};
}

EntryResult<EntryCreation> entry_creation_from_json(const nlohmann::json& value) {
  if (auto object = step_json::require_object(value, "an entry creation"); !object) {
    return std::unexpected(object.error());
  }
  auto entry = step_json::required_path(value, "entry");
  if (!entry) return std::unexpected(entry.error());
  auto target = step_json::required_path(value, "target");
  if (!target) return std::unexpected(target.error());
  auto staging = step_json::required_path(value, "staging");
  if (!staging) return std::unexpected(staging.error());
  // Read as optional because a creation that was prepared but not staged has no identity yet.
  auto staged = step_json::optional_identity(value, "staged");
  if (!staged) return std::unexpected(staged.error());
  // Passes false as the fallback, the strict setting under which stage insists on a free entry.
  auto allow = step_json::optional_bool(value, "allow_occupied_before_publication", false);
  if (!allow) return std::unexpected(allow.error());
  return EntryCreation{*entry, *target, *staging, *staged, *allow};
}

EntryResult<Replacement> replacement_from_json(const nlohmann::json& value) {
  if (auto object = step_json::require_object(value, "a replacement"); !object) {
    return std::unexpected(object.error());
  }
  auto entry = step_json::required_path(value, "entry");
  if (!entry) return std::unexpected(entry.error());
  auto target = step_json::required_path(value, "target");
  if (!target) return std::unexpected(target.error());
  auto staging = step_json::required_path(value, "staging");
  if (!staging) return std::unexpected(staging.error());
  // The original must be present since apply, finish and rollback all compare against it, whereas
  // the staged identity is read as optional because it is filled in by stage.
  auto original = step_json::required_identity(value, "original");
  if (!original) return std::unexpected(original.error());
  auto staged = step_json::optional_identity(value, "staged");
  if (!staged) return std::unexpected(staged.error());
  auto anchor = step_json::optional_path(value, "anchor");
  if (!anchor) return std::unexpected(anchor.error());
  auto old_staging = step_json::optional_path(value, "old_staging");
  if (!old_staging) return std::unexpected(old_staging.error());
  // Positional again: entry, target and staging are all paths, and so are the optional anchor and
  // old_staging, so a changed member order could mix them up without a compile error.
  return Replacement{*entry, *target, *staging, *original, *staged, *anchor, *old_staging};
}

EntryResult<OwnedDirectory> owned_directory_from_json(const nlohmann::json& value) {
  if (auto object = step_json::require_object(value, "an owned directory"); !object) {
    return std::unexpected(object.error());
  }
  auto path = step_json::required_path(value, "path");
  if (!path) return std::unexpected(path.error());
  // A record without an identity is accepted here and yields an empty optional; deciding what that
  // means is left to the user of the record.
  auto identity = step_json::optional_identity(value, "identity");
  if (!identity) return std::unexpected(identity.error());
  return OwnedDirectory{*path, *identity};
}

EntryResult<EntryBackup> parse_entry_backup(std::string_view text) {
  // The reader receives the text and the record function to run on the parsed value, so this entry
  // point and the three below differ just in the function they hand over.
  return step_json::read_text(text, entry_backup_from_json);
}
EntryResult<EntryCreation> parse_entry_creation(std::string_view text) {
  return step_json::read_text(text, entry_creation_from_json);
}
EntryResult<Replacement> parse_replacement(std::string_view text) {
  return step_json::read_text(text, replacement_from_json);
}
EntryResult<OwnedDirectory> parse_owned_directory(std::string_view text) {
  return step_json::read_text(text, owned_directory_from_json);
}

}  // namespace orvane::persistence::entry_materialization
