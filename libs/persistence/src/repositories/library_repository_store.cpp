/*
 * Sets up the library repository store with its storage and a shared Git version ledger over the
 * same storage.
 */
#include <nlohmann/json.hpp>

#include "lifecycle/version_ledger.hpp"
#include "orvane/persistence/repositories/library_repository.hpp"

namespace orvane::persistence::library {

// The copy into storage_ must happen before the move, so storage_ has to be declared ahead of
// ledger_.
LibraryRepositoryStore::LibraryRepositoryStore(ManagedStorage storage)
    : storage_(storage),
      ledger_(std::make_shared<skill_lifecycle_store::version_ledger::GitVersionLedger>(std::move(storage))) {}

}  // namespace orvane::persistence::library
