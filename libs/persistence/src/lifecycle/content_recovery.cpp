#include <nlohmann/json.hpp>

#include "orvane/persistence/lifecycle/content_recovery.hpp"

#include "orvane/base/try.hpp"
#include "orvane/persistence/lifecycle/content_steps.hpp"
#include "orvane/persistence/lifecycle/entry_transitions.hpp"
#include "orvane/persistence/lifecycle/removal.hpp"
#include "lifecycle/source_conflict.hpp"

namespace orvane::persistence::skill_lifecycle_store {

namespace {

class ContentRecovery final : public JournalKindHandler {
public:
  std::expected<std::optional<JournalState>, StoreError> recover(const ManagedStorage& storage,
                                                                 const JournalRow& row) override {
    return recover_content_mutation(storage, row);
  }

  std::expected<bool, StoreError> pending_cleanup(const ManagedStorage& storage, const JournalRow& row) override {
    return entry_transitions::pending_cleanup(row.payload, storage.file_system());
  }

  std::expected<Scope, StoreError> pending_scope(const ManagedStorage&, const JournalRow& row) override {
    return scope::pending_scope(row.payload, row.kind);
  }
};

}  // namespace

void register_content_recovery(ManagedStorage& storage) {
  auto handler = std::make_shared<ContentRecovery>();
  storage.journal_handlers().register_handler(journal_kind::sync_skill, handler);
  storage.journal_handlers().register_handler(journal_kind::restore_skill, handler);
  // Preserved local edits are content changes of several skills at once.
  source_conflict::register_source_conflict_recovery(storage);
  removal::register_skill_removal_recovery(storage);
}

std::expected<std::optional<JournalState>, StoreError> recover_content_mutation(const ManagedStorage& storage,
                                                                                const JournalRow& row) {
  ORVANE_TRY(mutation, content::parse_content_mutation(row.payload));
  if (row.state == to_string(JournalState::Prepared)) {
    const auto staged = staged_artifact(storage.content_root(), row.id, mutation->new_artifact_hash);
    ORVANE_TRY_VOID(rollback_content_filesystem(storage, row.id, *mutation, staged));
    return JournalState::RolledBack;
  }
  if (row.state == to_string(JournalState::Committed)) {
    ORVANE_TRY_VOID(entry_transitions::complete_content_links_with(storage, row.id, *mutation,
                                                                   entry_transitions::save_recovery_mutation));
    ORVANE_TRY_VOID(finish_content_mutation(storage, row.id, *mutation));
  }
  ORVANE_TRY_VOID(entry_transitions::cleanup_anchors(*mutation, storage.file_system()));
  return std::nullopt;
}

namespace scope {

std::expected<Scope, StoreError> pending_scope(std::string_view payload, std::string_view) {
  ORVANE_TRY(mutation, content::parse_content_mutation(payload));
  return content::content_scope(*mutation);
}

}  // namespace scope

}  // namespace orvane::persistence::skill_lifecycle_store
