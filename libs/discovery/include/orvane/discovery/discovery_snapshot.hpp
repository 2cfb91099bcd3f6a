#pragma once
// The one picture of discovery that both programs show: the source providers, the saved
// sources with their candidates, the recent source operations and, filled by the runtime, the
// description overlays and the unfinished storage work. Plain values.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/discovery/description_translation_records.hpp"
#include "orvane/source-contracts/source_provider_descriptor.hpp"
#include "orvane/source-contracts/source_provider_id.hpp"
#include "orvane/sources/discovery_records.hpp"
#include "orvane/sources/source_operation_records.hpp"

namespace orvane::discovery::feature {

// The stored translation state of one candidate (or source description).
using contracts::DescriptionTranslationOverlay;
using contracts::to_json;

// One unfinished piece of storage work: {"code","operationId"}.
struct StorageIssue {
  std::string code;
  std::string operation_id;
  friend bool operator==(const StorageIssue&, const StorageIssue&) = default;
};

struct DiscoverySnapshot {
  std::vector<source_contracts::SourceProviderDescriptor> providers;
  std::vector<sources::DiscoverySourceSnapshot> sources;
  std::vector<sources::SourceOperation> operations;
  std::vector<DescriptionTranslationOverlay> description_translations;
  std::vector<DescriptionTranslationOverlay> source_descriptions;
  std::vector<StorageIssue> storage_issues;
  friend bool operator==(const DiscoverySnapshot&, const DiscoverySnapshot&) = default;
};

nlohmann::ordered_json to_json(const StorageIssue& issue);
// "providers", "sources", "operations" always; "descriptionTranslations", "sourceDescriptions"
// and "storageIssues" only when not empty.
nlohmann::ordered_json to_json(const DiscoverySnapshot& snapshot);

// What stands for a provider that saved sources name but that is not loaded: unavailable
// ("provider_unavailable", "Source provider is not loaded"), removable, tab order 100.
source_contracts::SourceProviderDescriptor unloaded_provider_descriptor(const source_contracts::SourceProviderId& id);

namespace content_read {
// Whether a failure to read a candidate's content, with this code, is shown on the candidate
// instead of failing the whole query.
bool is_candidate_read_error(std::string_view code);
}  // namespace content_read

}  // namespace orvane::discovery::feature
