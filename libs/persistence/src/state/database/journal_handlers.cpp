/*
 * Maps journal kinds to the handlers that check their rows, with a mutex around each access to the
 * map. `find` returns shared ownership, so a handler stays alive for its user even if it is
 * replaced meanwhile.
 */
#include "state/database/journal_handlers.hpp"

namespace orvane::persistence::state {

// An error instead of false: `issues::cleanup_remains` treats it as clean-up remaining and keeps
// the row.
std::expected<bool, StoreError> JournalKindHandler::pending_cleanup(const ManagedStorage&, const JournalRow& row) {
  return std::unexpected("journal kind " + row.kind + " has no clean-up check");
}

std::expected<Scope, StoreError> JournalKindHandler::pending_scope(const ManagedStorage&, const JournalRow& row) {
  return std::unexpected("journal kind " + row.kind + " has no scope");
}

bool JournalHandlers::register_handler(std::string_view kind, std::shared_ptr<JournalKindHandler> handler) {
  if (!journal_kind::is_known(kind) || handler == nullptr) return false;
  std::lock_guard lock(mutex_);
  // A second registration for a kind replaces the first.
  handlers_.insert_or_assign(std::string(kind), std::move(handler));
  return true;
}

std::shared_ptr<JournalKindHandler> JournalHandlers::find(std::string_view kind) const {
  std::lock_guard lock(mutex_);
  auto found = handlers_.find(kind);
  return found == handlers_.end() ? nullptr : found->second;
}

}  // namespace orvane::persistence::state
