// Opening the runtime: every feature built in order over one data directory and home.
#include <algorithm>
#include <exception>
#include <functional>
#include <future>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "orvane/agent-detection/agent_installation_detector.hpp"
#include "orvane/agent-invocation/agent_invocation_service.hpp"
#include "orvane/base/error_cause.hpp"
#include "orvane/base/thread_start.hpp"
#include "orvane/base/try.hpp"
#include "bundled_skills_provider.hpp"
#include "host_openers.hpp"
#include "public_source_events.hpp"
#include "refresh_cancellation.hpp"
#include "orvane/bootstrap/product.hpp"
#include "orvane/bootstrap/runtime.hpp"
#include "runtime_library_capability.hpp"
#include "orvane/content-contracts/library_capability.hpp"
#include "orvane/discovery/description_translation.hpp"
#include "orvane/discovery/discovery_feature.hpp"
#include "orvane/discovery/source_description.hpp"
#include "orvane/extension-runtime/extension_registry.hpp"
#include "orvane/git-contracts/git_prerequisite_capability.hpp"
#include "orvane/git-contracts/system_git.hpp"
#include "orvane/git-prerequisite/git_prerequisite.hpp"
#include "orvane/host-services/desktop_opener.hpp"
#include "orvane/host-services/system_git.hpp"
#include "orvane/membership-sync/membership_sync_feature.hpp"
#include "orvane/persistence/agents/application_batch.hpp"
#include "orvane/persistence/agents/managed_application_store.hpp"
#include "orvane/persistence/agents/managed_subagent_store.hpp"
#include "orvane/persistence/agents/native_configuration.hpp"
#include "orvane/persistence/lifecycle/recovery_registration.hpp"
#include "orvane/persistence/lifecycle/content_recovery.hpp"
#include "orvane/persistence/state/layout_carry_over.hpp"
#include "orvane/persistence/lifecycle/managed_catalog.hpp"
#include "orvane/persistence/lifecycle/source_check_commit.hpp"
#include "orvane/persistence/snapshot/apply.hpp"
#include "orvane/persistence/state/description_translation_storage.hpp"
#include "orvane/persistence/state/discovery_mutation_coordinator.hpp"
#include "orvane/persistence/state/discovery_repository.hpp"
#include "orvane/persistence/lifecycle/library_recovery.hpp"
#include "orvane/persistence/state/managed_storage.hpp"
#include "orvane/persistence/state/source_description_storage.hpp"
#include "orvane/persistence/state/source_operations.hpp"
#include "orvane/persistence/state/source_removal.hpp"
#include "orvane/persistence/state/storage_settings_store.hpp"
#include "orvane/settings-contracts/settings_store.hpp"
#include "orvane/settings/settings_feature.hpp"
#include "orvane/skills/skills_feature.hpp"
#include "orvane/source-providers/built_in_providers.hpp"
#include "orvane/source-providers/frozen_source_provider.hpp"
#include "orvane/source-providers/wasm_source_provider.hpp"
#include "orvane/subagents/subagents_feature.hpp"
#include "orvane/bootstrap/runtime_error_value.hpp"
#include "runtime_backup_ports.hpp"
#include "runtime_account_state.hpp"
#include "runtime_state.hpp"

namespace orvane::bootstrap {
namespace {

// A step's failure answered as this public code with the step's text, the step's code its cause
// (a map for `base::failure_as`).
auto answered_as(std::string_view code) {
  // The lambda keeps a view, not a copy, of the code, so the text behind it has to outlive the
  // lambda. The callers here pass string literals, which do. The failure is used twice: its
  // message becomes the public text, and the failure itself goes along as the cause.
  return [code](const auto& failure) {
    return base::caused_by(RuntimeError::public_code(std::string(code), std::string(failure.message())), failure);
  };
}

using extension_runtime::ExtensionRecord;
using ProviderList = std::vector<std::pair<std::string, std::shared_ptr<source_contracts::SourceProviderCapability>>>;

// A provider's key is one of these prefixes followed by its id: a source provider with id "x" is
// listed as "source-provider.x", an agent provider with agent id "x" as "agent-provider.x".
constexpr std::string_view source_provider_prefix = "source-provider.";
constexpr std::string_view agent_provider_prefix = "agent-provider.";

// What one pass over the records found. The active ids are extension ids, agents and sources
// mixed; the frozen ids are agent ids, a different namespace. The two frozen vectors grow
// together, so entry i of one describes the same agent as entry i of the other.
struct Activation {
  std::vector<std::string> active_ids;
  std::vector<std::string> frozen_agent_ids;
  std::vector<Runtime::State::FrozenAgent> frozen_agents;
};

// Why an agent extension's record is not active in this process, and what brings it back.
std::string frozen_agent_reason(const ExtensionRecord& record, const extension_runtime::ActiveAgents& agents) {
  // Each of the three answers continues this clause with its own "until", so the texts differ in
  // the cause and in what ends the freeze.
  const std::string kept = "; skills linked for this Agent stay as they are";
  const std::string extension = "The Agent's extension " + record.id;
  // Removal is tested before the enabled flag: a record that is both removed and disabled is
  // reported as removed, since enabling it would not be enough to bring it back.
  if (record.removed) return extension + " was removed" + kept + " until it is installed or restored again";
  if (!record.enabled) return extension + " is disabled" + kept + " until it is enabled again";
  // What is left is an enabled, installed extension that is still not active. The first diagnostic
  // under its id supplies the detail; with none, the sentence goes on without the colon and
  // message.
  const auto diagnostic = std::ranges::find(agents.diagnostics, record.id, &extension_runtime::ExtensionDiagnostic::extension_id);
  return extension + " could not be loaded" + (diagnostic != agents.diagnostics.end() ? ": " + diagnostic->message : "") +
         kept + " until it loads";
}

// Works by difference: an agent record whose id is missing from the loaded extensions is frozen.
// With agent records a and b and only a loaded, a's id is in the active list and b yields one
// frozen entry with its reason.
Activation extension_activation(const std::vector<ExtensionRecord>& records,
                                const extension_runtime::ActiveAgents& agents,
                                const extension_runtime::ActiveSources& sources) {
  Activation activation;
  for (const auto& agent : agents.agents) activation.active_ids.push_back(agent->manifest().id);
  for (const auto& source : sources.sources) activation.active_ids.push_back(source->manifest().id);
  for (const auto& record : records) {
    // Source extensions that did not load are not counted here; they get a frozen provider of
    // their own in `build_extension_providers`.
    if (record.capability != extension_runtime::agent_capability) continue;
    // Both sides are extension ids: the manifest's id was collected above, and the record's id is
    // looked up in that list.
    if (std::ranges::find(activation.active_ids, record.id) == activation.active_ids.end()) {
      activation.frozen_agent_ids.push_back(record.agent_id);
      activation.frozen_agents.push_back({record.agent_id, record.name, frozen_agent_reason(record, agents)});
    }
  }
  return activation;
}

// The provider keys of saved project-history sources whose locators name a frozen agent.
Runtime::Result<std::vector<std::string>> frozen_history_keys(const persistence::state::ManagedStorage& storage,
                                                              const std::vector<std::string>& frozen_agent_ids) {
  // With no frozen agent no source can match, so the saved state is not read at all and cannot
  // fail the opening at this point.
  if (frozen_agent_ids.empty()) return std::vector<std::string>{};
  persistence::state::discovery_repository::DiscoveryStore store(storage);
  ORVANE_TRY(state, base::failure_as(store.snapshot(), answered_as("state_unavailable")));
  std::vector<std::string> keys;
  for (const auto& source : state->sources) {
    // Metadata is free-form JSON, so its shape is tested at each level. A source without an
    // object, or without an array of locators, is passed over and does not count as an error.
    if (source.provider_id != "project-history" || !source.metadata->is_object()) continue;
    const auto locators = source.metadata->find("locators");
    if (locators == source.metadata->end() || !locators->is_array()) continue;
    // One frozen agent among the locators is enough. With locators whose ids are "a" and "b" and
    // only "b" frozen, the source's key is still returned. A locator that is not an object, or
    // whose id is not a string, matches nothing.
    const bool frozen = std::ranges::any_of(*locators, [&](const nlohmann::json& locator) {
      if (!locator.is_object()) return false;
      const auto id = locator.find("id");
      return id != locator.end() && id->is_string() &&
             std::ranges::find(frozen_agent_ids, id->get<std::string>()) != frozen_agent_ids.end();
    });
    if (frozen) keys.push_back(source.provider_key);
  }
  return keys;
}

// Meant for records whose extension is not among the loaded ones. That is why an enabled record
// can be answered as not loaded: for a running extension the answer would be false. As in
// `frozen_agent_reason`, removal outranks the other two.
std::string_view frozen_reason(const ExtensionRecord& record) {
  if (record.removed) return source_providers::frozen_reason_removed;
  if (record.enabled) return source_providers::frozen_reason_not_loaded;
  return source_providers::frozen_reason_disabled;
}

// The same source providers appear twice, under their keys in the list for the skills feature and
// under their declared ids in the registry. The registry is optional because it can be created
// only after the list is complete; a successful build has it set.
struct ExtensionProviders {
  ProviderList sources;
  skills::SkillsFeature::AgentProviders agents;
  std::optional<discovery::SourceProviderRegistry> registry;
};

// Lists the source providers in a fixed order: built-in, loaded extensions, frozen extensions,
// bundled skills. It then lists the agents and binds the registry over the finished source list.
// It reads the home, data directory, frozen agent ids, system git, process runner and cancellation
// from the state, so these must be set before the call.
Runtime::Result<ExtensionProviders> build_extension_providers(const Runtime::State& state,
                                                              const extension_runtime::ActiveAgents& agents,
                                                              const extension_runtime::ActiveSources& sources,
                                                              const std::vector<ExtensionRecord>& records,
                                                              const std::vector<std::string>& frozen_keys) {
  ExtensionProviders built;
  // The same agent objects, seen through their history-locator interface; the built-in providers
  // receive them in both forms.
  std::vector<std::shared_ptr<agent_contracts::HistoryLocatorCapability>> locators(agents.agents.begin(),
                                                                                  agents.agents.end());
  for (auto& provider : source_providers::built_in_source_providers(state.home, std::move(locators), agents.agents,
                                                                    state.frozen_agent_ids, frozen_keys, state.data_dir))
    built.sources.emplace_back(std::move(provider.key), std::move(provider.provider));

  // Loaded and frozen source providers are given the same cache folder, so an extension's change
  // between the two states does not move its path.
  const auto git_cache = state.data_dir / "git-cache";
  std::set<std::string> loaded_source_ids;
  for (const auto& source : sources.sources) {
    // Remembered by extension id, so that the loop over the records below can tell which sources
    // already have a provider.
    loaded_source_ids.insert(source->manifest().id);
    built.sources.emplace_back(std::string(source_provider_prefix) + source->descriptor().id.text(),
                               std::make_shared<source_providers::WasmSourceProvider>(source, git_cache,
                                                                                      state.system_git, state.process));
  }
  for (const auto& record : records) {
    // Without the second test a loaded source would be listed again as a frozen one, with two
    // providers claiming one source.
    if (record.capability != extension_runtime::source_capability || loaded_source_ids.contains(record.id)) continue;
    // The extension is not running, so its descriptor comes from the saved record. One record
    // whose descriptor cannot be read fails the whole build, and with it the opening.
    ORVANE_TRY(descriptor, base::failure_as(record.source_descriptor(), answered_as("extension_state_invalid")));
    // Built in a statement of its own, because the next one moves the descriptor away.
    const std::string key = std::string(source_provider_prefix) + descriptor->id.text();
    built.sources.emplace_back(key, std::make_shared<source_providers::FrozenSourceProvider>(
                                        std::move(*descriptor), git_cache, state.system_git, state.process,
                                        frozen_reason(record)));
  }
  // The bundled skills come from a provider like the others and depend on no extension, so this
  // entry is there even when no extension is loaded.
  built.sources.emplace_back(std::string(source_provider_prefix) + std::string(builtin_skills::provider_id),
                             std::make_shared<builtin_skills::BundledSkillsProvider>());

  // Only loaded agents are listed here. A frozen agent has no object to call, and is known through
  // the state's frozen lists instead.
  for (const auto& agent : agents.agents)
    built.agents.emplace_back(std::string(agent_provider_prefix) + agent->identity().agent_id, agent);

  // The registry looks providers up by the id each one declares, not by the prefixed key. The
  // pointers are shared, so a provider reached through either route is the same object.
  std::vector<std::pair<source_contracts::SourceProviderId, discovery::SourceProviderRegistry::Provider>> bound;
  for (const auto& [key, provider] : built.sources) bound.emplace_back(provider->declared_descriptor().id, provider);
  // The cancellation passed here is the object that later becomes the discovery feature's control,
  // which ties the two together.
  ORVANE_TRY(registry, discovery::SourceProviderRegistry::create(std::move(bound), state.cancellation));
  built.registry.emplace(std::move(*registry));
  return built;
}

// The extension registry opened and its extensions activated, on a thread of its own once started
// (here, when no thread can be had), else when finished. Once the extensions are activated, that
// thread may go on with work of its own (the agents' scan) while the opening goes on without it.
class ExtensionsOpening {
public:
  using Registry = decltype(extension_runtime::ExtensionRegistry::open(std::filesystem::path()));
  using Activated = decltype(std::declval<extension_runtime::ExtensionRegistry&>().activate_opened({}));
  // The activation stays empty when the registry could not be opened. When it is set it may still
  // hold an error, so a reader checks the registry, then the activation's own result.
  struct Opened {
    Registry registry;
    std::optional<Activated> activated;
  };

  // Called once the extensions are activated (not when activation failed), on whichever thread
  // opened them; what it returns is then done on the opening's own thread, after `finish` has
  // answered (nothing when there is no such thread).
  using AfterActivation = std::function<std::function<void()>(const Activated&)>;

  // The two paths are kept as references, so the caller's paths must outlive this object and the
  // opening on its thread. The bounds are copied into the loading options.
  ExtensionsOpening(const std::filesystem::path& data_directory, const std::filesystem::path& home,
                    const extension_runtime::DataDirectoryBounds& bounds, AfterActivation after_activation)
      : data_directory_(data_directory), home_(home), after_activation_(std::move(after_activation)) {
    loading_.data_directory = bounds;
  }

  // Returns without waiting for the thread. An exception in the opening is kept for `finish`; only
  // in the fallback without a thread does it leave through this call.
  void start() {
    // The promise moves into the thread's closure and does not stay a member: signalling it is the
    // last thing done for the opening, and must not need this object.
    std::promise<void> activated;
    activated_ = activated.get_future();
    auto started = base::start_thread<std::jthread>([this, activated = std::move(activated)]() mutable {
      // Declared outside the try so that it survives until after the signal, when the follow-up is
      // run.
      std::function<void()> then;
      try {
        then = open();
      } catch (...) {
        // Stored before the promise is set. `finish` waits for that signal before reading the
        // pointer, so the two threads never touch it at the same time.
        thrown_ = std::current_exception();
      }
      // Nothing of this object is touched past here: the opening may be gone.
      activated.set_value();
      if (then) then();
    });
    if (started) {
      thread_ = std::move(*started);
    } else {
      // The promise went with a closure that never ran, so the future is dropped and `finish` will
      // not wait on it. The opening is done here instead, and its follow-up is discarded: running
      // it would hold up the caller with work meant to go on beside it.
      activated_ = {};
      (void)open();
    }
  }

  // The activation is there whenever the registry is; what the thread threw is thrown here.
  Opened& finish() {
    // Taking the result also makes the future invalid, so a second call does not wait again and
    // answers from what is already stored.
    if (activated_.valid()) activated_.get();
    if (thrown_) std::rethrow_exception(thrown_);
    // Reached with nothing opened when `start` was never called; the opening then runs on the
    // caller's thread and its follow-up is discarded.
    if (!opened_) (void)open();
    return *opened_;
  }

  // The opening's thread, which may still be doing what followed the activation.
  std::jthread going_on() { return std::move(thread_); }

private:
  // Fills `opened_` and hands back the follow-up without running it, so that the caller decides
  // whether there is a thread for it.
  std::function<void()> open() {
    // Set even when the registry fails to open, so that `finish` has a result to return and the
    // registry's error reaches its caller.
    opened_.emplace(Opened{extension_runtime::ExtensionRegistry::open(data_directory_), std::nullopt});
    if (opened_->registry) opened_->activated.emplace((*opened_->registry)->activate_opened(home_, loading_));
    // Three things must hold: an activation was tried, it succeeded, and a callback was given.
    // Otherwise the answer is an empty function, which the thread skips.
    if (opened_->activated && *opened_->activated && after_activation_) return after_activation_(*opened_->activated);
    return {};
  }

  const std::filesystem::path& data_directory_;
  const std::filesystem::path& home_;
  extension_runtime::UserExtensionLoading loading_;
  AfterActivation after_activation_;
  std::optional<Opened> opened_;
  std::exception_ptr thrown_;
  // Valid only between a thread's start and the first `finish`; that is how `finish` knows whether
  // there is a thread to wait for.
  std::future<void> activated_;
  // Last: joined before what it fills goes.
  std::jthread thread_;
};

// The catalog's removal impacts in the discovery feature's own records.
class RemovalImpactReader final : public discovery::ContentRemovalReader {
public:
  explicit RemovalImpactReader(std::shared_ptr<catalog::port::CatalogPort> catalog) : catalog_(std::move(catalog)) {}
  std::expected<discovery::ContentRemovalImpact, discovery::DiscoveryError> removal_impact(
      std::string_view center_id) const override {
    ORVANE_TRY(impact, catalog_->removal_impact(center_id));
    // The paths and the subagents start empty and are filled below, since their elements need
    // converting one by one; the other fields carry over as they are.
    discovery::ContentRemovalImpact out{
        .center_id = impact->center_id,
        .name = impact->name,
        .artifact_hash = impact->artifact_hash,
        .direct_agent_ids = impact->direct_agent_ids,
        .managed_entry_paths = {},
        .source_id = impact->source_id,
        .source_item_id = impact->source_item_id,
        .version_count = impact->version_count,
        .subagents = {},
    };
    // The catalog holds file system paths, the discovery record holds text.
    for (const auto& path : impact->managed_entry_paths) out.managed_entry_paths.push_back(path.string());
    for (const auto& subagent : impact->subagents)
      out.subagents.push_back({subagent.subagent_id, subagent.name, subagent.revision, subagent.agent_ids});
    return out;
  }

private:
  std::shared_ptr<catalog::port::CatalogPort> catalog_;
};

}  // namespace

// Refreshes the built-in skills source unless it is saved at the current manifest revision.
Runtime::Result<void> initialize_builtin_source(discovery::feature::DiscoveryFeature& feature,
                                                sources::DiscoveryStateRepository& state) {
  ORVANE_TRY(revisions, state.provider_revisions(builtin_skills::provider_id));
  // Only the first saved revision is compared. No revision at all means the source was never
  // saved, and counts as out of date.
  if (!revisions->empty() && revisions->front() == builtin_skills::manifest_revision()) return {};
  // The id is a constant of the program, not user input, so it is taken without validation. The
  // target names this one provider, so the other sources are not refreshed while the runtime
  // opens.
  const discovery::RefreshTarget target{
      discovery::RefreshTarget::Provider{source_contracts::SourceProviderId::unchecked(std::string(builtin_skills::provider_id))}};
  ORVANE_TRY_VOID(feature.refresh_sources(target, source_contracts::SourceCancellationToken()));
  // The snapshot itself is dropped; reading it makes a state that cannot be read after the refresh
  // fail here, not at its first use.
  ORVANE_TRY_VOID(state.snapshot());
  return {};
}

// The shorter overloads only supply defaults and pass on: default options here and in the next
// one, a translation sink that does nothing in the third. The opening itself is in the last
// overload, with all five arguments.
Runtime::Result<std::unique_ptr<Runtime>> Runtime::open_with_source_operation_events(
    const std::filesystem::path& data_directory, const std::filesystem::path& home_directory,
    std::shared_ptr<sources::SourceOperationEventSink> events) {
  return open_with_source_operation_events(data_directory, home_directory, std::move(events), RuntimeOptions{});
}

Runtime::Result<std::unique_ptr<Runtime>> Runtime::open_with_events(
    const std::filesystem::path& data_directory, const std::filesystem::path& home_directory,
    std::shared_ptr<sources::SourceOperationEventSink> events,
    std::shared_ptr<discovery::translation::DescriptionTranslationEventSink> translation_events) {
  return open_with_events(data_directory, home_directory, std::move(events), std::move(translation_events),
                          RuntimeOptions{});
}

Runtime::Result<std::unique_ptr<Runtime>> Runtime::open_with_source_operation_events(
    const std::filesystem::path& data_directory, const std::filesystem::path& home_directory,
    std::shared_ptr<sources::SourceOperationEventSink> events, const RuntimeOptions& options) {
  return open_with_events(data_directory, home_directory, std::move(events),
                          std::make_shared<discovery::translation::NoopDescriptionTranslationEventSink>(), options);
}

// Components are built in dependency order: storage and recovery handlers, extensions, providers
// and registry, invocations, then the features over them. A failing step returns its error at
// once, and no Runtime is made. Much of what follows holds references into locals of this
// function, such as the opened extensions, so the order of declarations matters as well as that of
// the calls.
Runtime::Result<std::unique_ptr<Runtime>> Runtime::open_with_events(
    const std::filesystem::path& data_directory, const std::filesystem::path& home_directory,
    std::shared_ptr<sources::SourceOperationEventSink> events,
    std::shared_ptr<discovery::translation::DescriptionTranslationEventSink> translation_events,
    const RuntimeOptions& options) {
  // Declared before the extensions' opening, so on an early return that thread is joined while the
  // state it uses is still alive.
  auto state = std::make_unique<State>();
  state->data_dir = data_directory;
  state->home = home_directory;
  state->data_directory_bounds =
      extension_runtime::DataDirectoryBounds::of(data_directory, home_directory, process_environment()("XDG_DATA_HOME"));

  // Process runner and system git.
  state->process =
      options.desktop_opener ? host_services::HostProcess(options.desktop_opener) : host_services::HostProcess();
  state->system_git = options.detect_git_on_first_use
                          ? host_services::SystemGit::detecting_on_first_use(state->process)
                          : host_services::SystemGit::detecting_with_process(state->process);

  // The managed state, opened only; the journal handlers go in before any recovery can run. The
  // extensions are opened beside the rest of the opening once the data directory passed its checks
  // (they read and write only their own folder): a refused directory stays as it was.
  // The agents' scan asks no provider and reads nothing of the library: it runs on the extensions'
  // thread as soon as the agents are activated, beside the rest of the opening (the source
  // providers' wait for system git among it). Without that thread, the command's own scan looks.
  std::shared_ptr<agent_detection::AgentInstallationDetector> detection;
  // Runs on the extensions' thread and assigns the `detection` local. That is sound because
  // `detection` is read only after `finish`, which waits for that thread's signal. If activation
  // fails this is not called, but then the opening returns before anything needs the detector.
  const auto detect_agents = [&](const ExtensionsOpening::Activated& activated) -> std::function<void()> {
    std::vector<std::shared_ptr<agent_contracts::AgentProviderCapability>> providers(activated->agents.agents.begin(),
                                                                                    activated->agents.agents.end());
    detection = std::make_shared<agent_detection::AgentInstallationDetector>(home_directory, state->process,
                                                                            std::move(providers));
    // The detector is made either way, since later features need it; the option decides only
    // whether the scan begins now.
    if (!options.scan_agents_early) return {};
    // The closure holds its own share of the detector, because the scan may still be running when
    // this function and its locals are gone.
    return [scanned = detection] { scanned->scan_ahead(); };
  };
  // Only prepared here: no extension file is touched until `start`, or `finish` if the start never
  // came.
  ExtensionsOpening extensions_opening(data_directory, home_directory, state->data_directory_bounds, detect_agents);
  // Copied because the caller's options are constant and the hook below belongs to this one
  // opening. `options.storage` stays intact and is read again for the subagent store.
  auto storage_options = options.storage;
  storage_options.checked = [&] { extensions_opening.start(); };
  // If storage is refused after its checks passed, the extensions' thread may already be running;
  // leaving the function joins it before the objects it uses are destroyed.
  ORVANE_TRY(opened, persistence::state::ManagedStorage::open_with_process(
      data_directory, std::make_shared<host_services::HostProcess>(state->process), std::move(storage_options)));
  // A data directory that cannot be written opens for reading: opening's own upkeep (reclaiming
  // lapsed translation jobs, refreshing the built-in skills source) waits for a writable one.
  const bool writable = !opened->state_store().write_refusal();
  persistence::snapshot::snapshot_import::register_import_recovery(*opened);
  persistence::lifecycle::library::register_library_recovery(*opened);
  persistence::agents::register_application_recovery(*opened);
  persistence::lifecycle::register_content_recovery(*opened);
  persistence::lifecycle::agent_conflict::register_agent_conflict_recovery(*opened);
  persistence::lifecycle::agent_original_restore::register_agent_original_restore_recovery(*opened);
  persistence::agents::register_subagent_recovery(*opened);
  // Agent links of an earlier layout point into the read-only store: they move to working folders.
  if (writable) persistence::state::layout_carry_over::carry_over_on_open(*opened);

  // Extensions: the registry, the loaded agents and sources, activation; the registry is read once.
  auto& extensions = extensions_opening.finish();
  // Taken only after `finish`, when the thread no longer uses the opening object. The state now
  // owns the thread, so the opening's end does not wait for the scan.
  state->early_agent_scan = extensions_opening.going_on();
  // The registry has to be tested before the activation is dereferenced, because a failed registry
  // leaves the activation empty.
  if (!extensions.registry) return std::unexpected(extensions.registry.error());
  state->extensions = *extensions.registry;
  auto& activated = *extensions.activated;
  if (!activated) return std::unexpected(activated.error());
  // These references, and the records below, point into the opening's result and stay valid until
  // this function returns.
  const auto& agents = activated->agents;
  const auto& loaded_sources = activated->sources;
  state->extension_diagnostics = agents.diagnostics;
  state->extension_diagnostics.insert(state->extension_diagnostics.end(), loaded_sources.diagnostics.begin(),
                                      loaded_sources.diagnostics.end());
  const auto& records = activated->records;
  // Done before the storage clone is made: the mutation policy is built from the frozen agent ids
  // found here.
  auto activation = extension_activation(records, agents, loaded_sources);
  state->active_extension_ids = std::move(activation.active_ids);
  state->frozen_agent_ids = std::move(activation.frozen_agent_ids);
  state->frozen_agents = std::move(activation.frozen_agents);

  // Agents: detection over the loaded agents' providers (made when they were activated), known
  // from here on.
  std::vector<std::shared_ptr<agent_contracts::AgentProviderCapability>> agent_providers(agents.agents.begin(),
                                                                                         agents.agents.end());

  // Every component after this point holds a clone that carries the center mutation policy.
  state->storage = std::make_unique<persistence::state::ManagedStorage>(
      persistence::state::ManagedStorage(*opened).with_center_mutation_policy(catalog::mutation_policy::CenterMutationPolicy(
          std::set<std::string>(state->frozen_agent_ids.begin(), state->frozen_agent_ids.end()))));
  const auto& storage = *state->storage;
  // Read before the providers are built, since the built-in ones are told which history sources
  // belong to frozen agents.
  ORVANE_TRY(frozen_keys, frozen_history_keys(storage, state->frozen_agent_ids));

  state->git_prerequisite = git_prerequisite::GitPrerequisite::create(state->system_git, state->process);
  // Must exist before the providers are built, as their registry takes it from the state. An empty
  // pointer would be passed on without notice.
  state->cancellation = std::make_shared<RefreshCancellation>(data_directory);
  ORVANE_TRY(providers, build_extension_providers(*state, agents, loaded_sources, records, *frozen_keys));

  // Agent invocations, admitting as many runs at once as the preferences allow.
  state->settings_store = std::make_shared<persistence::state::settings::StorageSettingsStore>(storage);
  // A short-lived settings feature, used to read the preferences over the same store that the
  // lasting one is given at the end.
  ORVANE_TRY(preferences, settings::SettingsFeature(state->settings_store).preferences());
  agent_invocation::AgentInvocationService::Providers invokable(agents.agents.begin(), agents.agents.end());
  // The concurrency is read once, at opening, and fixed in the service created here. The detector
  // is shared with the features below, so an early scan serves them too.
  ORVANE_TRY(invocations, base::failure_as(agent_invocation::AgentInvocationService::create(
                                               invokable, detection, state->process,
                                               preferences->agent_invocation_concurrency),
                                           answered_as("agent_invocation")));

  // Membership sync: backups and the local half of cloud sync.
  state->membership_sync = build_membership_sync(storage, *providers->registry, agent_providers, home_directory,
                                                 detection, options.import_steps, state->system_git);

  // Description translation; translation jobs whose lease lapsed are reclaimed first.
  auto discovery_state = std::make_shared<persistence::state::discovery_repository::DiscoveryStore>(storage);
  // One discovery store is shared by translation, discovery, the built-in source check and source
  // descriptions.
  state->discovery_state = discovery_state;
  // The event sink is copied here, not moved, because the source description feature still needs
  // it further down.
  state->translation = std::make_unique<discovery::translation::DescriptionTranslationFeature>(
      discovery::translation::DescriptionTranslationPorts{
          .discovery = discovery_state,
          .discovery_state = discovery_state,
          .store = std::make_shared<persistence::state::translation_store::DescriptionTranslationStorage>(storage),
          .events = translation_events,
      },
      *invocations, nullptr, options.translation);
  // Reclaiming changes saved jobs, so over a read-only directory it is skipped and the feature is
  // still available.
  if (writable) {
    ORVANE_TRY_VOID(state->translation->recover_expired());
  }

  // Subagents.
  auto catalog = std::make_shared<persistence::lifecycle::ManagedCatalog>(storage);
  subagents::ProviderHandles subagent_providers(agent_providers.begin(), agent_providers.end());
  // The catalog is shared with the library and the removal reader below. The invocations are
  // copied, because the source description feature uses them again later.
  state->subagents = std::make_unique<subagents::SubagentsFeature>(subagents::SubagentsFeature::with_invocations(
      subagents::SubagentsFeature(
          std::move(subagent_providers), home_directory, catalog,
          std::make_shared<persistence::agents::ManagedApplicationStore>(storage),
          std::make_shared<persistence::agents::ManagedSubagentStore>(storage, options.storage.lock_wait_limit), detection),
      std::make_shared<agent_invocation::AgentInvocationService>(*invocations)));

  // Skills.
  ORVANE_TRY(skills_feature, skills::SkillsFeature::new_with_ports(
      std::make_shared<persistence::lifecycle::ManagedCatalog>(storage),
      std::make_shared<persistence::agents::ManagedApplicationStore>(storage), providers->agents, detection,
      home_directory));
  // Attaching the sources can fail, so it is a checked step of its own before the chain below,
  // whose calls return no error. The list passed is the keyed one, frozen providers included.
  ORVANE_TRY(with_sources, std::move(*skills_feature).with_source_providers(providers->sources));
  // The checker gets a copy of the registry, whose providers are shared, so checks and discovery
  // refreshes reach the same provider objects.
  state->skills = std::make_unique<skills::SkillsFeature>(
      std::move(*with_sources)
          .with_source_checker(std::make_shared<discovery::SourceProviderRegistry>(*providers->registry))
          .with_source_check_ports(
              std::make_shared<persistence::state::source_operations::SourceOperationStore>(storage),
              std::make_shared<persistence::lifecycle::source_check_commit::SourceCheckCommitStore>(storage))
          .with_system_git(state->system_git)
          .with_location_revealer(std::make_shared<HostSkillLocationRevealer>(state->process)));

  // Library.
  auto library_service =
      std::make_shared<catalog::service::LibraryService>(persistence::lifecycle::library::library_service(storage));
  // Kept as a shared pointer because the discovery feature takes the same capability as its
  // library port.
  state->library = std::make_shared<RuntimeLibraryCapability>(library_service, catalog, state->system_git);

  // Discovery and the built-in skills source.
  state->discovery = std::make_unique<discovery::feature::DiscoveryFeature>(discovery::feature::DiscoveryPorts{
      .discovery_state = discovery_state,
      .operations = std::make_shared<persistence::state::source_operations::SourceOperationStore>(storage),
      .library = state->library,
      .removal = std::make_shared<persistence::state::source_removal::SourceRemovalStore>(storage),
      .providers = *providers->registry,
      .mutations = std::make_shared<persistence::state::StorageDiscoveryMutationCoordinator>(storage),
      .control = state->cancellation,
      .events = std::make_shared<PublicSourceEvents>(std::move(events)),
      .conflicts = nullptr,
      .candidates = discovery_state,
      .removal_impacts = std::make_shared<RemovalImpactReader>(catalog),
  });
  // One object serves as both the directory opener and the browser opener.
  auto opener = std::make_shared<HostSourceLocationOpener>(state->process);
  state->discovery->with_directory_opener(opener).with_browser_opener(opener);
  // Needs the finished discovery feature, since it refreshes through it. If the refresh fails, the
  // opening fails.
  if (writable) ORVANE_TRY_VOID(initialize_builtin_source(*state->discovery, *discovery_state));

  // Source descriptions drafted by an agent, over the discovery feature's lifecycle.
  state->source_description = std::make_unique<discovery::source_description::SourceDescriptionFeature>(
      discovery::source_description::SourceDescriptionPorts{
          .lifecycle = state->discovery->lifecycle(),
          .discovery = discovery_state,
          .discovery_state = discovery_state,
          .store = std::make_shared<persistence::state::translation_store::source::SourceDescriptionStorage>(storage),
          .events = std::move(translation_events),
      },
      *invocations, options.translation);
  // Drafting jobs follow the same rule as translation jobs: left as they are unless the directory
  // can be written.
  if (writable) {
    ORVANE_TRY_VOID(state->source_description->recover_expired());
  }

  state->settings = std::make_unique<settings::SettingsFeature>(state->settings_store);
  state->account = std::make_unique<AccountRuntimeState>(data_directory, options.account, state->process);
  // Made only once every step has succeeded, and from then on the Runtime owns the whole state.
  return std::unique_ptr<Runtime>(new Runtime(std::move(state)));
}

}  // namespace orvane::bootstrap
