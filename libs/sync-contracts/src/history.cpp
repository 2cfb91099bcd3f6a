/*
 * Checks pages of snapshot history and lookups of a single version, and converts them to JSON.
 * Both validate methods compare the account first and report a difference as BindingMismatch;
 * later failures are ResponseInvalid. The JSON readers check members and types only, so a lookup
 * that has been read still needs validate() with the revision that was asked for.
 */
#include <nlohmann/json.hpp>

#include "orvane/sync-contracts/remote/history.hpp"

#include "orvane/account-contracts/account_secret.hpp"
#include "orvane/sync-contracts/baseline.hpp"
#include "record_json.hpp"

namespace orvane::sync_contracts {

namespace {

using RemoteKind = SnapshotRemoteError::Kind;

// Covers what can be judged from one version alone; order and duplicates are left to
// SnapshotHistoryPage::validate. A time of 0 is refused and the upper bound itself is allowed.
bool version_facts_are_valid(const SnapshotHistoryVersion& version) {
  return is_sha256_hex(version.snapshot_digest) && version.accepted_at_unix_micros >= 1 &&
         version.accepted_at_unix_micros <= max_accepted_at_unix_micros;
}

// The expected id must be well formed as well as equal, so two ids that are equal but malformed do
// not match.
bool expected_account_matches(std::string_view expected, std::string_view actual) {
  return account_contracts::valid_account_id(expected, account_contracts::account_id_length) && expected == actual;
}

}  // namespace

// Allows printable ASCII without the space. An empty cursor passes, and validate() takes it to
// mean that no further page follows.
bool valid_history_cursor(std::string_view cursor) {
  if (cursor.size() > max_history_cursor_bytes) return false;
  for (unsigned char c : cursor) {
    if (c < 0x21 || c > 0x7E) return false;
  }
  return true;
}

std::expected<void, SnapshotRemoteError> SnapshotHistoryPage::validate(std::string_view expected_account_id) const {
  if (!expected_account_matches(expected_account_id, account_id)) return std::unexpected(RemoteKind::BindingMismatch);
  auto invalid = std::unexpected(SnapshotRemoteError(RemoteKind::ResponseInvalid));
  if (versions.size() > max_history_page_versions) return invalid;
  if (!valid_history_cursor(next_cursor)) return invalid;
  // A cursor may come only with a full page, so a page one version short of the limit that still
  // names a next page is refused. A full page without a cursor is fine, as the history may end
  // right there.
  if (!next_cursor.empty() && (versions.size() != max_history_page_versions || generation == 0)) return invalid;
  // Generation 0 goes with an empty history: no versions, and no cursor either, which the check
  // above has already made sure of.
  if (generation == 0) {
    if (!versions.empty()) return invalid;
    return {};
  }
  bool current_seen = false;
  for (std::size_t i = 0; i < versions.size(); ++i) {
    const auto& version = versions[i];
    if (!version_facts_are_valid(version)) return invalid;
    // The order test below only compares neighbours and would let a revision appear at time 20 and
    // again at time 10, so repeats are searched for here. The page limit checked earlier bounds
    // this nested loop.
    for (std::size_t j = 0; j < i; ++j) {
      if (versions[j].revision == version.revision) return invalid;
    }
    // At most one version may be current. A page with none passes.
    if (version.current && current_seen) return invalid;
    current_seen = current_seen || version.current;
    if (i > 0) {
      const auto& newer = versions[i - 1];
      // Versions must run strictly from newest to oldest. Times 20 then 10 pass, and 10 then 20
      // fail; with 20 and 20 the second must have the smaller revision.
      bool older = version.accepted_at_unix_micros < newer.accepted_at_unix_micros ||
                   (version.accepted_at_unix_micros == newer.accepted_at_unix_micros &&
                    version.revision < newer.revision);
      if (!older) return invalid;
    }
  }
  return {};
}

std::expected<void, SnapshotRemoteError> SnapshotHistoryLookup::validate(std::string_view expected_account_id,
                                                                         const SnapshotGitRevision& requested) const {
  if (!expected_account_matches(expected_account_id, account_id)) return std::unexpected(RemoteKind::BindingMismatch);
  // The answer must be for the very revision requested, even if the version it holds is otherwise
  // valid. The `current` flag plays no part.
  if (generation == 0 || version.revision != requested || !version_facts_are_valid(version)) {
    return std::unexpected(RemoteKind::ResponseInvalid);
  }
  return {};
}

nlohmann::ordered_json to_json(const SnapshotHistoryVersion& version) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["revision"] = version.revision.text();
  object["snapshotDigest"] = version.snapshot_digest;
  object["acceptedAtUnixMicros"] = version.accepted_at_unix_micros;
  object["current"] = version.current;
  return object;
}

nlohmann::ordered_json to_json(const SnapshotHistoryPage& page) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["accountId"] = page.account_id;
  object["generation"] = page.generation;
  object["versions"] = record_json::list_json(page.versions);
  object["nextCursor"] = page.next_cursor;
  return object;
}

nlohmann::ordered_json to_json(const SnapshotHistoryLookup& lookup) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["accountId"] = lookup.account_id;
  object["generation"] = lookup.generation;
  object["version"] = to_json(lookup.version);
  return object;
}

std::expected<SnapshotHistoryVersion, base::Error> snapshot_history_version_from_json(const nlohmann::json& value) {
  using namespace record_json;
  return guarded_read([&] {
    const Json& object = object_of(value, "version");
    refuse_unlisted(object, {"revision", "snapshotDigest", "acceptedAtUnixMicros", "current"});
    // Braced initializers run from left to right, so with several bad members the first in this
    // order is the one reported. The time is read over the full 64-bit range here; the narrower
    // limits belong to version_facts_are_valid.
    return SnapshotHistoryVersion{
        revision_of(required_member(object, "revision")),
        text_of(required_member(object, "snapshotDigest"), "snapshotDigest"),
        unsigned_of(required_member(object, "acceptedAtUnixMicros"), "acceptedAtUnixMicros", UINT64_MAX),
        boolean_of(required_member(object, "current"), "current")};
  });
}

std::expected<SnapshotHistoryLookup, base::Error> snapshot_history_lookup_from_json(const nlohmann::json& value) {
  using namespace record_json;
  return guarded_read([&] {
    const Json& object = object_of(value, "lookup");
    refuse_unlisted(object, {"accountId", "generation", "version"});
    std::string account_id = text_of(required_member(object, "accountId"), "accountId");
    std::uint64_t generation = unsigned_of(required_member(object, "generation"), "generation", UINT64_MAX);
    // An error in the nested version is passed on by unwrap and fails the whole lookup.
    return SnapshotHistoryLookup{std::move(account_id), generation,
                                 unwrap(snapshot_history_version_from_json(required_member(object, "version")))};
  });
}

}  // namespace orvane::sync_contracts
