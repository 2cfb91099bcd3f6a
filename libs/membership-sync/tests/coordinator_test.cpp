// The coordinator over the real engine, two data directories as two devices and the local
// cloud service: the pass with its automatic apply, and the three flows that need the user.

#include <gtest/gtest.h>

#include <future>

#include <nlohmann/json.hpp>

#include "coordinator_fixture.hpp"
#include "orvane/base/try.hpp"
#include "orvane/snapshot-format/digest.hpp"

namespace orvane::membership_sync::testing {
namespace {

using Outcome = SnapshotSyncOutcome;
using ReviewKind = SnapshotSyncReviewError::Kind;
using Receipt = sc::SnapshotImportProtectionReceipt;

// The helpers run a whole exchange inside one Peer::with call, so a prepared review is applied by
// the same coordinator that made it. A test that wants a wrong or outdated token first calls
// review_token or history_token, then restore or restore_version, which prepare afresh and hand
// the given token to the apply. The token is accepted there if the new review still matches the
// one it came from.
struct CoordinatorTest : CoordinatorFixture {
  // Prepares the cloud restore with the request's mappings and applies it, in one call.
  std::expected<AppliedSnapshotReview, SnapshotSyncReviewError> restore(
      Peer& on, const sc::SnapshotSyncReviewRequest& request, const std::function<void()>& between = {}) {
    // The return type is spelled out because the lambda can leave with a bare error from the
    // prepare or with the result of the apply, and the two could not be deduced as one type.
    return on.with([&](SnapshotSyncCoordinator& c, const sc::SnapshotSyncBinding& b)
                       -> std::expected<AppliedSnapshotReview, SnapshotSyncReviewError> {
      ORVANE_TRY(prepared, c.prepare_review(b, on.access(), request.mappings, on.device->next_time()));
      // Runs once the review is fixed and before it is applied, the window in which a test edits
      // the library. The default empty function is skipped, since calling it would throw.
      if (between) between();
      return c.apply_review(*prepared, on.access(), request, on.device->next_time());
    });
  }
  // Previews the cloud restore and applies it with that preview's token, in one call.
  std::expected<AppliedSnapshotReview, SnapshotSyncReviewError> restore_previewed(
      Peer& on, sc::SnapshotSyncProtectionChoice protection) {
    return on.with([&](SnapshotSyncCoordinator& c, const sc::SnapshotSyncBinding& b)
                       -> std::expected<AppliedSnapshotReview, SnapshotSyncReviewError> {
      // Prepared with no mappings, like the request below, so the preview's token fits the apply.
      ORVANE_TRY(prepared, c.prepare_review(b, on.access(), {}, on.device->next_time()));
      ORVANE_TRY(preview, prepared->preview());
      return c.apply_review(*prepared, on.access(), {preview->confirmation, {}, std::move(protection)},
                            on.device->next_time());
    });
  }
  // Hands out the token of a review that is then dropped. Callers send it with a later, separate
  // prepare, so the token has to be reproducible from the same library, cloud state and mappings.
  std::string review_token(Peer& on, const sc::SnapshotSourceMappings& mappings = {}) {
    return on.with([&](SnapshotSyncCoordinator& c, const sc::SnapshotSyncBinding& b) {
      auto prepared = c.prepare_review(b, on.access(), mappings, on.device->next_time());
      EXPECT_TRUE(prepared) << prepared.error().code();
      auto preview = prepared->preview();
      EXPECT_TRUE(preview) << preview.error().code();
      return preview->confirmation;
    });
  }
  // Gives the token for restoring `revision` with no mappings and, on the way, checks the
  // preview's JSON, so a test that asks for a token also checks the key order.
  std::string history_token(Peer& on, const std::string& revision) {
    return on.with([&](SnapshotSyncCoordinator& c, const sc::SnapshotSyncBinding& b) {
      auto preview = c.preview_history_restore(b, on.access(), sc::SnapshotGitRevision::parse(revision).value(), {},
                                               on.device->next_time());
      EXPECT_TRUE(preview) << preview.error().code();
      EXPECT_EQ(preview->selected.revision.text(), revision);
      // Its JSON: the three identity keys, the review's own keys in their order, "selected".
      const nlohmann::ordered_json json = to_json(*preview);
      // The expected keys are built from the review's own JSON. If the review wrote x and y, the
      // list would be accountId, deviceId, generation, x, y, selected. A key added to the review
      // therefore needs no change here, while one added to the history preview itself does.
      std::vector<std::string> keys{"accountId", "deviceId", "generation"};
      const nlohmann::ordered_json review = to_json(preview->review);
      for (const auto& [key, value] : review.items()) keys.push_back(key);
      keys.push_back("selected");
      std::vector<std::string> written;
      // ordered_json iterates in insertion order, so this compares the order as written; the plain
      // json type would sort the keys and hide a change.
      for (const auto& [key, value] : json.items()) written.push_back(key);
      EXPECT_EQ(written, keys);
      EXPECT_EQ(json["confirmation"], preview->review.confirmation);
      EXPECT_EQ(json["selected"]["revision"], revision);
      return preview->review.confirmation;
    });
  }
  // The history counterpart of restore: the caller supplies a token that may not fit, and
  // `between` can disturb the library after the prepare.
  std::expected<AppliedSnapshotReview, SnapshotHistoryRestoreError> restore_version(
      Peer& on, const std::string& revision, const SnapshotHistoryRestoreRequest& request,
      const std::function<void()>& between = {}) {
    return on.with([&](SnapshotSyncCoordinator& c, const sc::SnapshotSyncBinding& b)
                       -> std::expected<AppliedSnapshotReview, SnapshotHistoryRestoreError> {
      // The prepared revision comes from the argument and not from the request, so a test can
      // prepare v1 and send a request that names v2.
      auto prepared = c.prepare_history_restore(b, on.access(), sc::SnapshotGitRevision::parse(revision).value(),
                                                request.mappings, on.device->next_time());
      // A failed prepare is wrapped by hand so that it leaves as the same error type as a failed
      // apply, and callers can ask either one for its code and progress.
      if (!prepared) return std::unexpected(SnapshotHistoryRestoreError(prepared.error()));
      if (between) between();
      return c.apply_history_restore(*prepared, on.access(), request, on.device->next_time());
    });
  }
  // Previews the restore of `revision` and applies it with that preview's token, in one call.
  std::expected<AppliedSnapshotReview, SnapshotHistoryRestoreError> restore_previewed_version(
      Peer& on, const std::string& revision, sc::SnapshotSyncProtectionChoice protection) {
    return on.with([&](SnapshotSyncCoordinator& c, const sc::SnapshotSyncBinding& b)
                       -> std::expected<AppliedSnapshotReview, SnapshotHistoryRestoreError> {
      // One parsed value serves both the prepare and the request, so the two cannot name different
      // versions here.
      const auto selected = sc::SnapshotGitRevision::parse(revision).value();
      auto prepared = c.prepare_history_restore(b, on.access(), selected, {}, on.device->next_time());
      if (!prepared) return std::unexpected(SnapshotHistoryRestoreError(prepared.error()));
      auto preview = prepared->preview();
      if (!preview) return std::unexpected(SnapshotHistoryRestoreError(preview.error()));
      return c.apply_history_restore(*prepared, on.access(),
                                     {selected, preview->review.confirmation, std::move(protection), {}},
                                     on.device->next_time());
    });
  }
  // Leaves the mappings empty to agree with history_token; a request with mappings would be
  // prepared differently from the review its token came from.
  SnapshotHistoryRestoreRequest version_request(const std::string& revision, std::string token,
                                                sc::SnapshotSyncProtectionChoice protection) {
    return {sc::SnapshotGitRevision::parse(revision).value(), std::move(token), std::move(protection), {}};
  }
};

// Each row spoils one input of an otherwise good call, so the code it expects can be put down to
// that input.
TEST_F(CoordinatorTest, BindingAndAccountAreCheckedBeforeTheLibraryIsRead) {
  Peer a = peer("a", 'c', library({{"alpha", "one"}}));
  struct Row {
    const char* name;
    std::function<void(sc::SnapshotSyncBinding&, account_contracts::AccountAccess&)> change;
    std::string code;
  };
  // A well-formed account id that differs from the binding's gives the stale code, while a binding
  // that is malformed in itself gives the invalid code.
  const Row rows[] = {
      {"another account", [](auto&, auto& access) { access.account_id = std::string(64, 'b'); },
       "snapshot_baseline_stale"},
      {"generation 0", [](auto& b, auto&) { b.generation = 0; }, "snapshot_baseline_invalid"},
      {"plain http origin", [](auto& b, auto&) { b.service_origin = "http://127.0.0.1:1"; },
       "snapshot_baseline_invalid"},
  };
  for (const Row& row : rows) {
    // The binding is taken by value, so a row changes its own copy and the next row starts from a
    // good one.
    auto result = a.with([&](SnapshotSyncCoordinator& c, sc::SnapshotSyncBinding b) {
      account_contracts::AccountAccess access = a.access();
      row.change(b, access);
      return c.synchronize(b, access, a.device->next_time());
    });
    ASSERT_FALSE(result) << row.name;
    EXPECT_EQ(result.error().code(), row.code) << row.name;
    EXPECT_EQ(result.error().kind(), SnapshotSyncExecutionError::Kind::Baseline) << row.name;
  }
  // Checked after the three rows together: no refused call read the library, and no push gave the
  // cloud a head.
  EXPECT_EQ(a.library->captures, 0);
  EXPECT_EQ(cloud.head(), "");
}

// The library read ahead (on another thread, since the call began) is what the pass takes: the
// library is not read again, and a read that failed fails the pass as reading it then would,
// before the cloud hears anything.
TEST_F(CoordinatorTest, ThePassTakesTheLibraryReadAhead) {
  Peer a = peer("a", 'c', library({{"alpha", "one"}}));
  // The tree read ahead comes from another peer and holds beta, while a's own library holds alpha.
  // The digest published below thus tells which of the two the pass used.
  const SnapshotFileTree ahead = peer("b", 'd', library({{"beta", "two"}})).tree();
  auto pass = [&](MembershipSyncFeature::LibraryRead read) {
    // The promise is fulfilled before the pass starts, so the future is ready at once and the test
    // needs no second thread.
    std::promise<MembershipSyncFeature::LibraryRead> promised;
    promised.set_value(std::move(read));
    return a.with([&](SnapshotSyncCoordinator& c, const sc::SnapshotSyncBinding& b) {
      return c.synchronize(b, a.access(), a.device->next_time(), promised.get_future());
    });
  };

  // Counted before both passes and compared after them, so neither the failed nor the successful
  // one may read the library itself.
  const int captures = a.library->captures;
  // The failing read goes first, because the check for an empty cloud head holds only until
  // something has been published.
  auto failed = pass(std::unexpected(SnapshotCaptureError::content_unavailable("alpha")));
  ASSERT_FALSE(failed);
  // The expected code is made by wrapping the same capture error in the layers a pass would add,
  // so the test follows the error types instead of repeating a string.
  EXPECT_EQ(failed.error().code(), SnapshotSyncExecutionError(SnapshotSyncApplyError(SnapshotBackupError(
                                       SnapshotCaptureError::content_unavailable("alpha"))))
                                       .code());
  EXPECT_EQ(cloud.head(), "");

  auto published = pass(ahead);
  ASSERT_TRUE(published) << published.error().code();
  const auto* confirmed = std::get_if<SnapshotSyncOutcome::Confirmed>(&published->value);
  ASSERT_NE(confirmed, nullptr) << published->report().state();
  EXPECT_EQ(confirmed->baseline.accepted.snapshot_digest, snapshot_format::snapshot_digest(ahead));
  EXPECT_EQ(a.library->captures, captures);
}

// A restore is broken off after its backup was written, which leaves a journal for the next pass
// to resume. With the backup then deleted, that pass must refuse to overwrite the library and must
// still say which backup it was relying on.
TEST_F(CoordinatorTest, ResumingWithoutTheSavedBackupFailsWithItsReceipt) {
  Peer a = peer("a", 'c', library({{"alpha", "cloud"}}));
  Peer b = peer("b", 'd', library({{"beta", "local"}}));
  ASSERT_EQ(a.sync(), "confirmed");
  const SnapshotFileTree local = b.tree();
  // Makes the library's apply step fail. The backup has been taken by then, so the restore stops
  // between its protection and its import.
  b.library->apply_failure = SnapshotApplyError(SnapshotApplyError::Kind::StateFailed);
  ASSERT_FALSE(restore_previewed(b, local_backup("gone")));
  // Lifted so that the next failure can come only from the missing backup and not from the
  // injected error.
  b.library->apply_failure.reset();
  std::filesystem::remove_all(backups / "gone");

  auto resumed = b.synchronize();
  ASSERT_FALSE(resumed);
  EXPECT_EQ(resumed.error().kind(), SnapshotSyncExecutionError::Kind::Protected);
  EXPECT_EQ(resumed.error().code(), "snapshot_sync_saved_protection_unavailable");
  ASSERT_NE(resumed.error().protection(), nullptr);
  const auto* backup = std::get_if<Receipt::LocalBackup>(&resumed.error().protection()->value);
  ASSERT_NE(backup, nullptr);
  EXPECT_EQ(backup->destination, backups / "gone");
  // The local skills are still in place, which matters because the backup that would have replaced
  // them is gone.
  EXPECT_EQ(b.tree(), local);
}

// Once the library has been replaced, failing to clear the journal must not turn the restore into
// an error. The leftover journal is tidied up by the next pass.
TEST_F(CoordinatorTest, DirectOverwriteStandsWhenClosingItsJournalFails) {
  Peer a = peer("a", 'c', library({{"alpha", "cloud"}}));
  Peer b = peer("b", 'd', library({{"beta", "local"}}));
  ASSERT_EQ(a.sync(), "confirmed");
  // Refuses the one step that removes the journal and lets the others through, so the overwrite
  // itself completes.
  b.device->hooks->allow = [](std::string_view step) { return step != "clear_pending_sync"; };
  auto applied = restore_previewed(b, direct_overwrite());
  ASSERT_TRUE(applied) << applied.error().code();
  EXPECT_EQ(applied->protection, Receipt{Receipt::DirectOverwrite{}});
  EXPECT_EQ(applied->accepted.revision.text(), cloud.head());
  EXPECT_EQ(b.tree(), a.tree());
  // The restore reported success, yet its journal is still there; this is the state the next pass
  // has to cope with.
  EXPECT_TRUE(b.device->journal());

  // With the hook removed the next pass can close the journal. The library already equals the
  // cloud state, so its tree stays the same.
  b.device->hooks->allow = nullptr;
  EXPECT_EQ(b.sync(), "confirmed");
  EXPECT_FALSE(b.device->journal());
  EXPECT_EQ(b.tree(), a.tree());
}

// Follows one conflict from the undecided preview to the published result. Both devices start from
// the same confirmed alpha, then each changes it differently, so neither side can be taken
// automatically.
TEST_F(CoordinatorTest, ConflictDecisionsGetATokenOnlyWhenNothingIsOpen) {
  Peer a = peer("a", 'c', library({{"alpha", "one"}}));
  Peer b = peer("b", 'd', library({{"alpha", "one"}}));
  ASSERT_EQ(a.sync(), "confirmed");
  ASSERT_EQ(b.sync(), "confirmed");
  a.hold(library({{"alpha", "cloud side"}}));
  ASSERT_EQ(a.sync(), "confirmed");
  b.hold(library({{"alpha", "local side"}}));
  ASSERT_EQ(b.sync(), "conflicts");
  const SnapshotFileTree local = b.tree();

  // Takes the coordinator as a parameter, so the same steps serve both Peer::with calls below. The
  // prepared value is moved out, and a new one is made for each preview or apply.
  auto prepare = [&](SnapshotSyncCoordinator& c, const sc::SnapshotSyncBinding& binding,
                     const std::vector<sc::SnapshotConflictResolution>& decisions) {
    auto prepared = c.prepare_conflict_resolution(binding, b.access(), decisions, {}, b.device->next_time());
    EXPECT_TRUE(prepared) << prepared.error().code();
    return std::move(*prepared);
  };
  std::vector<sc::SnapshotConflictResolution> keep_local;
  std::vector<sc::SnapshotConflictResolution> take_remote;
  std::string local_token;
  // This lambda returns nothing, so the ASSERT macros compile in it. A failed one leaves the
  // lambda and not the whole test.
  b.with([&](SnapshotSyncCoordinator& c, const sc::SnapshotSyncBinding& binding) {
    auto undecided = prepare(c, binding, {}).preview();
    ASSERT_TRUE(undecided) << undecided.error().code();
    ASSERT_FALSE(undecided->conflicts.empty());
    // With conflicts still open there is nothing that could be confirmed, so the token is empty
    // and no impact is given.
    EXPECT_EQ(undecided->confirmation, "");
    EXPECT_FALSE(undecided->impact);
    EXPECT_TRUE(undecided->decisions.empty());
    // The conflict identifiers are taken from the preview, and the same set is answered once with
    // the local side and once with the remote side.
    for (const auto& open : undecided->conflicts) {
      keep_local.push_back({open.conflict, {sc::SnapshotConflictChoice::Local{}}});
      take_remote.push_back({open.conflict, {sc::SnapshotConflictChoice::Remote{}}});
    }
    auto local_preview = prepare(c, binding, keep_local).preview();
    auto remote_preview = prepare(c, binding, take_remote).preview();
    ASSERT_TRUE(local_preview && remote_preview);
    EXPECT_TRUE(local_preview->conflicts.empty());
    ASSERT_TRUE(local_preview->impact);
    EXPECT_EQ(local_preview->impact->confirmation, local_preview->confirmation);
    EXPECT_NE(local_preview->confirmation, "");
    // The token covers the decisions: the same conflicts answered the other way give a different
    // one.
    EXPECT_NE(local_preview->confirmation, remote_preview->confirmation);
    local_token = local_preview->confirmation;

    // The prepare and the request agree on the remote side; just the token belongs to the local
    // choice. The refusal therefore comes from the token and not from mismatched decisions.
    auto stale_token = c.apply_conflict_resolution(prepare(c, binding, take_remote), b.access(),
                                                   {local_token, {}, take_remote}, b.device->next_time());
    ASSERT_FALSE(stale_token);
    EXPECT_EQ(stale_token.error().code(), "confirmation_required");
  });
  const std::string head = cloud.head();

  // Keeping the local side everywhere still publishes; the local import changes nothing.
  auto applied = b.with([&](SnapshotSyncCoordinator& c, const sc::SnapshotSyncBinding& binding) {
    // The token was issued in the earlier Peer::with call and still fits, because the library, the
    // cloud and the decisions are the same as then.
    return c.apply_conflict_resolution(prepare(c, binding, keep_local), b.access(), {local_token, {}, keep_local},
                                       b.device->next_time());
  });
  ASSERT_TRUE(applied) << applied.error().code();
  EXPECT_NE(cloud.head(), head);
  EXPECT_EQ(applied->accepted.revision.text(), cloud.head());
  EXPECT_EQ(applied->imported.target_digest, snapshot_format::snapshot_digest(local));
  EXPECT_EQ(b.tree(), local);
  EXPECT_TRUE(std::holds_alternative<Receipt::CloudVersion>(applied->protection.value));
  EXPECT_FALSE(b.device->journal());
  EXPECT_EQ(b.sync(), "confirmed");
  // Device A has not edited since its last pass, so it takes B's choice automatically and ends
  // with "local side".
  EXPECT_EQ(a.sync(), "confirmed");
  EXPECT_EQ(a.tree(), local);
}

// B's library still equals its baseline, so taking A's newer version loses no local work and the
// pass applies it without asking.
TEST_F(CoordinatorTest, NewerCloudStateIsAppliedOverAnUnchangedLibrary) {
  Peer a = peer("a", 'c', library({{"alpha", "one"}}));
  Peer b = peer("b", 'd', library({{"alpha", "one"}}));
  ASSERT_EQ(a.sync(), "confirmed");
  ASSERT_EQ(b.sync(), "confirmed");
  a.hold(library({{"alpha", "two"}, {"beta", "new"}}));
  ASSERT_EQ(a.sync(), "confirmed");
  const std::string head = cloud.head();

  EXPECT_EQ(b.sync(), "confirmed");
  EXPECT_EQ(b.tree(), a.tree());
  // The baseline has to move together with the library. Were it left at the old revision, the next
  // pass would take the imported skills for local edits.
  EXPECT_EQ(b.device->baseline(binding())->accepted.revision.text(), head);
  EXPECT_EQ(b.sync(), "confirmed");
  // Two passes but one import: the second finds the library and the cloud in agreement and writes
  // nothing.
  EXPECT_EQ(b.library->synchronized.size(), 1u);
  // Neither of B's passes published anything; it received a version and made none.
  EXPECT_EQ(cloud.head(), head);
}

// The automatic apply is allowed on the strength of the library the pass read. If that library has
// moved by the time of the import, the pass must stop, or the edit would be overwritten.
TEST_F(CoordinatorTest, AnEditDuringThePassRefusesTheAutomaticApply) {
  Peer a = peer("a", 'c', library({{"alpha", "one"}}));
  Peer b = peer("b", 'd', library({{"alpha", "one"}}));
  ASSERT_EQ(a.sync(), "confirmed");
  ASSERT_EQ(b.sync(), "confirmed");
  a.hold(library({{"alpha", "one"}, {"beta", "cloud"}}));
  ASSERT_EQ(a.sync(), "confirmed");
  const auto before = b.device->baseline(binding());

  // The library changes after the pass read it, while the pass observes the cloud.
  const SnapshotFileTree edited = library({{"alpha", "one"}, {"gamma", "local"}});
  // The hook is called when the pass sees the accepted cloud state, which is after its library
  // read, so the edit lands inside the pass.
  b.device->hooks->accepted_filter = [&](sc::SnapshotAcceptedState&) { b.hold(edited); };
  auto refused = b.synchronize();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), SnapshotSyncExecutionError::Kind::Apply);
  EXPECT_EQ(refused.error().code(), "snapshot_import_stale");
  EXPECT_EQ(b.tree(), edited);
  EXPECT_TRUE(b.library->synchronized.empty());
  // The old baseline must survive the refusal, since it is the common state the next merge starts
  // from. From alpha alone, the cloud adds beta and the library adds gamma, which gives the three
  // skills expected below.
  EXPECT_EQ(b.device->baseline(binding()), before);

  // The next pass merges the edit with the cloud's change.
  b.device->hooks->accepted_filter = nullptr;
  EXPECT_EQ(b.sync(), "confirmed");
  EXPECT_EQ(b.tree(), library({{"alpha", "one"}, {"beta", "cloud"}, {"gamma", "local"}}));
  EXPECT_EQ(b.device->baseline(binding())->accepted.revision.text(), cloud.head());
}

// A device that lost its state database keeps its sync folder, so the git history still proves
// the common state; with no baseline, newer cloud state is left for the user to review.
TEST_F(CoordinatorTest, WithoutABaselineNewerCloudStateWaitsForReview) {
  const SnapshotFileTree start = library({{"alpha", "one"}});
  {
    // This first peer lives only in this block, so it is destroyed before its database files are
    // deleted.
    Peer b = peer("b", 'd', start);
    ASSERT_EQ(b.sync(), "confirmed");
  }
  Peer a = peer("a", 'c', start);
  ASSERT_EQ(a.sync(), "confirmed");
  a.hold(library({{"alpha", "one"}, {"beta", "cloud"}}));
  ASSERT_EQ(a.sync(), "confirmed");
  const std::string head = cloud.head();
  // SQLite may keep recent state beside the main file in its write-ahead log, shared-memory and
  // rollback journal files, so they go too. Removing a file that does not exist is no error.
  for (const char* suffix : {"", "-wal", "-shm", "-journal"})
    std::filesystem::remove(home.path() / "b" / (std::string("state.sqlite3") + suffix));

  // The same name gives the same directory under home, so this peer finds the sync folder left by
  // the first one.
  Peer b = peer("b", 'd', start);
  auto outcome = b.synchronize();
  ASSERT_TRUE(outcome) << outcome.error().code();
  auto* apply = std::get_if<Outcome::ApplyRequired>(&outcome->value);
  ASSERT_NE(apply, nullptr) << outcome->report().state();
  // Without a baseline there is no previous accepted state to report, though the newer tree itself
  // is handed over for the review.
  EXPECT_FALSE(apply->previous);
  EXPECT_EQ(apply->tree, a.tree());
  EXPECT_EQ(b.tree(), start);
  EXPECT_TRUE(b.library->synchronized.empty());
  // Asking for a review does not record a baseline; otherwise the next pass would treat the
  // unapplied version as already taken.
  EXPECT_FALSE(b.device->baseline(binding()));
  EXPECT_EQ(cloud.head(), head);
}

// B's library equals its baseline, the case in which a newer version is normally applied at once.
// An empty version is the exception, because applying it would delete B's skills.
TEST_F(CoordinatorTest, AnEmptiedCloudLibraryIsNeverAppliedUnasked) {
  Peer a = peer("a", 'c', library({}));
  ASSERT_EQ(a.sync(), "confirmed");
  // The empty version is published first so that it exists in the history and can be restored
  // later by its revision.
  const std::string empty = cloud.head();
  a.hold(library({{"alpha", "one"}}));
  ASSERT_EQ(a.sync(), "confirmed");
  const std::string full = cloud.head();
  Peer b = peer("b", 'd', library({{"alpha", "one"}}));
  ASSERT_EQ(b.sync(), "confirmed");

  // Device A brings back the empty version; B keeps its skills and is asked to review.
  auto emptied = restore_previewed_version(a, empty, direct_overwrite());
  ASSERT_TRUE(emptied) << emptied.error().code();
  EXPECT_EQ(a.tree(), library({}));
  const SnapshotFileTree kept = b.tree();
  auto asked = b.synchronize();
  ASSERT_TRUE(asked) << asked.error().code();
  ASSERT_TRUE(std::holds_alternative<Outcome::ApplyRequired>(asked->value)) << asked->report().state();
  EXPECT_EQ(b.tree(), kept);
  EXPECT_TRUE(b.library->synchronized.empty());
  // B's baseline stays at the full version while the review is pending.
  EXPECT_EQ(b.device->baseline(binding())->accepted.revision.text(), full);

  // B brings the version from before back, and A takes it on its next pass.
  auto restored = restore_previewed_version(b, full, direct_overwrite());
  ASSERT_TRUE(restored) << restored.error().code();
  EXPECT_EQ(restored->protection, Receipt{Receipt::DirectOverwrite{}});
  EXPECT_EQ(restored->accepted.revision.text(), cloud.head());
  EXPECT_EQ(b.tree(), kept);
  // A's library is the empty one here and unedited, and the incoming version has skills, so the
  // automatic apply goes ahead again.
  EXPECT_EQ(a.sync(), "confirmed");
  EXPECT_EQ(a.tree(), kept);
}

TEST_F(CoordinatorTest, CloudRestoreRefusesBeforeAnyProtection) {
  const SnapshotFileTree cloud_state = encoded(library());
  const std::string source_key = library_source_key();
  Peer a = peer("a", 'c', cloud_state);
  Peer b = peer("b", 'd', library({{"beta", "local"}}));
  ASSERT_EQ(a.sync(), "confirmed");
  // B has never synced and its skills differ from the cloud's, so the pass has no common state to
  // merge from and leaves B without a journal or baseline.
  ASSERT_EQ(b.sync(), "initialization_required");
  const SnapshotFileTree local = b.tree();
  const SnapshotFileTree edited = library({{"beta", "edited"}});

  // The token binds the local revision the review saw: it is taken again whenever the
  // library moved. Every refusal comes before any protection and changes nothing.
  struct Row {
    const char* name;
    // Whether the loop takes a new token before this row; otherwise the one from an earlier row is
    // used again.
    bool fresh_token;
    // Built by a function because the token is not known until the row runs.
    std::function<sc::SnapshotSyncReviewRequest(const std::string& token)> request;
    std::function<void()> before;   // before the prepare
    std::function<void()> between;  // between prepare and apply
    std::string code;
  };
  // The two edit rows differ in timing. An edit before the prepare means the new review sees
  // "edited" while the token stands for "local", so the token is refused. An edit after the
  // prepare leaves token and review in agreement, and the apply finds that the library has moved,
  // so the baseline is stale. The first row must ask for a token, because later rows reuse it.
  const Row rows[] = {
      {"another token", true, [](auto&) { return sc::SnapshotSyncReviewRequest{std::string(64, '0'), {}, direct_overwrite()}; },
       {}, {}, "confirmation_required"},
      {"other mappings", false,
       [&](auto& token) { return sc::SnapshotSyncReviewRequest{token, {{source_key, "/srv/team"}}, direct_overwrite()}; },
       {}, {}, "confirmation_required"},
      {"folder name with a slash", false,
       [&](auto& token) { return sc::SnapshotSyncReviewRequest{token, {}, local_backup("a/b")}; }, {}, {},
       "snapshot_backup_folder_invalid"},
      {"token from before an edit", false,
       [](auto& token) { return sc::SnapshotSyncReviewRequest{token, {}, direct_overwrite()}; },
       [&] { b.hold(edited); }, {}, "confirmation_required"},
      {"edit after the prepare", true,
       [](auto& token) { return sc::SnapshotSyncReviewRequest{token, {}, direct_overwrite()}; }, {},
       [&] { b.hold(edited); }, "snapshot_baseline_stale"},
  };
  const std::string head = cloud.head();
  std::string token;
  for (const Row& row : rows) {
    // Undoes the edit an earlier row may have made, so the rows start from the same skills.
    b.hold(local);
    if (row.fresh_token) token = review_token(b);
    if (row.before) row.before();
    auto applied = restore(b, row.request(token), row.between);
    ASSERT_FALSE(applied) << row.name;
    EXPECT_EQ(applied.error().code(), row.code) << row.name;
    // No receipt: the refusal must not suggest that the user has a backup to go back to.
    EXPECT_EQ(applied.error().protection(), nullptr) << row.name;
    EXPECT_TRUE(std::filesystem::is_empty(backups)) << row.name;
    EXPECT_EQ(cloud.head(), head) << row.name;
    EXPECT_FALSE(b.device->journal()) << row.name;
  }
  b.hold(local);
}

// The same refusals with a protection that writes something: no backup folder, no retained
// version, no journal.
struct ProtectedRestoreRefusalTest : CoordinatorTest, ::testing::WithParamInterface<bool> {};

// Direct overwrite leaves no trace, so a protection taken too early would go unnoticed with it.
// Here a premature step would show as a folder in backups or as one more retained version in the
// cloud.
TEST_P(ProtectedRestoreRefusalTest, RefusesBeforeTheProtectionIsTaken) {
  const bool cloud_version_chosen = GetParam();
  const sc::SnapshotSyncProtectionChoice protection = cloud_version_chosen ? cloud_version() : local_backup("kept");
  const std::string source_key = library_source_key();
  Peer a = peer("a", 'c', encoded(library()));
  Peer b = peer("b", 'd', library({{"beta", "local"}}));
  ASSERT_EQ(a.sync(), "confirmed");
  ASSERT_EQ(b.sync(), "initialization_required");
  const SnapshotFileTree local = b.tree();
  const SnapshotFileTree edited = library({{"beta", "edited"}});
  struct Row {
    const char* name;
    bool fresh_token;
    std::function<sc::SnapshotSyncReviewRequest(const std::string& token)> request;
    std::function<void()> before;   // before the prepare
    std::function<void()> between;  // between prepare and apply
    std::string code;
  };
  // The lambdas copy `protection` into a new request when called, so the rows share one choice
  // without using it up.
  const Row rows[] = {
      {"another token", true,
       [&](auto&) { return sc::SnapshotSyncReviewRequest{std::string(64, '0'), {}, protection}; }, {}, {},
       "confirmation_required"},
      {"other mappings", false,
       [&](auto& token) { return sc::SnapshotSyncReviewRequest{token, {{source_key, "/srv/team"}}, protection}; }, {},
       {}, "confirmation_required"},
      {"token from before an edit", false,
       [&](auto& token) { return sc::SnapshotSyncReviewRequest{token, {}, protection}; }, [&] { b.hold(edited); }, {},
       "confirmation_required"},
      {"edit after the prepare", true, [&](auto& token) { return sc::SnapshotSyncReviewRequest{token, {}, protection}; },
       {}, [&] { b.hold(edited); }, "snapshot_baseline_stale"},
  };
  const std::string head = cloud.head();
  // Compared as a count from before the rows, since the set-up may have left retained versions of
  // its own.
  const std::size_t retained = cloud.retained().size();
  std::string token;
  for (const Row& row : rows) {
    b.hold(local);
    if (row.fresh_token) token = review_token(b);
    if (row.before) row.before();
    auto applied = restore(b, row.request(token), row.between);
    ASSERT_FALSE(applied) << row.name;
    EXPECT_EQ(applied.error().code(), row.code) << row.name;
    EXPECT_EQ(applied.error().protection(), nullptr) << row.name;
    EXPECT_TRUE(std::filesystem::is_empty(backups)) << row.name;
    EXPECT_EQ(cloud.head(), head) << row.name;
    EXPECT_EQ(cloud.retained().size(), retained) << row.name;
    EXPECT_FALSE(b.device->journal()) << row.name;
  }
}

// Bool() runs the test with false and with true. The lambda's text becomes part of the test's
// name, so the two must differ and may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Protections, ProtectedRestoreRefusalTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "cloud_version" : "local_backup"; });

// Whichever protection was taken, a local apply that fails afterwards names it, and the next
// pass finishes the restore.
TEST_F(CoordinatorTest, AFailedApplyCarriesTheReceiptOfItsProtection) {
  const SnapshotFileTree cloud_state = encoded(library());
  Peer a = peer("a", 'c', cloud_state);
  ASSERT_EQ(a.sync(), "confirmed");
  struct Row {
    // Serves several ends at once: it is the "type" expected in the receipt's JSON, part of the
    // peer's name and the content of its beta skill.
    const char* name;
    // A different device per row, so the second restore does not meet the journal or baseline of
    // the first.
    char device;
    sc::SnapshotSyncProtectionChoice protection;
  };
  const Row rows[] = {{"cloudVersion", 'e', cloud_version()}, {"directOverwrite", 'f', direct_overwrite()}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Peer b = peer(std::string("b-") + row.name, row.device, library({{"beta", row.name}}));
    const SnapshotFileTree local = b.tree();
    b.library->apply_failure = SnapshotApplyError(SnapshotApplyError::Kind::StateFailed);
    auto failed = restore_previewed(b, row.protection);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), ReviewKind::ProtectedApply);
    // The code is that of the injected library failure; the wrapping adds the receipt but does not
    // hide the cause.
    EXPECT_EQ(failed.error().code(), "state_failed");
    ASSERT_NE(failed.error().protection(), nullptr);
    EXPECT_EQ(std::string(to_json(*failed.error().protection())["type"]), row.name);
    // Applies to the cloud version alone. Its receipt must point to a revision that holds the
    // local skills as they were and that the cloud retains, or the user could not get them back.
    if (const auto* kept = std::get_if<Receipt::CloudVersion>(&failed.error().protection()->value)) {
      auto tree = cloud.read_tree(kept->protected_revision.text());
      ASSERT_TRUE(tree);
      EXPECT_EQ(*tree, local);
      EXPECT_TRUE(cloud.retains(kept->protected_revision.text()));
    }
    EXPECT_EQ(b.tree(), local);

    b.library->apply_failure.reset();
    EXPECT_EQ(b.sync(), "confirmed");
    EXPECT_EQ(b.tree(), cloud_state);
    EXPECT_FALSE(b.device->journal());
  }
}

// The counterpart of the test that deletes the backup: here the folder stays in place, so the pass
// can verify it and go on to the import.
TEST_F(CoordinatorTest, AFailedApplyAfterItsBackupIsResumedByTheNextPass) {
  const SnapshotFileTree cloud_state = encoded(library());
  Peer a = peer("a", 'c', cloud_state);
  Peer b = peer("b", 'd', library({{"beta", "local"}}));
  ASSERT_EQ(a.sync(), "confirmed");
  const SnapshotFileTree local = b.tree();

  // The local apply fails after the backup was written: the failure names the backup.
  b.library->apply_failure = SnapshotApplyError(SnapshotApplyError::Kind::StateFailed);
  auto failed = restore_previewed(b, local_backup("kept"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), ReviewKind::ProtectedApply);
  EXPECT_EQ(failed.error().code(), "state_failed");
  ASSERT_NE(failed.error().protection(), nullptr);
  const auto* backup = std::get_if<Receipt::LocalBackup>(&failed.error().protection()->value);
  ASSERT_NE(backup, nullptr);
  EXPECT_EQ(backup->destination, backups / "kept");
  EXPECT_EQ(b.tree(), local);

  // The next pass checks the backup and finishes the restore.
  b.library->apply_failure.reset();
  EXPECT_EQ(b.sync(), "confirmed");
  EXPECT_EQ(b.tree(), cloud_state);
  EXPECT_FALSE(b.device->journal());
  EXPECT_EQ(b.device->baseline(binding())->accepted.revision.text(), cloud.head());
  // With the journal closed, a further pass has nothing to resume and goes through as an ordinary
  // one.
  EXPECT_EQ(b.sync(), "confirmed");
}

// The rows fall into two groups. The first three are stopped by the checks and carry no progress;
// the last passes them and fails on its first real step, so it carries progress that is still
// empty.
TEST_F(CoordinatorTest, HistoryRestoreRefusesBeforeItBegins) {
  const SnapshotFileTree first = library({{"alpha", "first"}});
  const SnapshotFileTree second = library({{"alpha", "second"}, {"beta", "b"}});
  Peer a = peer("a", 'c', first);
  ASSERT_EQ(a.sync(), "confirmed");
  const std::string v1 = cloud.head();
  a.hold(second);
  ASSERT_EQ(a.sync(), "confirmed");
  const std::string v2 = cloud.head();
  // One token for the four rows, bound to v1 and to the library as `second`.
  const std::string token = history_token(a, v1);
  std::filesystem::create_directories(backups / "exists");

  struct Row {
    const char* name;
    SnapshotHistoryRestoreRequest request;
    std::function<void()> between;
    const char* code;
    bool progressed;
  };
  const Row rows[] = {
      {"another revision", version_request(v2, token, direct_overwrite()), {}, "confirmation_required", false},
      {"another token", version_request(v1, std::string(64, '0'), direct_overwrite()), {}, "confirmation_required",
       false},
      {"local change", version_request(v1, token, direct_overwrite()), [&] { a.hold(library({{"gamma", "g"}})); },
       "snapshot_baseline_stale", false},
      {"existing backup folder", version_request(v1, token, local_backup("exists")), {},
       "snapshot_export_destination_exists", true},
  };
  for (const Row& row : rows) {
    // Brings `second` back after the "local change" row, so that the last row's token is accepted
    // and the restore gets as far as the existing folder.
    a.hold(second);
    auto restored = restore_version(a, v1, row.request, row.between);
    ASSERT_FALSE(restored) << row.name;
    EXPECT_EQ(restored.error().code(), row.code) << row.name;
    ASSERT_EQ(restored.error().progress() != nullptr, row.progressed) << row.name;
    if (row.progressed) {
      // A default progress means that no protection, candidate or accepted version came about
      // before the failure.
      EXPECT_EQ(*restored.error().progress(), sc::SnapshotHistoryRestoreProgress{}) << row.name;
    }
    EXPECT_EQ(cloud.head(), v2) << row.name;
  }
}

// Going back to v1 would drop the skills of v2 from the library, so they are first kept as a
// protected cloud version, and v1's content is then published and imported.
TEST_F(CoordinatorTest, HistoryRestoreKeepsTheLocalStateAsACloudVersion) {
  const SnapshotFileTree first = library({{"alpha", "first"}});
  const SnapshotFileTree second = library({{"alpha", "second"}, {"beta", "b"}});
  Peer a = peer("a", 'c', first);
  ASSERT_EQ(a.sync(), "confirmed");
  const std::string v1 = cloud.head();
  a.hold(second);
  ASSERT_EQ(a.sync(), "confirmed");
  const std::string v2 = cloud.head();

  auto restored = restore_previewed_version(a, v1, cloud_version());
  ASSERT_TRUE(restored) << restored.error().code();
  EXPECT_EQ(a.tree(), first);
  EXPECT_EQ(restored->accepted.revision.text(), cloud.head());
  const auto* kept = std::get_if<Receipt::CloudVersion>(&restored->protection.value);
  ASSERT_NE(kept, nullptr);
  EXPECT_TRUE(cloud.retains(kept->protected_revision.text()));
  // The receipt names the same accepted version as the result, so either one can be used to find
  // what the restore published.
  EXPECT_EQ(kept->accepted, restored->accepted);
  // The protected version holds the local state from before; the earlier cloud version is its parent.
  {
    // Opens the engine directly to read the protected tree from A's own store. The block ends its
    // use before the pass below needs the engine again.
    auto run = a.device->engine();
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(snapshot_format::snapshot_digest(run->store->read(kept->protected_revision).value()),
              snapshot_format::snapshot_digest(second));
  }
  // The log of a revision lists its ancestors with it, and %H prints full hashes, so finding v2 in
  // the text shows that it is part of the protected version's history.
  EXPECT_NE(cloud.git({"--git-dir=" + cloud.repository().string(), "log", "--format=%H",
                       kept->protected_revision.text()})
                .find(v2),
            std::string::npos);
  EXPECT_EQ(a.sync(), "confirmed");
}

// The restore is stopped at the push, after the backup and the new version were made. The error
// must tell how far it came, so that the user learns of the backup even though nothing was
// restored.
TEST_F(CoordinatorTest, HistoryPublicationFailureAfterABackupCarriesItsProgress) {
  Peer a = peer("a", 'c', library({{"alpha", "first"}}));
  ASSERT_EQ(a.sync(), "confirmed");
  const std::string v1 = cloud.head();
  a.hold(library({{"alpha", "second"}}));
  ASSERT_EQ(a.sync(), "confirmed");
  const std::string v2 = cloud.head();
  const SnapshotFileTree local = a.tree();

  // Affects the next push alone, so it has to come after the two set-up passes and right before
  // the restore.
  cloud.refuse_next_push_over_capacity();
  auto restored = restore_previewed_version(a, v1, local_backup("before"));
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error().kind(), SnapshotHistoryRestoreError::Kind::WithProgress);
  ASSERT_NE(restored.error().progress(), nullptr);
  const auto& progress = *restored.error().progress();
  ASSERT_TRUE(progress.protection);
  const auto* backup = std::get_if<Receipt::LocalBackup>(&progress.protection->value);
  ASSERT_NE(backup, nullptr);
  EXPECT_EQ(backup->destination, backups / "before");
  // The version to publish had been built, but the cloud did not accept it. The library is
  // imported after acceptance, so it is still the local tree checked below.
  EXPECT_TRUE(progress.candidate);
  EXPECT_FALSE(progress.accepted);
  EXPECT_EQ(cloud.head(), v2);
  EXPECT_EQ(a.tree(), local);
}

}  // namespace
}  // namespace orvane::membership_sync::testing
