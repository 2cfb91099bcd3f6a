/*
 * Tests the records exchanged with the remote side: git revisions, acceptances, history pages and
 * single lookups, together with the error types of the git, remote and transfer layers. History
 * answers are checked in two respects, that they belong to the account asked for and that their
 * content obeys the rules for count, order, time and cursor; each respect has its own error code.
 * The error test shows that a wrapped error keeps the code of the layer it came from.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "orvane/sync-contracts/git.hpp"
#include "orvane/sync-contracts/remote.hpp"
#include "orvane/sync-contracts/remote/history.hpp"
#include "orvane/sync-contracts/transfer.hpp"
#include "sync_fixture.hpp"

namespace orvane::sync_contracts {
namespace {

using namespace testing;

// A revision is 40 or 64 lower-case hex digits with at least one that is not zero, so 39 zeros and
// a 1 pass while 40 zeros do not.
TEST(SnapshotGitRevision, AcceptsOnlyLowercaseObjectIdsThatAreNotAllZero) {
  const std::pair<std::string, bool> cases[] = {
      {std::string(40, '0'), false},
      {std::string(39, '0') + "1", true},
      {std::string(64, '0'), false},
      {std::string(63, '0') + "f", true},
      {std::string(41, 'a'), false},
      {std::string(39, 'a'), false},
      {std::string(40, 'A'), false},
      {std::string(39, 'a') + "g", false},
      {"", false},
  };
  for (const auto& [text, valid] : cases) {
    // Both ways of making a revision have to agree on every case; from is handed a string of its
    // own.
    EXPECT_EQ(SnapshotGitRevision::parse(text).has_value(), valid) << text;
    EXPECT_EQ(SnapshotGitRevision::from(std::string(text)).has_value(), valid) << text;
    if (!valid) {
      EXPECT_EQ(SnapshotGitRevision::parse(text).error().code(), "snapshot_git_revision_invalid");
    }
  }
  EXPECT_LT(revision('1'), revision('2'));
  // An all-zero string has the right JSON type and fails with the revision's own code, while a
  // number is refused as well.
  EXPECT_EQ(outcome(snapshot_git_revision_from_json(nlohmann::json(std::string(40, '0')))),
            "snapshot_git_revision_invalid");
  EXPECT_FALSE(snapshot_git_revision_from_json(nlohmann::json(7)).has_value());
}

// The reader accepts physicalBytes and acceptedAtUnixMicros and checks their values, but the
// writer drops them. Reading and writing again is therefore not meant to reproduce the input.
TEST(SnapshotAcceptance, ReadsTheWireFormAndWritesTwoKeys) {
  std::string r = std::string(40, '1');
  std::string head = "{\"revision\":\"" + r + "\",\"snapshotDigest\":\"" + digest_a + "\"";
  const std::pair<std::string, std::string> cases[] = {
      {head + ",\"physicalBytes\":123,\"acceptedAtUnixMicros\":null}", "ok"},
      {head + "}", "ok"},
      {head + ",\"physicalBytes\":\"123\"}", "invalid value for `physicalBytes`"},
      {head + ",\"acceptedAtUnixMicros\":-1}", "invalid value"},
      {head + ",\"extra\":1}", "unknown field `extra`"},
      {"{\"snapshotDigest\":\"x\"}", "missing field `revision`"},
      {"{\"revision\":\"" + std::string(40, '0') + "\",\"snapshotDigest\":\"x\"}", "snapshot_git_revision_invalid"},
      {"[]", "invalid type"},
  };
  for (const auto& [text, expected] : cases) {
    auto read = snapshot_acceptance_from_json(parse(text));
    // Compares the start of the outcome, since some messages go on with detail that this test
    // leaves open.
    EXPECT_TRUE(outcome(read).starts_with(expected)) << text << " -> " << outcome(read);
  }
  auto read = snapshot_acceptance_from_json(parse(cases[0].first));
  ASSERT_TRUE(read.has_value());
  // Input with both optional keys comes out as the revision and digest alone.
  EXPECT_EQ(compact(to_json(*read)), head + "}");
}

SnapshotHistoryVersion version(char digit, std::uint64_t micros, bool current = false) {
  return {revision(digit), digest_a, micros, current};
}

// Builds a page of exactly 50 versions that satisfies the history rules, so a case can break one
// of them. Times fall from 1000 to 951 and the first version is the current one.
SnapshotHistoryPage full_page(std::string cursor) {
  SnapshotHistoryPage page{account_id, 2, {}, std::move(cursor)};
  for (std::size_t i = 0; i < 50; ++i) {
    std::string text(40, 'a');
    // The first two characters encode i, low digit first, which keeps the revisions distinct: 16
    // gives "01" and 17 gives "11". Repeats would be refused as duplicates.
    text[0] = "0123456789abcdef"[i % 16];
    text[1] = "0123456789abcdef"[i / 16];
    page.versions.push_back({*SnapshotGitRevision::parse(text), digest_a, 1000 - i, i == 0});
  }
  return page;
}

// Refused pages share one code, so the case name is what tells which rule a failing line was
// about.
TEST(SnapshotHistoryPage, ValidatesServiceAnswers) {
  struct Case {
    const char* name;
    SnapshotHistoryPage page;
    std::string expected;
  };
  // The cursor is empty by default, so these short pages are not refused for being less than full.
  auto page_of = [](std::uint64_t generation, std::vector<SnapshotHistoryVersion> versions, std::string cursor = "") {
    return SnapshotHistoryPage{account_id, generation, std::move(versions), std::move(cursor)};
  };
  // A cursor promises a further page, so it is allowed only on a full page of 50; one version
  // fewer must be refused.
  auto forty_nine = full_page("next");
  forty_nine.versions.pop_back();
  // The cursor is empty, and the added version is older than the rest and has a new revision, so
  // the count of 51 is the sole fault.
  auto fifty_one = full_page("");
  fifty_one.versions.push_back(version('f', 1));
  // Versions run from newest to oldest, and at equal times the larger revision comes first, so '2'
  // then '1' passes and the reverse does not. A revision may appear once even with different
  // times. The cursor cases sit at the edges of printable ASCII: "~" (0x7E) is allowed, while a
  // space (0x20) and 0x7F are not.
  const Case cases[] = {
      {"full page with cursor", full_page("next"), "ok"},
      {"49 versions with cursor", forty_nine, "snapshot_remote_response_invalid"},
      {"51 versions", fifty_one, "snapshot_remote_response_invalid"},
      {"cursor of 1024 bytes", full_page(std::string(1024, '~')), "ok"},
      {"cursor of 1025 bytes", full_page(std::string(1025, '~')), "snapshot_remote_response_invalid"},
      {"cursor with a space", full_page("a b"), "snapshot_remote_response_invalid"},
      {"cursor with 0x7F", full_page("a\x7f"), "snapshot_remote_response_invalid"},
      {"generation 0 with a version", page_of(0, {version('1', 5)}), "snapshot_remote_response_invalid"},
      {"generation 0 empty", page_of(0, {}), "ok"},
      {"newest first", page_of(1, {version('2', 9, true), version('1', 5)}), "ok"},
      {"oldest first", page_of(1, {version('1', 5), version('2', 9)}), "snapshot_remote_response_invalid"},
      {"tie, smaller revision later", page_of(1, {version('2', 5), version('1', 5)}), "ok"},
      {"tie, larger revision later", page_of(1, {version('1', 5), version('2', 5)}), "snapshot_remote_response_invalid"},
      {"same revision twice", page_of(1, {version('2', 9), version('2', 5)}), "snapshot_remote_response_invalid"},
      {"two current", page_of(1, {version('2', 9, true), version('1', 5, true)}), "snapshot_remote_response_invalid"},
      {"time 0", page_of(1, {version('1', 0)}), "snapshot_remote_response_invalid"},
      {"last microsecond", page_of(1, {version('1', max_accepted_at_unix_micros)}), "ok"},
      {"after the last microsecond", page_of(1, {version('1', max_accepted_at_unix_micros + 1)}),
       "snapshot_remote_response_invalid"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.page.validate(account_id)), c.expected) << c.name;

  // The page itself is valid, so the differing account id alone causes the error, and it is
  // reported as a mismatch and not as an invalid response.
  auto upper = account_id;
  upper[0] = 'A';
  EXPECT_EQ(outcome(full_page("").validate(upper)), "snapshot_remote_binding_mismatch");
  EXPECT_EQ(outcome(page_of(1, {}).validate(digest_a)), "snapshot_remote_binding_mismatch");
  // An empty cursor is valid and stands for the end of the history.
  EXPECT_TRUE(valid_history_cursor(""));
  EXPECT_EQ(compact(to_json(page_of(0, {}))), "{\"accountId\":\"" + account_id +
                                                  "\",\"generation\":0,\"versions\":[],\"nextCursor\":\"\"}");
}

// A lookup has to answer for both the account and the revision that were asked for. A wrong
// revision counts as an invalid response, a wrong account as a binding mismatch.
TEST(SnapshotHistoryLookup, ValidatesAgainstTheRequestedRevision) {
  SnapshotHistoryLookup lookup{account_id, 3, version('4', 77)};
  EXPECT_TRUE(lookup.validate(account_id, revision('4')).has_value());
  EXPECT_EQ(outcome(lookup.validate(account_id, revision('5'))), "snapshot_remote_response_invalid");
  EXPECT_EQ(outcome(lookup.validate(digest_a, revision('4'))), "snapshot_remote_binding_mismatch");
  auto zero = lookup;
  // Generation 0 goes with an empty history, as in the pages above, and a lookup holds a version,
  // so the two cannot be combined.
  zero.generation = 0;
  EXPECT_EQ(outcome(zero.validate(account_id, revision('4'))), "snapshot_remote_response_invalid");

  auto text = compact(to_json(lookup));
  EXPECT_EQ(text, "{\"accountId\":\"" + account_id + "\",\"generation\":3,\"version\":{\"revision\":\"" +
                      std::string(40, '4') + "\",\"snapshotDigest\":\"" + digest_a +
                      "\",\"acceptedAtUnixMicros\":77,\"current\":false}}");
  // Reading back the written text must give an equal lookup, so the edits below start from input
  // that is known to be accepted.
  EXPECT_EQ(snapshot_history_lookup_from_json(parse(text)), lookup);
  auto extra = parse(text);
  extra["version"]["note"] = "x";
  EXPECT_EQ(outcome(snapshot_history_lookup_from_json(extra)), "unknown field `note`");
  auto missing = parse(text);
  missing["version"].erase("current");
  EXPECT_EQ(outcome(snapshot_history_lookup_from_json(missing)), "missing field `current`");
}

// Each layer has its own codes, and wrapping must not replace them: callers that compare codes get
// the same string whichever layer hands them the error.
TEST(SyncErrors, CodesInDeclarationOrderAndWrappedCodesUnchanged) {
  using G = SnapshotGitError::Kind;
  const std::pair<G, const char*> git[] = {
      {G::Busy, "snapshot_git_busy"},
      {G::Unavailable, "snapshot_git_unavailable"},
      {G::RepositoryInvalid, "snapshot_git_repository_invalid"},
      {G::RevisionInvalid, "snapshot_git_revision_invalid"},
      {G::TreeInvalid, "snapshot_git_tree_invalid"},
      {G::ResourceLimit, "snapshot_git_resource_limit"},
      {G::HeadChanged, "snapshot_git_head_changed"},
      {G::Cancelled, "snapshot_git_cancelled"},
  };
  for (auto [kind, code] : git) EXPECT_EQ(SnapshotGitError(kind).message(), code);
  // The kind tells which layer failed, here Snapshot, while the code still names the actual fault.
  SnapshotGitError wrapped(snapshot_format::SnapshotError::carried("unsafe_path"));
  EXPECT_EQ(wrapped.kind(), G::Snapshot);
  EXPECT_EQ(wrapped.code(), "unsafe_path");

  using R = SnapshotRemoteError::Kind;
  const std::pair<R, const char*> remote[] = {
      {R::ResponseInvalid, "snapshot_remote_response_invalid"},
      {R::Unavailable, "snapshot_remote_unavailable"},
      {R::Busy, "snapshot_remote_busy"},
      {R::BindingMismatch, "snapshot_remote_binding_mismatch"},
      {R::GenerationChanged, "snapshot_remote_generation_changed"},
      {R::HistoryInvalidRequest, "snapshot_history_invalid_request"},
      {R::HistoryVersionUnavailable, "snapshot_history_version_unavailable"},
  };
  for (auto [kind, code] : remote) EXPECT_EQ(SnapshotRemoteError(kind).message(), code);
  // An account error is wrapped in the same way, with a kind of its own and the account layer's
  // code.
  SnapshotRemoteError account(account_contracts::AccountError::Kind::CredentialsInvalid);
  EXPECT_EQ(account.kind(), R::Account);
  EXPECT_EQ(account.code(), "account_credentials_invalid");

  using T = SnapshotGitTransferError::Kind;
  const std::pair<T, const char*> transfer[] = {
      {T::RemoteInvalid, "snapshot_git_remote_invalid"},
      {T::TransferBusy, "snapshot_git_transfer_busy"},
      {T::RemoteChanged, "snapshot_git_remote_changed"},
      {T::RemoteGenerationChanged, "snapshot_git_remote_generation_changed"},
      {T::PushRejected, "snapshot_git_push_rejected"},
      {T::UploadDeferred, "snapshot_sync_upload_deferred"},
      {T::CapacityExceeded, "snapshot_sync_capacity_exceeded"},
      {T::TransferUnavailable, "snapshot_git_transfer_unavailable"},
  };
  for (auto [kind, code] : transfer) EXPECT_EQ(SnapshotGitTransferError(kind).message(), code);
  // Two levels of wrapping, from snapshot to git to transfer, and the innermost code still comes
  // out.
  SnapshotGitTransferError through_git(SnapshotGitError(snapshot_format::SnapshotError::carried("invalid_json")));
  EXPECT_EQ(through_git.code(), "invalid_json");
  // A git kind can be given directly, and the code then comes from the git layer, not from the
  // transfer codes above.
  EXPECT_EQ(SnapshotGitTransferError(SnapshotGitError::Kind::Cancelled).code(), "snapshot_git_cancelled");
}

}  // namespace
}  // namespace orvane::sync_contracts
