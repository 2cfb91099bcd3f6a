#pragma once
// The cloud's retained versions: one version, a page of them (newest first) and a single
// look-up, with the checks an answer of the sync service must pass. Plain values.
//
// JSON: keys in table order, every key required, unknown keys refused (a page has a writer
// only: {"accountId","generation","versions","nextCursor"}).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/base/error.hpp"
#include "orvane/sync-contracts/git.hpp"
#include "orvane/sync-contracts/remote.hpp"

namespace orvane::sync_contracts {

inline constexpr std::size_t max_history_page_versions = 50;
inline constexpr std::size_t max_history_cursor_bytes = 1024;
// The last microsecond of 9999-12-31 UTC.
inline constexpr std::uint64_t max_accepted_at_unix_micros = 253402300799999999ULL;

struct SnapshotHistoryVersion {
  SnapshotGitRevision revision;
  std::string snapshot_digest;
  std::uint64_t accepted_at_unix_micros = 0;
  // The version the cloud branch holds now.
  bool current = false;

  friend bool operator==(const SnapshotHistoryVersion&, const SnapshotHistoryVersion&) = default;
};

struct SnapshotHistoryPage {
  std::string account_id;
  // 0 only on a page without versions.
  std::uint64_t generation = 0;
  std::vector<SnapshotHistoryVersion> versions;
  // Empty on the last page.
  std::string next_cursor;

  // In order: the expected account id is valid and equal (else binding mismatch); at most 50
  // versions; a valid cursor; a cursor only on a full page of a non-zero generation;
  // generation 0 only without versions; each version with a valid digest and time, a revision
  // not seen before, at most one current, strictly newest first (ties by revision text,
  // descending). Everything but the mismatch is `snapshot_remote_response_invalid`.
  std::expected<void, SnapshotRemoteError> validate(std::string_view expected_account_id) const;

  friend bool operator==(const SnapshotHistoryPage&, const SnapshotHistoryPage&) = default;
};

struct SnapshotHistoryLookup {
  std::string account_id;
  std::uint64_t generation = 0;
  SnapshotHistoryVersion version;

  // In order: the account (binding mismatch), a non-zero generation, the requested revision,
  // a valid digest and time (response invalid).
  std::expected<void, SnapshotRemoteError> validate(std::string_view expected_account_id,
                                                    const SnapshotGitRevision& requested) const;

  friend bool operator==(const SnapshotHistoryLookup&, const SnapshotHistoryLookup&) = default;
};

// At most 1024 bytes, each 0x21 to 0x7E; the empty cursor is valid.
bool valid_history_cursor(std::string_view cursor);

nlohmann::ordered_json to_json(const SnapshotHistoryVersion& version);
nlohmann::ordered_json to_json(const SnapshotHistoryPage& page);
nlohmann::ordered_json to_json(const SnapshotHistoryLookup& lookup);

std::expected<SnapshotHistoryVersion, base::Error> snapshot_history_version_from_json(const nlohmann::json& value);
std::expected<SnapshotHistoryLookup, base::Error> snapshot_history_lookup_from_json(const nlohmann::json& value);

}  // namespace orvane::sync_contracts
