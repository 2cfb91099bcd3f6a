#pragma once
// The library service over a managed storage, and the storage's recovery of the library's own
// journal kinds ("ingest" and "remove_managed").
//
// The handlers are thin adapters: each reads its row's record and hands it to the library
// service's recovery of one row, which holds the rules (a prepared ingest is undone; a
// committed ingest stays committed for good; a prepared removal is undone, a committed one
// finished). The runtime and tests call `register_library_recovery` once after opening the
// storage and before `recover`.

#include "orvane/catalog/library_service.hpp"
#include "orvane/persistence/state/managed_storage.hpp"

namespace orvane::persistence::lifecycle::library {

// The library service over the storage's library records, version repository (through the
// storage's process runner) and content store.
catalog::service::LibraryService library_service(const state::ManagedStorage& storage);

// Registers the handlers of "ingest" and "remove_managed" on the storage's journal handlers.
void register_library_recovery(state::ManagedStorage& storage);

}  // namespace orvane::persistence::lifecycle::library
