/*
 * Sets up the repository's two members from one storage handle.
 */
#include "lifecycle/git_version_ledger.hpp"
#include "orvane/persistence/lifecycle/library_repository.hpp"
#include "lifecycle/version_ledger.hpp"

namespace orvane::persistence::lifecycle::library {

// The storage is copied before it is moved into the ledger; this needs storage_ to be declared
// ahead of ledger_.
LibraryRepositoryStore::LibraryRepositoryStore(ManagedStorage storage)
    : storage_(storage),
      ledger_(std::make_shared<lifecycle::version_ledger::GitVersionLedger>(std::move(storage))) {}

}  // namespace orvane::persistence::lifecycle::library
