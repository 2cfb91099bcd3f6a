#pragma once
// The last, atomic step of removing a source: its links to library skills are cut exactly as
// the removal planned them, and the source row is deleted with everything that depends on it
// (its items, their decisions, translations and origins, and its description records). The
// library skills themselves stay.
//
// The plan is checked against the stored links inside the same immediate transaction: a link
// added or removed since planning refuses the whole commit ("source removal plan is stale for
// source: <id>") and nothing is deleted.

#include <expected>
#include <string>
#include <string_view>

#include "orvane/persistence/state/managed_storage.hpp"
#include "orvane/sources/discovery_ports.hpp"

namespace orvane::persistence::state::source_removal {

class SourceRemovalStore final : public sources::SourceRemovalCoordinator {
public:
  explicit SourceRemovalStore(ManagedStorage storage) : storage_(std::move(storage)) {}

  std::expected<void, sources::StorageError> commit_source_removal(
      std::string_view source_id, const content_contracts::SourceDetachPlan& plan) override;

private:
  ManagedStorage storage_;
};

}  // namespace orvane::persistence::state::source_removal
