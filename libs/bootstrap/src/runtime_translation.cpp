// The runtime's operations on description translations of candidates and on source
// descriptions. Runs start on the features' own threads and return at once; queries and
// cancellations never enter the call gate.
#include "orvane/bootstrap/runtime_operations.hpp"
#include "orvane/base/try.hpp"
#include "orvane/discovery/description_translation.hpp"
#include "orvane/discovery/source_description.hpp"
#include "orvane/persistence/state/managed_storage.hpp"
#include "orvane/settings/settings_feature.hpp"
#include "runtime_calls.hpp"
#include "runtime_state.hpp"

namespace orvane::bootstrap {
namespace {

using discovery::contracts::DescriptionTranslationCommitMode;
using discovery::contracts::DescriptionTranslationOperation;
using discovery::contracts::DescriptionTranslationOverlay;

// Turns a translation result into the runtime's, leaving early with the error on failure. The item
// translations and the source descriptions share it because both features report the same error
// type.
template <typename T>
Runtime::Result<T> translated(std::expected<T, discovery::contracts::DescriptionTranslationError> result) {
  ORVANE_TRY(value, std::move(result));
  return std::move(*value);
}

}  // namespace

// --- description translation ---------------------------------------------------------------

Runtime::Result<DescriptionTranslationOperation> Runtime::start_description_translation(
    std::string_view operation_id, const std::vector<std::string>& item_ids, std::string_view target_language,
    std::string_view agent_id) {
  // Every item is checked before a lease is taken or a run started, so one bundled item refuses
  // the whole batch. With items x, y and z and y bundled, y's error is returned and neither x nor
  // z is translated. An empty list passes on to the feature.
  for (const auto& item_id : item_ids) ORVANE_TRY_VOID(reject_bundled_item(item_id));
  // The lease covers only the call that starts the run. It is not handed to the feature, so it
  // ends on return while the run may still be going on.
  ORVANE_TRY(lease, calls::enter_change(state_->gate, *state_->storage));
  // Resolved before the start, so that an agent whose arguments cannot be had leaves no operation
  // behind under `operation_id`.
  ORVANE_TRY(arguments, calls::agent_arguments(*state_->settings, agent_id));
  return translated(state_->translation->start(operation_id, item_ids, target_language, agent_id, *arguments));
}

Runtime::Result<bool> Runtime::cancel_description_translation(std::string_view operation_id) {
  // Entering the gate would fail once it is closing or poisoned, which is when a cancellation may
  // be needed most. The bool is the feature's own answer, and a failure is kept apart from it as
  // an error.
  return translated(state_->translation->cancel(operation_id));
}

std::vector<agent_contracts::AgentInvocationDescriptor> Runtime::description_translation_agents() const {
  return state_->translation->agents();
}

Runtime::Result<std::optional<DescriptionTranslationOperation>> Runtime::description_translation_operation(
    std::string_view operation_id) {
  // There are three outcomes: an error, an empty optional, and an operation. The empty optional
  // counts as success and passes through unchanged, so callers have to test both layers.
  return translated(state_->translation->operation(operation_id));
}

Runtime::Result<DescriptionTranslationOverlay> Runtime::confirm_description_translation(std::string_view item_id,
                                                                                       std::uint64_t expected_revision) {
  // The bundled check comes first and needs no lease, so a bundled item is refused with that error
  // even when the gate is already closing.
  ORVANE_TRY_VOID(reject_bundled_item(item_id));
  ORVANE_TRY(lease, calls::enter_change(state_->gate, *state_->storage));
  // The expected revision is not compared here; it goes to the feature together with the item, and
  // a refusal comes back through `translated`.
  return translated(state_->translation->confirm(item_id, expected_revision));
}

Runtime::Result<DescriptionTranslationOverlay> Runtime::save_description_translation_draft(
    std::string_view item_id, std::string_view text, std::uint64_t expected_revision) {
  ORVANE_TRY_VOID(reject_bundled_item(item_id));
  // Held until the draft call has returned, so a shutdown that begins meanwhile does not see the
  // gate ready before the change is done.
  ORVANE_TRY(lease, calls::enter_change(state_->gate, *state_->storage));
  return translated(state_->translation->save_draft(item_id, text, expected_revision));
}

Runtime::Result<DescriptionTranslationOverlay> Runtime::discard_description_translation_draft(
    std::string_view item_id, std::uint64_t expected_revision) {
  // Discarding is a change like saving, so it enters the same way and carries the revision the
  // caller last saw.
  ORVANE_TRY(lease, calls::enter_change(state_->gate, *state_->storage));
  return translated(state_->translation->discard_draft(item_id, expected_revision));
}

// --- source descriptions -------------------------------------------------------------------

Runtime::Result<DescriptionTranslationOperation> Runtime::start_source_description(std::string_view operation_id,
                                                                                  std::string_view source_id,
                                                                                  std::string_view target_language,
                                                                                  std::string_view agent_id,
                                                                                  bool direct) {
  // As with item translations, the lease spans the lookup of the arguments and the start, not the
  // run itself.
  ORVANE_TRY(lease, calls::enter_change(state_->gate, *state_->storage));
  ORVANE_TRY(arguments, calls::agent_arguments(*state_->settings, agent_id));
  // The caller's flag becomes the feature's commit mode: true gives Direct, false gives Draft. The
  // mode is fixed at the start and travels with the run.
  const auto mode = direct ? DescriptionTranslationCommitMode::Direct : DescriptionTranslationCommitMode::Draft;
  return translated(
      state_->source_description->start(operation_id, source_id, target_language, agent_id, *arguments, mode));
}

Runtime::Result<bool> Runtime::cancel_source_description(std::string_view operation_id) {
  return translated(state_->source_description->cancel(operation_id));
}

Runtime::Result<DescriptionTranslationOverlay> Runtime::confirm_source_description(std::string_view source_id,
                                                                                  std::uint64_t expected_revision) {
  // Only the storage is checked. No lease is taken, so this call is not among those the gate
  // counts before it reports ready, and a closing gate does not turn it away.
  ORVANE_TRY_VOID(calls::writable(*state_->storage));
  return translated(state_->source_description->confirm(source_id, expected_revision));
}

Runtime::Result<std::optional<DescriptionTranslationOperation>> Runtime::source_description_operation(
    std::string_view operation_id) {
  return translated(state_->source_description->operation(operation_id));
}

Runtime::Result<DescriptionTranslationOverlay> Runtime::save_source_description_draft(
    std::string_view source_id, std::string_view text, std::string_view target_language,
    std::optional<std::uint64_t> expected_revision) {
  // The same storage check as for confirming. The revision is optional here, unlike for an item's
  // draft, and an empty one is passed on as empty, not replaced by zero.
  ORVANE_TRY_VOID(calls::writable(*state_->storage));
  return translated(state_->source_description->save_draft(source_id, text, target_language, expected_revision));
}

Runtime::Result<DescriptionTranslationOverlay> Runtime::discard_source_description_draft(
    std::string_view source_id, std::uint64_t expected_revision) {
  // Checked before the feature is called, so storage that may not be written leaves the draft as
  // it was.
  ORVANE_TRY_VOID(calls::writable(*state_->storage));
  return translated(state_->source_description->discard_draft(source_id, expected_revision));
}

}  // namespace orvane::bootstrap
