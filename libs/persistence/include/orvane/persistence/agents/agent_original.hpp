#pragma once
// Agent originals: an agent's own folder that stood where a library skill's managed link now
// stands, saved so that it can be given back or exported later.
//
// Each original has a content store of its own under `agent-originals/<id>` in the data
// directory (the folder is named by the record's id exactly as recorded): the saved folder is the
// artifact `sha256/<content hash>` of that store, with its modes record, staged under
// `.staging/<id>`. The storage folder is created once (never reused, never deleted here) and its
// identity is recorded, so a folder swapped in by someone else is never read or emptied.
//
// Order of use within a resolution: `prepare_storage`, store the record (now with its storage
// identity) in the journal, `save`, and `record` inside the commit transaction; `rollback` may
// follow at any point after `prepare_storage`. A save succeeds only after the saved content was
// read back and verified.
//
// Every operation answers a failure text: "invalid_application_request" (an id that is not a
// UUID, a hash that is not "v2-" and 64 hex digits), "original_content_unavailable",
// "original_content_modified", "agent_conflict_stale" (a bundle without the recorded hash), a
// system error text ("File exists (os error 17)"), or the text of the content store, the
// database or the JSON reader. Nothing takes a lock: callers hold the mutation lock.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/agent-contracts/entry_plan.hpp"
#include "orvane/catalog/agent_original.hpp"
#include "orvane/content-contracts/content_bundle.hpp"
#include "orvane/content-contracts/file_content_bundle.hpp"
#include "orvane/persistence/agents/agents_error.hpp"
#include "orvane/persistence/state/entry_identity.hpp"
#include "orvane/persistence/state/state_error.hpp"
#include "orvane/sqlite/connection.hpp"
namespace orvane::persistence::state {
class ManagedStorage;
}  // namespace orvane::persistence::state


namespace orvane::persistence::agents {
}

namespace orvane::persistence::agents::agent_original {

inline constexpr std::string_view originals_folder = "agent-originals";
inline constexpr std::string_view original_content_unavailable = "original_content_unavailable";
inline constexpr std::string_view original_content_modified = "original_content_modified";

// One saved agent original. Stored (table `agent_original_contents`, and inside the resolution
// and restore journals) as compact JSON with the six keys in field order, `storage_identity`
// null until the storage folder exists.
struct OriginalContent {
  std::string id;
  std::string center_id;
  std::string name;
  agent_contracts::AgentEntryPlan entry;
  std::string content_hash;
  std::optional<state::EntryIdentity> storage_identity;

  // `agent-originals/<id>` beside the state database.
  base::Result<std::filesystem::path, AgentsError> root(const std::filesystem::path& database_path) const;
  // Creates the storage folder (never an existing one) and records its identity here.
  base::Result<void, AgentsError> prepare_storage(const state::ManagedStorage& storage);
  // The storage folder is still the one that was created.
  base::Result<void, AgentsError> validate_storage(const std::filesystem::path& database_path) const;
  // Saves the bundle (which must have the recorded hash) and reads it back. Content named by
  // files is copied from where it lies, never held.
  base::Result<void, AgentsError> save(const state::ManagedStorage& storage,
                                       const content_contracts::ContentBundle& bundle) const;
  base::Result<void, AgentsError> save(const state::ManagedStorage& storage,
                                       const content_contracts::FileContentBundle& bundle) const;
  // The saved content, verified against the storage identity and the recorded hash; its files
  // named, so that content of any size is verified and copied in bounded memory.
  base::Result<content_contracts::FileContentBundle, AgentsError> read(const state::ManagedStorage& storage) const;
  // Whether anything stands at the saved content's path (no identity check).
  base::Result<bool, AgentsError> exists(const state::ManagedStorage& storage) const;
  // Inserts the row inside the caller's transaction.
  base::Result<void, AgentsError> record(sqlite::Connection& connection) const;
  // Deletes the saved content and its staging; the storage folder stays. Nothing to do without
  // a storage identity.
  base::Result<void, AgentsError> rollback(const state::ManagedStorage& storage) const;
  // Recovery's clean-up: when content is saved, it must still read back verified, then it goes.
  base::Result<void, AgentsError> cleanup_saved(const state::ManagedStorage& storage) const;
  // Gives up the saved content once the folder it held is back where it belongs: it is first
  // moved to `.removals/<id>` in one rename, then deleted, so a cut leaves either the whole
  // copy or a removal that `finish_take_out` completes. Nothing to do without a storage identity.
  base::Result<void, AgentsError> take_out(const state::ManagedStorage& storage) const;
  // Completes a removal that `take_out` started (the moved copy, its modes, a save's staging);
  // a saved copy still in place is left alone.
  base::Result<void, AgentsError> finish_take_out(const state::ManagedStorage& storage) const;

  friend bool operator==(const OriginalContent&, const OriginalContent&) = default;
};

base::Result<nlohmann::ordered_json, AgentsError> to_json(const OriginalContent& original);
base::Result<std::string, AgentsError> serialize(const OriginalContent& original);
base::Result<OriginalContent, AgentsError> original_content_from_json(const nlohmann::json& value);
// Strict: a key given twice is refused.
base::Result<OriginalContent, AgentsError> parse_original_content(std::string_view text);

// The skill's recorded originals, newest first (creation time, then id, both descending).
base::Result<std::vector<catalog::agent_original::AgentOriginalContent>, AgentsError> list(
    const state::ManagedStorage& storage, std::string_view center_id);
// The recorded original with that id, as stored; "original_content_unavailable" for none.
base::Result<OriginalContent, AgentsError> read(const state::ManagedStorage& storage, std::string_view original_id);

// Whether the text is a UUID in one of its standard forms: hyphenated, 32 plain hex digits,
// braced, or as a URN.
bool parses_as_uuid(std::string_view text);

}  // namespace orvane::persistence::agents::agent_original
