#pragma once
// The records that go in and out of a source provider: saved sources as a provider sees them,
// what a scan reports, read and member-check requests, refresh and discovery results, progress
// batches, restored configurations and prepared local copies. Plain values.
//
// JSON (writers only): `KnownProviderSource`, `ProviderReadRequest` and
// `ProviderSourceDiscoveryRequest` are what an extension-backed provider sends to its
// extension (snake_case keys); `RestoredSourceConfiguration` enters the snapshot import's
// confirmation token and `PreparedSourceLocation` goes to the front end (camelCase keys).

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/base/json_value.hpp"
#include "orvane/content-contracts/library_records.hpp"
#include "orvane/source-contracts/source_add_input.hpp"
#include "orvane/source-contracts/source_cancellation_token.hpp"
#include "orvane/source-contracts/source_provider_error.hpp"

namespace orvane::source_contracts {

// Progress goes out in batches of at most this many members.
inline constexpr std::size_t max_progress_batch_members = 50;

// A saved source as a provider sees it.
struct KnownProviderSource {
  std::string source_id;  // the stable source id
  std::string provider_key;
  std::string name;
  std::string locator;
  std::string revision;
  base::JsonValue provider_state;
  base::JsonValue metadata;
  friend bool operator==(const KnownProviderSource&, const KnownProviderSource&) = default;
};

// One member (skill) found in a source.
struct ProviderSourceMember {
  std::string name;
  std::string relative_path;  // as reported, not normalised
  std::optional<std::string> description;
  std::optional<std::string> content_hash;
  base::JsonValue read_token;  // travels back in `ProviderReadRequest`
  friend bool operator==(const ProviderSourceMember&, const ProviderSourceMember&) = default;
};

// What a provider reports for one source after adding, refreshing or discovering it.
struct ProviderSourceSnapshot {
  std::string provider_key;  // the stable source id is stable_source_id(provider, provider_key)
  std::string name;
  std::string locator;
  std::string revision;
  std::vector<ProviderSourceMember> members;
  base::JsonValue provider_state;
  base::JsonValue metadata;
  friend bool operator==(const ProviderSourceSnapshot&, const ProviderSourceSnapshot&) = default;
};

// Request to read one member's content.
struct ProviderReadRequest {
  KnownProviderSource source;
  std::string item_id;  // the stable candidate id
  std::string name;
  content_contracts::ContentKind kind = content_contracts::ContentKind::Skill;
  std::string relative_path;
  std::optional<std::string> expected_content_hash;
  base::JsonValue read_token;
  friend bool operator==(const ProviderReadRequest&, const ProviderReadRequest&) = default;
};

// What to discover: everything, or under one directory.
struct ProviderSourceDiscoveryRequest {
  struct All {
    friend bool operator==(const All&, const All&) = default;
  };
  struct Directory {
    std::string path;
    friend bool operator==(const Directory&, const Directory&) = default;
  };
  std::variant<All, Directory> value;
  friend bool operator==(const ProviderSourceDiscoveryRequest&, const ProviderSourceDiscoveryRequest&) = default;
};

struct ProviderSourceDiscoveryResult {
  std::vector<ProviderSourceSnapshot> snapshots;
  std::vector<SourceProviderError> errors;
};

// Which saved sources a refresh accounted for. `Provider` answers a refresh without target;
// `Targeted` answers a targeted one and must list exactly the target.
struct ProviderRefreshCoverage {
  enum class Kind : std::uint8_t { Provider, Targeted };
  Kind kind = Kind::Provider;
  std::vector<std::string> source_ids;
  friend bool operator==(const ProviderRefreshCoverage&, const ProviderRefreshCoverage&) = default;
};

struct ProviderRefreshResult {
  ProviderRefreshCoverage coverage;
  std::vector<ProviderSourceSnapshot> snapshots;
  // An error about one saved source carries that source's id in `field`.
  std::vector<SourceProviderError> errors;
};

struct ProviderMemberCheckRequest {
  KnownProviderSource source;
  std::string relative_path;  // as the provider last reported it
};

// `Present`: the refreshed snapshot, the member with the hash measured from the content just
// read, and the refresh's errors. `Missing`: the refreshed snapshot lacks the member.
struct ProviderMemberCheckResult {
  struct Present {
    ProviderSourceSnapshot snapshot;
    ProviderSourceMember member;
    std::vector<SourceProviderError> errors;
  };
  struct Missing {
    ProviderSourceSnapshot snapshot;
    std::vector<SourceProviderError> errors;
  };
  std::variant<Present, Missing> value;
};

struct ProviderProgressMember {
  std::string name;
  std::string relative_path;
  std::optional<std::string> description;
  friend bool operator==(const ProviderProgressMember&, const ProviderProgressMember&) = default;
};

enum class ProviderProgressPhase : std::uint8_t { Scanning = 0, Completed = 1, Failed = 2, Cancelled = 3 };
// "scanning", "completed", "failed", "cancelled".
std::string_view to_text(ProviderProgressPhase phase);

// One progress report of a running scan.
struct ProviderProgressBatch {
  std::string provider_key;
  std::string name;
  std::string locator;
  std::vector<ProviderProgressMember> members;  // at most 50
  std::vector<SourceProviderError> diagnostics;
  std::uint64_t discovered = 0;  // members found in this source so far, over all batches
  ProviderProgressPhase phase = ProviderProgressPhase::Scanning;
};

// A provider's answer to restoring a portable configuration.
struct RestoredSourceConfiguration {
  std::string provider_key;
  std::string locator;
  base::JsonValue provider_state;
  base::JsonValue metadata;
  friend bool operator==(const RestoredSourceConfiguration&, const RestoredSourceConfiguration&) = default;
};

// A local directory holding a source's content for browsing, at the given revision.
struct PreparedSourceLocation {
  std::string path;
  std::string revision;
  friend bool operator==(const PreparedSourceLocation&, const PreparedSourceLocation&) = default;
};

// Per-member versions of one source at one revision: member key (its relative path) -> version.
struct SourceMemberVersions {
  std::string revision;
  std::map<std::string, std::string> members;
  friend bool operator==(const SourceMemberVersions&, const SourceMemberVersions&) = default;
};

nlohmann::ordered_json to_json(const KnownProviderSource& source);
nlohmann::ordered_json to_json(const ProviderReadRequest& request);
nlohmann::ordered_json to_json(const ProviderSourceDiscoveryRequest& request);
nlohmann::ordered_json to_json(const RestoredSourceConfiguration& configuration);
nlohmann::ordered_json to_json(const PreparedSourceLocation& location);

}  // namespace orvane::source_contracts
