#include <algorithm>

#include "orvane/base/try.hpp"
#include "orvane/extension-runtime/extension_registry.hpp"
#include "orvane/extension-runtime/extension_runtime_error.hpp"
#include "orvane/extension-runtime/wasm_agent.hpp"
#include "orvane/extension-runtime/wasm_source.hpp"
#include "load_failures.hpp"
#include "registry_files.hpp"

namespace orvane::extension_runtime {
namespace {

std::unexpected<std::string> load_failure(std::string_view text) { return std::unexpected(std::string(text)); }

constexpr std::string_view not_retried_note = " (not started again until its package or permissions change)";

// The manifest text and component bytes of a record: a built-in one's from the bundled extensions (found by its key
// among the ids with the prefix), a user one's from its package.
std::expected<ExtensionArtefacts, ExtensionRuntimeError> read_artefacts(
    const std::vector<BundledExtension>& bundled, const std::filesystem::path& root, const ExtensionRecord& record,
    std::string_view key, std::string_view prefix, std::string_view unknown, const UserExtensionLoading& loading) {
  if (!record.bundled) return loading.read_package(root, record);
  const auto built_in = std::ranges::find_if(bundled, [&](const BundledExtension& extension) {
    return extension.key == key && extension.id.starts_with(prefix);
  });
  if (built_in == bundled.end()) return load_failure(unknown);
  const auto wasm = std::ranges::find_if(bundled, [&](const BundledExtension& extension) { return extension.id == record.id; });
  if (wasm == bundled.end()) return load_failure("missing bundled Wasm");
  ExtensionArtefacts artefacts;
  artefacts.manifest_text = built_in->manifest_text;
  artefacts.wasm = wasm->wasm;
  return artefacts;
}

// The record of the version installed before, when the record may fall back to it: a user
// extension whose last good version is complete and differs from the one that failed.
std::optional<ExtensionRecord> fallback_of(const ExtensionRecord& record) {
  if (record.bundled || !record.last_good_version || !record.last_good_hash || !record.last_good_package_hash) {
    return std::nullopt;
  }
  if (*record.last_good_version == record.version && *record.last_good_hash == record.wasm_hash) return std::nullopt;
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
  fallback.requested_permissions = manifest.requested_permissions();
  std::erase_if(fallback.permissions,
                [&](Permission permission) { return !fallback.requested_permissions.contains(permission); });
  fallback.last_good_version.reset();
  fallback.last_good_hash.reset();
  fallback.last_good_package_hash.reset();
  fallback.diagnostic = failure;
}

}  // namespace

std::expected<std::shared_ptr<WasmAgent>, ExtensionRuntimeError> ExtensionRegistry::load_agent(
    const ExtensionRecord& record, const std::filesystem::path& home, const UserExtensionLoading& loading) const {
  ORVANE_TRY(read, read_artefacts(bundled_, root(), record, record.agent_id, "agent.", "unknown bundled Agent", loading));
  ExtensionArtefacts artefacts = std::move(*read);

  auto manifest = read_manifest(artefacts.manifest_text);
  if (!manifest) return std::unexpected(manifest.error().detail());
  if (manifest->id != record.id || manifest->agent_id != record.agent_id || !is_agent_capability(record.capability)) {
    return load_failure("manifest identity does not match registry");
  }
  if (manifest->version != record.version) return load_failure("manifest version does not match registry");

  auto agent = WasmAgent::create(std::move(*manifest), artefacts.wasm, home, record.permissions, loading.components,
                                 artefacts.kept);
  if (!agent) {
    const bool guest = agent.error().kind == ComponentCallError::Kind::Guest;
    return std::unexpected((guest ? "extension_guest: " : "extension_component: ") + agent.error().text);
  }
  if (!record.bundled && !artefacts.kept.start_answers && loading.keep_start) {
    loading.keep_start(root(), record, (*agent)->start_answers());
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

template <typename Loaded, typename Load>
std::vector<Loaded> ExtensionRegistry::activate(std::string_view capability, const Load& load,
                                                std::vector<ExtensionDiagnostic>& diagnostics) {
  std::vector<Loaded> loaded;
  // A failure remembered from an earlier process is not paid for again; an extension that is
  // not active now is tried afresh when it is enabled again.
  LoadFailures failures;
  auto state = files_->with_lock([&](RegistryState& read) -> std::expected<RegistryState, RegistryError> {
    failures = LoadFailures::read_locked(*files_);
    return std::move(read);
  });
  if (!state) {
    diagnostics.push_back({std::string(registry_diagnostic_id), std::string(extension_registry_unavailable_code),
                           "Extension registry cannot be read"});
    return loaded;
  }
  for (const ExtensionRecord& record : project(*state).records) {
    if (record.capability != capability) continue;
    if (!active_ids_.contains(record.id)) {
      failures.forget(record.id);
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
    auto previous = load(*fallback);
    if (!previous) {
      const std::string both = failure + "; fallback failed: " + previous.error().message();
      failures.remember(record, both);
      diagnostics.push_back({record.id, std::string(extension_unavailable_code), both});
      continue;
    }
    failures.forget(record.id);
    complete_fallback(*fallback, (*previous)->manifest(), failure);
    auto stored = rollback_update(record, *fallback);
    {
      std::lock_guard guard(activated_mutex_);
      activated_[record.id] = *fallback;
    }
    diagnostics.push_back({record.id, std::string(extension_update_rolled_back_code),
                           stored ? failure : failure + "; " + stored.error().message()});
    loaded.push_back(std::move(*previous));
  }
  failures.write(*files_);
  return loaded;
}

ActiveAgents ExtensionRegistry::active_agents(const std::filesystem::path& home, const UserExtensionLoading& loading) {
  ActiveAgents active;
  active.agents = activate<std::shared_ptr<WasmAgent>>(
      agent_capability, [&](const ExtensionRecord& record) { return load_agent(record, home, loading); },
      active.diagnostics);
  return active;
}

std::expected<std::shared_ptr<const WasmSource>, ExtensionRuntimeError> ExtensionRegistry::load_source(
    const ExtensionRecord& record, const std::filesystem::path& home, const UserExtensionLoading& loading) const {
  if (record.bundled && !record.provider_id) return load_failure("missing Provider ID");
  ORVANE_TRY(read, read_artefacts(bundled_, root(), record, record.provider_id.value_or(std::string()), "source.",
                                  "unknown bundled source", loading));
  ExtensionArtefacts artefacts = std::move(*read);
  // A source is built at once, so a component left to be read on first use is read now.
  if (artefacts.kept.fetch) {
    ORVANE_TRY(fetched, artefacts.kept.fetch());
    artefacts.wasm = std::move(fetched->wasm);
  }

  auto manifest = read_manifest(artefacts.manifest_text);
  if (!manifest) return std::unexpected(manifest.error().detail());
  const bool only_sources = manifest->capabilities == std::vector<std::string>{std::string(source_capability)};
  if (manifest->id != record.id || manifest->provider_id != record.provider_id || !only_sources ||
      record.capability != source_capability || manifest->version != record.version) {
    return load_failure("source manifest identity does not match registry");
  }
  return WasmSource::create(std::move(*manifest), artefacts.wasm, home, record.permissions);
}

ActiveSources ExtensionRegistry::active_sources(const std::filesystem::path& home, const UserExtensionLoading& loading) {
  ActiveSources active;
  active.sources = activate<std::shared_ptr<const WasmSource>>(
      source_capability, [&](const ExtensionRecord& record) { return load_source(record, home, loading); },
      active.diagnostics);
  return active;
}

}  // namespace orvane::extension_runtime
