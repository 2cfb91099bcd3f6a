// Skill applications committed through the store on a real state database, content store and
// agent skill directories in a temporary home: links and rows, repeated requests, the checks
// that refuse a stale or malformed batch, undoing a failed commit, and adoption of a user's
// own copy.

#include <functional>

#include <nlohmann/json.hpp>

#include "applications_fixture.hpp"
#include "orvane/base/faulty_file_system.hpp"
#include "orvane/base/json.hpp"
#include "orvane/base/uuid.hpp"
#include "agents/batch_validation.hpp"
#include "orvane/persistence/agents/agent_original.hpp"

namespace orvane::persistence {
namespace {

using testing::ApplicationStoreTest;
using testing::journal_state;
using testing::query;
namespace apps = testing::applications;
namespace fs = std::filesystem;
using agent_applications::EntryObservation;

// Both agents go into one batch, so a single request id covers two links. A batch built from
// changes alone carries the id ending in 0001, which the commit returns, and the digest
// "digest-1"; a test that commits a second batch has to pass its own id and digest.
TEST_F(ApplicationStoreTest, EnablingLinksEveryEntryWritesTheRowsAndCompletes) {
  auto done = store->commit_applications(batch({change("claude-code", Plan::enable()), change("codex", Plan::enable())}));
  ASSERT_TRUE(done.has_value()) << done.error().message();
  EXPECT_EQ(*done, "0190f1a2-3b4c-7d5e-8f60-000000000001");

  // The expected target is the working path for this skill and hash, and it is the same for both
  // agents. read_symlink returns the stored text of the link without following it, so a link that
  // reaches the same content by another path would fail here.
  const fs::path target = storage->working_path(apps::skill_id, hash);
  for (const char* agent : {"claude-code", "codex"}) {
    EXPECT_EQ(fs::read_symlink(entry(agent).entry_path), target) << agent;
    EXPECT_EQ(store->observe_entry(apps::skill_id, entry(agent)).value(), EntryObservation::current());
  }
  // Rows are compared whole, so an extra or missing column or row fails too. The checks below rely
  // on row order: claude-code comes first, which is why index 1 of managed_entries is codex and
  // index 0 of the intents is claude-code.
  EXPECT_EQ(rows("agent_applications"), (std::vector<std::vector<std::string>>{
                                            {apps::skill_id, "claude-code", hash}, {apps::skill_id, "codex", hash}}));
  EXPECT_EQ(rows("managed_entries")[1],
            (std::vector<std::string>{"codex", "Writer", apps::skill_id, entry("codex").entry_path.string(), target.string()}));
  EXPECT_EQ(rows("agent_skill_intents")[0], (std::vector<std::string>{apps::skill_id, "claude-code", "1"}));
  EXPECT_EQ(journal_state(*storage, *done), "completed");
  EXPECT_TRUE(side_names().empty());
  // Requests stage moved entries in .entries under the content root. A completed request has to
  // remove that folder itself, not just empty it.
  EXPECT_FALSE(fs::exists(storage->content_root() / ".entries"));
  EXPECT_TRUE(storage->issues()->empty());
  EXPECT_EQ(store->managed_entry_name(apps::skill_id, "codex").value(), "Writer");

  auto operation = store->application_operation(*done);
  ASSERT_TRUE(operation.has_value() && operation->has_value());
  EXPECT_EQ(**operation, (agent_applications::ApplicationOperation{*done, apps::skill_id, {"claude-code", "codex"},
                                                                   agent_applications::ApplicationOperationState::Completed}));
  // An unknown id is not an error. The outer result succeeds and holds an empty optional, so
  // callers have to test both levels, as the check on the known id above does.
  EXPECT_FALSE(store->application_operation("0190f1a2-3b4c-7d5e-8f60-0000000000ff")->has_value());
}

TEST_F(ApplicationStoreTest, ARepeatedRequestIsAnsweredFromItsRow) {
  auto first = batch({change("codex", Plan::enable())});
  ASSERT_TRUE(store->commit_applications(first).has_value());
  // The inode is kept because a link that was removed and made again would have the same target
  // text. Only the inode can show that the repeated request left the existing link alone.
  const auto linked = inode(entry("codex").entry_path);

  // Planned again from the state after the first commit, the same id answers without acting.
  EXPECT_EQ(store->application_request(first.request_id, "digest-1").value(), first.request_id);
  // This is the very batch sent before, so its change still describes the entry as it was before
  // the link existed. It gets its id back rather than application_state_stale, which means the
  // request row has to be consulted before the state is compared.
  EXPECT_EQ(store->commit_applications(first).value(), first.request_id);
  EXPECT_EQ(inode(entry("codex").entry_path), linked);

  EXPECT_EQ(store->application_request(first.request_id, "digest-2").error().message(), "application_request_conflict");
  // An id is bound to the digest it was first used with. Here even a batch that would do nothing
  // is refused, because "other" differs from the stored "digest-1".
  EXPECT_EQ(store->commit_applications(batch({change("codex", Plan::noop())}, first.request_id, "other")).error().message(),
            "application_request_conflict");
  EXPECT_FALSE(store->application_request("0190f1a2-3b4c-7d5e-8f60-0000000000ff", "x")->has_value());
}

TEST_F(ApplicationStoreTest, DisablingRemovesTheLinkAndClearsTheRows) {
  ASSERT_TRUE(store->commit_applications(batch({change("codex", Plan::enable())})).has_value());
  // The second request needs a fresh id. Under the first id and digest it would be answered from
  // the completed row, and the link would stay. The change is also built after the first commit,
  // so that it describes the applied state.
  auto done = store->commit_applications(
      batch({change("codex", Plan::disable(true))}, "0190f1a2-3b4c-7d5e-8f60-000000000002", "digest-2"));
  ASSERT_TRUE(done.has_value()) << done.error().message();
  // symlink_status looks at the link itself. fs::exists on the plain path follows it, so a link
  // left behind with a missing target would wrongly count as removed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(entry("codex").entry_path)));
  EXPECT_TRUE(rows("agent_applications").empty());
  EXPECT_TRUE(rows("managed_entries").empty());
  // Disabling deletes the relation and the managed entry but keeps the intent, which turns from
  // "1" to "0". A skill that was turned off can therefore be told apart from one that was never
  // set for the agent.
  EXPECT_EQ(rows("agent_skill_intents"), (std::vector<std::vector<std::string>>{{apps::skill_id, "codex", "0"}}));
  EXPECT_TRUE(side_names().empty());

  // A single application is a batch of its own under a fresh id.
  auto single = store->commit_application(center(), entry("codex"), Plan::enable());
  ASSERT_TRUE(single.has_value()) << single.error().message();
  EXPECT_TRUE(base::is_uuid(*single));
  EXPECT_NE(*single, *done);
  EXPECT_EQ(fs::read_symlink(entry("codex").entry_path), storage->working_path(apps::skill_id, hash));
}

TEST_F(ApplicationStoreTest, StaleOrMalformedBatchesAreRefusedBeforeAnythingIsWritten) {
  // Every case starts from this one valid change or from its claude-code counterpart and spoils a
  // single thing, so the refusal can be traced to that field. A new case should keep to this, or
  // an earlier check may answer in place of the one meant.
  auto planned = change("codex", Plan::enable());
  auto stale_observation = planned;
  // Nothing exists at the entry path, so claiming a directory there contradicts the disk. The
  // relation below does the same for the database: it names an application that has no row.
  stale_observation.observation = EntryObservation::occupied(EntryObservation::Found::Directory);
  auto stale_relation = planned;
  stale_relation.relation = agent_applications::AppliedSkillRelation{apps::skill_id, "codex", hash};
  auto wrong_target = planned;
  wrong_target.entry.target_path = user / "elsewhere";
  auto outside = planned;
  outside.entry.root_path = "/tmp";
  auto fixed_root = change("claude-code", Plan::enable());
  // The root does not exist yet. With create_root off, the commit may not make it, so the batch
  // fails as unwritable although the same change with the flag on would pass.
  fixed_root.entry.create_root = false;
  auto moved_on = batch({planned});
  // Only the skill in the batch changes, to a hash of "v2-" and 64 times f that the store does not
  // hold as the current one. The planned entry keeps its old target, yet the answer is a stale
  // state and not an invalid plan, so the skill is compared first.
  moved_on.center.artifact_hash = "v2-" + std::string(64, 'f');

  struct Case {
    const char* name;
    Batch request;
    std::string text;
  };
  // The expected texts separate three kinds of refusal: a malformed request, a state that changed
  // since planning, and an entry plan that breaks the path rules. Callers see these exact
  // messages, so a reworded error shows up here.
  const std::vector<Case> cases = {
      {"not a uuid", batch({planned}, "request-1"), "invalid_application_request"},
      {"no fingerprint", batch({planned}, "0190f1a2-3b4c-7d5e-8f60-000000000001", ""), "invalid_application_request"},
      {"no changes", batch({}), "no_detected_agents"},
      {"agent twice", batch({planned, planned}), "invalid_application_request"},
      {"observation changed", batch({stale_observation}), "application_state_stale"},
      {"relation changed", batch({stale_relation}), "application_state_stale"},
      {"skill changed", moved_on, "application_state_stale"},
      {"target is not the artifact", batch({wrong_target}), "Agent entry plan is invalid"},
      {"root outside home", batch({outside}), "Agent entry plan is invalid"},
      {"root missing and fixed", batch({fixed_root}), "agent_root_unwritable"},
      {"adoption on enable", batch({[&] { auto c = planned; c.adoption = apps::adoption_of(user, "x"); return c; }()}),
       "invalid_application_request"},
  };
  for (const auto& c : cases) {
    auto refused = store->commit_applications(c.request);
    ASSERT_FALSE(refused.has_value()) << c.name;
    EXPECT_EQ(refused.error().message(), c.text) << c.name;
  }
  // No journal row may be left by any of the cases. The two directory checks that follow show that
  // agent roots are made only after a batch has passed its checks, since several cases plan to
  // create one.
  EXPECT_TRUE(query(*storage, "SELECT id FROM mutations WHERE kind = 'set_skill_applications'").empty());
  EXPECT_FALSE(fs::exists(user / ".codex"));
  EXPECT_FALSE(fs::exists(user / ".claude-code"));
}

TEST_F(ApplicationStoreTest, AReadOnlyRootIsUnwritableAndARootMadeMeanwhileIsAccepted) {
  fs::create_directories(entry("codex").root_path);
  // Mode 0555 allows listing and entering the root but not adding a name to it, which is what
  // making a link needs. The mode is restored before the ASSERT, because a failing ASSERT returns
  // at once and would leave the directory read-only.
  fs::permissions(entry("codex").root_path, fs::perms(0555));
  auto refused = store->commit_applications(batch({change("codex", Plan::enable())}));
  fs::permissions(entry("codex").root_path, fs::perms(0755));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "agent_root_unwritable");

  // Another process creates the root after the batch was planned with it missing.
  auto planned = change("claude-code", Plan::enable());
  // commit_checked calls the last argument with the name of each step it reaches, which lets a
  // test act in the middle of a commit. At "insert" the root appears, so the commit meets an
  // existing directory where its plan said there was none.
  auto done = agents::application_batch::commit_checked(*storage, batch({planned}), {}, [&](std::string_view step) {
    if (step == "insert") fs::create_directories(planned.entry.root_path);
  });
  ASSERT_TRUE(done.has_value()) << done.error().message();
  EXPECT_TRUE(fs::is_symlink(planned.entry.entry_path));
}

TEST_F(ApplicationStoreTest, AFailedCheckAfterPublishingUndoesEverything) {
  ASSERT_TRUE(store->commit_applications(batch({change("codex", Plan::enable())})).has_value());
  int calls = 0;
  // The batch mixes both directions on purpose: claude-code needs a new root and a new link, while
  // codex loses a link that exists. Undoing it has to delete what was made and also restore what
  // was taken away.
  auto request = batch({change("claude-code", Plan::enable()), change("codex", Plan::disable(true))},
                       "0190f1a2-3b4c-7d5e-8f60-000000000002", "digest-2");
  // The check runs when the disk already shows the outcome of the whole batch, one link present
  // and the other gone. Its error becomes the error of the commit, unchanged.
  auto failed = store->commit_applications_checked(request, [&]() -> std::expected<void, base::Error> {
    ++calls;
    EXPECT_TRUE(fs::is_symlink(entry("claude-code").entry_path));
    EXPECT_FALSE(fs::exists(fs::symlink_status(entry("codex").entry_path)));
    return std::unexpected(base::Error("application_state_stale"));
  });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "application_state_stale");
  // Counting the calls guards the expectations inside the lambda. If the check were never run,
  // they would be skipped without a failure.
  EXPECT_EQ(calls, 1);
  // The created root and its parent are gone again, the moved link is back.
  EXPECT_FALSE(fs::exists(user / ".claude-code"));
  EXPECT_EQ(fs::read_symlink(entry("codex").entry_path), storage->working_path(apps::skill_id, hash));
  // The one remaining row is codex from the first commit. The disabled relation is still there and
  // the enabled one was not kept, so the rows match the links again.
  EXPECT_EQ(rows("agent_applications").size(), 1u);
  EXPECT_EQ(journal_state(*storage, request.request_id), "rolled_back");
  EXPECT_TRUE(side_names().empty());
  // A rolled back id is used up. Sending the identical batch again neither retries it nor answers
  // with success, so a caller that wants another attempt has to use a new id.
  EXPECT_EQ(store->commit_applications(request).error().message(), "application_request_rolled_back");
}

TEST_F(ApplicationStoreTest, AnEqualUserFolderIsAdoptedAndAChangedOneIsPutBack) {
  const fs::path folder = entry("codex").entry_path;
  // The user's folder gets the same bundle as the library's skill, "one", so its content hash
  // matches and adoption is allowed. It is a real directory and not a link, hence the occupied
  // observation below.
  apps::write_bundle(folder, apps::writer_bundle("one"));
  const auto content = apps::writer_bundle("one").content_hash();
  ASSERT_EQ(store->observe_entry(apps::skill_id, entry("codex")).value(),
            EntryObservation::occupied(EntryObservation::Found::Directory));

  // A file added after the swap is found by the check at the folder's new place.
  int calls = 0;
  auto changed = store->commit_applications_checked(
      batch({change("codex", Plan::adopt_same_content(), apps::adoption_of(folder, content))}),
      [&]() -> std::expected<void, base::Error> {
        // By now the user's folder has been moved aside under a name the test does not know, so
        // each other directory beside the entry gets the file. symlink_status keeps links to
        // directories out of that search. The counter limits this to the first call, since the
        // check may run again.
        if (++calls == 1) {
          for (const auto& item : fs::directory_iterator(folder.parent_path()))
            if (fs::is_directory(fs::symlink_status(item.path())) && item.path() != folder)
              std::ofstream(item.path() / "extra.txt") << "added";
        }
        // The check itself reports success. The stale error expected below must therefore come
        // from the commit comparing the moved folder's content again, not from this lambda.
        return {};
      });
  ASSERT_FALSE(changed.has_value());
  EXPECT_EQ(changed.error().message(), "application_state_stale");
  ASSERT_TRUE(fs::is_directory(fs::symlink_status(folder)));
  EXPECT_EQ(testing::read_file(folder / "SKILL.md"), "# Writer one\n");
  // The added file is back at the original path along with SKILL.md. That shows the user's own
  // folder was returned, not a copy saved earlier, so data written during the attempt is not lost.
  EXPECT_EQ(testing::read_file(folder / "extra.txt"), "added");
  EXPECT_TRUE(side_names().empty());
  // The copy saved for the undone adoption went with it.
  EXPECT_TRUE(rows("agent_original_contents").empty());
  // Empty directories may stay behind in agent-originals; only regular files count as a leftover
  // copy.
  for (const auto& item : fs::recursive_directory_iterator(storage->root() / "agent-originals"))
    EXPECT_FALSE(item.is_regular_file()) << item.path();

  // Without the extra file the folder has the library's content again, so the same hash can be
  // adopted. The first attempt was rolled back, which is why this one has a new id and digest.
  fs::remove(folder / "extra.txt");
  auto adopted = store->commit_applications(batch({change("codex", Plan::adopt_same_content(),
                                                          apps::adoption_of(folder, content))},
                                                  "0190f1a2-3b4c-7d5e-8f60-000000000002", "digest-2"));
  ASSERT_TRUE(adopted.has_value()) << adopted.error().message();
  EXPECT_EQ(fs::read_symlink(folder), storage->working_path(apps::skill_id, hash));
  EXPECT_EQ(rows("agent_applications").size(), 1u);
  EXPECT_TRUE(side_names().empty());

  // The agent's own folder is kept as its original, and stays when the skill is turned off for
  // the agent: the link goes, the folder's bytes do not.
  const auto originals = rows("agent_original_contents");
  // The columns used here are the original's id at 0, the skill at 1 and the agent at 2. The id is
  // what the read below needs to load the record.
  ASSERT_EQ(originals.size(), 1u);
  EXPECT_EQ(originals[0][1], apps::skill_id);
  EXPECT_EQ(originals[0][2], "codex");
  namespace originals_store = agents::agent_original;
  const auto original = originals_store::read(*storage, originals[0][0]).value();
  EXPECT_EQ(original.entry.entry_path, folder);
  const auto saved = original.read(*storage);
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ(saved->content_hash(), content);

  auto disabled = store->commit_applications(batch({change("codex", Plan::disable(true))},
                                                   "0190f1a2-3b4c-7d5e-8f60-000000000003", "digest-3"));
  ASSERT_TRUE(disabled.has_value()) << disabled.error().message();
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder)));
  EXPECT_EQ(rows("agent_original_contents"), originals);
  // The record was loaded before the skill was disabled and still reads the same content, so
  // disabling neither moves nor rewrites the saved bytes.
  EXPECT_EQ(original.read(*storage).value().content_hash(), content);
}

// An adopted folder that is gone or no longer holds the library's content is a changed state;
// a reading that the disk fails is no such news and is reported as the failure it is.
TEST_F(ApplicationStoreTest, AnAdoptionThatNoLongerHoldsIsStaleButAFailedReadingIsPassedOn) {
  const fs::path folder = entry("codex").entry_path;
  apps::write_bundle(folder, apps::writer_bundle("one"));
  const auto adoption = apps::adoption_of(folder, apps::writer_bundle("one").content_hash());
  auto faulty = std::make_shared<base::FaultyFileSystem>();
  // A second storage runs on the faulty file system, while the first one keeps using the real
  // disk. The state changes are checked through the plain one and the injected errors through this
  // one.
  const state::ManagedStorage through_faults = open_storage({.file_system = faulty, .lock_wait_limit = std::chrono::milliseconds(100)});
  auto check = [&](const state::ManagedStorage& over) {
    auto checked = agents::application_batch::adoption::validate(over, center(), entry("codex"),
                                                                       Plan::adopt_same_content(), adoption, folder);
    return checked ? std::string("ok") : std::string(checked.error().message());
  };
  ASSERT_EQ(check(*storage), "ok");
  // Resetting first makes the count cover one validation only. With, say, 6 reads the last has
  // index 5, so reads - 1 below hits the final read, which must belong to the library's copy.
  // Validation therefore has to read the user's folder first and the library second.
  faulty->reset();
  ASSERT_EQ(check(through_faults), "ok");
  const std::size_t reads = faulty->calls(base::FsCall::Read);

  const fs::path moved = folder.parent_path() / "moved";
  const fs::path library_copy = storage->artifact_path(hash) / "extra.txt";
  struct Change {
    const char* name;
    std::function<void()> make;
    std::function<void()> undo;
  };
  // Each undo returns to the state that validated as "ok", so the cases do not build on each
  // other. The folder is renamed and not deleted and rewritten, because a new directory would no
  // longer be the one the adoption was taken from.
  const std::vector<Change> changes = {
      {"folder gone", [&] { fs::rename(folder, moved); }, [&] { fs::rename(moved, folder); }},
      {"link inside", [&] { fs::create_symlink(folder / "SKILL.md", folder / "link"); }, [&] { fs::remove(folder / "link"); }},
      {"library copy edited", [&] { std::ofstream(library_copy) << "edited"; }, [&] { fs::remove(library_copy); }},
  };
  for (const auto& change : changes) {
    change.make();
    EXPECT_EQ(check(*storage), "application_state_stale") << change.name;
    change.undo();
  }

  struct Fault {
    const char* name;
    base::FsCall kind;
    std::size_t index;
    std::string answer;
  };
  // The index counts calls of that kind from zero since the last reset. EIO is error 5, which
  // explains the text. The content errors also name the directory being read, so they tell a
  // failure in the user's folder from one in the library.
  const std::vector<Fault> faults = {
      {"folder identity", base::FsCall::Fstatat, 0, "Input/output error (os error 5)"},
      {"folder content", base::FsCall::Read, 0,
       "cannot read center content: Input/output error (os error 5): " + folder.string()},
      {"library content", base::FsCall::Read, reads - 1,
       "cannot read center content: Input/output error (os error 5): " + storage->artifact_path(hash).string()},
  };
  for (const auto& fault : faults) {
    faulty->reset();
    faulty->fail_call(fault.index, EIO, fault.kind);
    EXPECT_EQ(check(through_faults), fault.answer) << fault.name;
    // This confirms that the chosen call was reached. If validation came to need fewer reads, the
    // fault would not fire and the case would no longer test anything.
    EXPECT_TRUE(faulty->fault_injected()) << fault.name;
  }
}

TEST_F(ApplicationStoreTest, ACommittedRequestIsNeverReportedAsAFailure) {
  // The published link vanishes right after the rows were committed, so `finish` cannot
  // confirm it: the caller still gets the operation id and the row waits for recovery.
  const auto request = batch({change("codex", Plan::enable())});
  // The link is removed at "committed", when the rows can no longer be rolled back. From that
  // point a problem on disk may only be left for recovery and must not turn the result into an
  // error.
  auto done = agents::application_batch::commit_checked(*storage, request, {}, [&](std::string_view step) {
    if (step == "committed") fs::remove(entry("codex").entry_path);
  });
  ASSERT_TRUE(done.has_value()) << done.error().message();
  EXPECT_EQ(*done, request.request_id);
  // The journal stays at "committed" instead of "completed". This is what makes the request appear
  // as the single issue below and what recover later picks up.
  EXPECT_EQ(journal_state(*storage, request.request_id), "committed");
  auto issues = storage->issues();
  ASSERT_TRUE(issues.has_value());
  ASSERT_EQ(issues->size(), 1u);
  EXPECT_EQ((*issues)[0].operation_id, request.request_id);

  // Recovery puts the link back from its staging name and completes the request.
  auto report = storage->recover();
  ASSERT_TRUE(report.has_value());
  EXPECT_TRUE(report->succeeded()) << report->error()->message();
  EXPECT_EQ(journal_state(*storage, request.request_id), "completed");
  EXPECT_EQ(store->observe_entry(apps::skill_id, entry("codex")).value(), EntryObservation::current());
  EXPECT_TRUE(side_names().empty());
  EXPECT_TRUE(storage->issues()->empty());
}

TEST_F(ApplicationStoreTest, TargetsWithoutStepRecordsAreSettledByTheirStagingLayout) {
  namespace batch_records = agents::application_batch;
  const std::string committed_id = "0190f1a2-3b4c-7d5e-8f60-0000000000c1";
  const std::string prepared_id = "0190f1a2-3b4c-7d5e-8f60-0000000000c2";
  // A committed enable whose link is missing: recovery makes it and records its identity.
  batch_records::BatchMutation committed{"x", {{center(), entry("codex"), Plan::enable(), {}, {}, {}, {}, {}, {}}}, {}};
  testing::insert_journal_row(*storage, committed_id, "set_skill_applications", "committed",
                              batch_records::serialize(committed).value());
  // The managed entry is inserted without entry_identity_json, which leaves it NULL. The later IS
  // NOT NULL query can give "1" only if recovery filled it in after making the link.
  testing::execute(*storage, "INSERT INTO managed_entries(agent_id, entry_name, center_id, entry_path,"
                             " expected_target_path, expected_artifact_hash) VALUES ('codex', 'Writer', '" +
                                 std::string(apps::skill_id) + "', '" + entry("codex").entry_path.string() + "', '" +
                                 storage->working_path(apps::skill_id, hash).string() + "', '" + hash + "')");
  // A prepared retarget that had moved the entry into the request's staging folder: it goes back.
  batch_records::BatchMutation prepared{"y", {{center(), entry("opencode"), Plan::retarget_managed(), {}, {}, {}, {}, {}, {}}}, {}};
  testing::insert_journal_row(*storage, prepared_id, "set_skill_applications", "prepared",
                              batch_records::serialize(prepared).value());
  // The staging path is the request id, then the target's index in the batch, then "entry". The 0
  // is the first and only target of the prepared request; any other layout would not be found by
  // recovery.
  const fs::path moved = storage->content_root() / ".entries" / prepared_id / "0" / "entry";
  fs::create_directories(moved.parent_path());
  fs::create_directories(entry("opencode").root_path);
  fs::create_symlink(storage->working_path(apps::skill_id, hash), moved);

  auto report = storage->recover();
  ASSERT_TRUE(report.has_value());
  EXPECT_TRUE(report->succeeded()) << report->error()->message();
  // The journal state decides the direction: the committed request is carried forward to
  // completed, and the prepared one is undone.
  EXPECT_EQ(journal_state(*storage, committed_id), "completed");
  EXPECT_EQ(journal_state(*storage, prepared_id), "rolled_back");
  EXPECT_EQ(store->observe_entry(apps::skill_id, entry("codex")).value(), EntryObservation::current());
  EXPECT_EQ(query(*storage, "SELECT entry_identity_json IS NOT NULL FROM managed_entries")[0][0], "1");
  EXPECT_EQ(fs::read_symlink(entry("opencode").entry_path), storage->working_path(apps::skill_id, hash));
  EXPECT_FALSE(fs::exists(storage->content_root() / ".entries" / prepared_id));
}

// The journal's payload is written in pieces, the targets' fixed parts kept from the first
// write: each text is the compact form of the record it reads back as, and a later write with
// the kept parts is the text a fresh one makes.
TEST_F(ApplicationStoreTest, APayloadWrittenWithKeptPartsIsTheWholeRecordsText) {
  namespace batch_records = agents::application_batch;
  const auto enable = entry("codex");
  agents::EntryCreation creation{enable.entry_path, enable.target_path,
                                                enable.root_path / ".orvane-staged \"\u00e9\"", std::nullopt, false};
  // Quotes, a newline and a non-ASCII letter are placed in the fingerprint and in a staged path,
  // so both the kept and the newly written parts have to escape text correctly.
  batch_records::BatchMutation mutation{
      "fingerprint \"\u00e9\"\n",
      {{center(), enable, Plan::enable(), {}, {}, {}, {}, creation, {}},
       {center(), entry("opencode"), Plan::retarget_managed(), {}, {}, {}, {}, {}, {}}},
      {enable.root_path, enable.root_path.parent_path()}};
  batch_records::FixedTargetTexts kept;
  const std::string first = batch_records::serialize(mutation, kept).value();
  // One text is kept for each target, two here. They are tied to the targets by this mutation, so
  // the same object must not be reused for a different batch.
  EXPECT_EQ(kept.texts.size(), 2u);
  EXPECT_EQ(first, batch_records::serialize(mutation).value());
  // ordered_json keeps keys in the order read, so parsing and writing again can give identical
  // bytes. The default json type sorts its keys and would fail this comparison.
  EXPECT_EQ(first, base::compact_json(nlohmann::ordered_json::parse(first)).value());
  EXPECT_EQ(batch_records::parse_batch_mutation(first).value(), mutation);

  // Staging fills in the changing fields only.
  mutation.targets[0].creation->staged = state::EntryIdentity{7, 11};
  mutation.targets[0].created_identity = state::EntryIdentity{7, 11};
  const std::string later = batch_records::serialize(mutation, kept).value();
  EXPECT_NE(later, first);
  EXPECT_EQ(later, batch_records::serialize(mutation).value());
  EXPECT_EQ(later, base::compact_json(nlohmann::ordered_json::parse(later)).value());
  EXPECT_EQ(batch_records::parse_batch_mutation(later).value(), mutation);
}

// Each target's text is its record's JSON values in compact form, whether the target is one
// whose text is written straight from the record (a plain link) or not (adoption, replacement,
// backup), and texts that need escapes are escaped alike.
TEST_F(ApplicationStoreTest, EachTargetsPayloadTextIsItsRecordsValuesInCompactForm) {
  namespace batch_records = agents::application_batch;
  using nlohmann::ordered_json;
  // This builds the expected value field by field, independent of the direct writer. Assignment
  // order is the key order of the payload, and an absent optional is written as null, not left
  // out. A field added to BatchTarget's payload has to be added here at the same place.
  const auto written_as_values = [](const batch_records::BatchTarget& target) {
    ordered_json value;
    value["center"] = content_contracts::to_json(target.center);
    value["entry"] = agent_contracts::to_json(target.entry).value();
    value["plan"] = agent_applications::to_json(target.plan);
    value["adoption"] = target.adoption ? agent_applications::to_json(*target.adoption) : ordered_json(nullptr);
    value["replacement"] = target.replacement ? agents::to_json(*target.replacement).value() : ordered_json(nullptr);
    value["backup"] = target.backup ? agents::to_json(*target.backup).value() : ordered_json(nullptr);
    value["created_identity"] = target.created_identity
                                    ? state::links::to_json(*target.created_identity)
                                    : ordered_json(nullptr);
    value["creation"] = target.creation ? agents::to_json(*target.creation).value() : ordered_json(nullptr);
    value["original"] = nullptr;
    return value;
  };
  auto odd = entry("codex");
  // These strings hold a quote, a tab, a backslash, the control character 0x01 and a non-ASCII
  // letter. A writer that only handled quotes would produce different text for this target.
  odd.agent_id = "co\"dex\u00e9\t";
  odd.entry_path = odd.root_path / "W\\riter \x01\u00e9";
  odd.create_root = false;
  auto named = center();
  named.origin_item_id = "item \"1\"";
  named.name = "Wri\nter \u00e9";
  const auto plain = entry("claude-code");
  // 18446744073709551615 is the largest unsigned 64-bit value. Writing it through a signed integer
  // would give -1 and through a double would round it, so the text shows that the full range
  // survives.
  const state::EntryIdentity identity{7, 18446744073709551615u};
  const agents::EntryCreation unstaged{plain.entry_path, plain.target_path,
                                                      plain.root_path / ".orvane-x-0-created", std::nullopt, false};
  agents::EntryCreation staged{odd.entry_path, odd.target_path, odd.root_path / ".orvane-\"x\"-1-created",
                                              identity, true};
  const agents::EntryBackup backup{plain.entry_path, plain.root_path / ".orvane-x-2-disabled", identity};
  const agents::Replacement replacement{
      plain.entry_path, plain.target_path, plain.root_path / ".orvane-x-3", identity, identity,
      plain.root_path / ".orvane-x-3.anchor", std::nullopt};
  // Each optional part that the writer handles is set in at least one target, except original. The
  // disable(false) target sets none of them, so it is the case in which all those fields are null.
  const std::vector<batch_records::BatchTarget> targets = {
      {center(), plain, Plan::enable(), {}, {}, {}, {}, unstaged, {}},
      {named, odd, Plan::repair_missing(), {}, {}, {}, identity, staged, {}},
      {center(), plain, Plan::disable(true), {}, {}, backup, {}, {}, {}},
      {center(), plain, Plan::disable(false), {}, {}, {}, {}, {}, {}},
      {named, plain, Plan::retarget_managed(), {}, replacement, {}, {}, {}, {}},
      {center(), plain, Plan::adopt_same_content(), agent_applications::SameContentAdoption{"identity", "sha"}, {}, {}, {}, {}, {}},
  };
  for (std::size_t index = 0; index < targets.size(); ++index) {
    const batch_records::BatchMutation mutation{"f", {targets[index]}, {}};
    ordered_json whole;
    whole["fingerprint"] = "f";
    whole["targets"] = ordered_json::array({written_as_values(targets[index])});
    whole["missing_directories"] = ordered_json::array();
    EXPECT_EQ(batch_records::serialize(mutation).value(), base::compact_json(whole).value()) << index;
  }
}

TEST_F(ApplicationStoreTest, AnUnreadablePayloadIsReportedWithTheReadersMessage) {
  namespace batch_records = agents::application_batch;
  // Each payload leaves out one of the three required keys. Both readers are run on it, because
  // cleanup has its own entry point and must report the same message as the full parse.
  const std::vector<std::pair<std::string, std::string>> payloads = {
      {R"({"targets":[],"missing_directories":[]})", "missing field `fingerprint`"},
      {R"({"fingerprint":"x","missing_directories":[]})", "missing field `targets`"},
      {R"({"fingerprint":"x","targets":[]})", "missing field `missing_directories`"},
  };
  for (const auto& [payload, message] : payloads) {
    EXPECT_EQ(batch_records::parse_batch_mutation(payload).error().message(), message);
    EXPECT_EQ(batch_records::pending_cleanup(payload).error().message(), message);
  }
  // A repeated key is refused, although nlohmann's parser by default accepts one and does not
  // report it. Otherwise the record could be read with either fingerprint.
  EXPECT_FALSE(batch_records::parse_batch_mutation(R"({"fingerprint":"x","fingerprint":"y","targets":[],"missing_directories":[]})")
                   .has_value());

  // A journaled request without targets has no operation to show.
  const std::string id = "0190f1a2-3b4c-7d5e-8f60-0000000000d1";
  testing::insert_journal_row(*storage, id, "set_skill_applications", "completed",
                              R"({"fingerprint":"x","targets":[],"missing_directories":[]})");
  EXPECT_EQ(store->application_operation(id).error().message(), "application_state_invalid");
  testing::insert_journal_row(*storage, "0190f1a2-3b4c-7d5e-8f60-0000000000d2", "remove_skill", "completed");
  // A row of another kind is no application operation, so the lookup is empty and not an error. As
  // a request id it is nevertheless taken, and asking for it as an application request gives a
  // conflict.
  EXPECT_FALSE(store->application_operation("0190f1a2-3b4c-7d5e-8f60-0000000000d2")->has_value());
  EXPECT_EQ(store->application_request("0190f1a2-3b4c-7d5e-8f60-0000000000d2", "x").error().message(),
            "application_request_conflict");
}

TEST_F(ApplicationStoreTest, AnUnfinishedRowBlocksOnlyBatchesItOverlaps) {
  // A prepared row of another skill for codex, as a crash would leave it.
  namespace batch_records = agents::application_batch;
  batch_records::BatchMutation pending{"x", {}, {}};
  auto other = apps::skill(hash);
  other.id = "skill-other";
  other.name = "Other";
  // The pending row is for another skill id and name but uses the same codex entry and root. A
  // different skill alone therefore does not make two batches independent while one of them is
  // unfinished.
  pending.targets.push_back({other, entry("codex"), Plan::enable(), {}, {}, {}, {}, {}, {}});
  testing::insert_journal_row(*storage, "0190f1a2-3b4c-7d5e-8f60-0000000000fe", "set_skill_applications", "prepared",
                              batch_records::serialize(pending).value());

  auto refused = store->commit_applications(batch({change("codex", Plan::enable())}));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "application_recovery_required");
  // Another skill name, agent and root may go ahead.
  EXPECT_TRUE(store->commit_applications(batch({change("openclaw", Plan::enable())})).has_value());
}

// The view read in one pass answers every read as the store does, for applied and unapplied
// pairs, a current link, a link gone from disk and a skill without rows; its commits are the
// store's.
TEST_F(ApplicationStoreTest, TheRowsViewAnswersAsTheStoreDoes) {
  ASSERT_TRUE(store->commit_applications(batch({change("claude-code", Plan::enable()), change("codex", Plan::enable())}))
                  .has_value());
  // Only the link is deleted and its rows stay. The view must then report claude-code as applied
  // in its relation but missing on disk, two answers that come from different sources.
  fs::remove(entry("claude-code").entry_path);
  auto view = store->read_view();
  // The result has two levels: an error, or success with no view to offer. Both have to be ruled
  // out before the pointer is used.
  ASSERT_TRUE(view.has_value() && *view) << (view ? "no view" : view.error().message());
  const agent_applications::AgentApplicationStore& rows = **view;
  // The second id has no rows at all. With three agents each, six pairs are compared, and opencode
  // covers an agent that was not applied to the existing skill.
  for (const std::string& center : {std::string(apps::skill_id), std::string("0190f1a2-3b4c-7d5e-8f60-0000000000aa")}) {
    for (const char* agent : {"claude-code", "codex", "opencode"}) {
      SCOPED_TRACE(center + " " + agent);
      EXPECT_EQ(rows.direct_application(center, agent).value(), store->direct_application(center, agent).value());
      EXPECT_EQ(rows.managed_entry_name(center, agent).value(), store->managed_entry_name(center, agent).value());
      EXPECT_EQ(rows.observe_entry(center, entry(agent)).value(), store->observe_entry(center, entry(agent)).value());
    }
  }
  // Agreement alone would also hold if the view and the store were wrong in the same way, so the
  // two interesting answers are checked against fixed values as well.
  EXPECT_EQ(rows.observe_entry(apps::skill_id, entry("codex")).value(), EntryObservation::current());
  EXPECT_EQ(rows.observe_entry(apps::skill_id, entry("claude-code")).value(), EntryObservation::missing());

  auto disabled = rows.commit_applications(
      batch({change("codex", Plan::disable(true))}, "0190f1a2-3b4c-7d5e-8f60-000000000002", "digest-2"));
  ASSERT_TRUE(disabled.has_value()) << disabled.error().message();
  EXPECT_FALSE(fs::exists(fs::symlink_status(entry("codex").entry_path)));
  // The commit went through the view, but its effect is read back through the store, which shows
  // that both work on the same database.
  EXPECT_FALSE(store->direct_application(apps::skill_id, "codex")->has_value());
}

}  // namespace
}  // namespace orvane::persistence
