#pragma once
// The catalog's journal records under the names the library repository uses. The records and
// their JSON forms are the catalog's (`orvane/catalog/model.hpp`); persistence stores them.

#include "orvane/catalog/model.hpp"

namespace orvane::persistence::state::library {

using catalog::model::CenterSnapshot;
using catalog::model::OperationState;
using catalog::model::PreparedIngest;
using catalog::model::PreparedIngestVersion;
using catalog::model::PreparedRemoval;
using catalog::model::SkillMetadata;
using catalog::model::StagedArtifact;
using catalog::model::UnmanagedDecision;

using catalog::model::dump_compact;
using catalog::model::prepared_removal_from_json;
using catalog::model::read_prepared_ingest;
using catalog::model::read_prepared_removal;
using catalog::model::read_settled_ingest;
using catalog::model::staged_artifact_from_json;
using catalog::model::to_json;
using catalog::model::write_prepared_ingest;
using catalog::model::write_settled_ingest;

}  // namespace orvane::persistence::state::library
