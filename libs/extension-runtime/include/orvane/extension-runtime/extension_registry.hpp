#pragma once
// The registry of every extension one data directory knows: the five built-ins and the packages
// the user installed, each with its state and grants. It lives in the data directory's
// `extensions` folder and is shared by both programs.
//
// Changes are written at once but take effect at the next start: each process activates exactly
// the records that were enabled and not removed when it opened the registry (`active_ids`);
// snapshots name them, and the records that changed since (`pendingIds`). Every change is
// revision-checked: the caller passes the revision of the snapshot the user saw, a change made
// meanwhile by anyone fails with `extension_stale_revision`, and a committed change raises the
// revision by exactly one. A failed operation leaves `registry.json` as it was.
//
// Thread safety: any thread may call any operation; the registry's file lock serialises them
// with each other and with the other program.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/base/file_system.hpp"
#include "orvane/extension-runtime/bundled_extensions.hpp"
#include "orvane/extension-runtime/data_directory_bounds.hpp"
#include "orvane/extension-runtime/extension_activation.hpp"
#include "orvane/extension-runtime/extension_record.hpp"
#include "orvane/extension-runtime/extension_runtime_error.hpp"
#include "orvane/extension-runtime/install_preview.hpp"
#include "orvane/extension-runtime/permission.hpp"
#include "orvane/extension-runtime/registry_error.hpp"
#include "orvane/extension-runtime/registry_state.hpp"

namespace orvane::extension_runtime {

class LoadFailures;
class RegistryFiles;

struct ExtensionSnapshot {
  std::uint64_t revision = 0;
  // Every record, removed and disabled ones included, ordered by id.
  std::vector<ExtensionRecord> records;
  // Active in this process, ordered.
  std::vector<std::string> active_ids;
  // Whose record differs from what this process activated, ordered.
  std::vector<std::string> pending_ids;
  // Left empty here; the runtime fills them before handing the snapshot on.
  std::map<std::string, std::uint64_t> relationship_counts;
  std::map<std::string, std::uint64_t> source_relationship_counts;

  friend bool operator==(const ExtensionSnapshot&, const ExtensionSnapshot&) = default;
};

// Keys `revision`, `records`, `activeIds`, `pendingIds`, `relationshipCounts`,
// `sourceRelationshipCounts` in this order; sent compact (`dump()` without indentation).
nlohmann::ordered_json to_json(const ExtensionSnapshot& snapshot);

class ExtensionRegistry {
public:
  // Opens the registry of a data directory with the shipped built-ins. Merges the built-in
  // records into the state: a missing one is added, a changed one (the program was updated) is
  // refreshed in place keeping the user's enabled and removed flags and only the grants the new
  // version still requests; the revision then grows by one and the state is written. A stored
  // record that claims a built-in's id with another identity fails the whole opening with
  // `extension_state_invalid` "bundled extension identity changed", and nothing is written.
  static std::expected<std::shared_ptr<ExtensionRegistry>, RegistryError> open(
      const std::filesystem::path& data_directory);
  // The same with another set of built-ins (the artefacts of another build).
  static std::expected<std::shared_ptr<ExtensionRegistry>, RegistryError> open(
      const std::filesystem::path& data_directory, std::vector<BundledExtension> bundled);
  // The same over another file system (a test wraps the real one to inject faults).
  static std::expected<std::shared_ptr<ExtensionRegistry>, RegistryError> open(
      const std::filesystem::path& data_directory, std::vector<BundledExtension> bundled,
      std::shared_ptr<const base::FileSystem> file_system);

  ~ExtensionRegistry();
  ExtensionRegistry(const ExtensionRegistry&) = delete;
  ExtensionRegistry& operator=(const ExtensionRegistry&) = delete;

  // The data directory's `extensions` folder.
  const std::filesystem::path& root() const;
  // Enabled and not removed when the registry was opened; fixed for the life of the process.
  const std::set<std::string>& active_ids() const { return active_ids_; }
  // Every record as it stood when the registry was opened.
  std::map<std::string, ExtensionRecord> activated() const;

  // The current state as this process sees it.
  std::expected<ExtensionSnapshot, RegistryError> snapshot() const;
  ExtensionSnapshot project(const RegistryState& state) const;

  // Each checks the revision first, then that the id exists (`extension_not_found`), then its own
  // rule, then that some agent extension stays enabled and not removed
  // (`extension_agent_required`, whatever kind of record changed).
  std::expected<ExtensionSnapshot, RegistryError> set_enabled(std::string_view id, bool enabled,
                                                              std::uint64_t expected_revision);
  // Replaces the granted set, which must lie within what the record requests
  // (`extension_permission_required`); an empty set revokes everything.
  std::expected<ExtensionSnapshot, RegistryError> grant(std::string_view id, const PermissionSet& permissions,
                                                        std::uint64_t expected_revision);
  // Soft removal: disabled and marked removed; the record and its package folders stay.
  std::expected<ExtensionSnapshot, RegistryError> remove(std::string_view id, std::uint64_t expected_revision);
  // Brings a removed built-in back, enabled; a user extension gives `extension_not_found`.
  std::expected<ExtensionSnapshot, RegistryError> restore_bundled(std::string_view id,
                                                                  std::uint64_t expected_revision);

  // The first step of installing a user's package: reads it (a refusal is `extension_package`),
  // loads a source extension's component once as a trial (home "/", everything it requests
  // granted; a failure is `extension_package` of kind `invalid_wasm`), checks it against the
  // registry for identity conflicts and answers what would be installed with a token over the
  // package hash, the registry's revision and `package` exactly as spelled. A manifest root that
  // reaches the data directory of `places` is refused like a broken manifest rule. Writes nothing
  // and holds no lock afterwards.
  std::expected<InstallPreview, RegistryError> preview_install(const std::filesystem::path& package,
                                                               const InstallPlaces& places = {}) const;
  // The second step: reads the package at `package` again; it must be what the preview showed
  // (manifest, both hashes, and the token for this spelling of the path), else
  // `extension_preview_expired`. `granted` must lie within what the manifest requests, and for a
  // source extension equal it (`extension_permission_required`). Then, under the lock: the
  // revision must still be the preview's (`extension_stale_revision`), no conflict may have
  // arisen, the package is placed in its installed folder (an existing folder with other bytes is
  // `extension_id_conflict`), and the record is stored enabled, keeping the version it replaces
  // as its last good one. The new record takes effect at the next start (`pendingIds`).
  std::expected<ExtensionSnapshot, RegistryError> commit_install(const std::filesystem::path& package,
                                                                 const InstallPreview& preview,
                                                                 const PermissionSet& granted,
                                                                 const InstallPlaces& places = {});

  // Activation, once per start right after opening: loads every agent extension that is active
  // in this process, in id order, for `home`. An extension that fails to load is reported, and a
  // user extension whose update fails falls back once to its last good version, which is then
  // stored (`rollback_update`) and activated. A registry that cannot be read gives no agents and
  // the one diagnostic "extension_registry_unavailable". Never fails as a whole.
  ActiveAgents active_agents(const std::filesystem::path& home, const UserExtensionLoading& loading = {});
  // Loads one agent record: its manifest must name the record's id, agent id and version, and its
  // component must answer a sound identity. Fails with a plain text. A user agent's component
  // answers the failed `calls` (activation hands on those kept for the record) without running.
  // Activation canonicalises the home once for all its agents (`WasmAgent::create`).
  std::expected<std::shared_ptr<WasmAgent>, ExtensionRuntimeError> load_agent(
      const ExtensionRecord& record, const std::filesystem::path& home, const UserExtensionLoading& loading = {},
      FailedCalls calls = {}, const std::optional<std::filesystem::path>& canonical_home = std::nullopt) const;
  // The same for the source extensions ("source-provider.v1"), called after `active_agents`.
  ActiveSources active_sources(const std::filesystem::path& home, const UserExtensionLoading& loading = {});
  // Loads one source record: a built-in one by its provider id (its guest runs as native code), a
  // user one from its package; the manifest must name the record's id, provider id and version and
  // only the source capability. Fails with a plain text.
  std::expected<std::shared_ptr<const WasmSource>, ExtensionRuntimeError> load_source(
      const ExtensionRecord& record, const std::filesystem::path& home, const UserExtensionLoading& loading = {}) const;
  // `active_agents`, then `active_sources`, over the records and remembered load failures read
  // when this registry was opened, so that a start reads the registry once; with every record as
  // activation left it (what `snapshot` would show: read again only after a fallback, which
  // writes the registry). For the one activation of a start, right after opening; fails only
  // when that read fails.
  std::expected<StartActivation, RegistryError> activate_opened(const std::filesystem::path& home,
                                                                const UserExtensionLoading& loading = {});
  // Stores `fallback` in place of `failed` and raises the revision, unless another change came
  // first: the stored record must still carry the failed version and component hash
  // (`extension_stale_revision`); a missing record is `extension_not_found`.
  std::expected<void, RegistryError> rollback_update(const ExtensionRecord& failed, const ExtensionRecord& fallback);

private:
  ExtensionRegistry(std::filesystem::path root, std::vector<BundledExtension> bundled,
                    std::shared_ptr<const base::FileSystem> file_system);

  // The activation loop shared by agents and sources, over the records of one reading of the
  // registry; defined where it is used. `fell_back` is set when a fallback was stored or tried.
  template <typename Loaded, typename Load>
  std::vector<Loaded> activate(std::string_view capability, const std::vector<ExtensionRecord>& records,
                               LoadFailures& failures, const Load& load, std::vector<ExtensionDiagnostic>& diagnostics,
                               bool& fell_back);

  template <typename Change>
  std::expected<ExtensionSnapshot, RegistryError> change_record(std::string_view id, std::uint64_t expected_revision,
                                                                Change change);

  std::vector<BundledExtension> bundled_;
  std::unique_ptr<RegistryFiles> files_;
  std::set<std::string> active_ids_;
  mutable std::mutex activated_mutex_;
  std::map<std::string, ExtensionRecord> activated_;
  // Read with the state when the registry was opened, for `activate_opened`.
  std::unique_ptr<LoadFailures> opened_failures_;
};

}  // namespace orvane::extension_runtime
