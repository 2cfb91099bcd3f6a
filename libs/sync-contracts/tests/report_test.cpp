/*
 * Checks the JSON of a sync report, of the protection choice and review request, and of a history
 * restore's progress. Reports go through both directions, choices and requests are read, and
 * progress is written. Strictness varies between these types: a report drops unknown keys, a
 * review request refuses them, and a protection choice does either depending on its variant.
 * Expected messages are compared in full, so rewording one breaks a test.
 */
#include <gtest/gtest.h>

#include "orvane/sync-contracts/synchronization.hpp"
#include "orvane/sync-contracts/synchronization/history.hpp"
#include "orvane/sync-contracts/synchronization/review.hpp"
#include "sync_fixture.hpp"

namespace orvane::sync_contracts {
namespace {

using namespace testing;

// `accepted_json` is built from `r40`, so the order of these two lines matters: objects at
// namespace scope in one file are initialised in order of definition.
const std::string r40 = std::string(40, '1');
// Text form of what `acceptance()` returns without an argument; the progress test at the end
// relies on that match.
const std::string accepted_json = "{\"revision\":\"" + r40 + "\",\"snapshotDigest\":\"" + std::string(64, 'a') + "\"}";

TEST(SnapshotSyncReport, ReadsEachStateAndWritesItBack) {
  struct Case {
    std::string text;
    std::string expected;  // "ok", or the failure's message
    std::string written;   // for "ok": the compact form written back ("" = same bytes)
  };
  // The `note` row shows leniency: the key is ignored on reading and gone on writing, so that row
  // needs its own written text. `conflicts` may be an empty list but must not be missing. State
  // names are matched with case, so `Confirmed` is unknown. A string or null in place of the
  // object is reported against `report`, since there is no key to name.
  const Case cases[] = {
      {"{\"state\":\"confirmed\",\"accepted\":" + accepted_json + "}", "ok", ""},
      {"{\"state\":\"confirmed\",\"note\":\"x\",\"accepted\":" + accepted_json + "}", "ok",
       "{\"state\":\"confirmed\",\"accepted\":" + accepted_json + "}"},
      {"{\"state\":\"initialization_required\",\"localRevision\":\"" + r40 + "\",\"remote\":" + accepted_json + "}",
       "ok", ""},
      {"{\"state\":\"conflicts\",\"localRevision\":\"" + r40 + "\",\"remote\":" + accepted_json + "}",
       "missing field `conflicts`", ""},
      {"{\"state\":\"conflicts\",\"localRevision\":\"" + r40 + "\",\"remote\":" + accepted_json +
           ",\"conflicts\":[]}",
       "ok", ""},
      {"{\"state\":\"conflicts\",\"localRevision\":\"" + r40 + "\",\"remote\":" + accepted_json +
           ",\"conflicts\":[{\"path\":\"settings/preferences.json\",\"pointer\":\"/theme\",\"kind\":\"field\"}]}",
       "ok", ""},
      {"{\"state\":\"apply_required\",\"expectedLocalDigest\":\"" + digest_b + "\",\"remote\":" + accepted_json + "}",
       "ok", ""},
      {"{\"state\":\"confirmation_pending\",\"candidate\":\"" + r40 + "\"}", "ok", ""},
      {"{\"state\":\"confirmation_pending\",\"candidate\":\"" + std::string(40, '0') + "\"}",
       "snapshot_git_revision_invalid", ""},
      {"{\"state\":\"Confirmed\",\"accepted\":" + accepted_json + "}",
       "unknown variant `Confirmed` for `state`, expected one of `confirmed`, `initialization_required`, "
       "`conflicts`, `apply_required`, `confirmation_pending`",
       ""},
      {"{\"accepted\":" + accepted_json + "}", "missing field `state`", ""},
      {"\"confirmed\"", "invalid type for `report`: expected an object", ""},
      {"null", "invalid type for `report`: expected an object", ""},
  };
  for (const auto& c : cases) {
    auto report = snapshot_sync_report_from_json(parse(c.text));
    EXPECT_EQ(outcome(report), c.expected) << c.text;
    if (report) {
      // An empty `written` demands the input bytes back, so the keys in those rows must stand in
      // the order the writer uses.
      EXPECT_EQ(compact(to_json(*report)), c.written.empty() ? c.text : c.written);
    }
  }
}

TEST(SnapshotSyncReport, EqualityComparesStateAndKeysInOrder) {
  SnapshotConflict first{"a.json", "", SnapshotConflictKind::File};
  SnapshotConflict second{"b.json", "/x", SnapshotConflictKind::Field};
  SnapshotSyncReport one{SnapshotSyncReport::Conflicts{revision('1'), acceptance(), {first, second}}};
  SnapshotSyncReport swapped{SnapshotSyncReport::Conflicts{revision('1'), acceptance(), {second, first}}};
  // Both reports hold the same two conflicts; their order alone makes the reports differ, so code
  // that compares reports must keep the order stable.
  EXPECT_NE(one, swapped);
  EXPECT_EQ(one, SnapshotSyncReport(one));
  EXPECT_EQ(one.state(), "conflicts");
}

TEST(SnapshotSyncReview, ReadsProtectionChoicesAndRequests) {
  const std::string folder = R"({"parent":"/p","name":"Orvane-backup"})";
  // `cloudVersion` and `directOverwrite` ignore an extra key, but `localBackup` refuses it. The
  // journal's pending protection behaves differently: there `cloudVersion` is strict too, so the
  // two readers can't stand in for each other.
  const std::pair<std::string, std::string> choices[] = {
      {R"({"type":"cloudVersion","extra":1})", "ok"},
      {R"({"type":"directOverwrite","extra":1})", "ok"},
      {R"({"type":"localBackup","folder":)" + folder + "}", "ok"},
      {R"({"type":"localBackup","folder":)" + folder + R"(,"extra":1})", "unknown field `extra`"},
      {R"({"type":"local_backup"})",
       "unknown variant `local_backup` for `type`, expected one of `cloudVersion`, `localBackup`, `directOverwrite`"},
      {"{}", "missing field `type`"},
  };
  for (const auto& [text, expected] : choices) {
    EXPECT_EQ(outcome(snapshot_sync_protection_choice_from_json(parse(text))), expected) << text;
  }
  // The request itself is strict: `protection` is required and `requestId` is refused as unknown.
  // A number for `confirmation` isn't converted to text.
  const std::pair<std::string, std::string> requests[] = {
      {R"({"confirmation":"t","mappings":{"k":"/dir"},"protection":{"type":"cloudVersion"}})", "ok"},
      {R"({"confirmation":"t","mappings":{}})", "missing field `protection`"},
      {R"({"confirmation":"t","mappings":{},"protection":{"type":"cloudVersion"},"requestId":"r"})",
       "unknown field `requestId`"},
      {R"({"confirmation":1,"mappings":{},"protection":{"type":"cloudVersion"}})",
       "invalid type for `confirmation`: expected a string"},
  };
  for (const auto& [text, expected] : requests) {
    EXPECT_EQ(outcome(snapshot_sync_review_request_from_json(parse(text))), expected) << text;
  }
}

TEST(SnapshotHistoryRestoreProgress, WritesEveryKeyNullUntilDone) {
  // A default progress still writes its three keys, so a reader can count on finding them and take
  // null as not reached yet.
  EXPECT_EQ(compact(to_json(SnapshotHistoryRestoreProgress{})),
            "{\"candidate\":null,\"accepted\":null,\"protection\":null}");
  // The candidate is revision 2 while the acceptance holds revision 1, so a mix-up of the two
  // would show in the text.
  SnapshotHistoryRestoreProgress done{revision('2'), acceptance(),
                                      SnapshotImportProtectionReceipt{SnapshotImportProtectionReceipt::DirectOverwrite{}}};
  EXPECT_EQ(compact(to_json(done)), "{\"candidate\":\"" + std::string(40, '2') + "\",\"accepted\":" + accepted_json +
                                        ",\"protection\":{\"type\":\"directOverwrite\"}}");
}

}  // namespace
}  // namespace orvane::sync_contracts
