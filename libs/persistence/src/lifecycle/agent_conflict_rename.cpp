// The rename form of a resolution: the agent's folder moves to a new name in its skill
// directory, by the exclusive rename, and only while it still has the identity recorded at
// preview time.

#include <array>

#include "orvane/base/try.hpp"
#include "lifecycle/text_results.hpp"
#include "orvane/base/path_parts.hpp"
#include "orvane/base/utf8.hpp"
#include "orvane/content-contracts/skill_name.hpp"
#include "orvane/persistence/lifecycle/lifecycle_error.hpp"
#include "orvane/persistence/state/directory_links.hpp"
#include "lifecycle/agent_conflict.hpp"
#include "state/records/center_rows.hpp"

namespace orvane::persistence::lifecycle::agent_conflict::rename {

namespace fs = std::filesystem;
using state::EntryIdentity;

namespace {

// Takes a decoded code point and not a byte. The letter U+00C0 passes, although the second byte of
// its UTF-8 form, 0x80, would fall into the refused range from 0x7F to 0x9F.
bool forbidden_character(std::uint32_t c) {
  constexpr std::array<std::uint32_t, 9> listed = {0x22, 0x2A, 0x2F, 0x3A, 0x3C, 0x3E, 0x3F, 0x5C, 0x7C};
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  for (auto item : listed)
    if (c == item) return true;
  return false;
}

// Accepts a name only if normalizing leaves it unchanged, so the folder is created under exactly
// the text that was checked. The ban on a leading dot also rules out "." and "..".
bool valid_name(std::string_view name) {
  if (name.empty() || content_contracts::normalize_name(name) != name) return false;
  if (name.front() == '.' || name.back() == ' ' || name.back() == '.') return false;
  std::size_t at = 0;
  std::uint32_t c = 0;
  while (at < name.size()) {
    // next_code_point moves the position on, which is what ends the loop. Bytes that do not decode
    // refuse the whole name.
    if (!base::next_code_point(name, at, c)) return false;
    if (forbidden_character(c)) return false;
  }
  if (reserved_windows_name(name)) return false;
  return base::is_plain_name(name);
}

std::expected<state::EntryIdentity, LifecycleError> identity_of(const fs::path& path) { return as_text(state::links::identity(path)); }

std::expected<bool, LifecycleError> occupied(const fs::path& path) { return as_text(state::links::exists(path)); }

}  // namespace

// Looks only at the part before the first dot, in ASCII upper case, because Windows reserves these
// device names with an extension too. "aux.tar.gz" gives AUX and is reserved, "com1" gives COM1
// and is reserved, while "COM0" and "COM10" are not.
bool reserved_windows_name(std::string_view name) {
  std::string stem(name.substr(0, name.find('.')));
  for (char& c : stem)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
  return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '1' && stem[3] <= '9';
}

// Works out where the folder would move to and changes nothing. The name is checked first, then
// the database, then the disk, so the error tells which rule failed.
std::expected<fs::path, LifecycleError> target(const state::ManagedStorage& storage, const agent_contracts::AgentEntryPlan& plan,
                                           std::string_view name) {
  if (!valid_name(name)) return failed(invalid_skill_name);
  {
    // The inner block ends the life of the connection handle and the statement before the disk is
    // looked at. The query makes no exception for the skill in conflict, so its own recorded name
    // is refused as well.
    ORVANE_TRY(held, storage.state_store().connection());
    ORVANE_TRY(statement, held->connection().prepare("SELECT id FROM centers WHERE kind = 'skill' AND normalized_name = ?1"));
    statement->bind(1, content_contracts::name_key(name));
    ORVANE_TRY(row, statement->step());
    if (*row) return failed(skill_name_conflict);
  }
  const fs::path destination = plan.root_path / std::string(name);
  // Both paths are normalized as text, so /a/skills/./notes and /a/skills/notes count as the same
  // place, which would be no rename at all.
  if (destination.lexically_normal() == plan.entry_path.lexically_normal()) return failed(agent_conflict_stale);
  ORVANE_TRY(taken, occupied(destination));
  if (*taken) return failed(agent_conflict_stale);
  return destination;
}

std::expected<state::EntryIdentity, LifecycleError> original(std::string_view identity_text) {
  return as_text(state::links::parse_entry_identity(identity_text));
}

// Moves the folder only while the entry still has its recorded identity and the new name is free.
// The entry's presence is tested before its identity is read, so a vanished entry is reported as
// stale.
std::expected<void, LifecycleError> apply(const Mutation& mutation) {
  if (!mutation.rename_path) return failed(agent_conflict_stale);
  ORVANE_TRY(recorded, original(mutation.expected_entry_identity));
  ORVANE_TRY(present, occupied(mutation.entry.entry_path));
  if (!*present) return failed(agent_conflict_stale);
  ORVANE_TRY(identity, identity_of(mutation.entry.entry_path));
  if (*identity != *recorded) return failed(agent_conflict_stale);
  ORVANE_TRY(taken, occupied(*mutation.rename_path));
  if (*taken) return failed(agent_conflict_stale);
  return as_text(state::links::move_unoccupied(mutation.entry.entry_path, *mutation.rename_path));
}

// Can be repeated after a stop: if the recorded folder already stands at the new name, the move
// was made and nothing is left to do. Otherwise apply runs with its full checks, and a foreign
// folder at the new name ends there as stale.
std::expected<void, LifecycleError> recover_committed(const Mutation& mutation) {
  if (!mutation.rename_path) return failed(agent_conflict_stale);
  ORVANE_TRY(taken, occupied(*mutation.rename_path));
  if (*taken) {
    ORVANE_TRY(identity, identity_of(*mutation.rename_path));
    ORVANE_TRY(recorded, original(mutation.expected_entry_identity));
    if (*identity == *recorded) return {};
  }
  return apply(mutation);
}

// Acts only on two clear states. If the recorded folder is at the old path and the new name is
// free, there is nothing to undo; if the old path is free and the recorded folder is at the new
// name, it is moved back. In other states both places are left as they are and recovery is
// reported as required.
std::expected<void, LifecycleError> rollback(const Mutation& mutation) {
  if (!mutation.rename_path) return failed(agent_conflict_stale);
  ORVANE_TRY(recorded, original(mutation.expected_entry_identity));
  ORVANE_TRY(entry_taken, occupied(mutation.entry.entry_path));
  if (*entry_taken) {
    ORVANE_TRY(identity, identity_of(mutation.entry.entry_path));
    ORVANE_TRY(moved, occupied(*mutation.rename_path));
    if (*identity == *recorded && !*moved) return {};
    return failed(state::application_recovery_required_code);
  }
  ORVANE_TRY(moved, occupied(*mutation.rename_path));
  if (!*moved) return failed(state::application_recovery_required_code);
  ORVANE_TRY(identity, identity_of(*mutation.rename_path));
  if (*identity != *recorded) return failed(state::application_recovery_required_code);
  return as_text(state::links::move_unoccupied(*mutation.rename_path, mutation.entry.entry_path));
}

}  // namespace orvane::persistence::lifecycle::agent_conflict::rename
