/*
 * Brings an interrupted content change to a definite end from its journal row. The row's payload
 * is parsed back into a mutation, and the row's state picks the direction: a prepared change is
 * undone on disk, a committed one is carried through. A handler registered for both content kinds
 * forwards the journal's calls here, and also answers which keys an unfinished row occupies and
 * whether cleanup is pending.
 */
#include "orvane/persistence/lifecycle/content_recovery.hpp"

#include "orvane/base/try.hpp"
#include "lifecycle/content_steps.hpp"
#include "lifecycle/entry_transitions.hpp"
#include "orvane/persistence/lifecycle/lifecycle_error.hpp"
#include "lifecycle/removal.hpp"
#include "lifecycle/source_conflict.hpp"
#include "state/database/journal_handlers.hpp"

namespace orvane::persistence::lifecycle {

namespace {

// Holds no data; everything comes from the row and storage passed in, so one instance can serve
// both kinds.
class ContentRecovery final : public state::JournalKindHandler {
public:
  std::expected<std::optional<state::JournalState>, StoreError> recover(const state::ManagedStorage& storage,
                                                                 const state::JournalRow& row) override {
    return recover_content_mutation(storage, row);
  }

  std::expected<bool, StoreError> pending_cleanup(const state::ManagedStorage& storage, const state::JournalRow& row) override {
    return pass_on<StoreError>(entry_transitions::pending_cleanup(row.payload, storage.file_system()));
  }

  std::expected<state::Scope, StoreError> pending_scope(const state::ManagedStorage&, const state::JournalRow& row) override {
    return scope::pending_scope(row.payload, row.kind);
  }
};

}  // namespace

void register_content_recovery(state::ManagedStorage& storage) {
  auto handler = std::make_shared<ContentRecovery>();
  storage.journal_handlers().register_handler(state::journal_kind::sync_skill, handler);
  storage.journal_handlers().register_handler(state::journal_kind::restore_skill, handler);
  // Preserved local edits are content changes of several skills at once.
  source_conflict::register_source_conflict_recovery(storage);
  removal::register_skill_removal_recovery(storage);
}

// Parsing comes first, so an unreadable payload fails before any file is touched.
std::expected<std::optional<state::JournalState>, LifecycleError> recover_content_mutation(const state::ManagedStorage& storage,
                                                                                const state::JournalRow& row) {
  ORVANE_TRY(mutation, content::parse_content_mutation(row.payload));
  if (row.state == to_string(state::JournalState::Prepared)) {
    // Worked out again from the row id and new hash, since the payload has no field for it.
    const auto staged = staged_artifact(storage.content_root(), row.id, mutation->new_artifact_hash);
    ORVANE_TRY_VOID(rollback_content_filesystem(storage, row.id, *mutation, staged));
    return state::JournalState::RolledBack;
  }
  if (row.state == to_string(state::JournalState::Committed)) {
    // Links are completed before the finishing step, which is skipped if they fail.
    ORVANE_TRY_VOID(entry_transitions::complete_content_links_with(storage, row.id, *mutation,
                                                                   entry_transitions::save_recovery_mutation));
    ORVANE_TRY_VOID(finish_content_mutation(storage, row.id, *mutation));
  }
  // Reached by every state except prepared, after the committed work if there was any. nullopt
  // names no new state for the row.
  ORVANE_TRY_VOID(entry_transitions::cleanup_anchors(*mutation, storage.file_system()));
  return std::nullopt;
}

namespace scope {

// The kind is ignored because both share one payload format. An unreadable payload is an error,
// not an empty scope, which would claim that nothing is occupied.
std::expected<state::Scope, LifecycleError> pending_scope(std::string_view payload, std::string_view) {
  ORVANE_TRY(mutation, content::parse_content_mutation(payload));
  return content::content_scope(*mutation);
}

}  // namespace scope

}  // namespace orvane::persistence::lifecycle
