// The runtime's operations on installed extensions and on preferences. Extension changes are
// written at once but take effect when a runtime is opened again, so every snapshot reports the
// extensions this runtime loaded. Settings operations answer the settings service's own errors.
#include <algorithm>

#include "orvane/base/try.hpp"
#include "orvane/bootstrap/runtime_operations.hpp"
#include "orvane/discovery/description_translation.hpp"
#include "orvane/extension-runtime/extension_registry.hpp"
#include "orvane/persistence/state/managed_storage.hpp"
#include "orvane/settings/settings_feature.hpp"
#include "runtime_calls.hpp"
#include "runtime_state.hpp"

namespace orvane::bootstrap {
namespace {

using extension_runtime::ExtensionSnapshot;
using extension_runtime::RegistryError;

}  // namespace

// The registry's snapshot is the base. Parts of it are then overwritten with what this runtime and
// the storage know, and the first failing read ends the call with its error, so a caller gets
// either the full picture or none. It enters no call gate itself, which lets `changed` call it
// while holding a lease.
Runtime::Result<ExtensionSnapshot> Runtime::extension_snapshot() const {
  ORVANE_TRY(snapshot, state_->extensions->snapshot());
  // Replaces the active ids that came from the registry, while the records stay the registry's. If
  // this runtime loaded a and b and a has since been disabled, a is still listed as active here.
  snapshot->active_ids = state_->active_extension_ids;
  ORVANE_TRY(counts, state_->storage->extension_relationship_counts());
  snapshot->relationship_counts = std::move(*counts);
  ORVANE_TRY(source_counts, state_->storage->source_extension_relationship_counts());
  snapshot->source_relationship_counts = std::move(*source_counts);
  // A load problem of this start is shown on its record until a runtime is opened again.
  for (const auto& diagnostic : state_->extension_diagnostics) {
    // Matches by id. A diagnostic whose extension has no record any more, for instance after a
    // removal, is skipped, and if two diagnostics name the same id the later message stays.
    const auto record = std::ranges::find(snapshot->records, diagnostic.extension_id, &extension_runtime::ExtensionRecord::id);
    if (record != snapshot->records.end()) record->diagnostic = diagnostic.message;
  }
  return std::move(*snapshot);
}

namespace {

// Shared frame of the operations that change extensions: enter, run the change once, then build
// the answer. A refused entry means the change is never run, and a failed change returns its error
// without a snapshot. An error from the snapshot comes after the change has succeeded, so an error
// alone does not prove that nothing was changed.
template <typename Change>
Runtime::Result<ExtensionSnapshot> changed(const Runtime& runtime, const Runtime::State& state, Change&& change) {
  // The lease is a named local so that it lasts until the return; the snapshot is therefore built
  // under the same lease as the change.
  ORVANE_TRY(lease, calls::enter_change(state.gate, *state.storage));
  ORVANE_TRY_VOID(change());
  return runtime.extension_snapshot();
}

}  // namespace

// The revision is handed on to the registry and not compared here. The lambda captures the
// parameters by reference, which holds because `changed` runs it before returning and does not
// keep it.
Runtime::Result<ExtensionSnapshot> Runtime::set_extension_enabled(std::string_view extension_id, bool enabled,
                                                                  std::uint64_t expected_revision) {
  return changed(*this, *state_,
                 [&] { return state_->extensions->set_enabled(extension_id, enabled, expected_revision); });
}

Runtime::Result<ExtensionSnapshot> Runtime::grant_extension(std::string_view extension_id,
                                                            const extension_runtime::PermissionSet& permissions,
                                                            std::uint64_t expected_revision) {
  return changed(*this, *state_,
                 [&] { return state_->extensions->grant(extension_id, permissions, expected_revision); });
}

Runtime::Result<ExtensionSnapshot> Runtime::remove_extension(std::string_view extension_id,
                                                             std::uint64_t expected_revision) {
  return changed(*this, *state_, [&] { return state_->extensions->remove(extension_id, expected_revision); });
}

Runtime::Result<ExtensionSnapshot> Runtime::restore_bundled_extension(std::string_view extension_id,
                                                                      std::uint64_t expected_revision) {
  return changed(*this, *state_,
                 [&] { return state_->extensions->restore_bundled(extension_id, expected_revision); });
}

// Enters no gate, unlike the commit. The home and the data directory bounds passed here are the
// same pair that `commit_extension_install` passes, so keep the two calls alike.
Runtime::Result<extension_runtime::InstallPreview> Runtime::preview_extension_install(
    const std::filesystem::path& package) const {
  ORVANE_TRY(preview, state_->extensions->preview_install(package, {state_->home, state_->data_directory_bounds}));
  return std::move(*preview);
}

// Takes the package path again together with the preview and the granted permissions; all of them
// go to the registry, and nothing is compared at this level.
Runtime::Result<ExtensionSnapshot> Runtime::commit_extension_install(const std::filesystem::path& package,
                                                                     const extension_runtime::InstallPreview& preview,
                                                                     const extension_runtime::PermissionSet& granted) {
  return changed(*this, *state_, [&] { return state_->extensions->commit_install(package, preview, granted,
                                                                                 {state_->home, state_->data_directory_bounds}); });
}

// --- settings --------------------------------------------------------------------------------

base::Result<settings_contracts::SettingsSnapshot, settings_contracts::SettingsError> Runtime::initialize_settings(
    settings_contracts::DesktopPlatform& platform) {
  // The gate is entered directly because the result carries a `SettingsError`; a refused entry is
  // answered as busy. The lease is held until the service has answered.
  auto lease = state_->gate.enter();
  if (!lease) return std::unexpected(settings_contracts::SettingsError::busy());
  return state_->settings->initialize(platform);
}

Runtime::Result<void> Runtime::writable() const { return calls::writable(*state_->storage); }

base::Result<settings_contracts::SettingsSnapshot, settings_contracts::SettingsError> Runtime::settings_snapshot(
    settings_contracts::DesktopPlatform& platform) {
  return state_->settings->snapshot(platform);
}

base::Result<settings_contracts::SettingsSnapshot, settings_contracts::SettingsError> Runtime::change_setting(
    const settings_contracts::SettingsChange& change, settings_contracts::DesktopPlatform& platform) {
  auto lease = state_->gate.enter();
  if (!lease) return std::unexpected(settings_contracts::SettingsError::busy());
  // Only a change of agent invocation arguments is checked here; for the other alternatives
  // `get_if` gives null and the change goes straight to the service. Refused arguments return
  // before `change` is called, so they never reach the settings service. As the gate comes first,
  // a refused entry answers busy even when the arguments are invalid too.
  if (const auto* arguments = std::get_if<settings_contracts::AgentInvocationArgumentsChange>(&change))
    if (!state_->translation->validate_arguments(arguments->agent_id, arguments->arguments))
      return std::unexpected(settings_contracts::SettingsError::invalid_value());
  return state_->settings->change(change, platform);
}

std::expected<settings::UpdateCheckResult, settings::UpdateCheckError> Runtime::check_updates(
    std::string_view current_version, settings::UpdateSource& source) const {
  return state_->settings->check_updates(current_version, source);
}

}  // namespace orvane::bootstrap
