// The runtime's operations that only the command-line program calls for subagents and
// descriptions: one subagent's view, translations confirmed as they finish, texts set by hand,
// and the stored translation of one item or source.
#include "orvane/bootstrap/runtime_operations.hpp"
#include "orvane/base/try.hpp"
#include "orvane/discovery/description_translation.hpp"
#include "orvane/discovery/source_description.hpp"
#include "orvane/persistence/state/description_translation_storage.hpp"
#include "orvane/persistence/state/managed_storage.hpp"
#include "orvane/persistence/state/source_description_storage.hpp"
#include "orvane/settings/settings_feature.hpp"
#include "orvane/subagents/subagents_feature.hpp"
#include "runtime_calls.hpp"
#include "runtime_state.hpp"

namespace orvane::bootstrap {
namespace {

using discovery::contracts::DescriptionTranslationError;
using discovery::contracts::DescriptionTranslationOperation;
using discovery::contracts::DescriptionTranslationOverlay;

// ORVANE_TRY returns early on a failure, and that return is where the translation error turns into
// a RuntimeError. On success the value is moved out rather than copied.
template <typename T>
Runtime::Result<T> description_result(std::expected<T, DescriptionTranslationError> result) {
  ORVANE_TRY(value, std::move(result));
  return std::move(*value);
}

// The store's own message is dropped: callers see the one public code.
Runtime::Result<std::optional<DescriptionTranslationOverlay>> stored_overlay(
    discovery::contracts::DescriptionTranslationStore& store, std::string_view id) {
  // There are two layers here. The expected says whether the read worked, and the optional inside
  // it says whether an overlay is there, so an empty optional passes through as a success.
  auto overlay = store.overlay(id);
  if (!overlay) return std::unexpected(RuntimeError(DescriptionTranslationError(DescriptionTranslationError::Kind::StorageFailed)));
  return std::move(*overlay);
}

}  // namespace

Runtime::Result<subagents::SubagentView> Runtime::subagent_detail(std::string_view subagent_id) const {
  // The feature's own error becomes a RuntimeError in the macro's early return, so callers handle
  // one error type.
  ORVANE_TRY(detail, state_->subagents->detail(subagent_id));
  return std::move(*detail);
}

Runtime::Result<DescriptionTranslationOperation> Runtime::start_description_translation_direct(
    std::string_view operation_id, const std::vector<std::string>& item_ids, std::string_view target_language,
    std::string_view agent_id) {
  // The whole list is checked before the gate is entered and before anything starts, so a single
  // refused id in a list of ten refuses the request with no item begun.
  for (const auto& item_id : item_ids) ORVANE_TRY_VOID(reject_bundled_item(item_id));
  // The lease is a named local so that it lives until the function returns, which keeps the start
  // call inside the gate.
  ORVANE_TRY(lease, calls::enter_change(state_->gate, *state_->storage));
  // An agent with nothing saved yields an empty list and the call goes on. Only a failed read of
  // the preferences stops it here.
  ORVANE_TRY(arguments, calls::agent_arguments(*state_->settings, agent_id));
  return description_result(state_->translation->start_direct(operation_id, item_ids, target_language, agent_id, *arguments));
}

Runtime::Result<DescriptionTranslationOverlay> Runtime::set_description(std::string_view item_id,
                                                                       std::string_view text) {
  // This comes before the storage check, so a refused item gets its own error even where the data
  // directory cannot be written.
  ORVANE_TRY_VOID(reject_bundled_item(item_id));
  ORVANE_TRY(lease, calls::enter_change(state_->gate, *state_->storage));
  return description_result(state_->translation->set_description(item_id, text));
}

Runtime::Result<DescriptionTranslationOverlay> Runtime::set_source_description(std::string_view source_id,
                                                                              std::string_view text) {
  ORVANE_TRY_VOID(calls::writable(*state_->storage));
  return description_result(state_->source_description->set_description(source_id, text));
}

Runtime::Result<std::optional<DescriptionTranslationOverlay>> Runtime::description_translation_overlay(
    std::string_view item_id) const {
  // The store is built for this one read and works on the managed storage directly, without the
  // translation service or a gate lease.
  persistence::state::translation_store::DescriptionTranslationStorage store(*state_->storage);
  return stored_overlay(store, item_id);
}

Runtime::Result<std::optional<DescriptionTranslationOverlay>> Runtime::source_description_overlay(
    std::string_view source_id) const {
  persistence::state::translation_store::source::SourceDescriptionStorage store(*state_->storage);
  return stored_overlay(store, source_id);
}

}  // namespace orvane::bootstrap
