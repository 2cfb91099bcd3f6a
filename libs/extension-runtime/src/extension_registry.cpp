/*
 * Keeps the registry of extensions: open() merges the built-in records into the stored state and
 * remembers the result as what this process activated. Later changes go through change_record,
 * which checks the caller's revision, edits one record and writes the state under the file lock,
 * without touching the activated copy. project() compares the two, so a changed extension shows up
 * as pending. The file lock guards the stored state, and activated_mutex_ guards the activated
 * records.
 */
#include "orvane/extension-runtime/extension_registry.hpp"

#include <algorithm>
#include <ranges>

#include "orvane/base/try.hpp"
#include "load_failures.hpp"
#include "install_rules.hpp"
#include "registry_files.hpp"
#include "texts_json.hpp"

namespace orvane::extension_runtime {

namespace {

using Snapshot = std::expected<ExtensionSnapshot, RegistryError>;

// The members that a new build of a built-in may change.
bool same_shipped_content(const ExtensionRecord& stored, const ExtensionRecord& shipped) {
  // The enabled and removed flags, the granted permissions and the last-good fields are not
  // compared, so a built-in that the user merely disabled does not count as changed at the next
  // start. Capability, agent id and provider id are checked separately in merge_built_ins.
  return stored.name == shipped.name && stored.description == shipped.description &&
         stored.publisher == shipped.publisher && stored.version == shipped.version &&
         stored.package_hash == shipped.package_hash && stored.wasm_hash == shipped.wasm_hash &&
         stored.requested_permissions == shipped.requested_permissions &&
         stored.source_descriptor_json == shipped.source_descriptor_json;
}

// Takes the new build's content; the user's flags stay, and grants only as far as still requested.
// A permission the new build asks for first is granted, as everything a built-in asks for is
// when it is first recorded: the user never saw it to refuse it.
void refresh_built_in(ExtensionRecord& stored, const ExtensionRecord& shipped) {
  // Must run before requested_permissions is overwritten below, since the old list tells new
  // requests from refused ones. With A and B requested and only A granted, a build that requests
  // A, B and C ends with A and C granted; B stays refused.
  for (Permission permission : shipped.requested_permissions)
    if (!stored.requested_permissions.contains(permission)) stored.permissions.insert(permission);
  stored.name = shipped.name;
  stored.description = shipped.description;
  stored.publisher = shipped.publisher;
  stored.version = shipped.version;
  stored.package_hash = shipped.package_hash;
  stored.wasm_hash = shipped.wasm_hash;
  stored.requested_permissions = shipped.requested_permissions;
  stored.source_descriptor_json = shipped.source_descriptor_json;
  // Drops grants the new build no longer requests: with A and B granted and only A requested now,
  // A remains.
  std::erase_if(stored.permissions, [&](Permission permission) { return !shipped.requested_permissions.contains(permission); });
  stored.last_good_version = shipped.version;
  stored.last_good_hash = shipped.wasm_hash;
  stored.last_good_package_hash = shipped.package_hash;
  stored.diagnostic.reset();
}

// Merges the built-in records into the state; true when anything was added or refreshed.
std::expected<bool, RegistryError> merge_built_ins(RegistryState& state, std::span<const BundledExtension> bundled,
                                                   const std::map<std::string, ExtensionRecord>& shipped) {
  bool changed = false;
  for (const BundledExtension& extension : bundled) {
    // at() throws when the id is absent, so `shipped` must hold a record for each bundled
    // extension.
    const ExtensionRecord& built_in = shipped.at(extension.id);
    auto stored = state.records.find(extension.id);
    if (stored == state.records.end()) {
      state.records.emplace(extension.id, built_in);
      changed = true;
      continue;
    }
    ExtensionRecord& record = stored->second;
    // A record under a built-in's id must be that same built-in. A mismatch fails the whole merge
    // instead of overwriting the record, and open() then returns before anything is written, so
    // records already merged in memory are not saved.
    if (!record.bundled || record.capability != built_in.capability || record.agent_id != built_in.agent_id ||
        record.provider_id != built_in.provider_id) {
      return std::unexpected(RegistryError::state_invalid("bundled extension identity changed"));
    }
    if (same_shipped_content(record, built_in)) continue;
    refresh_built_in(record, built_in);
    changed = true;
  }
  return changed;
}

// Looks at the state as it would be after a change; one active agent is enough, and an empty
// registry has none.
bool keeps_an_agent(const RegistryState& state) {
  return std::ranges::any_of(state.records | std::views::values,
                             [](const ExtensionRecord& record) { return record.is_agent() && record.is_active(); });
}

// Covers flags, version, hashes and granted permissions. A difference in the name, description or
// diagnostic alone does not make an extension pending.
bool pending(const ExtensionRecord& activated, const ExtensionRecord& current) {
  return activated.enabled != current.enabled || activated.removed != current.removed ||
         activated.version != current.version || activated.package_hash != current.package_hash ||
         activated.wasm_hash != current.wasm_hash || activated.permissions != current.permissions;
}

nlohmann::ordered_json counts_json(const std::map<std::string, std::uint64_t>& counts) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  for (const auto& [id, count] : counts) object[id] = count;
  return object;
}

}  // namespace

nlohmann::ordered_json to_json(const ExtensionSnapshot& snapshot) {
  nlohmann::ordered_json records = nlohmann::ordered_json::array();
  for (const auto& record : snapshot.records) records.push_back(to_json(record));
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["revision"] = snapshot.revision;
  object["records"] = std::move(records);
  object["activeIds"] = texts_json(snapshot.active_ids);
  object["pendingIds"] = texts_json(snapshot.pending_ids);
  object["relationshipCounts"] = counts_json(snapshot.relationship_counts);
  object["sourceRelationshipCounts"] = counts_json(snapshot.source_relationship_counts);
  return object;
}

// files_ is built from bundled_, so bundled_ has to be declared, and thereby initialised, before
// it.
ExtensionRegistry::ExtensionRegistry(std::filesystem::path root, std::vector<BundledExtension> bundled,
                                     std::shared_ptr<const base::FileSystem> file_system)
    : bundled_(std::move(bundled)),
      files_(std::make_unique<RegistryFiles>(std::move(root), bundled_, std::move(file_system))) {}

// Defined here, where RegistryFiles is a complete type, because destroying the owned object needs
// its full definition.
ExtensionRegistry::~ExtensionRegistry() = default;

std::expected<std::shared_ptr<ExtensionRegistry>, RegistryError> ExtensionRegistry::open(
    const std::filesystem::path& data_directory) {
  return open(data_directory, bundled_extensions());
}

std::expected<std::shared_ptr<ExtensionRegistry>, RegistryError> ExtensionRegistry::open(
    const std::filesystem::path& data_directory, std::vector<BundledExtension> bundled) {
  return open(data_directory, std::move(bundled), base::real_file_system());
}

std::expected<std::shared_ptr<ExtensionRegistry>, RegistryError> ExtensionRegistry::open(
    const std::filesystem::path& data_directory, std::vector<BundledExtension> bundled,
    std::shared_ptr<const base::FileSystem> file_system) {
  std::shared_ptr<ExtensionRegistry> registry(
      new ExtensionRegistry(data_directory / "extensions", std::move(bundled), std::move(file_system)));
  const RegistryFiles& files = *registry->files_;
  // Merging, writing and reading the load failures share one hold of the lock, so another holder
  // cannot change the state between these steps.
  ORVANE_TRY(merged, files.with_lock([&](RegistryState& state) -> std::expected<RegistryState, RegistryError> {
    const auto& shipped = files.shipped();
    if (!shipped) return std::unexpected(shipped.error());
    ORVANE_TRY(changed, merge_built_ins(state, files.bundled(), shipped->records));
    // A registry that cannot be written still opens, with the shipped extensions merged in
    // memory; they are saved by the first start that can write.
    if (*changed && files.writable()) {
      // The revision rises only together with a write: a refreshed built-in takes revision 7 to 8,
      // while a start that changes nothing leaves it at 7.
      ++state.revision;
      ORVANE_TRY_VOID(files.write_state(state));
    }
    registry->opened_failures_ = std::make_unique<LoadFailures>(LoadFailures::read_locked(files));
    return std::move(state);
  }));
  // Has to run before the records are moved into activated_ below, which takes them out of
  // `merged`.
  for (const auto& [id, record] : merged->records) {
    if (record.is_active()) registry->active_ids_.insert(id);
  }
  registry->activated_ = std::move(merged->records);
  return registry;
}

const std::filesystem::path& ExtensionRegistry::root() const { return files_->root(); }

// Returns a copy made under the mutex, so the caller can walk it without holding the lock.
std::map<std::string, ExtensionRecord> ExtensionRegistry::activated() const {
  std::lock_guard guard(activated_mutex_);
  return activated_;
}

// Called with the file lock held, and takes activated_mutex_ inside it. Code that holds
// activated_mutex_ must therefore not go on to take the file lock, or the two could deadlock. The
// relationship counts are not filled in here.
ExtensionSnapshot ExtensionRegistry::project(const RegistryState& state) const {
  ExtensionSnapshot snapshot;
  snapshot.revision = state.revision;
  for (const auto& [id, record] : state.records) snapshot.records.push_back(record);
  snapshot.active_ids.assign(active_ids_.begin(), active_ids_.end());
  std::lock_guard guard(activated_mutex_);
  // The union of both id sets catches records found on one side only. With a and b activated, and
  // an unchanged b and a new c stored, the pending ids are a and c, in sorted order.
  std::set<std::string> ids;
  for (const auto& [id, record] : activated_) ids.insert(id);
  for (const auto& [id, record] : state.records) ids.insert(id);
  for (const std::string& id : ids) {
    const auto activated = activated_.find(id);
    const auto current = state.records.find(id);
    if (activated == activated_.end() || current == state.records.end() || pending(activated->second, current->second)) {
      snapshot.pending_ids.push_back(id);
    }
  }
  return snapshot;
}

Snapshot ExtensionRegistry::snapshot() const {
  return files_->with_lock([&](RegistryState& state) -> Snapshot { return project(state); });
}

// Shared path of the record changes below. `change` edits the state in memory only; a refusal at
// any step returns before write_state, so the stored registry stays as it was.
template <typename Change>
Snapshot ExtensionRegistry::change_record(std::string_view id, std::uint64_t expected_revision, Change change) {
  return files_->with_lock([&](RegistryState& state) -> Snapshot {
    // An id that names nothing is not found whatever revision came with it.
    auto record = state.records.find(std::string(id));
    if (record == state.records.end()) {
      return std::unexpected(RegistryError(RegistryErrorKind::NotFound, "no extension has the id " + std::string(id)));
    }
    // Refuses a change based on an outdated view: a caller that saw revision 4 is turned away once
    // the registry is at 5.
    if (state.revision != expected_revision) return std::unexpected(stale_revision(expected_revision, state.revision));
    ORVANE_TRY_VOID(change(record->second));
    // Runs after the change because it judges the result. It applies to each kind of change, not
    // only to disabling and removing.
    if (!keeps_an_agent(state)) {
      return std::unexpected(RegistryError(RegistryErrorKind::AgentRequired,
                                           "no Agent extension would stay enabled; keep at least one"));
    }
    // Raised before the write so that the stored state and the returned snapshot carry the same
    // new revision, which the caller passes with its next change. Setting a value it already had
    // also counts as a change.
    ++state.revision;
    ORVANE_TRY_VOID(files_->write_state(state));
    return project(state);
  });
}

Snapshot ExtensionRegistry::set_enabled(std::string_view id, bool enabled, std::uint64_t expected_revision) {
  return change_record(id, expected_revision, [&](ExtensionRecord& record) -> std::expected<void, RegistryError> {
    record.enabled = enabled;
    return {};
  });
}

Snapshot ExtensionRegistry::grant(std::string_view id, const PermissionSet& permissions,
                                  std::uint64_t expected_revision) {
  return change_record(id, expected_revision, [&](ExtensionRecord& record) -> std::expected<void, RegistryError> {
    // With `all` false a partial grant is accepted, as long as it stays within what the extension
    // requested.
    ORVANE_TRY_VOID(check_grant(record.requested_permissions, permissions, false));
    // Replaces the earlier grant instead of adding to it: with A granted, a call with B alone
    // leaves only B, and an empty set withdraws everything.
    record.permissions = permissions;
    return {};
  });
}

// Only marks the record. It stays in the state with its permissions, so its id remains known and a
// built-in can be restored.
Snapshot ExtensionRegistry::remove(std::string_view id, std::uint64_t expected_revision) {
  return change_record(id, expected_revision, [](ExtensionRecord& record) -> std::expected<void, RegistryError> {
    record.enabled = false;
    record.removed = true;
    return {};
  });
}

// Undoes remove() for built-ins and also enables one that was merely disabled. The granted
// permissions stay as they were.
Snapshot ExtensionRegistry::restore_bundled(std::string_view id, std::uint64_t expected_revision) {
  return change_record(id, expected_revision, [](ExtensionRecord& record) -> std::expected<void, RegistryError> {
    if (!record.bundled) {
      return std::unexpected(RegistryError(RegistryErrorKind::NotFound,
                                           record.id + " is not built in; install its package again instead"));
    }
    record.enabled = true;
    record.removed = false;
    return {};
  });
}

}  // namespace orvane::extension_runtime
