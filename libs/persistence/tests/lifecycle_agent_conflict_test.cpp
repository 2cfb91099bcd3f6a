// Resolving an agent conflict at the store: the saved agent original and its checks, the rename
// form, a finish that fails after the commit, and a crash after every journaled step or
// right before every file change of a restore.

#include <sys/wait.h>

#include <functional>
#include <map>

#include <nlohmann/json.hpp>

#include "child/agent_conflict_scenario.hpp"
#include "child/dying_file_system.hpp"
#include "content_fixture.hpp"
#include "kept_folders.hpp"
#include "orvane/base/faulty_file_system.hpp"
#include "lifecycle/agent_conflict.hpp"
#include "orvane/persistence/agents/agent_original.hpp"
#include "lifecycle/agent_original_restore_steps.hpp"
#include "persistence_fixture.hpp"
#include "recovery_cuts.hpp"

namespace orvane::persistence::lifecycle {
namespace {

namespace fs = std::filesystem;
namespace scenario = testing::agent_conflict;
using agents::agent_original::OriginalContent;

using testing::content::tree;

// The tests work on two trees: `root` is the data folder and `user` stands for the user's own
// folder that holds the agent's skills. A scenario in the child folder supplies fixed request and
// restore ids, so paths can be worked out without asking the store.
class AgentConflictStore : public testing::StorageTest {
protected:
  // The options let a test put in its own file system. `center` is overwritten on each call and
  // goes into later requests, so arrange has to run before a request is built.
  state::ManagedStorage arrange(state::StorageOptions options = {}) {
    auto storage = open_storage(std::move(options));
    agent_conflict::register_agent_conflict_recovery(storage);
    center = scenario::arrange(storage, user);
    return storage;
  }

  // The state `arrange` makes, made once and then copied back (`center` is the one it made).
  // What a resolution saves is named by its folder's identity, so a sweep resolves after this.
  state::ManagedStorage arranged() {
    // The storage that arrange returns is dropped before the callback ends, so a fresh one is
    // opened below over the folders as they then stand.
    start.restore([&] { (void)arrange(); });
    auto storage = open_storage({});
    // Recovery handlers are registered on an opened storage, so each newly opened one needs this
    // again before it can settle a resolution.
    agent_conflict::register_agent_conflict_recovery(storage);
    return storage;
  }

  fs::path originals() const { return root / "agent-originals"; }
  // Gives agent-originals/<request id>/sha256/<hash>. It holds for the scenario's fixed request id
  // alone; an original saved under another id lies elsewhere.
  fs::path saved(const std::string& hash) const {
    return originals() / std::string(scenario::request_id) / "sha256" / hash;
  }

  // Reads the agent's folder as it is now and records its hash, so the result goes stale when the
  // folder changes afterwards. The id is taken unchecked, which lets tests pass bad ones.
  OriginalContent original_for(const state::ManagedStorage& storage, std::string id) {
    auto bundle = agents::skill_directory_bundle(scenario::entry(user), "Writer").value().value();
    return OriginalContent{std::move(id), "skill-1", "Writer", scenario::plan(storage, user, center),
                           bundle.content_hash(), std::nullopt};
  }

  // Recovery cut while it settles a change of `kind` (see recovery_cuts.hpp); no side name is
  // left in the agent folder either.
  void sweep_recovery_cuts(std::string_view kind, const std::function<bool(std::size_t)>& interrupt,
                           const std::function<void(const state::ManagedStorage&, bool, const std::string&)>& check) {
    // The opener registers both handlers because the data folder of a restore also holds the
    // resolution that came before it. The side name check runs after the caller's own check, for
    // each cut.
    testing::sweep_recovery_cuts(
        root, kind,
        [&](state::StorageOptions options) {
          auto storage = open_storage(std::move(options));
          agent_conflict::register_agent_conflict_recovery(storage);
          agent_original_restore::register_agent_original_restore_recovery(storage);
          return storage;
        },
        interrupt,
        [&](const state::ManagedStorage& storage, bool undone, const std::string& label) {
          check(storage, undone, label);
          EXPECT_EQ(testing::content::side_names(user), std::vector<std::string>{}) << label;
        });
  }

  fs::path user = home.path() / "user";
  content_contracts::CenterSnapshot center;
  // Built from `root` and `user`, so it must stay declared after `user`: members are initialized
  // in the order of their declaration.
  testing::KeptFolders start{home.path() / "start", {root, user}};
};

TEST_F(AgentConflictStore, SavedOriginalIsVerifiedAndItsStorageNeverReused) {
  auto storage = arrange();
  const auto bundle = agents::skill_directory_bundle(scenario::entry(user), "Writer").value().value();
  auto original = original_for(storage, std::string(scenario::request_id));
  // The storage folder has to be made before the content is saved into it. Making it also ties the
  // record to that very folder, which the checks below rely on.
  ASSERT_TRUE(original.prepare_storage(storage).has_value());
  ASSERT_TRUE(original.save(storage, bundle).has_value());
  EXPECT_EQ(tree(saved(original.content_hash)), tree(scenario::entry(user)));

  // Preparing the same id again fails and leaves the first folder as it was.
  auto again = original_for(storage, original.id);
  // The folder is created, never taken over, so a second record with the same id gets the system's
  // "File exists".
  EXPECT_NE(again.prepare_storage(storage).error().message().find("File exists"), std::string::npos);
  EXPECT_TRUE(original.read(storage).has_value());

  // One byte changed in the saved copy.
  const fs::path skill_file = saved(original.content_hash) / "SKILL.md";
  const std::string text = testing::read_file(skill_file);
  // The file keeps its length, so only a check of the content itself can notice the change.
  scenario::write_text(skill_file, "X" + text.substr(1));
  EXPECT_EQ(original.read(storage).error(), "original_content_modified");
  scenario::write_text(skill_file, text);
  // Writing the old text back is enough to verify again, so the check does not hang on the file's
  // write time.
  ASSERT_TRUE(original.read(storage).has_value());

  // The storage folder replaced by another of the same name.
  const fs::path folder = originals() / original.id;
  // The folder is moved and not deleted, so its inode stays in use and the new folder cannot
  // happen to get the same one. The copy then has equal content but another identity.
  fs::rename(folder, root / "moved");
  fs::create_directory(folder);
  fs::copy(root / "moved", folder, fs::copy_options::recursive);
  EXPECT_EQ(original.read(storage).error(), "original_content_modified");
  // Rollback makes the same check before it deletes: a folder it did not make is refused and its
  // content stays.
  EXPECT_EQ(original.rollback(storage).error(), "original_content_modified");
  EXPECT_TRUE(fs::exists(saved(original.content_hash)));

  // Saving a bundle that is not the recorded content.
  auto other = original_for(storage, "0190a5f2-7c1d-7b3e-8f00-0000000000b2");
  // A second id is needed here, since the folder of the first one exists already.
  ASSERT_TRUE(other.prepare_storage(storage).has_value());
  // The bundle's hash differs from the one recorded when `other` was made, so the save is refused
  // as stale.
  EXPECT_EQ(other.save(storage, testing::content::bundle("v1")).error(), "agent_conflict_stale");
}

TEST_F(AgentConflictStore, StorageNeedsARealFolderAndAUuid) {
  auto storage = arrange();
  fs::create_directories(root / "elsewhere");
  // The name agent-originals now leads to another folder. Preparing must refuse it, and the empty
  // target proves that nothing was written through the link.
  fs::create_directory_symlink(root / "elsewhere", originals());
  auto original = original_for(storage, std::string(scenario::request_id));
  EXPECT_EQ(original.prepare_storage(storage).error(), "original_content_unavailable");
  EXPECT_TRUE(fs::is_empty(root / "elsewhere"));

  // The second id has 32 hex digits without hyphens and a trailing x, so length and form are both
  // wrong.
  for (const std::string id : {"not-a-uuid", "0190a5f27c1d7b3e8f000000000000a1x"}) {
    auto refused = original_for(storage, id);
    // The link from above is still in place. Getting this code and not
    // "original_content_unavailable" shows that the id is checked before the folder.
    EXPECT_EQ(refused.prepare_storage(storage).error(), "invalid_application_request") << id;
  }
  auto bare_hash = original_for(storage, std::string(scenario::request_id));
  // The hash is checked like the id: without its first three characters it is no longer accepted,
  // and no path is formed.
  bare_hash.content_hash = bare_hash.content_hash.substr(3);
  EXPECT_EQ(bare_hash.root(storage.state_store().database_path()).error(), "invalid_application_request");
  // Nothing was saved for a record whose storage was never made.
  EXPECT_TRUE(original_for(storage, std::string(scenario::request_id)).rollback(storage).has_value());
}

TEST_F(AgentConflictStore, PayloadReadsBackAndRequiresItsKeys) {
  auto storage = arrange();
  // Fields not set here keep their defaults, which matters below, where the keys of the optional
  // ones are taken out.
  agent_conflict::Mutation mutation;
  mutation.center = center;
  mutation.entry = scenario::plan(storage, user, center);
  mutation.new_hash = center.artifact_hash;
  mutation.expected_entry_hash = "v2-entry";
  mutation.expected_entry_identity = R"({"device":1,"inode":2})";
  mutation.fingerprint = "f";
  const std::string text = agent_conflict::serialize(mutation).value();
  // Compares the whole value, so a field that is written but not read back would show up here.
  EXPECT_EQ(agent_conflict::parse_mutation(text).value(), mutation);

  auto value = nlohmann::json::parse(text);
  // These keys may be absent from a payload. Leaving one out must read like a value that was never
  // set, so the result still equals `mutation`.
  for (const char* optional : {"content", "replacement", "rename_path", "original_content", "candidate_item_id"})
    value.erase(optional);
  // A key that the reader does not know is ignored and does not make the payload unreadable.
  value["unknown"] = 1;
  EXPECT_EQ(agent_conflict::mutation_from_json(value).value(), mutation);
  value.erase("fingerprint");
  // A missing required key is an error that names the key, so a damaged row can be told from an
  // old one.
  EXPECT_NE(agent_conflict::mutation_from_json(value).error().message().find("fingerprint"), std::string::npos);
  EXPECT_FALSE(agent_conflict::parse_mutation(R"({"fingerprint":"a","fingerprint":"b"})").has_value());
}

TEST_F(AgentConflictStore, RenameFormChecksTheNameAndMovesTheFolderAside) {
  auto storage = arrange();
  const auto entry_plan = scenario::plan(storage, user, center);
  // Refused are device names in any case and with an extension, an accent written as a separate
  // combining character, a leading blank, a leading or trailing dot, separators, a control
  // character and the empty name.
  for (const std::string name : {"con", "Nul.txt", "com1.md", "LPT9", "Cafe\u0301", " lead", "dot.", ".hidden",
                                 "a/b", "a:b", "tab\there", ""})
    EXPECT_EQ(agent_conflict::rename::target(storage, entry_plan, name).error(), "invalid_skill_name") << name;
  // Close neighbours that stay allowed: only the numbers 1 to 9 make a COM name reserved, so COM0
  // and COM10 pass, as does the accented letter as one character.
  for (const std::string name : {"COM0", "COM10", "CONSOLE", "xCON", "Caf\u00e9"})
    EXPECT_TRUE(agent_conflict::rename::target(storage, entry_plan, name).has_value()) << name;
  // A valid name that is taken gets its own code. The comparison ignores case, so "WRITER" meets
  // the existing "Writer".
  EXPECT_EQ(agent_conflict::rename::target(storage, entry_plan, "WRITER").error(), "skill_name_conflict");

  const auto before = tree(scenario::entry(user));
  auto request = scenario::request(storage, user, center);
  // With a rename target set, the agent's folder is moved to that name and no link to the library
  // is made.
  request.rename_to = "Writer-mine";
  ASSERT_EQ(agent_conflict::commit_agent_conflict(storage, request).value(), scenario::request_id);
  EXPECT_FALSE(fs::exists(scenario::entry(user)));
  EXPECT_EQ(tree(scenario::skill_root(user) / "Writer-mine"), before);
  // The entry is gone rather than linked, so no application is recorded, and the item found there
  // is marked as no longer present.
  EXPECT_TRUE(testing::query(storage, "SELECT * FROM agent_applications").empty());
  EXPECT_EQ(testing::query(storage, "SELECT present FROM items WHERE id = 'i-agent'"),
            (std::vector<std::vector<std::string>>{{"0"}}));
  EXPECT_EQ(testing::journal_state(storage, scenario::request_id), "completed");
  // The folder itself was kept under its new name, so no copy of it is saved.
  EXPECT_FALSE(fs::exists(originals() / std::string(scenario::request_id)));

  // Undoing a rename after the user put a new folder at the entry keeps both folders.
  auto mutation = agent_conflict::parse_mutation(
                      testing::query(storage, "SELECT payload FROM mutations")[0][0])
                      .value();
  // The old name is taken again, so moving Writer-mine back would hit the user's new folder.
  scenario::write_user_folder(scenario::entry(user), "newer");
  // Rollback is called directly with the journaled payload. It must stop and report, since going
  // on would cost one of the two folders.
  EXPECT_EQ(agent_conflict::rename::rollback(mutation).error(), "application_recovery_required");
  EXPECT_TRUE(fs::exists(scenario::entry(user) / "SKILL.md"));
  EXPECT_TRUE(fs::exists(scenario::skill_root(user) / "Writer-mine" / "SKILL.md"));
}

TEST_F(AgentConflictStore, AdoptionMakesTheFolderTheLibraryContentAndLinksIt) {
  auto storage = arrange();
  const auto folder = tree(scenario::entry(user));
  auto request = scenario::request(storage, user, center);
  // Adopting and renaming exclude each other, so a request with both is refused as invalid.
  request.adopt_agent_content = true;
  request.rename_to = "Elsewhere";
  EXPECT_EQ(agent_conflict::commit_agent_conflict(storage, request).error().message(), "invalid_application_request");
  request.rename_to.reset();

  // The same request passes once the rename is cleared, so the refusal above left nothing behind
  // that blocks its id.
  ASSERT_EQ(agent_conflict::commit_agent_conflict(storage, request).value(), scenario::request_id);
  const auto adopted = state::skill(storage, "skill-1").value().value();
  // The skill keeps its id and now points at the hash of the agent's folder.
  EXPECT_EQ(adopted.artifact_hash, request.entry_hash);
  ASSERT_TRUE(fs::is_symlink(scenario::entry(user)));
  // The link leads to the skill's working path, not to the stored artifact, which is checked
  // separately on the next line.
  EXPECT_EQ(fs::read_symlink(scenario::entry(user)), storage.working_path("skill-1", request.entry_hash));
  EXPECT_EQ(tree(storage.artifact_path(request.entry_hash)), folder);
  EXPECT_EQ(testing::query(storage, "SELECT agent_id, applied_artifact_hash FROM agent_applications"),
            (std::vector<std::vector<std::string>>{{"claude-code", request.entry_hash}}));
  // The folder's content lives on as the library content, so no separate original is saved.
  EXPECT_TRUE(testing::query(storage, "SELECT * FROM agent_original_contents").empty());
  EXPECT_EQ(testing::journal_state(storage, scenario::request_id), "completed");
  EXPECT_EQ(testing::content::side_names(user), std::vector<std::string>{});
}

TEST_F(AgentConflictStore, ALibraryCopyEditedAfterThePreviewIsRefusedBeforeAnythingIsWritten) {
  auto storage = arrange();
  const auto folder = tree(scenario::entry(user));
  // Built before the edit below, so it carries the state that the user saw in the preview.
  const auto request = scenario::request(storage, user, center);
  // Edits the stored artifact itself: the folder is still named by the old hash, but its content
  // no longer matches it.
  scenario::write_text(storage.artifact_path(center.artifact_hash) / "SKILL.md", "# Writer\nedited in place\n");

  auto refused = agent_conflict::commit_agent_conflict(storage, request);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), agent_conflict::center_content_modified);
  EXPECT_EQ(tree(scenario::entry(user)), folder);
  // No journal row either, so the refusal comes before the first write and leaves recovery nothing
  // to do.
  EXPECT_TRUE(testing::query(storage, "SELECT id FROM mutations").empty());
  EXPECT_TRUE(testing::query(storage, "SELECT * FROM agent_original_contents").empty());
  EXPECT_TRUE(testing::query(storage, "SELECT * FROM agent_applications").empty());
  EXPECT_FALSE(fs::exists(originals() / std::string(scenario::request_id)));
}

TEST_F(AgentConflictStore, AFinishThatFailsAfterTheCommitStillAnswersTheRequestAndRecoveryCompletesIt) {
  auto faulty = std::make_shared<base::FaultyFileSystem>();
  auto storage = arrange({.file_system = faulty, .lock_wait_limit = std::chrono::milliseconds(100)});
  auto answered = agent_conflict::commit_agent_conflict(
      storage, scenario::request(storage, user, center), [&](std::string_view step) {
        // The callback gets the name of each step. Waiting for "commit" lets the unlinks before it
        // go through, so the failure hits the cleanup after the commit.
        if (step != "commit") return;
        faulty->reset();
        faulty->fail_call(0, EIO, base::FsCall::Unlink);
      });
  // The decision is already stored at this point. An error here would make the caller believe that
  // nothing had happened.
  ASSERT_TRUE(answered.has_value()) << answered.error().message();
  EXPECT_EQ(*answered, scenario::request_id);
  // Guards the test itself: without an unlink after the commit the fault would never fire and the
  // checks would prove nothing.
  EXPECT_TRUE(faulty->fault_injected());
  EXPECT_EQ(testing::journal_state(storage, scenario::request_id), "committed");
  auto issues = storage.issues().value();
  // The unfinished row is listed as an issue until a recovery completes it.
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0].kind, "resolve_agent_conflict");
  EXPECT_TRUE(fs::is_symlink(scenario::entry(user)));

  // With the fault lifted, recovery repeats the cleanup that failed and moves the row from
  // "committed" to "completed".
  faulty->reset();
  auto report = storage.recover().value();
  // The streamed text is evaluated only when the check fails, so front() is not reached on an
  // empty list.
  EXPECT_TRUE(report.failures.empty()) << report.failures.front().message;
  EXPECT_EQ(testing::journal_state(storage, scenario::request_id), "completed");
  EXPECT_TRUE(storage.issues().value().empty());
  EXPECT_EQ(testing::content::side_names(user), std::vector<std::string>{});
}

// Where a cut can leave the resolution: the folder in place and nothing saved, or the link in
// place with the saved copy verified and recorded.
std::string outcome(const state::ManagedStorage& storage, const fs::path& user, const std::map<std::string, std::string>& folder) {
  const fs::path entry = scenario::entry(user);
  const auto originals = testing::query(storage, "SELECT record_json FROM agent_original_contents");
  const auto applied = testing::query(storage, "SELECT agent_id FROM agent_applications");
  // symlink_status does not follow links. With plain status, a link to the library folder would
  // pass for the user's own folder.
  if (fs::is_directory(fs::symlink_status(entry))) {
    if (tree(entry) != folder) return "folder changed";
    // An empty sha256 folder is accepted, as it holds nothing of the user's; a copy inside it is
    // not.
    const fs::path saved_root = storage.root() / "agent-originals" / std::string(scenario::request_id) / "sha256";
    if (fs::exists(saved_root) && !fs::is_empty(saved_root)) return "folder kept with a saved copy left";
    return originals.empty() && applied.empty() ? "before" : "folder kept with rows";
  }
  if (!fs::is_symlink(fs::symlink_status(entry))) return "neither";
  // The link without both rows would mean that the user's folder was replaced with no record of
  // where its content went.
  if (originals.size() != 1 || applied.size() != 1) return "link without rows";
  auto original = agents::agent_original::parse_original_content(originals[0][0]).value();
  // Reading verifies the copy against its record. The tree comparison below adds that it equals
  // the folder as the caller saw it at the start.
  auto bundle = original.read(storage);
  if (!bundle) return "link without a verified copy: " + bundle.error().message();
  const fs::path saved = storage.root() / "agent-originals" / original.id / "sha256" / original.content_hash;
  return tree(saved) == folder ? "after" : "saved copy differs";
}

TEST_F(AgentConflictStore, RecoveryAfterACrashAtEveryStepLeavesTheFolderOrAVerifiedCopy) {
  std::map<std::string, std::string> folder;
  int steps = 0;
  {
    auto storage = arrange();
    folder = tree(scenario::entry(user));
    // A full run in this process counts the steps, so the loop below follows the code when steps
    // are added. The block closes the storage before the folders are deleted.
    ASSERT_TRUE(scenario::run_resolution(storage, user, [&](std::string_view) { ++steps; }));
    ASSERT_EQ(outcome(storage, user, folder), "after");
  }
  // A lower bound, so that a step callback which is hardly called cannot make the loop pass with
  // next to nothing tested.
  ASSERT_GE(steps, 7);
  int undone = 0;
  // Counts from 1 and includes the last step, where the work is done but the process still dies.
  for (int kill_after = 1; kill_after <= steps; ++kill_after) {
    const std::string label = "killed after step " + std::to_string(kill_after);
    fs::remove_all(root);
    fs::remove_all(user);
    { (void)arrange(); }
    // The steps run in a process of their own that is killed with SIGKILL. No destructor runs
    // there, so the disk is left as a real crash leaves it.
    testing::ChildProcess child({"agent-conflict", root.string(), user.string(), std::to_string(kill_after)});
    ASSERT_TRUE(child.started());
    const int status = child.wait();
    // A child that ended by itself or failed in another way would not test a crash, so exactly
    // this signal is required.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << label;

    auto storage = open_storage();
    // Must come before recover, which needs the handler to settle the row the child left.
    agent_conflict::register_agent_conflict_recovery(storage);
    auto report = storage.recover().value();
    ASSERT_TRUE(report.failures.empty()) << label << ": " << report.failures.front().message;
    const std::string recovered = outcome(storage, user, folder);
    EXPECT_TRUE(recovered == "before" || recovered == "after") << label << ": " << recovered;
    if (recovered == "before") ++undone;
    EXPECT_EQ(testing::content::side_names(user), std::vector<std::string>{}) << label;
    EXPECT_TRUE(storage.issues().value().empty()) << label;
  }
  // Both results have to occur. With 7 steps, `undone` must lie between 1 and 6: early kills are
  // undone and later ones are carried through.
  EXPECT_GT(undone, 0);
  EXPECT_LT(undone, steps);
}

// Where a cut can leave a restore: the link with the saved copy and its row, or the folder back
// with neither.
std::string restore_outcome(const state::ManagedStorage& storage, const fs::path& user,
                            const std::map<std::string, std::string>& folder) {
  const fs::path entry = scenario::entry(user);
  const auto originals = testing::query(storage, "SELECT record_json FROM agent_original_contents");
  const fs::path saved_root = storage.root() / "agent-originals" / std::string(scenario::request_id) / "sha256";
  // An empty or missing sha256 folder counts as no saved copy, the same rule as in `outcome`.
  const bool saved = fs::exists(saved_root) && !fs::is_empty(saved_root);
  // While the link stands, the saved copy is the only place with the user's content, so it has to
  // exist and still verify.
  if (fs::is_symlink(fs::symlink_status(entry))) {
    if (originals.size() != 1 || !saved) return "link without its saved copy";
    auto original = agents::agent_original::parse_original_content(originals[0][0]).value();
    return original.read(storage) ? "before" : "saved copy no longer verifies";
  }
  if (!fs::is_directory(fs::symlink_status(entry))) return "neither";
  if (tree(entry) != folder) return "folder differs";
  // Once the folder is back, a remaining row or copy would offer a restore that has already
  // happened.
  if (!originals.empty() || saved) return "folder back with the saved copy left";
  return testing::query(storage, "SELECT * FROM agent_applications").empty() ? "after" : "folder back with rows";
}

TEST_F(AgentConflictStore, RecoveryAfterACrashAtEveryStepOfARestoreLeavesBeforeOrAfter) {
  std::map<std::string, std::string> folder;
  // Builds everything from nothing up to a finished resolution, the state each restore starts
  // from. It returns the open storage; callers that start a child drop it at once, so the child
  // opens the folders alone.
  auto prepare = [&] {
    fs::remove_all(root);
    fs::remove_all(user);
    auto storage = arrange();
    agent_original_restore::register_agent_original_restore_recovery(storage);
    folder = tree(scenario::entry(user));
    // EXPECT is used because ASSERT returns without a value, which a lambda that returns the
    // storage does not allow.
    EXPECT_TRUE(scenario::run_resolution(storage, user, {}));
    return storage;
  };
  int steps = 0;
  {
    auto storage = prepare();
    ASSERT_EQ(restore_outcome(storage, user, folder), "before");
    // Counts the steps of one undisturbed restore; each is then used as a point to kill the child
    // at.
    ASSERT_TRUE(scenario::run_restore(storage, user, [&](std::string_view) { ++steps; }));
    ASSERT_EQ(restore_outcome(storage, user, folder), "after");
  }
  ASSERT_GE(steps, 6);
  int undone = 0;
  for (int kill_after = 1; kill_after <= steps; ++kill_after) {
    const std::string label = "killed after step " + std::to_string(kill_after);
    { (void)prepare(); }
    // The child only performs the restore, on the folders that the parent has just prepared.
    testing::ChildProcess child({"agent-original-restore", root.string(), user.string(), std::to_string(kill_after)});
    ASSERT_TRUE(child.started());
    const int status = child.wait();
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << label;

    auto storage = open_storage();
    agent_conflict::register_agent_conflict_recovery(storage);
    // The resolution is already finished here; it is this handler that settles the restore's row.
    agent_original_restore::register_agent_original_restore_recovery(storage);
    auto report = storage.recover().value();
    ASSERT_TRUE(report.failures.empty()) << label << ": " << report.failures.front().message;
    const std::string recovered = restore_outcome(storage, user, folder);
    EXPECT_TRUE(recovered == "before" || recovered == "after") << label << ": " << recovered;
    if (recovered == "before") ++undone;
    EXPECT_EQ(testing::content::side_names(user), std::vector<std::string>{}) << label;
    EXPECT_TRUE(storage.issues().value().empty()) << label;
  }
  // As with the resolution, an early kill must be undone and a late one completed, so neither
  // result may account for all the steps.
  EXPECT_GT(undone, 0);
  EXPECT_LT(undone, steps);
}

// A stop right after the restore made its staging folder, before the journal recorded that
// folder's identity: the row is "prepared" with none. Recovery takes the folder away while it is
// empty, as it was made; one that someone filled meanwhile stays, and the row is reported with it.
TEST_F(AgentConflictStore, ARestoreStoppedRightAfterMakingItsStagingFolderIsRecovered) {
  struct Case {
    const char* why;
    bool filled;
  };
  // The same stop is played twice and differs in one thing, whether the folder has a file in it
  // when recovery arrives.
  for (const auto& [why, filled] : {Case{"empty, as made", false}, Case{"filled by someone", true}}) {
    fs::remove_all(root);
    fs::remove_all(user);
    std::map<std::string, std::string> folder;
    {
      auto storage = arrange();
      folder = tree(scenario::entry(user));
      ASSERT_TRUE(scenario::run_resolution(storage, user, {})) << why;
    }
    // Killed after its first step (the row written), then the folder it makes next.
    testing::ChildProcess child({"agent-original-restore", root.string(), user.string(), "1"});
    ASSERT_TRUE(child.started()) << why;
    const int status = child.wait();
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << why;
    // The folder's name holds the restore id, so recovery can work it out even though the journal
    // has no identity for it yet.
    const fs::path staging = scenario::skill_root(user) / (".orvane-restore-" + std::string(scenario::restore_id));
    // create_directory returns false for a folder that is already there, so this also proves that
    // the child was killed before it made its own.
    ASSERT_TRUE(fs::create_directory(staging)) << why;
    // Stands for a user's file, which recovery must not delete.
    if (filled) scenario::write_text(staging / "notes.md", "mine");

    auto storage = open_storage();
    agent_conflict::register_agent_conflict_recovery(storage);
    agent_original_restore::register_agent_original_restore_recovery(storage);
    auto report = storage.recover().value();
    if (!filled) {
      EXPECT_TRUE(report.failures.empty()) << why << ": " << report.failures.front().message;
      // symlink_status makes this fail for a dangling link of that name as well.
      EXPECT_FALSE(fs::exists(fs::symlink_status(staging))) << why;
      EXPECT_EQ(restore_outcome(storage, user, folder), "before") << why;
      EXPECT_TRUE(storage.issues().value().empty()) << why;
    } else {
      ASSERT_EQ(report.failures.size(), 1u) << why;
      EXPECT_EQ(report.failures[0].operation_id, scenario::restore_id) << why;
      // The message names the folder, so the user can find what stands in the way.
      EXPECT_NE(report.failures[0].message.find(staging.string()), std::string::npos) << report.failures[0].message;
      EXPECT_TRUE(fs::exists(staging / "notes.md")) << why;
      // The row stays open: recovery neither deletes the file nor drops the restore silently.
      EXPECT_EQ(storage.issues().value().size(), 1u) << why;
    }
  }
}

// A restore cut right before each of its file changes, the removal of the saved copy among them:
// recovery leaves the link with a saved copy that verifies, or the folder back with no copy
// left anywhere, and no row unfinished.
TEST_F(AgentConflictStore, RecoveryAfterACutBeforeEveryFileChangeOfARestoreLeavesBeforeOrAfter) {
  std::map<std::string, std::string> folder;
  // Like the helper of the step test, but the caller chooses the options, so that the first run
  // can count file changes.
  auto prepare = [&](state::StorageOptions options) {
    fs::remove_all(root);
    fs::remove_all(user);
    auto storage = arrange(std::move(options));
    folder = tree(scenario::entry(user));
    EXPECT_TRUE(scenario::run_resolution(storage, user, {}));
    return storage;
  };
  std::size_t changes = 0;
  {
    auto counting = std::make_shared<testing::DyingFileSystem>();
    auto storage = prepare({.file_system = counting});
    // Armed after the preparation, so that the count covers the restore's own changes and matches
    // the numbers handed to the child.
    counting->arm();
    ASSERT_TRUE(scenario::run_restore(storage, user, {}));
    ASSERT_EQ(restore_outcome(storage, user, folder), "after");
    changes = counting->changes();
  }
  ASSERT_GE(changes, 10u);
  // The saved copy is moved in here before it is deleted, so a cut during the deletion could leave
  // parts of it in this folder.
  const fs::path removals = originals() / std::string(scenario::request_id) / ".removals";
  std::size_t undone = 0;
  for (std::size_t cut = 1; cut <= changes; ++cut) {
    const std::string label = "cut before file change " + std::to_string(cut);
    { (void)prepare({}); }
    // This mode stops before the given file change, not after a journaled step, so it also reaches
    // the points between two steps.
    testing::ChildProcess child({"agent-original-restore-cut", root.string(), user.string(), std::to_string(cut)});
    ASSERT_TRUE(child.started());
    const int status = child.wait();
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << label;

    auto storage = open_storage();
    agent_conflict::register_agent_conflict_recovery(storage);
    agent_original_restore::register_agent_original_restore_recovery(storage);
    auto report = storage.recover().value();
    ASSERT_TRUE(report.failures.empty()) << label << ": " << report.failures.front().message;
    const std::string recovered = restore_outcome(storage, user, folder);
    EXPECT_TRUE(recovered == "before" || recovered == "after") << label << ": " << recovered;
    if (recovered == "before") ++undone;
    // The folder may be missing or empty, depending on how far the restore came, but it may hold
    // nothing.
    EXPECT_TRUE(!fs::exists(removals) || fs::is_empty(removals)) << label;
    EXPECT_EQ(testing::content::side_names(user), std::vector<std::string>{}) << label;
    EXPECT_TRUE(storage.issues().value().empty()) << label;
    // Lists the restore rows that are in neither final state. A cut before the row was written
    // leaves none, which is fine too.
    EXPECT_EQ(testing::query(storage, "SELECT state FROM mutations WHERE kind = 'restore_agent_original' AND state "
                                      "NOT IN ('completed', 'rolled_back')"),
              std::vector<std::vector<std::string>>{})
        << label;
  }
  // Cuts before the first changes have to be undone and those near the end completed, so both
  // counts must be above zero.
  EXPECT_GT(undone, 0u);
  EXPECT_LT(undone, changes);
}

TEST_F(AgentConflictStore, ARecoveryCutWhileItSettlesAResolutionIsSettledByTheNext) {
  std::map<std::string, std::string> folder;
  // Recovery itself is interrupted here and a second one has to finish. The first callback leaves
  // a resolution killed at the given step, and the second judges the state after the last
  // recovery.
  sweep_recovery_cuts(
      agent_conflict::kind,
      [&](std::size_t step) {
        {
          // Copies the kept start state back rather than building it again for each round. The
          // block closes the storage before the child opens it.
          auto storage = arranged();
          folder = tree(scenario::entry(user));
        }
        testing::ChildProcess child({"agent-conflict", root.string(), user.string(), std::to_string(step)});
        EXPECT_TRUE(child.started());
        const int status = child.wait();
        // False means that the child got past the requested step and ended without being killed,
        // so there was nothing left to interrupt.
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
      },
      [&](const state::ManagedStorage& storage, bool undone, const std::string& label) {
        // Stricter than the plain crash test: the folders must match what the sweep reports for
        // the row, not just either of the two results.
        EXPECT_EQ(outcome(storage, user, folder), undone ? "before" : "after") << label;
      });
}

TEST_F(AgentConflictStore, ARecoveryCutWhileItSettlesARestoreIsSettledByTheNext) {
  std::map<std::string, std::string> folder;
  sweep_recovery_cuts(
      agent_original_restore::kind,
      [&](std::size_t cut) {
        {
          auto storage = arranged();
          folder = tree(scenario::entry(user));
          // Resolved anew in each round, after the copy back. A saved original is bound to the
          // identity of its folder, which a copied folder does not keep, so a kept one would no
          // longer verify.
          EXPECT_TRUE(scenario::run_resolution(storage, user, {}));
        }
        // The restore is cut by file change and not by step, so `cut` counts single changes.
        testing::ChildProcess child({"agent-original-restore-cut", root.string(), user.string(), std::to_string(cut)});
        EXPECT_TRUE(child.started());
        const int status = child.wait();
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
      },
      [&](const state::ManagedStorage& storage, bool undone, const std::string& label) {
        EXPECT_EQ(restore_outcome(storage, user, folder), undone ? "before" : "after") << label;
      });
}

// A data folder from before the saved copy was moved aside first: a cut in the middle of its
// deletion left it half deleted under a committed row. Recovery finishes the restore all the same.
TEST_F(AgentConflictStore, RecoveryFinishesARestoreWhoseSavedCopyWasLeftHalfDeleted) {
  std::map<std::string, std::string> folder;
  std::string hash;
  int commit_step = 0;
  {
    auto storage = arrange();
    folder = tree(scenario::entry(user));
    ASSERT_TRUE(scenario::run_resolution(storage, user, {}));
    // Read before the restore runs, because a finished restore removes the record.
    hash = agents::agent_original::read(storage, scenario::request_id).value().content_hash;
    int steps = 0;
    // A trial run finds the number of the commit step. If "commit" is the fourth call, commit_step
    // is 4 and the child below is killed right after it.
    ASSERT_TRUE(scenario::run_restore(storage, user, [&](std::string_view step) {
      ++steps;
      if (step == "commit") commit_step = steps;
    }));
  }
  // Still 0 if no step has that name; the child would then not be stopped where this test needs
  // it.
  ASSERT_GT(commit_step, 0);
  // The trial run has used up its restore, so the same state is built again for the child.
  fs::remove_all(root);
  fs::remove_all(user);
  {
    auto storage = arrange();
    ASSERT_TRUE(scenario::run_resolution(storage, user, {}));
  }
  testing::ChildProcess child({"agent-original-restore", root.string(), user.string(), std::to_string(commit_step)});
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(WIFSIGNALED(child.wait()));
  // Taking one file out by hand gives the half deleted copy. The hash from the trial run still
  // fits, since the agent's folder was arranged with the same content.
  fs::remove(saved(hash) / "SKILL.md");

  auto storage = open_storage();
  agent_conflict::register_agent_conflict_recovery(storage);
  agent_original_restore::register_agent_original_restore_recovery(storage);
  auto report = storage.recover().value();
  ASSERT_TRUE(report.failures.empty()) << report.failures.front().message;
  // The copy can no longer verify, but the commit came first and the user's folder is already
  // back, so recovery deletes the rest and does not stop at the damage.
  EXPECT_EQ(restore_outcome(storage, user, folder), "after");
  // The row must end as completed, not rolled back: after the commit the only way is forward.
  EXPECT_EQ(testing::query(storage, "SELECT state FROM mutations WHERE kind = 'restore_agent_original'"),
            (std::vector<std::vector<std::string>>{{"completed"}}));
  EXPECT_TRUE(storage.issues().value().empty());
}

}  // namespace
}  // namespace orvane::persistence::lifecycle
