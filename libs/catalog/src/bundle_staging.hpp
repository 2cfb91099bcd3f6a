#pragma once
// Staging either form of a skill's content through the artifact port: held in memory, or named
// by files that the store copies itself.

#include <string_view>

#include "orvane/catalog/artifact_store.hpp"

namespace orvane::catalog::service {

inline ArtifactStore::Result<model::StagedArtifact> stage_bundle(const ArtifactStore& artifacts,
                                                                 std::string_view operation_id,
                                                                 const content_contracts::ContentBundle& bundle,
                                                                 bool flushed) {
  return flushed ? artifacts.stage(operation_id, bundle) : artifacts.stage_unflushed(operation_id, bundle);
}

inline ArtifactStore::Result<model::StagedArtifact> stage_bundle(const ArtifactStore& artifacts,
                                                                 std::string_view operation_id,
                                                                 const content_contracts::FileContentBundle& bundle,
                                                                 bool flushed) {
  return flushed ? artifacts.stage_files(operation_id, bundle) : artifacts.stage_files_unflushed(operation_id, bundle);
}

}  // namespace orvane::catalog::service
