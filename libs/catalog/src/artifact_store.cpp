/*
 * The default for storing content named by files: it ignores its arguments and returns an artifact
 * error.
 */
#include "orvane/catalog/artifact_store.hpp"

namespace orvane::catalog::service {

ArtifactStore::Result<model::StagedArtifact> ArtifactStore::stage_files(
    std::string_view, const content_contracts::FileContentBundle&) const {
  return std::unexpected(Error::artifact("content named by files is unsupported"));
}

}  // namespace orvane::catalog::service
