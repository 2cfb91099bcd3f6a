// Installing a user's package in two steps: a preview that shows what would be installed with a
// confirmation token, and a commit that reads the package again and installs it only if nothing
// changed in between. The registry is free between the two; the commit finds any change through
// the package it reads again, the token and the revision.
#include <algorithm>

#include "installed_packages.hpp"
#include "orvane/base/error_cause.hpp"
#include "orvane/base/try.hpp"
#include "orvane/extension-runtime/extension_registry.hpp"
#include "install_rules.hpp"
#include "package_reader.hpp"
#include "orvane/extension-runtime/wasm_source.hpp"
#include "registry_files.hpp"

namespace orvane::extension_runtime {

namespace {

// Preview and commit both read through here, so a package whose places reach the data directory is
// refused at either step.
std::expected<PackageContents, RegistryError> read_for_install(const std::filesystem::path& package,
                                                               const InstallPlaces& places) {
  ORVANE_TRY(contents, read_package(package));
  ORVANE_TRY_VOID(validate_manifest_places(contents->manifest, places.home, places.data_directory));
  return std::move(*contents);
}

// True only when the source capability is the sole entry; a manifest that lists it beside another
// does not count.
bool only_sources(const ExtensionManifest& manifest) {
  return manifest.capabilities == std::vector<std::string>{std::string(source_capability)};
}

ExtensionRecord installed_record(const PackageContents& contents, const PermissionSet& granted) {
  const ExtensionManifest& manifest = contents.manifest;
  ExtensionRecord record;
  record.id = manifest.id;
  // Needs at least one capability in the manifest, and records only the first.
  record.capability = manifest.capabilities.front();
  record.agent_id = manifest.agent_id;
  record.provider_id = manifest.provider_id;
  record.source_descriptor_json = manifest.source_descriptor_json;
  record.name = manifest.name;
  record.description = manifest.description;
  record.publisher = manifest.publisher;
  record.version = manifest.version;
  record.package_hash = contents.package_hash;
  record.wasm_hash = contents.wasm_hash;
  record.bundled = false;
  record.enabled = true;
  record.removed = false;
  // What the user granted and what the package asked for are kept side by side, as the two may
  // differ.
  record.permissions = granted;
  record.requested_permissions = manifest.requested_permissions();
  return record;
}

}  // namespace

std::expected<InstallPreview, RegistryError> ExtensionRegistry::preview_install(
    const std::filesystem::path& package, const InstallPlaces& places) const {
  ORVANE_TRY(contents, read_for_install(package, places));
  const ExtensionManifest& manifest = contents->manifest;
  if (only_sources(manifest)) {
    // Builds the source once with everything it asks for and drops it, so a module that cannot be
    // set up is refused before the user is asked to confirm. Packages with other capabilities are
    // not tried here.
    auto trial = WasmSource::create(manifest, contents->wasm, "/", manifest.requested_permissions());
    if (!trial) {
      return std::unexpected(RegistryError::package(
          base::caused_by(PackageError(PackageErrorKind::InvalidWasm, trial.error().message()), trial.error())));
    }
  }
  // The lock covers only the conflict check and the reading of the revision, not the slower
  // reading and trial above. The state is left as it was.
  ORVANE_TRY(revision, files_->with_lock([&](RegistryState& state) -> std::expected<std::uint64_t, RegistryError> {
    ORVANE_TRY_VOID(reject_conflicts(state, manifest));
    return state.revision;
  }));
  InstallPreview preview;
  preview.manifest = manifest;
  preview.package_hash = contents->package_hash;
  preview.wasm_hash = contents->wasm_hash;
  preview.verified_publisher = false;
  // Binds the token to the package's hash, the revision just read and the path as given, so commit
  // must be called with the same spelling of the path.
  preview.token = preview_token(contents->package_hash, *revision, package.native());
  preview.registry_revision = *revision;
  return preview;
}

std::expected<ExtensionSnapshot, RegistryError> ExtensionRegistry::commit_install(const std::filesystem::path& package,
                                                                                  const InstallPreview& preview,
                                                                                  const PermissionSet& granted,
                                                                                  const InstallPlaces& places) {
  ORVANE_TRY(contents, read_for_install(package, places));
  const ExtensionManifest& manifest = contents->manifest;
  auto expired = [&](std::string_view what) {
    return std::unexpected(RegistryError(RegistryErrorKind::PreviewExpired,
                                         std::string(what) + ": " + package.string() + "; preview it again"));
  };
  // Compares the package as it is on disk now with what the user was shown, including the manifest
  // whose permissions they saw.
  if (manifest != preview.manifest || contents->package_hash != preview.package_hash ||
      contents->wasm_hash != preview.wasm_hash) {
    return expired("the package changed since its preview");
  }
  // Computed from the preview's own revision, so this shows only that the preview's parts belong
  // together. Whether the registry has moved on is checked later, under the lock.
  if (preview_token(contents->package_hash, preview.registry_revision, package.native()) != preview.token) {
    return expired("the token is not the preview's for this package, path and registry revision");
  }
  ORVANE_TRY_VOID(check_grant(manifest.requested_permissions(), granted, only_sources(manifest)));
  // Worked out before taking the lock, as it depends on the package alone and may fail.
  auto folder = installed_package_folder(root(), manifest.id, manifest.version, contents->wasm_hash);
  if (!folder) return std::unexpected(base::caused_by(RegistryError::state_invalid(folder.error().message()), folder.error()));

  return files_->with_lock([&](RegistryState& state) -> std::expected<ExtensionSnapshot, RegistryError> {
    // Compared under the same lock that covers the write, so no other change can slip in between.
    // If the preview saw revision 7 and another install has made it 8, this commit is refused.
    if (state.revision != preview.registry_revision) {
      return std::unexpected(stale_revision(preview.registry_revision, state.revision));
    }
    ORVANE_TRY_VOID(reject_conflicts(state, manifest));
    // The files are put in place before the state names them, so a written record does not point
    // to a folder still to be filled. The value tells whether this call made the folder.
    ORVANE_TRY(created, place_package(*folder, contents->package_bytes, files_->file_system()));
    ExtensionRecord record = installed_record(*contents, granted);
    // On an update the replaced version becomes the last good one; a first install leaves these
    // fields at their defaults. This must come before insert_or_assign, which overwrites the
    // earlier record.
    if (const auto earlier = state.records.find(record.id); earlier != state.records.end()) {
      record.last_good_version = earlier->second.version;
      record.last_good_hash = earlier->second.wasm_hash;
      record.last_good_package_hash = earlier->second.package_hash;
    }
    state.records.insert_or_assign(record.id, std::move(record));
    // Makes every other preview taken at the old revision stale.
    ++state.revision;
    if (auto written = files_->write_state(state); !written) {
      // Removes the folder only if this call made it, since one that was there before may belong
      // to an installed record. The outcome of the removal is dropped so that the caller gets the
      // write error.
      if (*created) (void)files_->file_system().remove_tree(*folder);
      return std::unexpected(std::move(written).error());
    }
    return project(state);
  });
}

}  // namespace orvane::extension_runtime
