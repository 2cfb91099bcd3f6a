#include "install_rules.hpp"

#include <algorithm>
#include <array>

#include "orvane/base/sha256.hpp"

namespace orvane::extension_runtime {

std::string preview_token(std::string_view package_hash, std::uint64_t revision, std::string_view package_path) {
  std::array<std::uint8_t, 8> revision_bytes{};
  for (std::size_t i = 0; i < revision_bytes.size(); ++i) revision_bytes[i] = static_cast<std::uint8_t>(revision >> (8 * i));
  base::Sha256 digest;
  digest.update(package_hash);
  digest.update(revision_bytes);
  digest.update(package_path);
  const auto bytes = digest.finish();
  return base::to_hex(bytes);
}

std::expected<void, RegistryError> reject_conflicts(const RegistryState& state, const ExtensionManifest& manifest) {
  const auto conflict = std::unexpected(RegistryError(RegistryErrorKind::IdConflict));
  constexpr std::array<std::string_view, 4> built_in_providers = {"bundled-skills", "local-directory",
                                                                  "project-history", "agent-filesystem"};
  if (manifest.provider_id && std::ranges::find(built_in_providers, *manifest.provider_id) != built_in_providers.end()) {
    return conflict;
  }
  const std::string capability = manifest.capabilities.empty() ? std::string() : manifest.capabilities.front();
  if (auto stored = state.records.find(manifest.id); stored != state.records.end()) {
    const ExtensionRecord& record = stored->second;
    if (record.bundled || record.capability != capability || record.agent_id != manifest.agent_id ||
        record.provider_id != manifest.provider_id) {
      return conflict;
    }
  }
  for (const auto& [id, record] : state.records) {
    if (id == manifest.id) continue;
    if (capability == agent_capability && is_agent_capability(record.capability) && record.agent_id == manifest.agent_id) {
      return conflict;
    }
    if (capability == source_capability && record.provider_id == manifest.provider_id) return conflict;
  }
  return {};
}

}  // namespace orvane::extension_runtime
