#pragma once
// The two rules an installation of a user package is checked against: the confirmation token
// that ties a preview to its commit, and the identity conflicts with what the registry holds.
// Pure functions; the registry runs them under its lock.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "orvane/extension-runtime/manifest.hpp"
#include "orvane/extension-runtime/registry_error.hpp"
#include "orvane/extension-runtime/registry_state.hpp"

namespace orvane::extension_runtime {

// Lowercase hex SHA-256 over the package hash text, the revision as 8 little-endian bytes and
// the package path exactly as the caller spelled it (no normalisation), with nothing between.
std::string preview_token(std::string_view package_hash, std::uint64_t revision, std::string_view package_path);

// `extension_id_conflict` when the manifest claims a built-in provider id, when the record
// under its id is built in or has another kind, agent id or provider id (an equal one is an
// earlier installation that the package may replace), when another agent extension has its agent
// id, or when another record has its provider id. Removed records still hold their ids.
// The detail names the manifest's id and the extension (or built-in provider) it clashes with.
std::expected<void, RegistryError> reject_conflicts(const RegistryState& state, const ExtensionManifest& manifest);

// `extension_stale_revision`, naming the revision the caller saw and the registry's.
RegistryError stale_revision(std::uint64_t seen, std::uint64_t current);

// `extension_permission_required` unless `granted` lies within `requested` and, when `all` is
// set (a source extension), holds all of it; the detail names the permissions at fault.
std::expected<void, RegistryError> check_grant(const PermissionSet& requested, const PermissionSet& granted, bool all);

}  // namespace orvane::extension_runtime
