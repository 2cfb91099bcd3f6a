#pragma once
// After the agent conflict scenario's resolution: exports the saved original of "Writer" to a
// folder the caller names.

#include <filesystem>
#include <string>
#include <string_view>

#include "child/agent_conflict_scenario.hpp"
#include "orvane/catalog/port_records.hpp"
#include "lifecycle/agent_original_restore_steps.hpp"
#include "orvane/persistence/state/managed_storage.hpp"

namespace orvane::persistence::testing::agent_conflict {

inline constexpr std::string_view export_id = "0190a5f2-7c1d-7b3e-8f00-0000000000e1";

inline std::expected<std::string, catalog::port::CatalogMutationFailure> export_original(
    const state::ManagedStorage& storage, const std::filesystem::path& destination,
    const lifecycle::StepObserver& after_step = {}) {
  const catalog::port::AgentOriginalExportRequest request{"skill-1", std::string(request_id), destination,
                                                          std::string(export_id), "fingerprint-export"};
  return lifecycle::agent_original_export::commit(storage, request, after_step);
}

}  // namespace orvane::persistence::testing::agent_conflict
