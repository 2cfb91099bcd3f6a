/*
 * Checks the tokens that tie a confirmation to the facts that were reviewed. A token is the
 * SHA-256 of a tag, a NUL byte and a compact JSON body. `confirmation()` hashes the identity; the
 * resolution and history tokens put that first token into their own bodies, so a changed identity
 * changes them too. The expected bodies are spelled out as text, independent of the writer under
 * test. Invalid facts must give an error instead of a token.
 */
#include <gtest/gtest.h>

#include <functional>

#include <nlohmann/json.hpp>

#include "orvane/base/sha256.hpp"
#include "orvane/sync-contracts/synchronization/review.hpp"
#include "sync_fixture.hpp"

namespace orvane::sync_contracts {
namespace {

using namespace testing;

const std::string import_token = std::string(64, 'c');

// The mappings are listed with b first, while `review_body()` has a first, so the hashes match
// only if the map is written in key order. Remote generation 5 is the reference for the generation
// cases below.
SnapshotSyncReviewIdentity identity() {
  return {{{"b", "/home/me/b"}, {"a", "/home/me/a"}}, device_id, revision('1'), std::nullopt, baseline(5),
          import_token};
}

// Must match the writer byte for byte, key order included. Values go in without escaping, which
// works as long as the fixture strings need none.
std::string baseline_json(std::uint64_t generation) {
  return "{\"binding\":{\"accountId\":\"" + account_id + "\",\"serviceOrigin\":\"" + origin + "\",\"gitUri\":\"" +
         repository_uri() + "\",\"generation\":" + std::to_string(generation) + "},\"accepted\":{\"revision\":\"" +
         std::string(40, '1') + "\",\"snapshotDigest\":\"" + digest_a + "\"},\"localProjectionDigest\":\"" + digest_b +
         "\"}";
}

// The absent previous baseline appears as null instead of being left out, so it is part of the
// hashed bytes.
std::string review_body() {
  return "{\"sourceMappings\":{\"a\":\"/home/me/a\",\"b\":\"/home/me/b\"},\"deviceId\":\"" + device_id +
         "\",\"localRevision\":\"" + std::string(40, '1') + "\",\"previous\":null,\"remote\":" + baseline_json(5) +
         ",\"importConfirmation\":\"" + import_token + "\"}";
}

// The NUL marks where the tag ends; without it, tag "ab" with body "c" would hash the same as tag
// "a" with body "bc".
std::string tagged(std::string_view tag, const std::string& body) {
  std::string input(tag);
  input.push_back('\0');
  return base::sha256_hex(input + body);
}

// Account and generation match the identity's remote binding, as `history_confirmation` demands.
SnapshotHistoryLookup lookup(bool current = false) {
  return {account_id, 5, {revision('9'), digest_a, 1700000000000000, current}};
}

TEST(SnapshotSyncReviewIdentity, TokensHashTheirTagNulAndCompactBody) {
  auto review = identity().confirmation();
  ASSERT_TRUE(review.has_value());
  EXPECT_EQ(*review, tagged("snapshot-sync-review-v1", review_body()));
  EXPECT_NE(*review, base::sha256_hex("snapshot-sync-review-v1" + review_body()));

  // The JSON value lists z before a, yet the expected text has a first, since `nlohmann::json`
  // keeps object keys sorted. The resolutions themselves stay in the order given, so reordering
  // them gives another token.
  std::vector<SnapshotConflictResolution> resolutions = {
      {{"settings/preferences.json", "/theme", SnapshotConflictKind::Field},
       {SnapshotConflictChoice::Json{nlohmann::json{{"z", 1}, {"a", nullptr}}}}},
      {{"library/skills/demo/SKILL.md", "", SnapshotConflictKind::File}, {SnapshotConflictChoice::Local{}}},
  };
  std::string resolutions_json =
      "[{\"conflict\":{\"path\":\"settings/preferences.json\",\"pointer\":\"/theme\",\"kind\":\"field\"},"
      "\"choice\":{\"type\":\"json\",\"value\":{\"a\":null,\"z\":1}}},{\"conflict\":{\"path\":"
      "\"library/skills/demo/SKILL.md\",\"pointer\":\"\",\"kind\":\"file\"},\"choice\":{\"type\":\"local\"}}]";
  EXPECT_EQ(identity().resolution_confirmation(digest_b, resolutions),
            tagged("snapshot-sync-resolution-v1", "[\"" + *review + "\",\"" + digest_b + "\"," + resolutions_json + "]"));
  // An empty list of resolutions still gives a token, hashed over `[]`.
  EXPECT_EQ(identity().resolution_confirmation(digest_b, {}),
            tagged("snapshot-sync-resolution-v1", "[\"" + *review + "\",\"" + digest_b + "\",[]]"));

  // The body names the version by revision, digest and acceptance time. Account and generation
  // aren't repeated, as the review token already covers the binding they must match.
  EXPECT_EQ(identity().history_confirmation(lookup()),
            tagged("snapshot-history-restore-v1", "[\"" + *review + "\",\"" + std::string(40, '9') + "\",\"" +
                                                       digest_a + "\",1700000000000000]"));
  // `current` isn't hashed, so a version that starts or stops being the current one keeps its
  // token.
  EXPECT_EQ(identity().history_confirmation(lookup(true)), identity().history_confirmation(lookup(false)));
}

TEST(SnapshotSyncReviewIdentity, EveryFieldChangesTheToken) {
  auto reference = *identity().confirmation();
  // Replacement digits stay lower-case hex and the previous generation doesn't exceed the
  // remote's, so the altered facts are still valid and yield a token.
  const std::function<void(SnapshotSyncReviewIdentity&)> changes[] = {
      [](auto& i) { i.source_mappings["a"] = "/home/me/A"; },
      [](auto& i) { i.source_mappings["c"] = "/c"; },
      [](auto& i) { i.device_id[0] = 'e'; },
      [](auto& i) { i.local_revision = revision('2'); },
      [](auto& i) { i.previous = baseline(5); },
      [](auto& i) { i.remote.binding.generation = 6; },
      [](auto& i) { i.remote.accepted.snapshot_digest[0] = 'b'; },
      [](auto& i) { i.remote.local_projection_digest[63] = 'c'; },
      [](auto& i) { i.import_confirmation[10] = 'd'; },
  };
  for (std::size_t n = 0; n < std::size(changes); ++n) {
    auto changed = identity();
    changes[n](changed);
    auto token = changed.confirmation();
    // Makes sure there is a token to compare: the difference must come from another hash, not from
    // a refused change.
    ASSERT_TRUE(token.has_value()) << n;
    EXPECT_NE(*token, reference) << n;
  }
  // Mappings inserted in another order are the same map.
  SnapshotSyncReviewIdentity reordered = identity();
  // Emptied first because `emplace` leaves an existing key untouched and would then prove nothing
  // about insertion order.
  reordered.source_mappings.clear();
  reordered.source_mappings.emplace("a", "/home/me/a");
  reordered.source_mappings.emplace("b", "/home/me/b");
  EXPECT_EQ(reordered.confirmation(), reference);
}

TEST(SnapshotSyncReviewIdentity, RefusesInvalidFacts) {
  // A previous baseline of generation 6 lies above the remote's 5 and is refused. Upper-case hex
  // is refused too, not converted to lower case. The rows share one error value, so the printed
  // name is what tells a failing row apart.
  const std::pair<const char*, std::function<void(SnapshotSyncReviewIdentity&)>> cases[] = {
      {"previous above remote", [](auto& i) { i.previous = baseline(6); }},
      {"previous of another git URI",
       [](auto& i) { i.previous = baseline(5); i.previous->binding.git_uri = repository_uri("https://other.test"); }},
      {"upper-case import confirmation", [](auto& i) { i.import_confirmation = std::string(64, 'C'); }},
      {"short device id", [](auto& i) { i.device_id.pop_back(); }},
      {"invalid remote binding", [](auto& i) { i.remote.binding.generation = 0; }},
      {"remote digest", [](auto& i) { i.remote.accepted.snapshot_digest = "x"; }},
      {"mapping path not UTF-8", [](auto& i) { i.source_mappings["a"] = "/home/caf\xe9"; }},
  };
  for (const auto& [name, change] : cases) {
    auto changed = identity();
    change(changed);
    EXPECT_EQ(changed.confirmation().error(), SnapshotBaselineError::invalid()) << name;
  }
  // Equal generations mark the limit: previous 5 against remote 5 passes, while 6 failed above.
  auto equal_generations = identity();
  equal_generations.previous = baseline(5);
  EXPECT_TRUE(equal_generations.confirmation().has_value());

  // The digest is checked before anything else: a 63-digit digest fails even on a valid identity.
  EXPECT_EQ(identity().resolution_confirmation(std::string(63, 'a'), {}).error(), SnapshotBaselineError::invalid());

  // Each change breaks one field of an otherwise valid lookup. Generation 4 is refused because it
  // differs from the 5 in the remote binding.
  const std::pair<const char*, std::function<void(SnapshotHistoryLookup&)>> lookups[] = {
      {"another account", [](auto& l) { l.account_id = std::string(64, 'e'); }},
      {"generation 0", [](auto& l) { l.generation = 0; }},
      {"accepted at 0", [](auto& l) { l.version.accepted_at_unix_micros = 0; }},
      {"another generation than the binding's", [](auto& l) { l.generation = 4; }},
  };
  for (const auto& [name, change] : lookups) {
    auto changed = lookup();
    change(changed);
    EXPECT_EQ(identity().history_confirmation(changed).error(), SnapshotBaselineError::invalid()) << name;
  }
}

}  // namespace
}  // namespace orvane::sync_contracts
