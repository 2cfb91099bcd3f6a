/*
 * Creates a link in two moves: it is first made under a staging name beside the entry, then given
 * the entry name by a hard link. The prepare step only computes and checks the names, and stage
 * makes the link and records its identity. Every later operation passes that identity to its
 * checks to tell its own link from a foreign occupant. Publishing leaves the staging name in
 * place, so cleanup_staging is a separate call.
 */
#include <cerrno>

#include "agents/step_checks.hpp"
#include "orvane/base/try.hpp"
#include "orvane/base/uuid.hpp"
#include "agents/entry_steps.hpp"
#include "orvane/persistence/agents/agents_error.hpp"

namespace orvane::persistence::agents::creation {

namespace fs = std::filesystem;

base::Result<EntryCreation, AgentsError> EntryCreation::prepare(const fs::path& entry, const fs::path& target,
                                                                std::string_view mutation_id, std::uint64_t counter,
                                                                const base::FileSystem& files) {
  if (!base::is_uuid(mutation_id)) return std::unexpected(state::invalid_request());
  const fs::path parent = entry.parent_path();
  // A bare name such as "tool" has an empty parent path, so there is no directory to put the
  // staging name in.
  if (parent.empty()) return std::unexpected(state::fixed_failure("agent_entry_no_parent", state::agent_entry_no_parent_text));
  // For entry "links/tool" and counter 2 this gives "links/.orvane-<mutation id>-2-created". The
  // UUID check above keeps path separators out of the name.
  const fs::path staging =
      parent / (".orvane-" + std::string(mutation_id) + "-" + std::to_string(counter) + "-created");
  for (const fs::path* name : {&entry, &staging}) {
    ORVANE_TRY(taken, state::links::exists(*name, files));
    // The star reads the bool inside the result; testing the result itself would only tell that
    // the lookup succeeded.
    if (*taken) return std::unexpected(state::recovery_required());
  }
  return EntryCreation{entry, target, staging, std::nullopt, false};
}

base::Result<void, AgentsError> EntryCreation::stage(const base::FileSystem& files) {
  // The flag skips this early check only; publish still fails if the entry is occupied by then.
  if (!allow_occupied_before_publication) {
    ORVANE_TRY(entry_taken, state::links::exists(entry, files));
    if (*entry_taken) return std::unexpected(state::recovery_required());
  }
  // The link is made under the staging name itself, which refuses a name already taken.
  if (auto made = state::create_directory_link(target, staging, files); !made) {
    if (made.error().code() == "agent_entry_destination_exists") return std::unexpected(state::recovery_required());
    return made;
  }
  ORVANE_TRY(identity, state::links::identity(staging, files));
  // Assigned only after the identity was read, so a failed stage leaves the earlier value.
  staged = *identity;
  return {};
}

base::Result<void, AgentsError> EntryCreation::publish(const base::FileSystem& files) const {
  ORVANE_TRY(staged_ok, staged_link_test(staging, target, staged, files));
  if (!*staged_ok) return std::unexpected(state::recovery_required());
  // A hard link never replaces a name: an entry taken in the meantime comes back as EEXIST.
  auto published = state::links::link_identity(staging, entry, files);
  if (!published && published.error() == state::link_failure(EEXIST)) return std::unexpected(state::recovery_required());
  return published;
}

base::Result<bool, AgentsError> EntryCreation::matches(const fs::path& path, const base::FileSystem& files) const {
  return pass_on<AgentsError>(staged_link_test(path, target, staged, files));
}

base::Result<void, AgentsError> EntryCreation::cleanup_staging(const base::FileSystem& files) const {
  return remove_own_link(staging, target, staged, files);
}

// Can be repeated: an entry that already is the staged link counts as done, and a free entry is
// published from staging. Staging is not removed here.
base::Result<void, AgentsError> EntryCreation::recover_committed(const base::FileSystem& files) const {
  ORVANE_TRY(published, staged_link_test(entry, target, staged, files));
  if (*published) return {};
  ORVANE_TRY(entry_taken, state::links::exists(entry, files));
  if (*entry_taken) return std::unexpected(state::recovery_required());
  return publish(files);
}

// The entry goes first and staging last, so a run cut short between them finds the entry free next
// time and only cleans up staging. A foreign occupant stops the rollback before either name is
// touched.
base::Result<void, AgentsError> EntryCreation::rollback(const base::FileSystem& files) const {
  ORVANE_TRY(entry_taken, state::links::exists(entry, files));
  if (*entry_taken) {
    ORVANE_TRY(published, staged_link_test(entry, target, staged, files));
    if (!*published) return std::unexpected(state::recovery_required());
    ORVANE_TRY_VOID(state::links::remove_entity(entry, files));
  }
  return cleanup_staging(files);
}

}  // namespace orvane::persistence::agents::creation
