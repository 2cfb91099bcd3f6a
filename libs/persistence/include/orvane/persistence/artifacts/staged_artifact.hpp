#pragma once
// One step of the content artifact store, as callers keep it in their journals (the record
// and its JSON form are the library journal's, shared here), and the state of an ingest step.

#include "orvane/persistence/repositories/library_records.hpp"

namespace orvane::persistence {

using library::StagedArtifact;

enum class ArtifactState { Staged, Committed, Missing };

}  // namespace orvane::persistence
