// The runtime's operations on a saved source's locations: its web address, its folder, and the
// update results of a scan.
#include <nlohmann/json.hpp>

#include "orvane/base/try.hpp"
#include "orvane/base/utf8.hpp"
#include "orvane/bootstrap/runtime_operations.hpp"
#include "orvane/discovery/discovery_feature.hpp"
#include "runtime_calls.hpp"
#include "runtime_state.hpp"

namespace orvane::bootstrap {

nlohmann::ordered_json to_json(const DesktopPresentationContext& context) {
  return nlohmann::ordered_json{{"platform", context.platform}, {"homeDirectory", context.home_directory}};
}

Runtime::Result<void> Runtime::open_source_browser(std::string_view source_id) {
  ORVANE_TRY(lease, calls::enter(state_->gate));
  ORVANE_TRY(opened, state_->discovery->open_source_browser(source_id));
  return {};
}

Runtime::Result<void> Runtime::open_source_directory(std::string_view source_id) {
  ORVANE_TRY(call, calls::enter_with_flag(state_->gate));
  ORVANE_TRY(opened, state_->discovery->open_source_directory(source_id, call->flag));
  return {};
}

Runtime::Result<std::vector<sources::SourceUpdateResult>> Runtime::source_update_results(
    std::string_view operation_id) const {
  ORVANE_TRY(results, state_->discovery->source_update_results(operation_id));
  return std::move(*results);
}

Runtime::Result<std::string> Runtime::source_browser_address(std::string_view source_id) const {
  ORVANE_TRY(address, state_->discovery->source_browser_address(source_id));
  return std::move(*address);
}

Runtime::Result<source_contracts::PreparedSourceLocation> Runtime::prepare_source_directory(
    std::string_view source_id, std::optional<std::string_view> item_id) {
  ORVANE_TRY(call, calls::enter_with_flag(state_->gate));
  ORVANE_TRY(prepared, state_->discovery->prepare_source_directory(source_id, item_id, call->flag));
  return std::move(*prepared);
}

// Paths are shown as the platform writes them; invalid byte sequences in the home directory
// are replaced so the text is always valid UTF-8.
DesktopPresentationContext Runtime::desktop_presentation_context() const {
  return DesktopPresentationContext{.platform = "linux", .home_directory = base::to_valid_utf8(state_->home.native())};
}

}  // namespace orvane::bootstrap
