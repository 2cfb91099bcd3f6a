#pragma once
// The journaled steps that every change of an agent entry is built from.
//
//  - `EntryBackup` moves an existing entity aside to a backup name, later deletes it or moves it back.
//  - `EntryCreation` builds a new managed link under a staging name and publishes it by a hard link.
//  - `Replacement` builds a new link under a staging name, keeps a second name of it as an anchor,
//    and swaps it with the occupant of the entry in one atomic exchange.
//  - `OwnedDirectory` names a directory that a change created, with its identity.
//
// Every record lives in the JSON payload of a mutation journal row; the caller stores it again
// after each `stage` (which records the staged identity) and before it publishes. Every
// operation first checks that the disk is in a state it knows, using only the identities the
// record holds, then makes at most one change. An unknown state fails with
// "application_recovery_required" and leaves every name in place. Side names are hidden
// siblings of the entry, so every rename and link stays within one file system.
//
// Steps take no lock; callers hold the cross-process mutation lock. Records are plain values;
// every operation reaches the disk through the file system it is given.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "orvane/persistence/agents/agents_error.hpp"
#include "orvane/persistence/state/directory_links.hpp"
#include "orvane/persistence/state/entry_failure.hpp"
#include "orvane/persistence/state/entry_identity.hpp"

namespace orvane::persistence::agents {

namespace backup {

struct EntryBackup {
  std::filesystem::path entry;
  std::filesystem::path backup;
  state::EntryIdentity original;

  // Backup name ".orvane-<mutation id>-<counter>-disabled" beside the entry; the id must be a UUID.
  static base::Result<EntryBackup, AgentsError> prepare(const std::filesystem::path& entry,
                                                        std::string_view mutation_id, std::uint64_t counter,
                                                        const base::FileSystem& files = state::real_files());
  static base::Result<EntryBackup, AgentsError> prepare_at(const std::filesystem::path& entry,
                                                           const std::filesystem::path& backup,
                                                           const base::FileSystem& files = state::real_files());

  base::Result<void, AgentsError> stage(const base::FileSystem& files = state::real_files()) const;
  base::Result<void, AgentsError> finish(const base::FileSystem& files = state::real_files()) const;
  base::Result<void, AgentsError> rollback(const base::FileSystem& files = state::real_files()) const;

  friend bool operator==(const EntryBackup&, const EntryBackup&) = default;
};

}  // namespace backup

namespace creation {

struct EntryCreation {
  std::filesystem::path entry;
  std::filesystem::path target;
  std::filesystem::path staging;
  std::optional<state::EntryIdentity> staged;
  bool allow_occupied_before_publication = false;

  // Staging name ".orvane-<mutation id>-<counter>-created"; the id must be a UUID.
  static base::Result<EntryCreation, AgentsError> prepare(const std::filesystem::path& entry,
                                                          const std::filesystem::path& target,
                                                          std::string_view mutation_id, std::uint64_t counter,
                                                          const base::FileSystem& files = state::real_files());

  base::Result<void, AgentsError> stage(const base::FileSystem& files = state::real_files());
  base::Result<void, AgentsError> publish(const base::FileSystem& files = state::real_files()) const;
  base::Result<bool, AgentsError> matches(const std::filesystem::path& path,
                                          const base::FileSystem& files = state::real_files()) const;
  base::Result<void, AgentsError> cleanup_staging(const base::FileSystem& files = state::real_files()) const;
  base::Result<void, AgentsError> recover_committed(const base::FileSystem& files = state::real_files()) const;
  base::Result<void, AgentsError> rollback(const base::FileSystem& files = state::real_files()) const;

  friend bool operator==(const EntryCreation&, const EntryCreation&) = default;
};

}  // namespace creation

namespace replacement {

struct Replacement {
  std::filesystem::path entry;
  std::filesystem::path target;
  std::filesystem::path staging;
  state::EntryIdentity original;
  std::optional<state::EntryIdentity> staged;
  std::optional<std::filesystem::path> anchor;
  std::optional<std::filesystem::path> old_staging;

  // Staging name ".orvane-<token>-<counter>", anchor "<staging>.anchor", and the old-occupant
  // name "<staging>.original" checked free; the token is ASCII letters, digits and "-".
  static base::Result<Replacement, AgentsError> prepare(const std::filesystem::path& entry,
                                                        const std::filesystem::path& target, std::string_view token,
                                                        std::uint64_t counter,
                                                        const base::FileSystem& files = state::real_files());

  base::Result<void, AgentsError> stage(const base::FileSystem& files = state::real_files());
  base::Result<void, AgentsError> ensure_anchor(const std::filesystem::path& staging_path,
                                                const base::FileSystem& files = state::real_files()) const;
  base::Result<bool, AgentsError> is_new(const std::filesystem::path& path,
                                         const base::FileSystem& files = state::real_files()) const;
  base::Result<void, AgentsError> apply(const base::FileSystem& files = state::real_files()) const;
  base::Result<void, AgentsError> finish(const base::FileSystem& files = state::real_files()) const;
  base::Result<void, AgentsError> cleanup_anchor(const base::FileSystem& files = state::real_files()) const;
  base::Result<void, AgentsError> cleanup_original(const base::FileSystem& files = state::real_files()) const;
  base::Result<void, AgentsError> remove_new_staging(const base::FileSystem& files = state::real_files()) const;
  base::Result<void, AgentsError> recover_committed(const base::FileSystem& files = state::real_files()) const;
  base::Result<void, AgentsError> rollback(const base::FileSystem& files = state::real_files()) const;

  friend bool operator==(const Replacement&, const Replacement&) = default;
};

}  // namespace replacement

struct OwnedDirectory {
  std::filesystem::path path;
  std::optional<state::EntryIdentity> identity;

  friend bool operator==(const OwnedDirectory&, const OwnedDirectory&) = default;
};

using backup::EntryBackup;
using creation::EntryCreation;
using replacement::Replacement;

// Stored forms: compact JSON objects with the keys in field order, absent optionals as null.
// Writing fails with "path contains invalid UTF-8 characters" for a path that is not UTF-8.
// Reading ignores unknown keys; from text, a key given twice is refused.
base::Result<nlohmann::ordered_json, AgentsError> to_json(const EntryBackup& record);
base::Result<nlohmann::ordered_json, AgentsError> to_json(const EntryCreation& record);
base::Result<nlohmann::ordered_json, AgentsError> to_json(const Replacement& record);
base::Result<nlohmann::ordered_json, AgentsError> to_json(const OwnedDirectory& record);
// The same form, but a path that is not UTF-8 is kept as {"path_bytes": hex} (base/path_json.hpp)
// instead of refused: for a backup whose place the user named. Every reader takes both forms.
base::Result<nlohmann::ordered_json, AgentsError> to_json_keeping_bytes(const EntryBackup& record);

base::Result<EntryBackup, AgentsError> entry_backup_from_json(const nlohmann::json& value);
base::Result<EntryCreation, AgentsError> entry_creation_from_json(const nlohmann::json& value);
base::Result<Replacement, AgentsError> replacement_from_json(const nlohmann::json& value);
base::Result<OwnedDirectory, AgentsError> owned_directory_from_json(const nlohmann::json& value);

base::Result<EntryBackup, AgentsError> parse_entry_backup(std::string_view text);
base::Result<EntryCreation, AgentsError> parse_entry_creation(std::string_view text);
base::Result<Replacement, AgentsError> parse_replacement(std::string_view text);
base::Result<OwnedDirectory, AgentsError> parse_owned_directory(std::string_view text);

}  // namespace orvane::persistence::agents
