#include <nlohmann/json.hpp>

#include "orvane/base/json.hpp"
#include "orvane/extension-runtime/wasm_agent.hpp"

namespace orvane::extension_runtime {

agent_contracts::HistoryCapability WasmAgent::capability() const {
  return {identity().agent_id, identity().display_name};
}

agent_contracts::HistoryIndexResult WasmAgent::locate(const std::filesystem::path& home,
                                                      const agent_contracts::CancelFlag& cancel) const {
  using agent_contracts::HistoryIndexStatus;
  const auto own = capability();
  const auto cancelled = [&] { return cancel && cancel->load(std::memory_order_acquire); };
  if (cancelled()) return {own, HistoryIndexStatus::Missing, {}};
  auto answer = call("locate-history", nlohmann::json{{"home", home.native()}});
  if (!answer) return {own, HistoryIndexStatus::Unreadable, {}};
  // Read under the component's answer bound, which is above a plain document's.
  auto value = base::strict_json_ordered(*answer, extension_sdk::max_call_output_bytes);
  if (!value) return {own, HistoryIndexStatus::Incompatible, {}};
  auto result = agent_contracts::history_index_result_from_json(*value);
  if (!result) return {own, HistoryIndexStatus::Incompatible, {}};
  if (cancelled()) return {own, HistoryIndexStatus::Missing, {}};
  // The guest's status stands as it said it; the projects are kept only as existing, canonical
  // project folders.
  return {own, result->status, agent_contracts::filter_history_projects(home, result->projects)};
}

}  // namespace orvane::extension_runtime
