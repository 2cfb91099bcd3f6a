/*
 * Adds the outcome of a source rescan to a successful answer; a failed one returns before the
 * rescan is started.
 */
#include "import_rescan.hpp"

#include <nlohmann/json.hpp>

#include "orvane/bootstrap/runtime_operations.hpp"

#include "orvane/bootstrap/imported_sources.hpp"

namespace orvane::cli {

CommandResult with_imported_sources_scanned(bootstrap::Runtime& runtime, CommandResult answer) {
  if (!answer) return answer;
  auto rescan = bootstrap::rescan_imported_sources(runtime, "with `orvane discover source refresh --source <id>`");
  if (!rescan) return answer;
  nlohmann::json data = answer->printed();
  // Indexing by name needs the data to be an object or null.
  data["sourceRescan"] = value(std::move(*rescan));
  return Answer(std::move(data));
}

}  // namespace orvane::cli
