// Recovery of the single-entry application rows an older data directory may still hold
// ("enable_skill", "repair_skill": place the managed link; "disable_skill": take the entry away,
// kept in a backup until the change completes). Nothing writes such rows any more; recovery
// finishes a committed row and undoes a prepared one. The backup of row X is
// content/.entries/X/entry.

#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <system_error>

#include "orvane/base/try.hpp"
#include "agents/application_rows.hpp"
#include "orvane/persistence/state/directory_links.hpp"
#include "state/database/journal_handlers.hpp"
#include "orvane/persistence/state/managed_storage.hpp"

namespace orvane::persistence::agents {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view occupied_text = "committed Skill entry is occupied by an unknown target";

base::Result<void, AgentsError> place_link(const base::FileSystem& files, const ApplicationMutation& mutation) {
  auto seen = files.fstatat(AT_FDCWD, mutation.entry_path, AT_SYMLINK_NOFOLLOW);
  if (!seen) {
    // The agent's skills folder lies below the user's home, which may be, or lie below, a link.
    ORVANE_TRY_VOID(state::system_result(files.create_directories_through_links(mutation.entry_path.parent_path())));
    return state::create_directory_link(mutation.target_path, mutation.entry_path);
  }
  if (S_ISLNK(seen->st_mode)) {
    ORVANE_TRY(points, state::redirect_points_to(mutation.entry_path, mutation.target_path));
    if (!*points) return std::unexpected(base::Error("application_entry_occupied", std::string(occupied_text)));
    return {};
  }
  // An identical copy of the target is accepted as the entry.
  ORVANE_TRY(equal, state::entity_matches(mutation.entry_path, mutation.target_path));
  if (!*equal) return std::unexpected(base::Error("application_entry_occupied", std::string(occupied_text)));
  return {};
}

base::Result<state::JournalState, AgentsError> settle_earlier_kind(const state::ManagedStorage& storage,
                                                                   const state::JournalRow& row) {
  ORVANE_TRY(mutation, parse_application_mutation(row.payload));
  const fs::path backup = storage.content_root() / ".entries" / row.id / "entry";
  const bool links_entry = row.kind != state::journal_kind::disable_skill;
  if (row.state == to_string(state::JournalState::Prepared)) {
    ORVANE_TRY(saved, state::links::exists(backup));
    if (*saved) {
      ORVANE_TRY_VOID(remove_link_if_target(mutation->entry_path, mutation->target_path));
      ORVANE_TRY_VOID(restore_backup(mutation->entry_path, backup));
    } else if (links_entry) {
      ORVANE_TRY_VOID(remove_link_if_target(mutation->entry_path, mutation->target_path));
    }
    ORVANE_TRY_VOID(finish_filesystem(backup));
    return state::JournalState::RolledBack;
  }
  if (links_entry) ORVANE_TRY_VOID(place_link(storage.file_system(), *mutation));
  ORVANE_TRY_VOID(finish_filesystem(backup));
  return state::JournalState::Completed;
}

class EarlierApplicationRecovery final : public state::JournalKindHandler {
public:
  std::expected<std::optional<state::JournalState>, StoreError> recover(const state::ManagedStorage& storage,
                                                                 const state::JournalRow& row) override {
    if (row.state != to_string(state::JournalState::Prepared) && row.state != to_string(state::JournalState::Committed))
      return std::nullopt;
    auto settled = settle_earlier_kind(storage, row);
    if (!settled) return std::unexpected(StoreError::of(settled.error()));
    return *settled;
  }

  std::expected<bool, StoreError> pending_cleanup(const state::ManagedStorage&, const state::JournalRow&) override { return false; }

  std::expected<state::Scope, StoreError> pending_scope(const state::ManagedStorage&, const state::JournalRow& row) override {
    auto mutation = parse_application_mutation(row.payload);
    if (!mutation) return std::unexpected(StoreError::of(mutation.error()));
    state::Scope scope;
    scope.center_ids.insert(mutation->center_id);
    scope.agent_ids.insert(mutation->agent_id);
    scope.paths.insert(mutation->entry_path);
    return scope;
  }
};

}  // namespace

void register_earlier_application_recovery(state::ManagedStorage& storage) {
  auto handler = std::make_shared<EarlierApplicationRecovery>();
  for (auto kind : {state::journal_kind::enable_skill, state::journal_kind::disable_skill, state::journal_kind::repair_skill})
    storage.journal_handlers().register_handler(kind, handler);
}

}  // namespace orvane::persistence::agents
