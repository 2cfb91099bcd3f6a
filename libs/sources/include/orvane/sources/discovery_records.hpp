#pragma once
// The discovery state that moves between the discovery feature, the state database, the runtime
// and the two programs: stored candidates and the projection of all saved sources with their
// candidates; the decisions on them, name conflicts with library skills, the progress of a batch
// of decisions and what a refresh changed are in discovery_decisions.hpp. Plain values.
//
// JSON: writers give compact text with the keys in declaration order; readers of text go
// through the strict reader (a repeated key is refused). Reader failures are `base::Error`
// values with the code "invalid_discovery_record" (or "invalid_json" / "metadata_too_large").

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/base/error.hpp"
#include "orvane/base/json_fields.hpp"
#include "orvane/base/json_value.hpp"
#include "orvane/content-contracts/library_records.hpp"
#include "orvane/content-contracts/skill_content_relation.hpp"
#include "orvane/source-contracts/portable_source_configuration.hpp"
#include "orvane/source-contracts/source_provider_records.hpp"
#include "orvane/sources/discovery_decisions.hpp"

namespace orvane::sources {

// A discovered candidate as stored, with its source's stored fields repeated in it.
struct StoredItem {
  std::string id;
  std::string source_id;
  std::string source_provider_id;
  std::string source_provider_key;
  std::string source_name;
  std::string source_locator;
  std::string source_revision;
  base::JsonValue source_provider_state;
  base::JsonValue source_metadata;
  std::string name;
  content_contracts::ContentKind kind = content_contracts::ContentKind::Skill;
  std::string relative_path;
  std::optional<std::string> description;   // key left out when absent
  std::optional<std::string> content_hash;  // null when absent
  base::JsonValue read_token;
  CandidateDecision decision = CandidateDecision::Pending;
  std::optional<DiscoveryConflict> conflict;          // key left out when absent
  bool name_conflict = false;
  std::optional<ContentReadIssue> content_read_issue;  // key "contentReadIssue", left out when absent
  friend bool operator==(const StoredItem&, const StoredItem&) = default;
};

// One candidate to be stored for a source (the item columns of the state database).
struct ProjectionItem {
  std::string id;
  content_contracts::ContentKind kind = content_contracts::ContentKind::Skill;
  std::string name;
  std::string relative_path;
  std::optional<std::string> description;
  std::optional<std::string> content_hash;
  base::JsonValue read_token;
  friend bool operator==(const ProjectionItem&, const ProjectionItem&) = default;
};

// One saved source with its candidates: as stored (`StoredItem`s) or as to be stored
// (`ProjectionItem`s).
template <typename Item>
struct DiscoverySource {
  std::string id;
  std::string provider_id;
  std::string provider_key;
  std::string name;
  std::string locator;
  std::string revision;
  base::JsonValue provider_state;
  base::JsonValue metadata;
  std::optional<source_contracts::PortableSourceConfiguration> portable_configuration;  // left out when absent
  SourceStatus status = SourceStatus::Ready;
  std::optional<std::string> last_error_code;     // null when absent
  std::optional<std::string> last_error_message;  // null when absent
  std::vector<Item> items;
  friend bool operator==(const DiscoverySource&, const DiscoverySource&) = default;
};

using DiscoverySourceSnapshot = DiscoverySource<StoredItem>;
using SourceProjection = DiscoverySource<ProjectionItem>;

// What a catalog of one provider shows of a present source: its metadata and its present
// candidates' ids and content hashes.
struct SourceCatalog {
  struct Item {
    std::string id;
    std::optional<std::string> content_hash;
    friend bool operator==(const Item&, const Item&) = default;
  };
  std::string id;
  base::JsonValue metadata;
  std::vector<Item> items;
  friend bool operator==(const SourceCatalog&, const SourceCatalog&) = default;
};

// Every saved source.
struct DiscoveryStateSnapshot {
  std::vector<DiscoverySourceSnapshot> sources;
  friend bool operator==(const DiscoveryStateSnapshot&, const DiscoveryStateSnapshot&) = default;
};

nlohmann::ordered_json to_json(const StoredItem& item);
nlohmann::ordered_json to_json(const DiscoverySourceSnapshot& source);
// The list of sources, as one JSON array.
nlohmann::ordered_json to_json(const DiscoveryStateSnapshot& state);

// Compact text of any record of this library that has a `to_json`. Text that is not valid UTF-8
// (which no JSON document can carry) is written with U+FFFD in place of the bad bytes.
template <typename Record>
std::string write_json(const Record& record) {
  return base::json_fields::compact_text(to_json(record));
}

}  // namespace orvane::sources
