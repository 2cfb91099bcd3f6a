#pragma once
// One step of the content artifact store, as callers keep it in their journals, and the state
// of an ingest step (both the catalog's records).

#include "orvane/catalog/model.hpp"

namespace orvane::persistence::state {

using catalog::model::ArtifactState;
using catalog::model::StagedArtifact;

}  // namespace orvane::persistence::state
