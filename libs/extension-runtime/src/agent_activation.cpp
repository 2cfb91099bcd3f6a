/*
 * Turns registry records into running agents and sources, and puts a user extension back on its
 * last good version when the current one does not load. Records and remembered failures come
 * either from the registry under its lock or from what was read at opening. One shared pass
 * filters them by capability and active state, then hands them to a loader that reads the
 * artefacts, checks the manifest against the record and builds the extension. Failures end as
 * diagnostics beside the loaded extensions, so one broken extension does not stop the rest. The
 * failures object is changed during a pass and has to be written back after it, or the next
 * process would pay for the same failures again.
 */
#include <algorithm>

#include "orvane/base/try.hpp"
#include "orvane/extension-runtime/agent_host.hpp"
#include "orvane/extension-runtime/extension_registry.hpp"
#include "orvane/extension-runtime/extension_runtime_error.hpp"
#include "orvane/extension-runtime/wasm_agent.hpp"
#include "orvane/extension-runtime/wasm_source.hpp"
#include "load_failures.hpp"
#include "registry_files.hpp"

namespace orvane::extension_runtime {
namespace {

// The bare string converts to an ExtensionRuntimeError where a caller returns it, so these
// refusals carry a text and no explicit code.
std::unexpected<std::string> load_failure(std::string_view text) { return std::unexpected(std::string(text)); }

constexpr std::string_view not_retried_note = " (not started again until its package or permissions change)";

// What a record is loaded from: its component, and a built-in's manifest as the registry read it
// (a user extension's stays in the artefacts' text).
struct LoadFrom {
  ExtensionArtefacts artefacts;
  // Borrowed from the registry files' shipped manifests, so it must not outlive them. Null means
  // the manifest still has to be parsed from the artefacts' text.
  const ExtensionManifest* shipped_manifest = nullptr;
};

// A built-in record's manifest is found by its key among the ids with the prefix, its component by
// its id; a user one's are read from its package.
std::expected<LoadFrom, ExtensionRuntimeError> read_artefacts(const RegistryFiles& files, const ExtensionRecord& record,
                                                              std::string_view key, std::string_view prefix,
                                                              std::string_view unknown,
                                                              const UserExtensionLoading& loading) {
  // The key, prefix and unknown text matter for built-ins alone; a user record is resolved
  // entirely by the package reader the caller supplied.
  if (!record.bundled) {
    ORVANE_TRY(read, loading.read_package(files.root(), record));
    return LoadFrom{std::move(*read), nullptr};
  }
  const auto bundled = files.bundled();
  // The prefix keeps apart an agent and a source that share a key.
  const auto built_in = std::ranges::find_if(bundled, [&](const BundledExtension& extension) {
    return extension.key == key && extension.id.starts_with(prefix);
  });
  if (built_in == bundled.end()) return load_failure(unknown);
  // Looked up by the record's id, not by the entry found above. Should the two name different
  // built-ins, the callers' comparison of manifest id and record id is what refuses the mix.
  const auto wasm = std::ranges::find_if(bundled, [&](const BundledExtension& extension) { return extension.id == record.id; });
  if (wasm == bundled.end()) return load_failure("missing bundled Wasm");
  const auto& shipped = files.shipped();
  if (!shipped) return load_failure(shipped.error().message());
  LoadFrom from;
  from.artefacts.wasm = wasm->wasm;
  from.shipped_manifest = &shipped->manifests.at(built_in->id);
  return from;
}

// Gives the caller its own copy, even of a built-in's manifest, because the loaders move it into
// the extension they build.
std::expected<ExtensionManifest, ExtensionRuntimeError> manifest_of(const LoadFrom& from) {
  if (from.shipped_manifest != nullptr) return *from.shipped_manifest;
  auto manifest = read_manifest(from.artefacts.manifest_text);
  if (!manifest) return std::unexpected(manifest.error().detail());
  return std::move(*manifest);
}

// The record of the version installed before, when the record may fall back to it: a user
// extension whose last good version is complete and differs from the one that failed.
std::optional<ExtensionRecord> fallback_of(const ExtensionRecord& record) {
  // The three values are needed together, since the fallback record takes over each of them; a
  // record with one missing has nothing it can be loaded from.
  if (record.bundled || !record.last_good_version || !record.last_good_hash || !record.last_good_package_hash) {
    return std::nullopt;
  }
  // Version and component hash must both match to count as the same build. A failed 1.2.0 with
  // hash A may therefore still fall back to a last good 1.2.0 with hash B.
  if (*record.last_good_version == record.version && *record.last_good_hash == record.wasm_hash) return std::nullopt;
  // The copy still has the failed version's name, permissions and last good fields;
  // complete_fallback corrects them once the older manifest has loaded.
  ExtensionRecord fallback = record;
  fallback.version = *record.last_good_version;
  fallback.wasm_hash = *record.last_good_hash;
  fallback.package_hash = *record.last_good_package_hash;
  return fallback;
}

// The fallback as it is stored: described by the manifest that loaded, granted no more than that
// manifest asks for, with no version left to fall back to, and the failure kept as its diagnostic.
void complete_fallback(ExtensionRecord& fallback, const ExtensionManifest& manifest, const std::string& failure) {
  fallback.name = manifest.name;
  fallback.description = manifest.description;
  fallback.publisher = manifest.publisher;
  // Must be set before the erase below, which reads it. With A and B granted and a manifest asking
  // for A and C, A stays, B is dropped and C is not granted.
  fallback.requested_permissions = manifest.requested_permissions();
  std::erase_if(fallback.permissions,
                [&](Permission permission) { return !fallback.requested_permissions.contains(permission); });
  // With these cleared, fallback_of answers nothing for the stored record, so a later failure of
  // it is remembered instead of starting another rollback.
  fallback.last_good_version.reset();
  fallback.last_good_hash.reset();
  fallback.last_good_package_hash.reset();
  fallback.diagnostic = failure;
}

// A user package installed before its manifest's roots were checked against the data directory is
// left out with that refusal; the built-ins' roots are the program's own.
std::expected<void, ExtensionRuntimeError> placed_outside_data_directory(const ExtensionRecord& record,
                                                                         const ExtensionManifest& manifest,
                                                                         const std::filesystem::path& home,
                                                                         const UserExtensionLoading& loading) {
  if (record.bundled) return {};
  auto placed = validate_manifest_places(manifest, home, loading.data_directory);
  if (!placed) return load_failure(placed.error().detail());
  return {};
}

}  // namespace

// The manifest is checked before the agent is created, so a package that does not match its record
// is refused without its component being started.
std::expected<std::shared_ptr<WasmAgent>, ExtensionRuntimeError> ExtensionRegistry::load_agent(
    const ExtensionRecord& record, const std::filesystem::path& home, const UserExtensionLoading& loading,
    FailedCalls calls, const std::optional<std::filesystem::path>& canonical_home) const {
  ORVANE_TRY(read, read_artefacts(*files_, record, record.agent_id, "agent.", "unknown bundled Agent", loading));
  ExtensionArtefacts& artefacts = read->artefacts;
  // Set before creation, because the agent receives its failed calls through the kept artefacts.
  artefacts.kept.calls = std::move(calls);

  ORVANE_TRY(manifest, manifest_of(*read));
  if (manifest->id != record.id || manifest->agent_id != record.agent_id || !is_agent_capability(record.capability)) {
    return load_failure("manifest identity does not match registry");
  }
  // For a fallback the record already names the older version, so the package read for it has to
  // be that older one.
  if (manifest->version != record.version) return load_failure("manifest version does not match registry");
  ORVANE_TRY_VOID(placed_outside_data_directory(record, *manifest, home, loading));

  // The manifest is moved away here; code after this point must ask the agent for it.
  auto agent = WasmAgent::create(std::move(*manifest), artefacts.wasm, home, record.permissions, loading.components,
                                 artefacts.kept, loading.data_directory, canonical_home);
  if (!agent) {
    // The prefix tells a refusal by the guest itself from a failure to load or run its component.
    const bool guest = agent.error().kind == ComponentCallError::Kind::Guest;
    return std::unexpected((guest ? "extension_guest: " : "extension_component: ") + agent.error().text);
  }
  // Start answers are handed over for keeping when a user package had none yet; an agent built
  // from kept answers does not store them again.
  if (!record.bundled && !artefacts.kept.start_answers && loading.keep_start) {
    loading.keep_start(root(), record, (*agent)->start_answers(), artefacts.manifest_text);
  }
  return std::move(*agent);
}

std::expected<void, RegistryError> ExtensionRegistry::rollback_update(const ExtensionRecord& failed,
                                                                      const ExtensionRecord& fallback) {
  return files_->with_lock([&](RegistryState& state) -> std::expected<void, RegistryError> {
    const auto stored = state.records.find(failed.id);
    if (stored == state.records.end()) return std::unexpected(RegistryError(RegistryErrorKind::NotFound));
    if (stored->second.version != failed.version || stored->second.wasm_hash != failed.wasm_hash) {
      return std::unexpected(RegistryError(RegistryErrorKind::StaleRevision));
    }
    stored->second = fallback;
    ++state.revision;
    return files_->write_state(state);
  });
}

// Loaded extensions keep the order of the records. The fell_back flag is set here but not cleared,
// so one flag can gather several passes; the caller starts it at false.
template <typename Loaded, typename Load>
std::vector<Loaded> ExtensionRegistry::activate(std::string_view capability, const std::vector<ExtensionRecord>& records,
                                                LoadFailures& failures, const Load& load,
                                                std::vector<ExtensionDiagnostic>& diagnostics, bool& fell_back) {
  std::vector<Loaded> loaded;
  // A failure remembered from an earlier process is not paid for again; an extension that is
  // not active now is tried afresh when it is enabled again.
  for (const ExtensionRecord& record : records) {
    // Comes before the active check, so a pass over agents leaves the remembered failures of
    // sources alone, and the other way round.
    if (record.capability != capability) continue;
    if (!active_ids_.contains(record.id)) {
      failures.forget(record.id);
      failures.forget_calls(record.id);
      continue;
    }
    if (auto recalled = failures.recalled(record)) {
      diagnostics.push_back({record.id, std::string(extension_unavailable_code), *recalled + std::string(not_retried_note)});
      continue;
    }
    auto extension = load(record);
    if (extension) {
      failures.forget(record.id);
      loaded.push_back(std::move(*extension));
      continue;
    }
    const std::string& failure = extension.error().message();
    auto fallback = fallback_of(record);
    if (!fallback) {
      failures.remember(record, failure);
      diagnostics.push_back({record.id, std::string(extension_unavailable_code), failure});
      continue;
    }
    // The same loader runs on the fallback record, so the older version passes the same identity,
    // version and place checks.
    auto previous = load(*fallback);
    if (!previous) {
      // Remembered under the failed record, since the registry still holds that one. Failures X
      // and Y read as "X; fallback failed: Y".
      const std::string both = failure + "; fallback failed: " + previous.error().message();
      failures.remember(record, both);
      diagnostics.push_back({record.id, std::string(extension_unavailable_code), both});
      continue;
    }
    failures.forget(record.id);
    complete_fallback(*fallback, (*previous)->manifest(), failure);
    // A failed write does not stop the older version from running in this process; its text is
    // added to the diagnostic below.
    auto stored = rollback_update(record, *fallback);
    fell_back = true;
    {
      // The lock covers just this assignment; loading and the registry write are done before it is
      // taken.
      std::lock_guard guard(activated_mutex_);
      activated_[record.id] = *fallback;
    }
    diagnostics.push_back({record.id, std::string(extension_update_rolled_back_code),
                           stored ? failure : failure + "; " + stored.error().message()});
    loaded.push_back(std::move(*previous));
  }
  return loaded;
}

namespace {

// The records, in id order, and the remembered load failures, read under one lock.
struct ActivationInput {
  std::vector<ExtensionRecord> records;
  LoadFailures failures;
};

// The records are moved out of the state, so this callback must not write that state back.
std::expected<ActivationInput, RegistryError> read_for_activation(const RegistryFiles& files) {
  return files.with_lock([&](RegistryState& state) -> std::expected<ActivationInput, RegistryError> {
    ActivationInput input;
    for (auto& [id, record] : state.records) input.records.push_back(std::move(record));
    input.failures = LoadFailures::read_locked(files);
    return input;
  });
}

// Filed under the registry's own diagnostic id, as no single extension is at fault.
ExtensionDiagnostic registry_unavailable() {
  return {std::string(registry_diagnostic_id), std::string(extension_registry_unavailable_code),
          "Extension registry cannot be read"};
}

}  // namespace

ActiveAgents ExtensionRegistry::active_agents(const std::filesystem::path& home, const UserExtensionLoading& loading) {
  ActiveAgents active;
  auto input = read_for_activation(*files_);
  if (!input) {
    active.diagnostics.push_back(registry_unavailable());
    return active;
  }
  bool fell_back = false;
  // Resolved once and shared by the loads of this pass.
  const std::filesystem::path canonical_home = ReadRoots::canonical_home(home);
  active.agents = activate<std::shared_ptr<WasmAgent>>(
      agent_capability, input->records, input->failures,
      [&](const ExtensionRecord& record) {
        // Looked up per load, so a fallback gets the failed calls for its own record rather than
        // those of the version that failed.
        return load_agent(record, home, loading, input->failures.failed_calls(*files_, record, loading.clock),
                          canonical_home);
      },
      active.diagnostics, fell_back);
  input->failures.write(*files_);
  return active;
}

std::expected<std::shared_ptr<const WasmSource>, ExtensionRuntimeError> ExtensionRegistry::load_source(
    const ExtensionRecord& record, const std::filesystem::path& home, const UserExtensionLoading& loading) const {
  // A built-in source is found by its provider id. A user source may lack one here, since its
  // package is read without the key.
  if (record.bundled && !record.provider_id) return load_failure("missing Provider ID");
  ORVANE_TRY(read, read_artefacts(*files_, record, record.provider_id.value_or(std::string()), "source.",
                                  "unknown bundled source", loading));
  ExtensionArtefacts& artefacts = read->artefacts;
  // A source is built at once, so a component left to be read on first use is read now.
  if (artefacts.kept.fetch) {
    ORVANE_TRY(fetched, artefacts.kept.fetch());
    artefacts.wasm = std::move(fetched->wasm);
  }

  ORVANE_TRY(manifest, manifest_of(*read));
  // The list must hold exactly this one entry; a manifest that also declares a second capability
  // is refused.
  const bool only_sources = manifest->capabilities == std::vector<std::string>{std::string(source_capability)};
  if (manifest->id != record.id || manifest->provider_id != record.provider_id || !only_sources ||
      record.capability != source_capability || manifest->version != record.version) {
    return load_failure("source manifest identity does not match registry");
  }
  ORVANE_TRY_VOID(placed_outside_data_directory(record, *manifest, home, loading));
  return WasmSource::create(std::move(*manifest), artefacts.wasm, home, record.permissions);
}

ActiveSources ExtensionRegistry::active_sources(const std::filesystem::path& home, const UserExtensionLoading& loading) {
  ActiveSources active;
  auto input = read_for_activation(*files_);
  if (!input) {
    active.diagnostics.push_back(registry_unavailable());
    return active;
  }
  bool fell_back = false;
  active.sources = activate<std::shared_ptr<const WasmSource>>(
      source_capability, input->records, input->failures,
      [&](const ExtensionRecord& record) { return load_source(record, home, loading); }, active.diagnostics, fell_back);
  input->failures.write(*files_);
  return active;
}

// Works from the records and failures already in memory instead of reading the registry first.
// Agents and sources share one failures object and one fell_back flag, and the failures are
// written once after both passes.
std::expected<StartActivation, RegistryError> ExtensionRegistry::activate_opened(const std::filesystem::path& home,
                                                                               const UserExtensionLoading& loading) {
  StartActivation activation;
  for (auto& [id, record] : activated()) activation.records.push_back(std::move(record));
  LoadFailures& failures = *opened_failures_;
  bool fell_back = false;
  const std::filesystem::path canonical_home = ReadRoots::canonical_home(home);
  activation.agents.agents = activate<std::shared_ptr<WasmAgent>>(
      agent_capability, activation.records, failures,
      [&](const ExtensionRecord& record) {
        return load_agent(record, home, loading, failures.failed_calls(*files_, record, loading.clock),
                          canonical_home);
      },
      activation.agents.diagnostics, fell_back);
  activation.sources.sources = activate<std::shared_ptr<const WasmSource>>(
      source_capability, activation.records, failures,
      [&](const ExtensionRecord& record) { return load_source(record, home, loading); }, activation.sources.diagnostics,
      fell_back);
  failures.write(*files_);
  // A rollback makes the records gathered above outdated, so they are read again. If that read
  // fails the whole call fails, although extensions were loaded.
  if (fell_back) {
    ORVANE_TRY(current, snapshot());
    activation.records = std::move(current->records);
  }
  return activation;
}

}  // namespace orvane::extension_runtime
