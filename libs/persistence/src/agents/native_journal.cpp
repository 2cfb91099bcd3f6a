/*
 * Turns a journal into compact JSON text and rebuilds it from that text. Writing goes bottom up:
 * file targets and folders become ordered JSON values, and the first part that cannot be converted
 * ends the whole conversion. Reading parses strictly, checks the shape of the tree and hands
 * nested records to their own readers. Failures of those nested conversions are issued again under
 * the one code for invalid subagent state. Nothing is shared between calls; the two directions
 * agree only through their key names, which must change together.
 */
#include "agents/native_journal.hpp"

#include <limits>

#include <nlohmann/json.hpp>

#include "orvane/base/json.hpp"
#include "orvane/base/json_fields.hpp"
#include "orvane/base/try.hpp"
#include "orvane/base/utf8.hpp"
#include "orvane/persistence/agents/agents_error.hpp"
#include "orvane/subagents/subagent_codes.hpp"
#include "agents/compact_json.hpp"

namespace orvane::persistence::agents::native_configuration {
namespace {

namespace em = agents;
using Json = nlohmann::ordered_json;

std::unexpected<base::Error> journal_invalid(std::string message) {
  return std::unexpected(base::Error(std::string(subagents::subagent_state_invalid_code), std::move(message)));
}

// The native bytes of a POSIX path need not be UTF-8, while JSON text must be, so the check comes
// before the value is built. A path that fails it ends the write instead of being stored altered,
// since the files are found again by these paths.
std::expected<Json, AgentsError> path_text(const std::filesystem::path& path) {
  if (!base::is_valid_utf8(path.native())) return journal_invalid("path contains invalid UTF-8 characters");
  return Json(path.native());
}

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// Keeps the inner error's message and drops its code, so a record that cannot be converted looks
// to the caller like any other journal that cannot be written.
template <class Record>
std::expected<Json, AgentsError> entry_record(const Record& record) {
  auto value = em::to_json(record);
  if (!value) return journal_invalid(std::string(value.error().message()));
  return std::move(*value);
}

std::expected<Json, AgentsError> to_json(const FileTarget& file) {
  // The ordered JSON type keeps insertion order, so the order of the assignments below is the
  // order of the keys in the stored text.
  Json value = Json::object();
  ORVANE_TRY(home, path_text(file.home));
  ORVANE_TRY(path, path_text(file.path));
  value["home"] = std::move(*home);
  value["path"] = std::move(*path);
  value["before"] = optional_text(file.before);
  value["after"] = optional_text(file.after);
  if (file.backup) {
    ORVANE_TRY(backup, entry_record(*file.backup));
    value["backup"] = std::move(*backup);
  } else {
    value["backup"] = nullptr;
  }
  ORVANE_TRY(staging, path_text(file.staging));
  value["staging"] = std::move(*staging);
  value["staged"] = file.staged ? state::links::to_json(*file.staged) : Json(nullptr);
  return value;
}

namespace fields = base::json_fields;
using fields::present_field;

std::expected<const Json*, AgentsError> required(const Json& object, std::string_view key) {
  return fields::require_field(object, key, subagents::subagent_state_invalid_code);
}

std::expected<std::string, AgentsError> required_text(const Json& object, std::string_view key) {
  return fields::require_string(object, key, subagents::subagent_state_invalid_code);
}

// Absence gives an empty optional and no error, but a value that is there must still be a string:
// a number under `before` fails the read.
std::expected<std::optional<std::string>, AgentsError> optional_text_field(const Json& object, std::string_view key) {
  const Json* value = present_field(object, key);
  if (value == nullptr) return std::optional<std::string>();
  return fields::read_string(*value, key, subagents::subagent_state_invalid_code);
}

// The entry records read plain trees; their failures become this journal's.
template <class Record, class Read>
std::expected<Record, AgentsError> entry_field(const Json& value, Read read) {
  // The ordered and the plain JSON types are distinct, so this builds a full copy of the subtree
  // for the reader and leaves `value` untouched.
  auto record = read(nlohmann::json(value));
  if (!record) return journal_invalid(std::string(record.error().message()));
  return std::move(*record);
}

// Only `home`, `path` and `staging` must be there. For example
// {"home":"/h","path":"/h/a.json","staging":"/h/s"} reads as a target whose other four fields are
// empty.
std::expected<FileTarget, AgentsError> file_target_from_json(const Json& value) {
  if (!value.is_object()) return journal_invalid("invalid type for `files`: expected objects");
  FileTarget file;
  ORVANE_TRY(home, required_text(value, "home"));
  ORVANE_TRY(path, required_text(value, "path"));
  ORVANE_TRY(before, optional_text_field(value, "before"));
  ORVANE_TRY(after, optional_text_field(value, "after"));
  ORVANE_TRY(staging, required_text(value, "staging"));
  file.home = *home;
  file.path = *path;
  file.before = std::move(*before);
  file.after = std::move(*after);
  file.staging = *staging;
  if (const Json* backup = present_field(value, "backup")) {
    ORVANE_TRY(read, entry_field<EntryBackup>(*backup, em::entry_backup_from_json));
    file.backup = std::move(*read);
  }
  if (const Json* staged = present_field(value, "staged")) {
    ORVANE_TRY(read, entry_field<state::EntryIdentity>(*staged, state::links::entry_identity_from_json));
    file.staged = *read;
  }
  return file;
}

}  // namespace

// Leaves the journal unchanged, so it can be called again as identities are filled in: a target
// gives a null `staged` before its staging file is written and the identity afterwards.
std::expected<std::string, AgentsError> serialize(const Journal& journal) {
  Json value = Json::object();
  value["fingerprint"] = journal.fingerprint;
  auto mutation = subagents::to_json(journal.mutation);
  if (!mutation) return journal_invalid(std::string(mutation.error().message()));
  value["mutation"] = std::move(*mutation);
  Json files = Json::array();
  for (const auto& file : journal.files) {
    ORVANE_TRY(record, to_json(file));
    files.push_back(std::move(*record));
  }
  value["files"] = std::move(files);
  Json directories = Json::array();
  for (const auto& directory : journal.directories) {
    ORVANE_TRY(record, entry_record(directory));
    directories.push_back(std::move(*record));
  }
  value["directories"] = std::move(directories);
  return subagent_compact_json(value);
}

// The journal is returned only once the complete payload has been read; a failure in the last
// folder discards all that came before. Array order is kept, which matters because folders are
// created in the listed order and undone in reverse.
std::expected<Journal, AgentsError> read_journal(std::string_view payload) {
  // The payload holds whole file texts; its size was bounded when it was written.
  auto parsed = base::strict_json_ordered(payload, std::numeric_limits<std::size_t>::max());
  if (!parsed) return journal_invalid(std::string(parsed.error().message()));
  const Json& value = *parsed;
  if (!value.is_object()) return journal_invalid("invalid type: expected a journal object");

  Journal journal;
  ORVANE_TRY(fingerprint, required_text(value, "fingerprint"));
  journal.fingerprint = std::move(*fingerprint);
  ORVANE_TRY(mutation_value, required(value, "mutation"));
  // The first dereference opens the expected and the second follows the pointer into `parsed`,
  // which lives until the function returns.
  auto mutation = subagents::subagent_mutation_from_json(**mutation_value);
  if (!mutation) return journal_invalid(std::string(mutation.error().message()));
  journal.mutation = std::move(*mutation);

  ORVANE_TRY(files, required(value, "files"));
  // An empty array passes, so a journal without files reads back as it was written.
  if (!(*files)->is_array()) return journal_invalid("invalid type for `files`: expected an array");
  for (const auto& item : **files) {
    ORVANE_TRY(file, file_target_from_json(item));
    journal.files.push_back(std::move(*file));
  }
  ORVANE_TRY(directories, required(value, "directories"));
  if (!(*directories)->is_array()) return journal_invalid("invalid type for `directories`: expected an array");
  for (const auto& item : **directories) {
    ORVANE_TRY(directory, entry_field<OwnedDirectory>(item, em::owned_directory_from_json));
    journal.directories.push_back(std::move(*directory));
  }
  return journal;
}

}  // namespace orvane::persistence::agents::native_configuration
