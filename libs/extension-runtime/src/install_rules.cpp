/*
 * Holds the checks around installing and granting: a token that binds a preview to one package,
 * path and registry revision, a search for identity clashes, and a comparison of granted with
 * requested permissions. The functions keep no state and change none; they return an error for the
 * caller to pass on. stale_revision and check_grant also serve the registry's ordinary record
 * changes.
 */
#include "install_rules.hpp"

#include <algorithm>
#include <array>
#include <iterator>

#include "orvane/base/sha256.hpp"

namespace orvane::extension_runtime {

std::string preview_token(std::string_view package_hash, std::uint64_t revision, std::string_view package_path) {
  std::array<std::uint8_t, 8> revision_bytes{};
  // Shifting gives the same byte order on each platform, whatever its own layout: revision 258
  // becomes 2, 1 and six zeros. Any other revision changes the digest, so a token goes stale when
  // the registry changes.
  for (std::size_t i = 0; i < revision_bytes.size(); ++i) revision_bytes[i] = static_cast<std::uint8_t>(revision >> (8 * i));
  base::Sha256 digest;
  digest.update(package_hash);
  digest.update(revision_bytes);
  digest.update(package_path);
  const auto bytes = digest.finish();
  return base::to_hex(bytes);
}

namespace {

std::unexpected<RegistryError> conflict(const ExtensionManifest& manifest, const std::string& with) {
  return std::unexpected(RegistryError(RegistryErrorKind::IdConflict, "extension " + manifest.id + " clashes with " + with));
}

// The separator is added only once the text has content, so an empty set gives an empty string.
std::string permission_list(const PermissionSet& permissions) {
  std::string text;
  for (Permission permission : permissions) text += (text.empty() ? "" : ", ") + std::string(to_text(permission));
  return text;
}

}  // namespace

std::expected<void, RegistryError> reject_conflicts(const RegistryState& state, const ExtensionManifest& manifest) {
  constexpr std::array<std::string_view, 4> built_in_providers = {"bundled-skills", "local-directory",
                                                                  "project-history", "agent-filesystem"};
  if (manifest.provider_id && std::ranges::find(built_in_providers, *manifest.provider_id) != built_in_providers.end()) {
    return conflict(manifest, "the built-in source provider " + *manifest.provider_id);
  }
  // Only the first capability is compared; a manifest without one gets an empty string here.
  const std::string capability = manifest.capabilities.empty() ? std::string() : manifest.capabilities.front();
  if (auto stored = state.records.find(manifest.id); stored != state.records.end()) {
    const ExtensionRecord& record = stored->second;
    if (record.bundled) return conflict(manifest, "the built-in extension " + record.id);
    // An equal identity falls through, which lets a package replace its own earlier installation.
    if (record.capability != capability || record.agent_id != manifest.agent_id ||
        record.provider_id != manifest.provider_id) {
      return conflict(manifest, "the installed extension " + record.id + " of another kind, agent or provider");
    }
  }
  for (const auto& [id, record] : state.records) {
    // The record under the manifest's own id was settled above; without this skip, an update would
    // clash with the installation it replaces.
    if (id == manifest.id) continue;
    // Both sides must be agents, so a record of another kind may carry the same agent id.
    if (capability == agent_capability && is_agent_capability(record.capability) && record.agent_id == manifest.agent_id) {
      return conflict(manifest, "extension " + id + ", which has the agent id " + record.agent_id);
    }
    if (capability == source_capability && record.provider_id == manifest.provider_id) {
      return conflict(manifest, "extension " + id + ", which has the provider id " + record.provider_id.value_or(""));
    }
  }
  return {};
}

RegistryError stale_revision(std::uint64_t seen, std::uint64_t current) {
  return RegistryError(RegistryErrorKind::StaleRevision,
                       "the registry is at revision " + std::to_string(current) + ", not " + std::to_string(seen) +
                           " as seen; take a new snapshot or preview and try again");
}

std::expected<void, RegistryError> check_grant(const PermissionSet& requested, const PermissionSet& granted, bool all) {
  PermissionSet extra;
  // set_difference needs both sets in the same ascending order. With A and B requested and B and C
  // granted, `extra` holds C and the grant is refused.
  std::ranges::set_difference(granted, requested, std::inserter(extra, extra.end()));
  if (!extra.empty()) {
    return std::unexpected(RegistryError(RegistryErrorKind::PermissionRequired,
                                         "granted but not requested: " + permission_list(extra) +
                                             "; grant only what the package requests (" + permission_list(requested) + ")"));
  }
  // Worked out in either case, but it leads to a refusal only when `all` is set; otherwise a
  // partial grant passes.
  PermissionSet missing;
  std::ranges::set_difference(requested, granted, std::inserter(missing, missing.end()));
  if (all && !missing.empty()) {
    return std::unexpected(RegistryError(RegistryErrorKind::PermissionRequired,
                                         "a source extension needs every permission it requests; not granted: " +
                                             permission_list(missing)));
  }
  return {};
}

}  // namespace orvane::extension_runtime
