/*
 * Reads skill content and directory identities for the catalog, from stored artifacts through the
 * file store and from plain directories through the content health reader. The bundle readers keep
 * three outcomes apart: a failure, an empty optional when the read yields no bundle, and a bundle.
 */
#include "orvane/persistence/artifacts/directory_readers.hpp"

#include "orvane/base/try.hpp"
#include "orvane/persistence/artifacts/content_health.hpp"
#include "orvane/persistence/entries/directory_links.hpp"

namespace orvane::persistence::catalog_port {

using content_contracts::ContentBundle;

content_health::ReadResult<std::optional<std::string>> artifact_content_hash(const FileArtifactStore& store,
                                                                             std::string_view artifact_hash) {
  // The hash comes from the bundle that was read, not from the argument, so a caller can compare
  // the two.
  ORVANE_TRY(bundle, store.read_bundle(artifact_hash, "", ""));
  if (!*bundle) return std::optional<std::string>();
  return std::optional<std::string>((*bundle)->content_hash());
}

content_health::ReadResult<std::optional<ContentBundle>> artifact_content_bundle(
    const FileArtifactStore& store, const content_contracts::CenterSnapshot& skill) {
  return store.read_bundle(skill.artifact_hash, skill.name, skill.origin_item_id.value_or(""));
}

content_health::ReadResult<std::optional<ContentBundle>> skill_directory_bundle(const std::filesystem::path& directory,
                                                                                std::string_view name,
                                                                                const base::FileSystem& files) {
  ORVANE_TRY(bundle, content_health::read_bundle(directory, name, unmanaged_agent_entry_origin, files));
  if (!*bundle) return bundle;
  // A bundle that was read but does not validate becomes a read failure with the code
  // "invalid_content"; only the message of the validation error is carried over.
  if (auto valid = (*bundle)->validate(); !valid) {
    return std::unexpected(
        content_health::ReadFailure(base::Error("invalid_content", std::string(valid.error().message()))));
  }
  return bundle;
}

std::expected<std::string, base::Error> skill_directory_identity(const std::filesystem::path& directory,
                                                                 const base::FileSystem& files) {
  // The identity is returned as JSON text.
  ORVANE_TRY(identity, entry_materialization::replacement::unix::identity(directory, files));
  return entry_materialization::replacement::to_json_text(*identity);
}

}  // namespace orvane::persistence::catalog_port
