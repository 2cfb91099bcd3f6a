#pragma once
// The answer of restoring one of a skill's stored versions. Edits the agents' links show that
// were not saved are recorded as a version of their own first, as saving them would, so the
// restore never drops them; the answer says when it did.

#include <optional>

#include <nlohmann/json_fwd.hpp>

#include "orvane/catalog/port_records.hpp"
#include "orvane/skills/model.hpp"

namespace orvane::skills {

struct VersionRestore {
  catalog::port::OperationResult<model::CenterSnapshot> restored;
  // The save of the unsaved edits that went before the restore; none when there were none.
  std::optional<catalog::port::OperationResult<model::CenterSnapshot>> saved_edits;

  friend bool operator==(const VersionRestore&, const VersionRestore&) = default;
};

// The restore's {"operationId","affected","value"} as they were, then "savedEdits": null, or
// {"operationId","artifactHash"} of the save (the version `skills versions` lists under that hash).
nlohmann::ordered_json to_json(const VersionRestore& restore);

}  // namespace orvane::skills
