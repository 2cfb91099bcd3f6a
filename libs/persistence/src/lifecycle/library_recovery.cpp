/*
 * Settles journal rows of the kinds ingest and remove_managed by handing their decoded payload to
 * the catalog's library service. Registration puts one handler for each kind into the storage's
 * journal handlers; a handler looks at the row's state first, then reads the payload, then calls a
 * service built for that call over the same storage. A row in a state its handler does not treat
 * is passed over before its payload is read, so a damaged payload there cannot fail the recovery.
 */
#include "orvane/persistence/lifecycle/library_recovery.hpp"

#include <memory>

#include "orvane/base/try.hpp"
#include "lifecycle/managed_artifacts.hpp"
#include "orvane/persistence/lifecycle/library_repository.hpp"
#include "lifecycle/version_ledger.hpp"
#include "state/database/journal_handlers.hpp"
#include "state/records/library_records.hpp"

namespace orvane::persistence::lifecycle::library {
namespace {

using state::JournalKindHandler;
using state::JournalRow;
using state::JournalState;
using state::library::read_prepared_ingest;
using state::library::read_prepared_removal;

using Outcome = std::expected<std::optional<JournalState>, StoreError>;

// A journal payload that does not read, or the library service's failure, with its code and text.
template <class E>
std::unexpected<StoreError> failed(const E& error) {
  return std::unexpected(StoreError::of(error));
}

class IngestRecovery final : public JournalKindHandler {
public:
  Outcome recover(const ManagedStorage& storage, const JournalRow& row) override {
    // A committed ingest is final; only a prepared one has anything to undo.
    if (row.state != to_string(JournalState::Prepared)) return std::nullopt;
    auto ingest = read_prepared_ingest(row.payload);
    if (!ingest) return failed(ingest.error());
    if (auto undone = library_service(storage).recover_ingest(*ingest); !undone) return failed(undone.error());
    return std::nullopt;
  }

};

class RemovalRecovery final : public JournalKindHandler {
public:
  Outcome recover(const ManagedStorage& storage, const JournalRow& row) override {
    // The service wants to know which side of the commit the removal stopped on, so both states
    // are passed on, unlike an ingest, where a committed row is left alone. Any other state text
    // becomes Other and returns below.
    const auto state = row.state == to_string(JournalState::Prepared)    ? OperationState::Prepared
                       : row.state == to_string(JournalState::Committed) ? OperationState::Committed
                                                                         : OperationState::Other;
    if (state == OperationState::Other) return std::nullopt;
    auto removal = read_prepared_removal(row.payload);
    if (!removal) return failed(removal.error());
    if (auto settled = library_service(storage).recover_removal(*removal, state); !settled)
      return failed(settled.error());
    return std::nullopt;
  }

};

}  // namespace

// Both stores are made from the same storage, so the rows and the artifact files the service works
// on belong to one library. The service shares ownership of them and does not depend on this
// function's locals.
catalog::service::LibraryService library_service(const ManagedStorage& storage) {
  return catalog::service::LibraryService(std::make_shared<LibraryRepositoryStore>(storage),
                                          std::make_shared<ManagedArtifactStore>(storage));
}

void register_library_recovery(ManagedStorage& storage) {
  storage.journal_handlers().register_handler(state::journal_kind::ingest, std::make_shared<IngestRecovery>());
  storage.journal_handlers().register_handler(state::journal_kind::remove_managed, std::make_shared<RemovalRecovery>());
}

}  // namespace orvane::persistence::lifecycle::library
