/*
 * Stores one content bundle per record in a folder of its own next to the state database, with a
 * JSON record in `agent_original_contents`. `prepare_storage` makes the folder and keeps its file
 * system identity in the object; saving, reading and removing first compare that identity with the
 * folder now at the path. `prepare_storage` therefore comes before `save`, and before `record`,
 * which writes the identity into the row for a later process. Removal is either `rollback`, which
 * undoes a save, or `take_out`, which works in two steps that can be resumed. The free functions
 * turn rows back into objects.
 */
#include "orvane/persistence/agents/agent_original.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cctype>

#include <nlohmann/json.hpp>

#include "orvane/base/json.hpp"
#include "orvane/base/json_fields.hpp"
#include "orvane/base/try.hpp"
#include "orvane/persistence/state/directory_links.hpp"
#include "orvane/persistence/state/file_artifact_store.hpp"
#include "orvane/persistence/state/managed_storage.hpp"
#include "state/content/artifact_folder.hpp"
#include "state/records/center_rows.hpp"

namespace orvane::persistence::agents::agent_original {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

constexpr std::string_view record_name = "struct OriginalContent";

// A failure that is one of the fixed texts above.
std::unexpected<StoreError> failed(std::string_view text) { return std::unexpected(StoreError(std::string(text))); }

// True for an empty text too, so callers check the length themselves.
bool is_hex(std::string_view text) {
  for (char c : text)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// 67 characters are the 3 of "v2-" and 64 hex digits. Upper case digits pass as well.
bool is_original_hash(std::string_view hash) {
  return hash.size() == 67 && hash.starts_with("v2-") && is_hex(hash.substr(3));
}

bool is_hyphenated_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t index = 0; index < text.size(); ++index) {
    // Dashes stand exactly at these places, which gives groups of 8, 4, 4, 4 and 12 digits. A
    // digit at index 8 fails, and so does a dash at index 9.
    const bool dash = index == 8 || index == 13 || index == 18 || index == 23;
    if (dash != (text[index] == '-')) return false;
    if (!dash && !std::isxdigit(static_cast<unsigned char>(text[index]))) return false;
  }
  return true;
}

// The artifact store rooted at the original's storage folder.
state::FileArtifactStore store_at(const state::ManagedStorage& storage, const fs::path& root) {
  return state::FileArtifactStore(root, storage.file_system_handle());
}

// Rebuilds the description of a finished save from the record alone, so that a save can be undone
// by a process that did not make it. The paths must stay the ones the artifact store uses under
// this root; `exists` builds the "sha256" path the same way.
state::StagedArtifact saved_step(const OriginalContent& original, const fs::path& root) {
  return state::StagedArtifact{original.id, original.content_hash, root / ".staging" / original.id,
                        root / "sha256" / state::artifact_folder_name(original.content_hash)};
}

constexpr base::json_fields::FieldTexts texts{record_name};

std::expected<std::string, StoreError> text_field(const nlohmann::json& value, std::string_view key) {
  ORVANE_TRY(text, base::json_fields::require_string(value, key, "invalid_record", texts));
  // `text` is still the result wrapper here; without the move the string would be copied out of
  // it.
  return std::move(*text);
}

}  // namespace

// Accepts four forms, told apart by length: 36 with dashes, 32 plain hex digits, 38 with braces
// around the dashed form, and 45 for "urn:uuid:" (9) before it. None of them can hold a slash or
// "..", which `root` relies on when it uses the id as a folder name.
bool parses_as_uuid(std::string_view text) {
  if (is_hyphenated_uuid(text)) return true;
  if (text.size() == 32) return is_hex(text);
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') return is_hyphenated_uuid(text.substr(1, 36));
  constexpr std::string_view urn = "urn:uuid:";
  if (text.size() == urn.size() + 36) {
    std::string prefix(text.substr(0, urn.size()));
    // The prefix matches in any letter case, so "URN:UUID:" passes too.
    for (char& c : prefix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return prefix == urn && is_hyphenated_uuid(text.substr(urn.size()));
  }
  return false;
}

// Computes the path without touching the disk. Id and hash are checked here because parsing a
// record only checks that they are strings; every method that needs the folder comes through here.
base::Result<fs::path, AgentsError> OriginalContent::root(const fs::path& database_path) const {
  if (!is_original_hash(content_hash) || !parses_as_uuid(id)) return failed("invalid_application_request");
  const fs::path data = database_path.parent_path();
  // A database path without a folder part, such as "state.db", would otherwise put the originals
  // in the working directory.
  if (data.empty()) return failed(original_content_unavailable);
  return data / originals_folder / id;
}

base::Result<void, AgentsError> OriginalContent::prepare_storage(const state::ManagedStorage& storage) {
  ORVANE_TRY(folder, root(storage.state_store().database_path()));
  const auto& files = storage.file_system();
  const fs::path originals = folder->parent_path();
  ORVANE_TRY(present, state::system_text_result(files.exists(originals)));
  // Its parent is the data directory, which may be a link the user made.
  if (!*present)
    ORVANE_TRY_VOID(state::system_text_result(files.create_directories_below(originals.parent_path(), originals, 0700)));
  // The link itself is examined, not its target, so a symbolic link in place of the originals
  // folder is refused even when it leads to a directory.
  ORVANE_TRY(status, state::system_text_result(files.fstatat(AT_FDCWD, originals, AT_SYMLINK_NOFOLLOW)));
  if (!S_ISDIR(status->st_mode)) return failed(original_content_unavailable);
  // Makes just this one folder and fails when it already exists, so an id cannot take over the
  // folder of an earlier original.
  ORVANE_TRY_VOID(state::system_text_result(files.mkdirat(AT_FDCWD, *folder, 0700)));
  auto identity = state::links::identity(*folder);
  if (!identity) return std::unexpected(StoreError::of(identity.error()));
  // Set last: a call that fails on the way leaves the object's identity as it was.
  storage_identity = *identity;
  return {};
}

base::Result<void, AgentsError> OriginalContent::validate_storage(const fs::path& database_path) const {
  ORVANE_TRY(folder, root(database_path));
  auto identity = state::links::identity(*folder);
  if (!identity) return std::unexpected(StoreError::of(identity.error()));
  // An object without an identity fails here as well, so a save or read without `prepare_storage`
  // or a stored identity ends in `original_content_modified`.
  if (!storage_identity || *storage_identity != *identity) return failed(original_content_modified);
  return {};
}

namespace {

// One body for both bundle types; it needs only their `validate` and `content_hash` and a `stage`
// that takes them.
template <class Bundle>
base::Result<void, AgentsError> save_original_content(const OriginalContent& original,
                                                      const state::ManagedStorage& storage, const Bundle& bundle) {
  const std::string& id = original.id;
  const std::string& content_hash = original.content_hash;
  const auto& database = storage.state_store().database_path();
  ORVANE_TRY_VOID(original.validate_storage(database));
  ORVANE_TRY_VOID(bundle.validate());
  // The hash names the folder of the content, so a bundle that no longer matches the record is
  // refused before anything is staged.
  if (bundle.content_hash() != content_hash) return failed("agent_conflict_stale");
  ORVANE_TRY(folder, original.root(database));
  const auto files = store_at(storage, *folder);
  ORVANE_TRY(staged, files.stage(id, bundle));
  ORVANE_TRY_VOID(files.commit(*staged));
  // Reads the committed content back, so success means that it can be loaded and still has the
  // recorded hash. When this fails the commit stays on disk, and undoing it is left to the caller.
  ORVANE_TRY_VOID(original.read(storage));
  return {};
}

}  // namespace

base::Result<void, AgentsError> OriginalContent::save(const state::ManagedStorage& storage,
                                                      const content_contracts::ContentBundle& bundle) const {
  return save_original_content(*this, storage, bundle);
}

base::Result<void, AgentsError> OriginalContent::save(const state::ManagedStorage& storage,
                                                      const content_contracts::FileContentBundle& bundle) const {
  return save_original_content(*this, storage, bundle);
}

base::Result<content_contracts::FileContentBundle, AgentsError> OriginalContent::read(
    const state::ManagedStorage& storage) const {
  const auto& database = storage.state_store().database_path();
  ORVANE_TRY_VOID(validate_storage(database));
  ORVANE_TRY(folder, root(database));
  auto bundle = store_at(storage, *folder).observe_bundle(content_hash, name, id);
  if (!bundle) return std::unexpected(StoreError::of(bundle.error()));
  // Three outcomes are kept apart: no content or an invalid bundle is unavailable, while a valid
  // bundle with another hash is modified.
  if (!*bundle) return failed(original_content_unavailable);
  if (!(*bundle)->validate()) return failed(original_content_unavailable);
  if ((*bundle)->content_hash() != content_hash) return failed(original_content_modified);
  return std::move(**bundle);
}

// Looks only for the content's folder; neither the storage identity nor the content is checked.
base::Result<bool, AgentsError> OriginalContent::exists(const state::ManagedStorage& storage) const {
  ORVANE_TRY(folder, root(storage.state_store().database_path()));
  auto present = state::links::exists(*folder / "sha256" / state::artifact_folder_name(content_hash));
  if (!present) return std::unexpected(StoreError::of(present.error()));
  return *present;
}

// Uses the caller's connection, so the insert belongs to whatever transaction is open on it.
base::Result<void, AgentsError> OriginalContent::record(sqlite::Connection& connection) const {
  ORVANE_TRY(text, serialize(*this));
  ORVANE_TRY(statement, connection.prepare(
      "INSERT INTO agent_original_contents (id, center_id, agent_id, record_json) VALUES (?1, ?2, ?3, ?4)"));
  statement->bind(1, id).bind(2, center_id).bind(3, entry.agent_id).bind(4, *text);
  ORVANE_TRY_VOID(statement->run());
  return {};
}

base::Result<void, AgentsError> OriginalContent::rollback(const state::ManagedStorage& storage) const {
  // Without an identity the storage was never prepared, so there is nothing to undo and the call
  // succeeds.
  if (!storage_identity) return {};
  const auto& database = storage.state_store().database_path();
  ORVANE_TRY_VOID(validate_storage(database));
  ORVANE_TRY(folder, root(database));
  ORVANE_TRY_VOID(store_at(storage, *folder).cleanup_committed(saved_step(*this, *folder)));
  return {};
}

base::Result<void, AgentsError> OriginalContent::cleanup_saved(const state::ManagedStorage& storage) const {
  ORVANE_TRY(saved, exists(storage));
  if (!*saved) return {};
  // The content must still read back with its recorded hash before it is removed; changed content
  // gives an error and stays.
  ORVANE_TRY_VOID(read(storage));
  return rollback(storage);
}

base::Result<void, AgentsError> OriginalContent::take_out(const state::ManagedStorage& storage) const {
  if (!storage_identity) return {};
  const auto& database = storage.state_store().database_path();
  ORVANE_TRY_VOID(validate_storage(database));
  ORVANE_TRY(folder, root(database));
  const auto files = store_at(storage, *folder);
  ORVANE_TRY(removal, files.plan_removal(id, content_hash));
  auto saved = state::links::exists(removal->final_path);
  if (!saved) return std::unexpected(StoreError::of(saved.error()));
  // Content already gone from its final path was staged by an earlier call that was cut short, so
  // a repeated call skips this step and goes on to finish the removal.
  if (*saved)
    ORVANE_TRY_VOID(files.stage_removal(*removal));
  return finish_take_out(storage);
}

base::Result<void, AgentsError> OriginalContent::finish_take_out(const state::ManagedStorage& storage) const {
  if (!storage_identity) return {};
  const auto& database = storage.state_store().database_path();
  ORVANE_TRY_VOID(validate_storage(database));
  ORVANE_TRY(folder, root(database));
  const auto files = store_at(storage, *folder);
  ORVANE_TRY(removal, files.plan_removal(id, content_hash));
  auto kept = state::links::exists(removal->final_path);
  if (!kept) return std::unexpected(StoreError::of(kept.error()));
  // Content still at its final path means that the removal was not staged. It is kept, and the
  // call succeeds without deleting anything.
  if (*kept) return {};
  ORVANE_TRY_VOID(files.finish_removal(*removal));
  // The staging of the save, when a cut left one, goes with it.
  ORVANE_TRY_VOID(files.rollback(saved_step(*this, *folder)));
  return {};
}

base::Result<ordered_json, AgentsError> to_json(const OriginalContent& original) {
  ORVANE_TRY(entry, agent_contracts::to_json(original.entry));
  ordered_json value = ordered_json::object();
  value["id"] = original.id;
  value["center_id"] = original.center_id;
  value["name"] = original.name;
  value["entry"] = std::move(*entry);
  value["content_hash"] = original.content_hash;
  value["storage_identity"] =
      original.storage_identity ? state::links::to_json(*original.storage_identity) : ordered_json(nullptr);
  return value;
}

base::Result<std::string, AgentsError> serialize(const OriginalContent& original) {
  ORVANE_TRY(value, to_json(original));
  ORVANE_TRY(text, base::compact_json(*value));
  return std::move(*text);
}

// The four strings and "entry" are required. A "storage_identity" that is absent or null leaves
// the identity empty, the counterpart of the null that `to_json` writes.
base::Result<OriginalContent, AgentsError> original_content_from_json(const nlohmann::json& value) {
  if (!value.is_object()) return std::unexpected(texts.not_object());
  OriginalContent original;
  for (auto [key, field] : {std::pair{"id", &original.id}, std::pair{"center_id", &original.center_id},
                            std::pair{"name", &original.name}, std::pair{"content_hash", &original.content_hash}}) {
    ORVANE_TRY(text, text_field(value, key));
    *field = std::move(*text);
  }
  auto entry = value.find("entry");
  if (entry == value.end()) return std::unexpected(texts.missing("entry"));
  ORVANE_TRY(plan, agent_contracts::agent_entry_plan_from_json(base::json_fields::ordered_copy(*entry)));
  original.entry = std::move(*plan);
  if (auto identity = value.find("storage_identity"); identity != value.end() && !identity->is_null()) {
    auto parsed = state::links::entry_identity_from_json(*identity);
    if (!parsed) return std::unexpected(StoreError::of(parsed.error()));
    original.storage_identity = *parsed;
  }
  return original;
}

base::Result<OriginalContent, AgentsError> parse_original_content(std::string_view text) {
  ORVANE_TRY(value, base::strict_json(text));
  return original_content_from_json(*value);
}

// Rows are copied out in an inner scope, so the connection is released before the records are
// parsed. Newest come first, with the id deciding between equal times. One record that does not
// parse fails the whole list.
base::Result<std::vector<catalog::agent_original::AgentOriginalContent>, AgentsError> list(
    const state::ManagedStorage& storage, std::string_view center_id) {
  std::vector<std::pair<std::string, std::int64_t>> rows;
  {
    ORVANE_TRY(held, storage.state_store().connection());
    ORVANE_TRY(statement, held->connection().prepare(
        "SELECT record_json, created_at FROM agent_original_contents WHERE center_id = ?1"
        " ORDER BY created_at DESC, id DESC"));
    statement->bind(1, center_id);
    while (true) {
      ORVANE_TRY(row, statement->step());
      if (!*row) break;
      rows.emplace_back(statement->column_text(0), statement->column_int64(1));
    }
  }
  std::vector<catalog::agent_original::AgentOriginalContent> listed;
  for (const auto& [text, created_at] : rows) {
    ORVANE_TRY(original, parse_original_content(text));
    listed.push_back({original->id, original->center_id, original->entry.agent_id, original->entry.entry_path,
                      created_at});
  }
  return listed;
}

base::Result<OriginalContent, AgentsError> read(const state::ManagedStorage& storage, std::string_view original_id) {
  std::string text;
  {
    ORVANE_TRY(held, storage.state_store().connection());
    ORVANE_TRY(statement, held->connection().prepare("SELECT record_json FROM agent_original_contents WHERE id = ?1"));
    statement->bind(1, original_id);
    ORVANE_TRY(row, statement->step());
    if (!*row) return failed(original_content_unavailable);
    // The text is copied because the column's value does not outlive the statement, which ends
    // with this scope.
    text = statement->column_text(0);
  }
  return parse_original_content(text);
}

}  // namespace orvane::persistence::agents::agent_original
