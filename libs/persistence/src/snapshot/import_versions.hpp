#pragma once
// The stored form of the versions an import records (`versions` of its journal): each element
// {"previous_ref": text or null, "version": {"id","center_id","artifact_hash","git_revision",
// "reason","created_at"}}, all keys required.

#include <expected>

#include <nlohmann/json_fwd.hpp>

#include "orvane/base/error.hpp"
#include "snapshot/journal.hpp"

namespace orvane::persistence::snapshot::snapshot_import::journal {

nlohmann::ordered_json to_json(const ImportVersion& version);
std::expected<ImportVersion, base::Error> import_version_from_json(const nlohmann::ordered_json& value);

}  // namespace orvane::persistence::snapshot::snapshot_import::journal
