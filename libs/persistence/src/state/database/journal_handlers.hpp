#pragma once
// How the subsystems that journal their changes plug into the storage's recovery, issue rules
// and scope checks, one handler per journal kind.
//
// A subsystem registers its handler on the storage it is given
// (`storage.journal_handlers().register_handler(journal_kind::sync_skill, handler)`), usually
// from a `register_<subsystem>_recovery(ManagedStorage&)` function of its own that the runtime
// calls after opening the storage and before `recover`. All copies of one opened storage share
// one set of handlers. Handlers are called from any thread and must tolerate concurrent calls.

#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/persistence/state/state_error.hpp"
#include "orvane/persistence/state/journal.hpp"
#include "orvane/persistence/state/scope.hpp"

namespace orvane::persistence::state {

class ManagedStorage;

class JournalKindHandler {
public:
  virtual ~JournalKindHandler() = default;

  // Settles one row at start-up: a prepared row is undone, a committed row finished, and a
  // completed row of a kind with clean-up cleaned again. Called under the mutation lock, which
  // the handler must not take again; it takes the connection lock only for its database steps.
  // Returns the state recovery then writes to the row ("UPDATE mutations SET state=?1 WHERE
  // id=?2 AND kind=?3"), or nullopt when the handler moved the row itself (or left it).
  // A failure names the path or record at fault; the row stays as it was, later rows still
  // recover, and the next start tries it again.
  virtual std::expected<std::optional<JournalState>, StoreError> recover(const ManagedStorage& storage,
                                                                         const JournalRow& row) = 0;

  // For a completed row: whether clean-up remains. A failure keeps the row as an issue.
  // The default cannot tell and fails: kinds with completed clean-up override it.
  virtual std::expected<bool, StoreError> pending_cleanup(const ManagedStorage& storage, const JournalRow& row);

  // The keys an unfinished row still holds, for the scope check of later changes. The default
  // cannot tell and fails, which refuses every requested scope while the row is unfinished.
  virtual std::expected<Scope, StoreError> pending_scope(const ManagedStorage& storage, const JournalRow& row);
};

class JournalHandlers {
public:
  // Registers the handler of one journal kind, replacing an earlier one.
  // False (and nothing registered) for a kind the journal does not know.
  bool register_handler(std::string_view kind, std::shared_ptr<JournalKindHandler> handler);
  std::shared_ptr<JournalKindHandler> find(std::string_view kind) const;

private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<JournalKindHandler>, std::less<>> handlers_;
};

}  // namespace orvane::persistence::state
