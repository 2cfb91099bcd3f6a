/*
 * Checks three records that are kept as JSON: the pending-sync journal, the sync owner and the
 * owner's activity. Small builders return a valid value; the tests change one thing in it and
 * compare the result of `validate()` or of a reader. Reading and validating are separate steps: a
 * reader checks the JSON shape, the keys and the range of single values, while `validate()` checks
 * that the fields agree with one another. The expected JSON is spelled out as text, so a change in
 * key order, null handling or strictness shows up here.
 */
#include <functional>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "orvane/base/sha256.hpp"
#include "orvane/sync-contracts/synchronization/activity.hpp"
#include "orvane/sync-contracts/synchronization/operation.hpp"
#include "sync_fixture.hpp"

namespace orvane::sync_contracts {
namespace {

using namespace testing;

// Smallest reviewed intent: one source mapping, direct overwrite as protection and no selected
// history version. Tests that need a selection or a backup fill those fields in afterwards.
SnapshotReviewedSyncIntent intent() {
  return {{{"k", "/home/me/src"}}, {SnapshotPendingProtection::DirectOverwrite{}}, std::nullopt};
}

// The intent goes in for version 2 alone, because validation ties the two together; that makes
// both `journal(1)` and `journal(2)` valid starting points. The binding and the previous baseline
// share generation 6, the base for the generation cases below.
SnapshotPendingSync journal(std::uint8_t version = 1) {
  return {version,        binding(6),  device_id, baseline(6), revision('1'), revision('2'), std::nullopt,
          std::nullopt, version == 2 ? std::optional(intent()) : std::nullopt};
}

TEST(SnapshotPendingSync, ValidatesVersionIntentDeviceAndPreviousBaseline) {
  struct Case {
    const char* name;
    SnapshotPendingSync journal;
    bool valid;
  };
  // Builds a fresh journal on each call and hands the change a reference to it, so no case sees
  // another's edit. The version decides whether an intent is present before the change runs.
  auto with = [](auto change, std::uint8_t version = 1) {
    auto j = journal(version);
    change(j);
    return j;
  };
  // An intent must be present for version 2 and absent for version 1. Version 3 is given an intent
  // so that its refusal can't be put down to a missing one. The previous baseline may be older
  // than the binding but not newer: generation 6 under binding 8 passes, 7 over binding 6 fails. A
  // device id has 32 lower-case digits, so dropping or adding one fails.
  const Case cases[] = {
      {"version 1", journal(1), true},
      {"version 2 with intent", journal(2), true},
      {"version 1 with intent", with([](auto& j) { j.reviewed = intent(); }), false},
      {"version 2 without intent", with([](auto& j) { j.reviewed.reset(); }, 2), false},
      {"version 0", with([](auto& j) { j.format_version = 0; }), false},
      {"version 3", with([](auto& j) { j.format_version = 3; j.reviewed = intent(); }), false},
      {"no previous baseline", with([](auto& j) { j.previous.reset(); }), true},
      {"previous generation 7 against 6", with([](auto& j) { j.previous = baseline(7); }), false},
      {"binding generation 8 against 6", with([](auto& j) { j.binding.generation = 8; }), true},
      {"previous of another origin",
       with([](auto& j) { j.previous->binding.service_origin = "https://other.example.test"; }), false},
      {"previous with a short digest", with([](auto& j) { j.previous->local_projection_digest = "ab"; }), false},
      {"upper-case device id", with([](auto& j) { j.device_id = "FEDCBA9876543210FEDCBA9876543210"; }), false},
      {"31-digit device id", with([](auto& j) { j.device_id.pop_back(); }), false},
      {"33-digit device id", with([](auto& j) { j.device_id += "0"; }), false},
      {"invalid binding", with([](auto& j) { j.binding.generation = 0; }), false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.journal.validate().has_value(), c.valid) << c.name;
}

TEST(SnapshotPendingSync, RoundTripsCompactlyAndReadsStrictly) {
  // Fills the optional parts that `journal(2)` leaves empty, with a different revision digit in
  // each place (3, 4, 5 and 6), so a reader that put one into another's field would fail the
  // comparison.
  auto reviewed = journal(2);
  reviewed.expected_remote = revision('3');
  reviewed.fallback = SnapshotSyncRecoveryBasis{revision('4'), revision('5')};
  reviewed.reviewed->selected = SnapshotHistoryLookup{account_id, 6, {revision('6'), digest_a, 9, true}};
  reviewed.reviewed->protection = {SnapshotPendingProtection::LocalBackup{"/b/Orvane-before-import", {1, 2, digest_a}}};
  for (const auto& j : {journal(1), reviewed}) {
    auto text = write_pending_sync(j);
    // The next line dereferences `text`, so a failed write has to end the test here.
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(read_pending_sync(*text), j);
  }
  auto text = *write_pending_sync(journal(1));
  // The text has no whitespace, starts with the version and spells out empty optionals as null
  // rather than dropping their keys.
  EXPECT_TRUE(text.starts_with("{\"formatVersion\":1,\"binding\":{\"accountId\":"));
  EXPECT_TRUE(text.ends_with(",\"expectedRemote\":null,\"fallback\":null,\"reviewed\":null}"));

  auto value = parse(text);
  auto without_reviewed = value;
  // A missing `reviewed` reads the same as null. That doesn't hold for `fallback`: its key must be
  // present even when it holds null, as the table below shows.
  without_reviewed.erase("reviewed");
  EXPECT_EQ(snapshot_pending_sync_from_json(without_reviewed), journal(1));
  struct Case {
    const char* name;
    std::function<void(nlohmann::json&)> change;
    std::string expected;
  };
  // 256 is one past the 8-bit range, and 2.0 is refused although it equals an integer. Unknown
  // keys are refused at the top level and also inside `binding` and `fallback`. Forty zeros have
  // the right length for a revision but are still rejected while reading.
  const Case cases[] = {
      {"no fallback key", [](auto& v) { v.erase("fallback"); }, "missing field `fallback`"},
      {"no previous key", [](auto& v) { v.erase("previous"); }, "missing field `previous`"},
      {"extra key", [](auto& v) { v["note"] = 1; }, "unknown field `note`"},
      {"version 256", [](auto& v) { v["formatVersion"] = 256; }, "invalid value for `formatVersion`: expected an integer from 0 to 255"},
      {"version 2.0", [](auto& v) { v["formatVersion"] = 2.0; }, "invalid value for `formatVersion`: expected an integer from 0 to 255"},
      {"zero candidate", [](auto& v) { v["candidate"] = std::string(40, '0'); }, "snapshot_git_revision_invalid"},
      {"extra key in the binding", [](auto& v) { v["binding"]["x"] = 1; }, "unknown field `x`"},
      {"fallback with an extra key",
       [](auto& v) { v["fallback"] = {{"localRevision", std::string(40, '1')}, {"acceptedRevision", std::string(40, '2')}, {"x", 1}}; },
       "unknown field `x`"},
  };
  for (const auto& c : cases) {
    // Works on a copy so that each row starts from the same valid JSON.
    auto changed = value;
    c.change(changed);
    EXPECT_EQ(outcome(snapshot_pending_sync_from_json(changed)), c.expected) << c.name;
  }
  // Version 0 reads; validation refuses it.
  auto zero = value;
  // 0 lies within the reader's range of 0 to 255; the narrower rule on supported versions belongs
  // to `validate()`, so a successful read doesn't prove that the journal is usable.
  zero["formatVersion"] = 0;
  ASSERT_TRUE(snapshot_pending_sync_from_json(zero).has_value());
  EXPECT_FALSE(snapshot_pending_sync_from_json(zero)->validate().has_value());
}

TEST(SnapshotPendingProtection, ReadsItsVariantsAndConvertsToReceipts) {
  const std::string r = std::string(40, '7');
  // Strictness differs by variant: `cloudVersion` refuses an extra key, while `directOverwrite`
  // ignores one. A `treeSha256` of "x" reads as ok, so the reader doesn't check the digest's form.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"type":"cloudVersion","protectedRevision":")" + r + "\"}", "ok"},
      {R"({"type":"cloudVersion","protectedRevision":")" + r + R"(","accepted":{}})", "unknown field `accepted`"},
      {R"({"type":"localBackup","destination":"/b","backup":{"files":1,"bytes":2,"treeSha256":"x"}})", "ok"},
      {R"({"type":"localBackup","destination":"/b"})", "missing field `backup`"},
      {R"({"type":"directOverwrite","anything":true})", "ok"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(outcome(snapshot_pending_protection_from_json(parse(text))), expected) << text;
  }

  using Receipt = SnapshotImportProtectionReceipt;
  const Receipt receipts[] = {
      {Receipt::CloudVersion{revision('7'), acceptance('8')}},
      {Receipt::LocalBackup{"/b/x", {1, 2, digest_a}}},
      {Receipt::DirectOverwrite{}},
  };
  // `completed()` turns a receipt into its pending form and `receipt()` turns it back. A cloud
  // version loses its acceptance on the way, so the caller must supply the same one again; here
  // that is `acceptance('8')` both times. The other two variants carry no acceptance and come back
  // as they were.
  for (const auto& receipt : receipts) {
    EXPECT_EQ(SnapshotPendingProtection::completed(receipt).receipt(acceptance('8')), receipt);
  }
  EXPECT_EQ(SnapshotPendingProtection::completed(receipts[0]),
            (SnapshotPendingProtection{SnapshotPendingProtection::CloudVersion{revision('7')}}));
  // A destination that is not UTF-8 can be held but not journaled.
  auto bad = journal(2);
  // Byte 0xE9 opens a three-byte UTF-8 sequence, but the string ends right after it, so the text
  // is malformed.
  bad.reviewed->protection = {SnapshotPendingProtection::LocalBackup{"/b/caf\xe9", {1, 2, digest_a}}};
  EXPECT_EQ(write_pending_sync(bad).error().code(), "invalid_json");
}

SnapshotSyncOwner owner() { return {account_id, device_id, origin}; }

TEST(SnapshotSyncOwner, ValidatesIdsAndTheOrigin) {
  struct Case {
    const char* name;
    std::string origin;
    bool valid;
  };
  const Case origins[] = {
      {"bare prefix", "https://", false},
      {"one letter", "https://a", true},
      {"2056 bytes", "https://" + std::string(2048, 'h'), true},
      {"2057 bytes", "https://" + std::string(2049, 'h'), false},
      {"trailing slash", "https://accounts.example.test/", false},
      {"user information", "https://me@accounts.example.test", false},
      {"query", "https://accounts.example.test?x", false},
      {"fragment", "https://accounts.example.test#x", false},
      {"backslash", "https://accounts.example.test\\x", false},
      {"port", "https://accounts.example.test:8443", true},
      {"no-break space", "https://accounts\u00a0example.test", false},
      {"http", "http://accounts.example.test", false},
  };
  for (const auto& c : origins) {
    SnapshotSyncOwner o{account_id, device_id, c.origin};
    EXPECT_EQ(o.validate().has_value(), c.valid) << c.name;
  }
  // Each id is put in the other's place. Account and device ids differ in form, so neither owner
  // validates, and `activity_file_name()` returns the same error instead of naming a file for an
  // invalid owner.
  auto long_device = owner();
  long_device.device_id = account_id;
  auto bad_account = owner();
  bad_account.account_id = device_id;
  for (const auto& o : {long_device, bad_account}) {
    EXPECT_EQ(o.validate().error(), SnapshotBaselineError::invalid());
    EXPECT_EQ(o.activity_file_name().error(), SnapshotBaselineError::invalid());
  }
}

TEST(SnapshotSyncOwner, NamesItsFileByTheHashOfItsCompactJson) {
  // Key order and the lack of spaces are part of the file name: another layout of the same owner
  // would hash to another name, and activity saved under the old one would no longer be found.
  std::string json = "{\"accountId\":\"" + account_id + "\",\"deviceId\":\"" + device_id + "\",\"serviceOrigin\":\"" +
                     origin + "\"}";
  EXPECT_EQ(compact(to_json(owner())), json);
  EXPECT_EQ(owner().activity_file_name(), base::sha256_hex(json) + ".json");
}

TEST(SnapshotSyncActivity, ReadsOptionalKeysAsNullAndWritesThemBack) {
  std::string owner_json = compact(to_json(owner()));
  // Holds just the required keys. The three absent ones read as empty optionals and are written
  // back as explicit nulls, so a read followed by a write can lengthen the text.
  std::string minimal = "{\"owner\":" + owner_json + ",\"lastAttemptAt\":1,\"consecutiveFailures\":0}";
  auto activity = read_sync_activity(minimal);
  ASSERT_TRUE(activity.has_value());
  EXPECT_EQ(*activity, (SnapshotSyncActivity{owner(), 1, std::nullopt, std::nullopt, std::nullopt, 0}));
  EXPECT_EQ(*write_sync_activity(*activity), "{\"owner\":" + owner_json +
                                                 ",\"lastAttemptAt\":1,\"lastSuccessAt\":null,\"report\":null,"
                                                 "\"problem\":null,\"consecutiveFailures\":0}");

  SnapshotSyncActivity full{owner(), 20, 10, SnapshotSyncReport{SnapshotSyncReport::Confirmed{acceptance()}},
                            std::nullopt, 0};
  EXPECT_EQ(read_sync_activity(*write_sync_activity(full)), full);
  // The failure count is the largest 32-bit unsigned value and must survive the round trip.
  SnapshotSyncActivity failing{owner(), 20, 10, std::nullopt, SnapshotSyncProblem{"snapshot_git_push_rejected", true},
                               4294967295u};
  EXPECT_EQ(read_sync_activity(*write_sync_activity(failing)), failing);

  // 4294967296 is one past the largest count, and -1 falls outside an unsigned time. A `problem`
  // may be left out, but once present it must include `retryable`. The last row repeats
  // `lastSuccessAt` and expects a refusal, so neither value silently wins over the other.
  const std::pair<std::string, std::string> cases[] = {
      {"{\"owner\":" + owner_json + ",\"lastAttemptAt\":1,\"consecutiveFailures\":0,\"version\":1}",
       "unknown field `version`"},
      {"{\"owner\":" + owner_json + ",\"lastAttemptAt\":1,\"consecutiveFailures\":4294967296}",
       "invalid value for `consecutiveFailures`: expected an integer from 0 to 4294967295"},
      {"{\"owner\":" + owner_json + ",\"lastAttemptAt\":-1,\"consecutiveFailures\":0}",
       "invalid value for `lastAttemptAt`: expected an integer from 0 to 18446744073709551615"},
      {"{\"owner\":" + owner_json + ",\"consecutiveFailures\":0}", "missing field `lastAttemptAt`"},
      {"{\"owner\":" + owner_json + ",\"lastAttemptAt\":1,\"consecutiveFailures\":0,\"problem\":{\"code\":\"x\"}}",
       "missing field `retryable`"},
      // The report inside reads leniently.
      {"{\"owner\":" + owner_json + ",\"lastAttemptAt\":1,\"consecutiveFailures\":0,\"report\":{\"state\":"
       "\"confirmation_pending\",\"candidate\":\"" + std::string(40, '1') + "\",\"x\":1}}",
       "ok"},
      {"{\"owner\":" + owner_json + ",\"lastAttemptAt\":1,\"consecutiveFailures\":0,\"lastSuccessAt\":1,"
       "\"lastSuccessAt\":2}",
       "invalid_json"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(outcome(read_sync_activity(text)), expected) << text;
}

}  // namespace
}  // namespace orvane::sync_contracts
