#include <fstream>

#include "child/import_scenario.hpp"
#include "orvane/base/json.hpp"
#include "orvane/persistence/state/directory_links.hpp"
#include "orvane/persistence/snapshot/apply.hpp"
#include "snapshot/entries.hpp"
#include "snapshot/journal.hpp"
#include "orvane/persistence/snapshot/sync_baseline.hpp"
#include "persistence_fixture.hpp"

namespace orvane::persistence {
namespace {

namespace fs = std::filesystem;
namespace import = testing::import;
using snapshot_format::model::AccountSnapshot;
using sync_contracts::SnapshotApplyError;
using sync_contracts::SnapshotDeviceProblem;
using sync_contracts::SnapshotImportKind;
using testing::journal_state;
using testing::query;

class SnapshotImportTest : public testing::StorageTest {
protected:
  // A derived fixture that imports in its own SetUp must call this one first. Recovery is
  // registered on the storage assigned just before it, so those two steps keep their order.
  void SetUp() override {
    storage = open_storage();
    snapshot::snapshot_import::register_import_recovery(storage);
    import::install_fake_tools(user);
  }

  // The plan is made at the moment of the call, from the library as it is then, so its local
  // digest fits. A test that needs a stale or altered plan builds it itself and calls the import
  // directly.
  base::Result<sync_contracts::SnapshotImportReceipt, snapshot::snapshot_import::SnapshotApplyError> apply(
      const AccountSnapshot& target) {
    return snapshot::snapshot_import::apply_account_snapshot(storage, import::plan_for(storage, target), exporter, device);
  }

  // Names of the artifacts in the content store. With the error code, a missing sha256 folder
  // gives an empty list instead of an exception, which is what a library without artifacts needs.
  // Directory order is unspecified, so the names are sorted to let lists taken before and after an
  // import be compared.
  std::vector<std::string> artifacts() const {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(storage.content_root() / "sha256", error))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Only builds the path, for example user/.claude/skills/A; whether anything exists there is for
  // the caller to check.
  fs::path link(std::string_view agent_skills, std::string_view name) const { return user / agent_skills / name; }

  // Columns are agent, skill name, expected hash and identity text, in that order. Sorting by
  // agent and then name puts claude-code before codex, and the tests index the rows by that order.
  std::vector<std::vector<std::string>> managed_entries() const {
    return query(storage,
                 "SELECT e.agent_id, c.name, e.expected_artifact_hash, e.entry_identity_json FROM managed_entries e "
                 "JOIN centers c ON c.id = e.center_id ORDER BY e.agent_id, c.name");
  }

  std::string only_row_state() const {
    auto rows = query(storage, "SELECT state FROM mutations WHERE kind = 'import_account_snapshot'");
    return rows.size() == 1 ? rows.front().front() : "rows: " + std::to_string(rows.size());
  }

  // Must stay above device, which is built from it: members are initialised in the order of their
  // declaration.
  fs::path user = home.path() / "user";
  state::ManagedStorage storage = open_storage();
  import::NoExporter exporter;
  import::FakeDevice device{user};
};

// A and B share the content X while C has Y, so three skills need only two artifacts. B carries a
// disabled intent, which belongs to the target and its digest but must not lead to a link; that
// leaves two links, A for claude-code and C for codex.
AccountSnapshot three_skills() {
  AccountSnapshot target;
  import::add_skill(target, "A", "X");
  import::add_skill(target, "B", "X");
  import::add_skill(target, "C", "Y");
  import::enable(target, "claude-code", "A");
  import::enable(target, "claude-code", "B", false);
  import::enable(target, "codex", "C");
  return target;
}

TEST_F(SnapshotImportTest, ImportsIntoAnEmptyLibraryWithOneArtifactPerContentAndLinksForEnabledIntents) {
  const AccountSnapshot target = three_skills();
  auto receipt = apply(target);
  ASSERT_TRUE(receipt.has_value()) << receipt.error().code();

  // The receipt repeats the target's digest, and the library, digested separately after the
  // import, has to give the same value.
  EXPECT_EQ(receipt->target_digest, import::digest_of(target));
  EXPECT_EQ(import::library_digest(storage), receipt->target_digest);
  EXPECT_FALSE(receipt->cleanup_pending);
  EXPECT_TRUE(receipt->device_problems.empty());
  EXPECT_EQ(journal_state(storage, receipt->operation_id), "completed");

  auto payload = query(storage, "SELECT payload FROM mutations WHERE id = '" + receipt->operation_id + "'");
  // The payload stays readable in the row after the import has completed, so the journal can be
  // checked afterwards.
  auto journal = snapshot::snapshot_import::journal::read(payload.at(0).at(0));
  ASSERT_TRUE(journal.has_value()) << journal.error().message();
  // The record, written in parts, is the text of the whole document.
  EXPECT_EQ(snapshot::snapshot_import::journal::serialize(*journal).value(), payload.at(0).at(0));
  // One target for each enabled intent; the disabled one for B has none.
  ASSERT_EQ(journal->entries.targets.size(), 2u);
  // Entries can be written directly as text or by way of a JSON value, and both ways must give the
  // same bytes.
  EXPECT_EQ(snapshot::snapshot_import::entries::to_text(journal->entries).value(),
            base::compact_json(snapshot::snapshot_import::entries::to_json(journal->entries).value()).value());
  // The number at the end of an operation id follows the skill's place in the target and not the
  // place in this list: a is 0, b is 1, c is 2. Skill b shares the artifact of a and gets no
  // record, so the second record ends in "-2".
  ASSERT_EQ(journal->artifacts.size(), 2u);
  EXPECT_EQ(journal->artifacts[0].key, "a");
  EXPECT_EQ(journal->artifacts[0].descriptor.operation_id, receipt->operation_id + "-0");
  EXPECT_EQ(journal->artifacts[1].key, "c");
  EXPECT_EQ(journal->artifacts[1].descriptor.operation_id, receipt->operation_id + "-2");
  // Hashes are kept for each skill and not for each artifact: b has its own entry although it
  // shares the content of a.
  EXPECT_EQ(journal->hashes.size(), 3u);
  EXPECT_EQ(journal->hashes.at("a"), journal->hashes.at("b"));
  EXPECT_EQ(artifacts().size(), 2u);
  // Nothing may stay behind in staging once the artifact has been committed.
  EXPECT_FALSE(fs::exists(storage.content_root() / ".staging" / (receipt->operation_id + "-0")));

  // Links for A (Claude Code) and C (Codex) only, each to its skill's working folder and
  // recorded with its identity.
  const auto id_of = [&](const char* key) {
    // Looks the id up by normalized name, because the tests do not choose the ids. A missing row
    // makes at(0) throw, which fails the test.
    return query(storage, std::string("SELECT id FROM centers WHERE normalized_name = '") + key + "'").at(0).at(0);
  };
  // The expected folder is worked out from the skill's id together with its hash, so the link is
  // checked against A's own folder and not merely against some folder with the same content.
  EXPECT_TRUE(*state::redirect_points_to(link(".claude/skills", "A"),
                                                         storage.working_path(id_of("a"), journal->hashes.at("a"))));
  EXPECT_TRUE(*state::redirect_points_to(link(".codex/skills", "C"),
                                                         storage.working_path(id_of("c"), journal->hashes.at("c"))));
  // symlink_status does not follow links, so even a link to a missing folder would be noticed
  // here; exists on the plain path would report such a link as absent.
  EXPECT_FALSE(fs::exists(fs::symlink_status(link(".claude/skills", "B"))));
  auto rows = managed_entries();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0], "claude-code");
  EXPECT_EQ(rows[0][1], "A");
  // The stored identity is compared with that of the link on disk, both in the same JSON text
  // form.
  EXPECT_EQ(rows[0][3], state::links::to_json_text(
                            *state::links::identity(link(".claude/skills", "A"))));
  EXPECT_EQ(rows[1][0], "codex");
  EXPECT_EQ(query(storage, "SELECT COUNT(*) FROM agent_applications").at(0).at(0), "2");
}

// An unchanged target is not a shortcut: the second run writes its own journal row and completes
// it.
TEST_F(SnapshotImportTest, TheSameTargetAgainRunsAFullImportOverExistingArtifacts) {
  const AccountSnapshot target = three_skills();
  ASSERT_TRUE(apply(target).has_value());
  const auto before = artifacts();
  // Taken before the second run, so that a link removed and created again would show up as a
  // different identity.
  const auto link_identity = state::links::identity(link(".claude/skills", "A"));

  auto again = apply(target);
  ASSERT_TRUE(again.has_value()) << again.error().code();
  EXPECT_EQ(journal_state(storage, again->operation_id), "completed");
  auto payload = query(storage, "SELECT payload FROM mutations WHERE id = '" + again->operation_id + "'");
  auto journal = snapshot::snapshot_import::journal::read(payload.at(0).at(0));
  ASSERT_TRUE(journal.has_value());
  // The first run already published both contents, X and Y, so each artifact record must say that
  // it existed beforehand.
  for (const auto& artifact : journal->artifacts) EXPECT_TRUE(artifact.existed) << artifact.key;
  EXPECT_EQ(artifacts(), before);
  EXPECT_EQ(import::library_digest(storage), import::digest_of(target));
  // The unchanged link is kept as it is.
  EXPECT_EQ(state::links::identity(link(".claude/skills", "A")), link_identity);
  EXPECT_TRUE(storage.issues()->empty());
}

TEST_F(SnapshotImportTest, AStaleLocalDigestTouchesNothing) {
  auto plan = import::plan_for(storage, three_skills());
  // Changed after planning, so the plan now describes a library other than the one in the storage.
  plan.local_digest = std::string(64, '0');
  auto refused = snapshot::snapshot_import::apply_account_snapshot(storage, plan, exporter, device);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "snapshot_import_stale");
  // No journal row at all: the digest is checked before the import records anything. A device that
  // fails its later check gives the same error code but leaves a rolled back row.
  EXPECT_TRUE(query(storage, "SELECT id FROM mutations").empty());
  EXPECT_TRUE(artifacts().empty());
  EXPECT_FALSE(fs::exists(user / ".claude"));
}

// A plan may carry the target's digest its caller just computed from the target's files, so the
// store neither encodes nor reads the target again for it: the import goes as without it, and the
// check before the commit compares the written library with the target itself.
TEST_F(SnapshotImportTest, ATargetDigestThePlanCarriesStandsForTheTarget) {
  // The library starts with A holding other content, so the import has to replace A as well as add
  // B and C.
  AccountSnapshot first;
  import::add_skill(first, "A", "old");
  import::enable(first, "claude-code", "A");
  ASSERT_TRUE(apply(first).has_value());
  const AccountSnapshot target = three_skills();

  auto plan = import::plan_for(storage, target);
  plan.target_digest = import::digest_of(target);
  auto answer = snapshot::snapshot_import::apply_account_snapshot(storage, plan, exporter, device);
  ASSERT_TRUE(answer.has_value()) << answer.error().code();
  EXPECT_EQ(answer->target_digest, import::digest_of(target));
  EXPECT_EQ(import::library_digest(storage), import::digest_of(target));
  EXPECT_TRUE(storage.issues()->empty());
}

TEST_F(SnapshotImportTest, ADeviceThatNoLongerRevalidatesUndoesEverythingPlaced) {
  AccountSnapshot first;
  import::add_skill(first, "A", "old");
  import::enable(first, "claude-code", "A");
  ASSERT_TRUE(apply(first).has_value());
  const auto before = artifacts();
  const auto kept = state::links::identity(link(".claude/skills", "A"));

  // Switched off only after the first import, which needs a device that still validates.
  device.still_valid = false;
  AccountSnapshot target = three_skills();
  auto refused = apply(target);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "snapshot_import_stale");
  // The second row is taken to be the refused import, which relies on operation ids sorting in the
  // order they were created.
  auto states = query(storage, "SELECT state FROM mutations ORDER BY id");
  ASSERT_EQ(states.size(), 2u);
  // The refusal comes after the import was journalled, so the row remains and records the undo.
  EXPECT_EQ(states[1][0], "rolled_back");
  EXPECT_EQ(artifacts(), before);
  // The target gives A new content, yet after the undo the link has the identity it had before.
  EXPECT_EQ(state::links::identity(link(".claude/skills", "A")), kept);
  // The agent's whole folder must be absent, not just the link for C.
  EXPECT_FALSE(fs::exists(user / ".codex"));
  EXPECT_EQ(import::library_digest(storage), import::digest_of(first));
}

TEST_F(SnapshotImportTest, WhatThisDeviceCannotApplyIsReportedAndTheRestGoesAhead) {
  AccountSnapshot first;
  import::add_skill(first, "Kept", "kept");
  ASSERT_TRUE(apply(first).has_value());
  // An application relation that no managed entry backs.
  testing::execute(storage, "INSERT INTO agent_applications (center_id, agent_id, applied_artifact_hash) "
                            "SELECT id, 'claude-code', artifact_hash FROM centers");

  // Without its program in the fake home, codex counts as unavailable on this device.
  fs::remove(user / "bin" / "codex");
  // claude-code is still available, but its target folder cannot be used, which gives it a
  // different code from the other two agents.
  device.fixed_roots = {"claude-code"};
  AccountSnapshot target = first;
  import::add_skill(target, "Fresh", "fresh");
  import::enable(target, "claude-code", "Fresh");
  import::enable(target, "codex", "Fresh");
  import::enable(target, "opencode", "Fresh");
  auto receipt = apply(target);
  ASSERT_TRUE(receipt.has_value()) << receipt.error().code();

  // The comparison depends on order: by skill key first and agent second, so the three problems of
  // "fresh" come before the one of "kept". The target enables nothing for "kept"; its problem
  // comes from the seeded application row alone.
  const std::vector<SnapshotDeviceProblem> expected = {
      {"claude-code", SnapshotImportKind::Skill, "fresh", "agent_target_unavailable"},
      {"codex", SnapshotImportKind::Skill, "fresh", "agent_unavailable"},
      {"opencode", SnapshotImportKind::Skill, "fresh", "agent_unavailable"},
      {"claude-code", SnapshotImportKind::Skill, "kept", "entry_unmanaged"},
  };
  EXPECT_EQ(receipt->device_problems, expected);
  // The library matches the target although no link could be placed: intents are stored as library
  // data, and what the device cannot do is only reported.
  EXPECT_EQ(import::library_digest(storage), import::digest_of(target));
  // The seeded relation is gone too, and none was added for an agent that got no link.
  EXPECT_TRUE(query(storage, "SELECT * FROM agent_applications").empty());
  EXPECT_FALSE(fs::exists(user / ".claude"));
}

TEST_F(SnapshotImportTest, AManagedLinkTheUserReplacedStopsTheImportBeforeAnythingIsWritten) {
  AccountSnapshot first;
  import::add_skill(first, "A", "old");
  import::enable(first, "claude-code", "A");
  ASSERT_TRUE(apply(first).has_value());
  // Removes the link itself and not the folder it names. A real folder with the user's file then
  // takes its place, so the managed entry describes something that is no longer there.
  fs::remove(link(".claude/skills", "A"));
  fs::create_directories(link(".claude/skills", "A"));
  std::ofstream(link(".claude/skills", "A") / "mine.txt") << "the user's own";
  const auto before = artifacts();

  AccountSnapshot target;
  import::add_skill(target, "A", "new");
  import::enable(target, "claude-code", "A");
  auto refused = apply(target);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "snapshot_import_device_conflict");
  // The only row is that of the first import; the conflict is found before the second one is
  // journalled.
  EXPECT_EQ(query(storage, "SELECT COUNT(*) FROM mutations").at(0).at(0), "1");
  EXPECT_EQ(artifacts(), before);
  EXPECT_EQ(testing::read_file(link(".claude/skills", "A") / "mine.txt"), "the user's own");
}

// Stored managed entries that do not fit what the library recorded stop the import before
// anything is written.
TEST_F(SnapshotImportTest, StoredEntriesThatDoNotFitStopTheImport) {
  struct Case {
    const char* name;
    const char* change;
    const char* code;
  };
  // A stored hash is "v2-" followed by 64 digits, 67 characters in all. The first change turns
  // only the prefix into "V2-", and the second keeps 66 characters, which leaves 63 digits. The
  // third leaves the hash intact and changes only the recorded target path.
  const Case cases[] = {
      {"hash prefix in upper case", "UPDATE managed_entries SET expected_artifact_hash = upper(substr(expected_artifact_hash, 1, 3)) || "
                                    "substr(expected_artifact_hash, 4)", "state_failed"},
      {"hash of 63 digits", "UPDATE managed_entries SET expected_artifact_hash = substr(expected_artifact_hash, 1, 66)",
       "state_failed"},
      {"target that is not the artifact", "UPDATE managed_entries SET expected_target_path = '/elsewhere'", "state_failed"},
  };
  AccountSnapshot first;
  import::add_skill(first, "A", "old");
  import::enable(first, "claude-code", "A");
  AccountSnapshot target;
  import::add_skill(target, "A", "new");
  import::enable(target, "claude-code", "A");
  // Each round imports the first snapshot, damages its managed entry, expects a refusal and clears
  // up. A failed ASSERT ends the whole test and not just the round, and the trace tells which case
  // was running.
  for (const auto& one : cases) {
    SCOPED_TRACE(one.name);
    ASSERT_TRUE(apply(first).has_value());
    testing::execute(storage, one.change);
    // Counted anew in each round, because every successful import of the first snapshot adds a row
    // of its own.
    const auto rows = query(storage, "SELECT COUNT(*) FROM mutations").at(0).at(0);
    auto refused = apply(target);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code(), one.code);
    EXPECT_EQ(query(storage, "SELECT COUNT(*) FROM mutations").at(0).at(0), rows);
    // The damaged entry has to go, or it would stop the next round's first import as well. The
    // application row and the link go with it, so that the next round starts with none of the
    // three.
    testing::execute(storage, "DELETE FROM managed_entries");
    testing::execute(storage, "DELETE FROM agent_applications");
    fs::remove(link(".claude/skills", "A"));
  }
}

// A managed link with another identity than the recorded one (a home restored from a copy gives
// every link a new inode) that still names its working folder is the library's: the import goes
// ahead and records the link's identity.
TEST_F(SnapshotImportTest, AManagedLinkUnderANewInodeIsStillTheLibrarys) {
  AccountSnapshot first;
  import::add_skill(first, "A", "old");
  import::enable(first, "claude-code", "A");
  ASSERT_TRUE(apply(first).has_value());
  // Only the recorded identity changes; the link on disk still points to its working folder.
  testing::execute(storage, "UPDATE managed_entries SET entry_identity_json = '{\"device\":1,\"inode\":2}'");

  AccountSnapshot target;
  import::add_skill(target, "A", "new");
  import::enable(target, "claude-code", "A");
  auto receipt = apply(target);
  ASSERT_TRUE(receipt.has_value()) << receipt.error().code();
  EXPECT_EQ(import::library_digest(storage), import::digest_of(target));
  // Read after the import, so it is the identity of the link as it stands now. The library has one
  // skill enabled for one agent, hence a single row to compare.
  const auto identity = state::links::to_json_text(*state::links::identity(link(".claude/skills", "A")));
  EXPECT_EQ(query(storage, "SELECT entry_identity_json FROM managed_entries").at(0).at(0), identity);
}

// A subagent installed for Claude Code that the target drops.
class SubagentImportTest : public SnapshotImportTest {
protected:
  // The snapshot brings the subagent into the library, so the installation can only follow it. The
  // target is then a copy without subagents: Alpha and its enabled intent stay, which makes the
  // subagent the only difference. A failed ASSERT here keeps the test body from running.
  void SetUp() override {
    SnapshotImportTest::SetUp();
    AccountSnapshot first;
    import::add_skill(first, "Alpha", "alpha");
    import::enable(first, "claude-code", "Alpha");
    import::add_subagent(first, "Reviewer", "Review carefully.", {"Alpha"});
    ASSERT_TRUE(apply(first).has_value());
    ASSERT_TRUE(import::install_subagent(storage, user, "reviewer"));
    target = first;
    target.subagents.clear();
  }

  fs::path file() const { return import::subagent_file(user, "reviewer"); }

  AccountSnapshot target;
};

// Dropping the subagent has to remove three things: the installed file, the installation row and
// the subagent's own row.
TEST_F(SubagentImportTest, ADroppedSubagentIsUninstalled) {
  auto receipt = apply(target);
  ASSERT_TRUE(receipt.has_value()) << receipt.error().code();
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_TRUE(query(storage, "SELECT * FROM subagent_installations").empty());
  EXPECT_TRUE(query(storage, "SELECT * FROM subagents").empty());
  EXPECT_EQ(import::library_digest(storage), import::digest_of(target));
}

// Although the target wants the subagent gone, a file that differs from what was installed belongs
// to the user, so the whole import is refused and the installation row stays too.
TEST_F(SubagentImportTest, AnEditedSubagentFileIsNeverOverwritten) {
  std::ofstream(file(), std::ios::app) << "my own note\n";
  const std::string edited = testing::read_file(file());
  auto refused = apply(target);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "snapshot_import_device_conflict");
  EXPECT_EQ(testing::read_file(file()), edited);
  EXPECT_EQ(query(storage, "SELECT COUNT(*) FROM subagent_installations").at(0).at(0), "1");
}

// Adding the subagent back under the same name with another text turns the drop into a change.
TEST_F(SubagentImportTest, AChangedSubagentIsInstalledAgainWithItsLinkedMembers) {
  import::add_subagent(target, "Reviewer", "Review even more carefully.", {"Alpha"});
  auto receipt = apply(target);
  ASSERT_TRUE(receipt.has_value()) << receipt.error().code();
  const std::string text = testing::read_file(file());
  EXPECT_NE(text.find("Review even more carefully."), std::string::npos);
  // The installed text names each member together with the path of its link under this agent, so
  // it depends on where Alpha is linked.
  EXPECT_NE(text.find("skill: Alpha -> " + link(".claude/skills", "Alpha").string()), std::string::npos);
  // The subagent's revision and the one noted in its installation must move together. Both reading
  // 2 shows that the installation was rewritten for the new text and not left at the earlier
  // revision.
  auto revisions = query(storage, "SELECT s.revision, json_extract(i.configuration_json, '$.revision') FROM subagents s "
                                  "JOIN subagent_installations i ON i.subagent_id = s.id");
  ASSERT_EQ(revisions.size(), 1u);
  EXPECT_EQ(revisions[0][0], "2");
  EXPECT_EQ(revisions[0][1], "2");
}

// Removing the file needs an active agent. This refuses the whole import and names the agent in
// the error, instead of listing a device problem and going on.
TEST_F(SubagentImportTest, ADroppedSubagentOfAnInactiveAgentIsRefused) {
  device.inactive = {"claude-code"};
  auto refused = apply(target);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "agent_extension_inactive");
  EXPECT_EQ(refused.error().agent_ids(), std::vector<std::string>{"claude-code"});
  EXPECT_TRUE(fs::exists(file()));
}

// The target changes the subagent and at the same time disables Alpha, the member it depends on.
// The import goes ahead and reports the subagent, while the older installed file and its row are
// kept rather than replaced by a text whose member has no link.
TEST_F(SubagentImportTest, AMemberWithoutALinkLeavesTheInstallationAsItIsAndIsReported) {
  import::add_subagent(target, "Reviewer", "Review even more carefully.", {"Alpha"});
  import::enable(target, "claude-code", "Alpha", false);
  const std::string before = testing::read_file(file());
  auto receipt = apply(target);
  ASSERT_TRUE(receipt.has_value()) << receipt.error().code();
  const std::vector<SnapshotDeviceProblem> expected = {
      {"claude-code", SnapshotImportKind::Subagent, "reviewer", "subagent_dependencies_not_enabled"}};
  EXPECT_EQ(receipt->device_problems, expected);
  EXPECT_EQ(testing::read_file(file()), before);
  EXPECT_EQ(query(storage, "SELECT COUNT(*) FROM subagent_installations").at(0).at(0), "1");
}

// The synchronised road: the accepted tree, its baseline, and the one stored before.
class SynchronizedImportTest : public SnapshotImportTest {
protected:
  // Builds a plan whose parts agree: the tree, the accepted digest and the library digest all come
  // from the same target. A test then spoils just the part it is about. The character is repeated
  // to fill a revision, so '1' gives forty ones, and plans made with different characters differ
  // in their accepted revision.
  sync_contracts::SnapshotSyncApplyPlan plan(const AccountSnapshot& target, char revision) {
    auto tree = snapshot_format::encode_snapshot(target);
    EXPECT_TRUE(tree.has_value());
    const std::string account(64, 'a');
    sync_contracts::SnapshotSyncBinding binding{account, "https://sync.example.test",
                                                sync_contracts::sync_repository_uri("https://sync.example.test", account), 1};
    sync_contracts::SnapshotSyncBaseline baseline{
        binding,
        {*sync_contracts::SnapshotGitRevision::parse(std::string(40, revision)), snapshot_format::snapshot_digest(*tree)},
        import::digest_of(target)};
    // The empty third part says that no earlier baseline is expected, which fits a library that
    // has not been synchronised yet.
    return {import::plan_for(storage, target), baseline, std::nullopt, *tree};
  }

  base::Result<sync_contracts::SnapshotImportReceipt, snapshot::snapshot_import::SnapshotApplyError> apply_sync(
      const sync_contracts::SnapshotSyncApplyPlan& plan) {
    return snapshot::snapshot_import::apply_synchronized_snapshot(storage, plan, exporter, device);
  }

  // Looks the baseline up by its binding alone. Every plan made here uses the same account and
  // address, so first and second plans read the same stored baseline. A failed read is recorded as
  // a test failure and then looks like no baseline.
  std::optional<sync_contracts::SnapshotSyncBaseline> stored(const sync_contracts::SnapshotSyncBaseline& baseline) {
    auto held = storage.state_store().persistence_connection();
    auto read = snapshot::sync_baseline::read(held->connection(), baseline.binding);
    EXPECT_TRUE(read.has_value());
    return read ? *read : std::nullopt;
  }
};

TEST_F(SynchronizedImportTest, AcceptedFilesThatDoNotDigestToTheirAcceptanceAreRefusedBeforeTheLock) {
  auto bad = plan(three_skills(), '1');
  // One added space leaves the JSON meaning the same but changes the file's bytes, and with them
  // the digest of the tree.
  bad.tree["repository.json"].bytes.push_back(' ');
  // The test holds the mutation lock throughout. The spoiled plan must still get its own error and
  // not "busy", which shows that its files are checked before the lock is asked for.
  auto lock = storage.acquire_mutation();
  ASSERT_TRUE(lock.has_value());
  auto refused = apply_sync(bad);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "snapshot_baseline_invalid");
  EXPECT_TRUE(query(storage, "SELECT id FROM mutations").empty());

  // A plan that passes its checks waits for the lock, and gives up as busy.
  auto busy = apply_sync(plan(three_skills(), '1'));
  ASSERT_FALSE(busy.has_value());
  EXPECT_EQ(busy.error().code(), "busy");
  EXPECT_TRUE(query(storage, "SELECT id FROM mutations").empty());
}

TEST_F(SynchronizedImportTest, SuccessStoresTheBaselineAndAStaleExpectationLeavesNothing) {
  auto first = plan(three_skills(), '1');
  auto receipt = apply_sync(first);
  ASSERT_TRUE(receipt.has_value()) << receipt.error().code();
  EXPECT_EQ(stored(first.baseline), first.baseline);

  // D brings new content and a new link, so anything left over from the refused import would show
  // in the artifact list or among the codex links.
  AccountSnapshot next = three_skills();
  import::add_skill(next, "D", "Z");
  import::enable(next, "codex", "D");
  auto second = plan(next, '2');
  // Has the same binding as the stored baseline but another accepted revision, forty nines instead
  // of forty ones, so what the plan expects is not what is stored.
  sync_contracts::SnapshotSyncBaseline gone = first.baseline;
  gone.accepted.revision = *sync_contracts::SnapshotGitRevision::parse(std::string(40, '9'));
  second.expected = gone;
  const auto before = artifacts();
  auto refused = apply_sync(second);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "snapshot_baseline_stale");
  EXPECT_EQ(artifacts(), before);
  EXPECT_FALSE(fs::exists(fs::symlink_status(link(".codex/skills", "D"))));
  // The earlier baseline stays in place, and the library still matches the snapshot that was
  // imported with it.
  EXPECT_EQ(stored(first.baseline), first.baseline);
  EXPECT_EQ(import::library_digest(storage), import::digest_of(three_skills()));
}

TEST(ImportJournalPayload, ReadsMissingEntriesAndNativeAsEmptyButNeedsItsHashes) {
  auto bare = snapshot::snapshot_import::journal::read(R"({"target_digest":"d","artifacts":[],"hashes":{"a":"v2-x"}})");
  ASSERT_TRUE(bare.has_value()) << bare.error().message();
  EXPECT_TRUE(bare->entries.targets.empty());
  EXPECT_FALSE(bare->native.has_value());
  // Without hashes the record is refused, unlike missing entries or native. A repeated key is
  // refused as well, even with equal values, where many JSON readers would quietly keep one of the
  // two.
  EXPECT_FALSE(snapshot::snapshot_import::journal::read(R"({"target_digest":"d","artifacts":[]})").has_value());
  EXPECT_FALSE(snapshot::snapshot_import::journal::read(R"({"target_digest":"d","artifacts":[],"hashes":{},"hashes":{}})").has_value());
}

TEST(ImportJournalPayload, WritesTheHashesInKeyOrderAndReadsThemBack) {
  snapshot::snapshot_import::journal::Journal journal;
  journal.target_digest = "d";
  // Listed out of order on purpose; the text must come out as alpha, beta, gamma.
  journal.hashes = {{"beta", "v2-2"}, {"alpha", "v2-1"}, {"gamma", "v2-3"}};
  auto payload = snapshot::snapshot_import::journal::serialize(journal);
  ASSERT_TRUE(payload.has_value()) << payload.error().message();
  // Searches the raw text, since comparing the journals alone would not show the order of the
  // keys. The pattern has no spaces, so it also relies on the compact form.
  EXPECT_NE(payload->find(R"("hashes":{"alpha":"v2-1","beta":"v2-2","gamma":"v2-3"})"), std::string::npos) << *payload;
  auto read = snapshot::snapshot_import::journal::read(*payload);
  ASSERT_TRUE(read.has_value()) << read.error().message();
  EXPECT_EQ(*read, journal);
}

}  // namespace
}  // namespace orvane::persistence
