// The local half of sync: device sessions, import planning, backups with protection, and the
// refusals of the synchronised applies.

#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "feature_fixture.hpp"
#include "orvane/base/json.hpp"
#include "orvane/base/sha256.hpp"

namespace orvane::membership_sync::testing {
namespace {

using sync_contracts::SnapshotBackupFolder;
using sync_contracts::SnapshotBackupImportRequest;
using sync_contracts::SnapshotBackupProtectionChoice;
using sync_contracts::SnapshotImportAction;
using sync_contracts::SnapshotImportChange;
using sync_contracts::SnapshotImportKind;

// Availability and installation are separate facts here: "inactive" is installed but not
// available, "missing" is available but absent from the detector's list. "plain" and "old" are
// both available and installed and differ from the default in what their subagent capability
// allows.
TEST_F(FeatureTest, ADeviceSessionAnswersFromThePictureTakenAtItsStart) {
  auto inactive = std::make_shared<FakeAgent>("inactive");
  inactive->available = false;
  auto missing = std::make_shared<FakeAgent>("missing");
  auto plain = std::make_shared<FakeAgent>("plain");
  plain->capability = agent_contracts::SubagentCapability::unsupported();
  auto old = std::make_shared<FakeAgent>("old");
  old->capability.empty_prompt_minimum_version = "2.0.0";
  // The version reported for "old" has a word before the number. It must still be read as 1.4.0,
  // which is below the 2.0.0 set above for empty prompts.
  detector->installed = {{"claude-code", "1.0.0"}, {"inactive", "1.0.0"}, {"plain", "1.0.0"}, {"old", "old 1.4.0"}};
  ImportDevicePlanner planner({claude, inactive, missing, plain, old}, home.path(), detector);
  auto session = std::move(planner.begin().value());

  EXPECT_EQ(session->home(), home.path());
  // The roots follow the availability flag and the order given to the planner. "missing" is listed
  // although it is not installed, while "inactive" is left out although it is.
  EXPECT_EQ(session->backup_roots(),
            (std::vector<fs::path>{home.path() / ".claude-code/skills", home.path() / ".missing/skills",
                                   home.path() / ".plain/skills", home.path() / ".old/skills"}));
  // The two definitions differ in the prompt alone, so a different answer for the same agent can
  // come from nothing else.
  const agent_contracts::NativeSubagentDefinition empty_prompt{"id", "reviewer", "Reviews", "", {}};
  const agent_contracts::NativeSubagentDefinition with_prompt{"id", "reviewer", "Reviews", "You review.", {}};
  struct Case {
    std::string agent;
    bool active;
    std::string entry;
    std::string subagent;  // "code: message" of an empty prompt, or "ok"
  };
  // `active` repeats the availability flag, while an entry also needs the agent to be installed:
  // "missing" is active and still gets agent_unavailable. "plain" and "old" do get skill entries,
  // because their limits concern native roles. An id the planner was not given is answered like an
  // unavailable agent instead of failing the session.
  const std::vector<Case> cases = {
      {"claude-code", true, "ok", "ok"},
      {"inactive", false, "agent_unavailable", "agent_unavailable: Agent is unavailable on this device"},
      {"missing", true, "agent_unavailable", "agent_unavailable: Agent is unavailable on this device"},
      {"plain", true, "ok", "subagent_unsupported: Native roles are unsupported"},
      {"old", true, "ok", "subagent_empty_prompt_version_unsupported: Native role prompt is unsupported"},
      {"unknown", false, "agent_unavailable", "agent_unavailable: Agent is unavailable on this device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.agent);
    EXPECT_EQ(session->agent_active(c.agent), c.active);
    auto entry = session->skill_entry(c.agent, "alpha", home.path() / "artifact");
    EXPECT_EQ(entry ? "ok" : std::string(entry.error().code()), c.entry);
    if (entry) {
      // The entry lies under the agent's own skills folder and ends in the skill's name; the
      // artifact path passed in leaves no trace in it.
      EXPECT_EQ(entry->entry_path, home.path() / ("." + c.agent) / "skills" / "alpha");
    }
    auto subagent = session->subagent(c.agent, empty_prompt);
    EXPECT_EQ(subagent ? "ok" : std::string(subagent.error().code()) + ": " + std::string(subagent.error().message()),
              c.subagent);
  }
  // The count is still zero after the loop, so "plain" was refused on its declared capability,
  // before its own role planning was reached.
  EXPECT_EQ(plain->subagent_plans, 0);
  // Version 1.4.0 is good enough once the prompt has text: the minimum version bears on empty
  // prompts, not on native roles as such.
  EXPECT_TRUE(session->subagent("old", with_prompt).has_value());

  // Revalidation compares the device as it is now with the picture from the start. It keeps no
  // memory of an earlier mismatch: removing "plain" makes it fail, and putting back the same
  // version makes it pass again.
  EXPECT_TRUE(session->revalidate());
  detector->installed.erase("plain");
  EXPECT_FALSE(session->revalidate());
  detector->installed["plain"] = "1.0.0";
  EXPECT_TRUE(session->revalidate());
  // "plain" was restored first, so this change is the sole difference left. It counts even though
  // "missing" was not installed and could give no entry anyway.
  missing->available = false;  // an extension deactivated after the start
  EXPECT_FALSE(session->revalidate());
}

// The expected lists are compared as vectors, so the order is part of the check: preferences,
// agent configurations, skills, subagents, sources, and within one kind by key.
TEST_F(FeatureTest, PreviewsListTheChangesInTheirFixedOrder) {
  const model::AccountSnapshot local = library();
  struct Case {
    const char* name;
    std::function<void(model::AccountSnapshot&)> edit;
    std::vector<SnapshotImportChange> changes;
  };
  // A source change is identified by this key, while its before and after values are display
  // names. That is how a rename shows as one Replace from "Team skills" to "Renamed" and not as a
  // Remove with an Add.
  const std::string source = library_source_key();
  const std::vector<Case> cases = {
      {"identical", [](auto&) {}, {}},
      {"add and remove",
       [](model::AccountSnapshot& s) {
         // "aardvark" sorts before "alpha", so the Add is listed ahead of the Remove: the key
         // decides the place, not the action.
         s.skills["aardvark"] = skill("aardvark", "# A\n");
         s.skills.erase("alpha");
       },
       {{SnapshotImportKind::Skill, "aardvark", SnapshotImportAction::Add, std::nullopt, "aardvark"},
        {SnapshotImportKind::Skill, "alpha", SnapshotImportAction::Remove, "alpha", std::nullopt}}},
      {"preferences only", [](model::AccountSnapshot& s) { s.preferences.source_scan_concurrency = 3; },
       {{SnapshotImportKind::Preferences, "preferences", SnapshotImportAction::Replace, std::nullopt, std::nullopt}}},
      {"every kind",
       [](model::AccountSnapshot& s) {
         s.preferences.source_scan_concurrency = 3;
         s.agents["codex"].skill_intents["beta"] = true;
         // An edit inside a skill's files is reported as one Replace of the whole skill; the file
         // itself is not named in the change.
         s.skills["alpha"].files["notes.txt"] = file("changed\n");
         s.subagents["reviewer"].prompt = "Other.\n";
         s.sources.begin()->second.object.name = "Renamed";
       },
       {{SnapshotImportKind::Preferences, "preferences", SnapshotImportAction::Replace, std::nullopt, std::nullopt},
        {SnapshotImportKind::AgentConfiguration, "codex", SnapshotImportAction::Replace, "codex", "codex"},
        {SnapshotImportKind::Skill, "alpha", SnapshotImportAction::Replace, "alpha", "alpha"},
        {SnapshotImportKind::Subagent, "reviewer", SnapshotImportAction::Replace, "reviewer", "reviewer"},
        {SnapshotImportKind::Source, source, SnapshotImportAction::Replace, "Team skills", "Renamed"}}},
      {"nothing left",
       [](model::AccountSnapshot& s) {
         // Assigning an empty snapshot also resets the preferences. They are kept aside and put
         // back so that the expected list holds removals and no Preferences entry.
         const auto preferences = s.preferences;
         s = {};
         s.preferences = preferences;
       },
       {{SnapshotImportKind::AgentConfiguration, "claude-code", SnapshotImportAction::Remove, "claude-code", std::nullopt},
        {SnapshotImportKind::AgentConfiguration, "codex", SnapshotImportAction::Remove, "codex", std::nullopt},
        {SnapshotImportKind::Skill, "alpha", SnapshotImportAction::Remove, "alpha", std::nullopt},
        {SnapshotImportKind::Skill, "beta", SnapshotImportAction::Remove, "beta", std::nullopt},
        {SnapshotImportKind::Subagent, "reviewer", SnapshotImportAction::Remove, "reviewer", std::nullopt},
        {SnapshotImportKind::Source, source, SnapshotImportAction::Remove, "Team skills", std::nullopt}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The edit works on a copy, so the cases do not build on one another and `local` stays the
    // left side of each comparison.
    model::AccountSnapshot target = local;
    c.edit(target);
    // An edit that broke the snapshot's own rules would make the comparison meaningless, so the
    // target must validate before it is previewed.
    ASSERT_EQ(outcome(target.validate()), "ok");
    auto preview = preview_snapshot_import(local, target).value();
    EXPECT_EQ(preview.changes, c.changes);
    const auto tree = encoded(target);
    EXPECT_EQ(preview.local_digest, snapshot_format::snapshot_digest(encoded(local)));
    EXPECT_EQ(preview.target_digest, snapshot_format::snapshot_digest(tree));
    // The count covers the files of the complete encoded target, not those that change: the
    // "identical" case has no changes and still reports the full number.
    EXPECT_EQ(preview.target_files, tree.size());
    // This comparison is given two snapshots and nothing that could restore a source, so it has no
    // problems to report. They appear when an import is planned, as the next test shows.
    EXPECT_TRUE(preview.source_problems.empty());
  }
}

// The token has to be reproducible from the same input, because importing a backup by request
// passes the token without the plan it came from, and the plan must then be made again to check
// it.
TEST_F(FeatureTest, PlanningPreparesEverySourceAndBindsTheTokenToTheResult) {
  const std::string key = library_source_key();
  // The target equals the library, so there is nothing to change, yet the source still gets a
  // prepared configuration in the plan.
  auto planned = feature().prepare_snapshot_import(library(), {}).value();
  EXPECT_TRUE(planned.preview.changes.empty());
  EXPECT_EQ(planned.preview.local_digest, planned.preview.target_digest);
  EXPECT_TRUE(std::holds_alternative<source_contracts::RestoredSourceConfiguration>(planned.sources.at(key).value));
  auto response = planned.preview_response().value();
  // Planning the same target a second time gives the same token. A random or time-based part in it
  // would make a later confirmation impossible to match.
  EXPECT_EQ(response.confirmation, feature().prepare_snapshot_import(library(), {}).value().preview_response()->confirmation);
  ASSERT_EQ(response.sources.size(), 1u);
  EXPECT_EQ(response.sources[0].name, "Team skills");
  EXPECT_EQ(response.sources[0].problem_code, std::nullopt);

  // A mapping that changes the prepared configuration changes the token.
  auto mapped = feature().prepare_snapshot_import(library(), {{key, "/elsewhere"}}).value();
  EXPECT_NE(mapped.preview_response()->confirmation, response.confirmation);

  // A refused source is a problem and a deferred configuration, not a failure.
  restorer->refused = {key};
  auto refused = feature().prepare_snapshot_import(library(), {}).value();
  EXPECT_EQ(refused.preview.source_problems,
            (std::vector<sync_contracts::SourceRestoreProblem>{{key, "local-directory", "provider_not_found"}}));
  // The refused source keeps its entry in the plan, now as Deferred with the refusal's code, so
  // whoever applies the plan still finds a value under its key.
  EXPECT_EQ(refused.sources.at(key),
            sync_contracts::PreparedSourceConfiguration{sync_contracts::PreparedSourceConfiguration::Deferred{"provider_not_found"}});
  EXPECT_EQ(refused.preview_response()->sources[0].problem_code, "provider_not_found");

  // A mapping for a source the target lacks fails before the library is read.
  const int captures = state->captures;
  EXPECT_EQ(outcome(feature().prepare_snapshot_import(library(), {{"0000", "/x"}})), "snapshot_source_mapping_invalid");
  EXPECT_EQ(state->captures, captures);

  // A library whose preview is far above the 1 MiB of written documents still gets a token.
  model::AccountSnapshot large = library();
  // The names are 201 characters plus the digits of `s`, which over 2500 skills makes 511,390
  // characters. An added skill's change holds the name twice, as key and as new name, so
  // 1,022,780; the text around the names carries the document past 1 MiB, which is 1,048,576
  // bytes.
  for (int s = 0; s < 2500; ++s) {
    const std::string name = std::string(200, 'n') + "-" + std::to_string(s);
    large.skills[name] = skill(name, "# S\n");
  }
  auto big = feature().prepare_snapshot_import(large, {}).value();
  // This shows that the sample really exceeds the limit of the ordinary writer. Without it, the
  // token check below could pass on a library that was simply too small.
  EXPECT_EQ(base::canonical_json(nlohmann::ordered_json::array({to_json(big.preview), to_json(big.sources)}))
                .error()
                .code(),
            "metadata_too_large");
  auto token = big.preview_response();
  ASSERT_EQ(outcome(token), "ok");
  EXPECT_EQ(token->confirmation.size(), 64u);
}

// The order matters: the protection must hold the library as it was just before the import, so it
// has to be written before the apply replaces that state.
TEST_F(FeatureTest, ABackupImportsWithItsProtectionTakenFirst) {
  const model::AccountSnapshot before = library();
  auto exported = feature().export_backup_folder({home.path(), "backup"});
  ASSERT_EQ(outcome(exported), "ok");
  // The number counts the files of the snapshot tree; the export.json manifest beside the tree is
  // not included.
  EXPECT_EQ(exported->files, encoded(before).size());

  // The library moves on; importing the backup brings it back, after a backup of the new state.
  state->snapshot.skills.erase("alpha");
  state->snapshot.preferences.source_scan_concurrency = 2;
  // Kept for two uses: the protection backup must read back as this state, and the second import
  // below starts from it again.
  const model::AccountSnapshot changed = state->snapshot;
  auto prepared = feature().prepare_backup_import(home.path() / "backup", {});
  ASSERT_EQ(outcome(prepared), "ok");
  // One change brings "alpha" back, the other replaces the preferences.
  EXPECT_EQ(prepared->preview.changes.size(), 2u);
  auto preview = prepared->preview_response().value();

  // The request names the folder, the mappings and the token, but carries no prepared plan. The
  // token is what ties this call to the preview the user saw.
  SnapshotBackupImportRequest request{home.path() / "backup", {}, preview.confirmation,
                                      {SnapshotBackupProtectionChoice::LocalBackup{{home.path(), "before-import"}}}};
  auto imported = feature().import_backup(request);
  ASSERT_EQ(outcome(imported), "ok");
  EXPECT_EQ(state->snapshot, before);
  EXPECT_EQ(imported->imported.target_digest, snapshot_format::snapshot_digest(encoded(before)));
  const auto* local = std::get_if<sync_contracts::SnapshotImportProtectionReceipt::LocalBackup>(&imported->protection.value);
  // `get_if` gives null when the receipt holds another kind of protection, so this has to stop the
  // test before the pointer is used.
  ASSERT_NE(local, nullptr);
  EXPECT_EQ(local->destination, home.path() / "before-import");
  // The folder holds the state without "alpha", not the backup's contents, which proves it was
  // written before the library was replaced.
  EXPECT_EQ(feature().read_backup(home.path() / "before-import").value(), changed);
  ASSERT_EQ(state->applied.size(), 1u);
  // The apply is handed the library digest from the preview, so it can tell whether the library is
  // still the one that was previewed.
  EXPECT_EQ(state->applied[0].local_digest, preview.preview.local_digest);
  EXPECT_EQ(boundary->taken.back().size(), 1u);

  // A direct overwrite writes nothing.
  state->snapshot = changed;
  request.confirmation = feature().prepare_backup_import(home.path() / "backup", {})->preview_response()->confirmation;
  // Planning is given the folder and the mappings but not the protection, so the choice can change
  // after the preview without making the token invalid.
  request.protection = {SnapshotBackupProtectionChoice::DirectOverwrite{}};
  auto direct = feature().import_backup(request);
  ASSERT_EQ(outcome(direct), "ok");
  EXPECT_TRUE(std::holds_alternative<sync_contracts::SnapshotImportProtectionReceipt::DirectOverwrite>(
      direct->protection.value));
  EXPECT_EQ(state->snapshot, before);
}

// The preview takes the target's digest from the backup's read when the target encodes to the
// files read; a backup whose document is written otherwise (the same preferences, respaced and
// listed so) means the same target, whose digest is that of its own encoding.
TEST_F(FeatureTest, ABackupPreviewsWithTheDigestOfTheSnapshotItMeans) {
  const model::AccountSnapshot before = library();
  ASSERT_EQ(outcome(feature().export_backup_folder({home.path(), "backup"})), "ok");
  const std::string digest = snapshot_format::snapshot_digest(encoded(before));
  // With "alpha" gone the library differs from the backup, so the expected digest cannot come from
  // the local side by accident.
  state->snapshot.skills.erase("alpha");
  EXPECT_EQ(feature().prepare_backup_import(home.path() / "backup", {})->preview.target_digest, digest);

  const std::string document = "settings/preferences.json";
  const fs::path file = home.path() / "backup" / "snapshot" / document;
  // Parsing and writing again with an indent of one keeps the values and changes the bytes. The
  // read ends with this statement, before the next one truncates the same file.
  const std::string respaced = nlohmann::json::parse(std::ifstream(file)).dump(1);
  std::ofstream(file, std::ios::binary | std::ios::trunc) << respaced;
  const fs::path manifest_path = home.path() / "backup" / "export.json";
  nlohmann::json manifest = nlohmann::json::parse(std::ifstream(manifest_path));
  // The manifest lists the size and hash of each file. Both must follow the new bytes, or the
  // folder would no longer match its own manifest and the test would exercise a damaged backup
  // instead of a differently written one.
  manifest["files"][document]["bytes"] = respaced.size();
  manifest["files"][document]["sha256"] = base::sha256_hex(respaced);
  std::ofstream(manifest_path, std::ios::binary | std::ios::trunc) << manifest.dump(2) << "\n";

  auto prepared = feature().prepare_backup_import(home.path() / "backup", {});
  ASSERT_EQ(outcome(prepared), "ok");
  EXPECT_EQ(prepared->target, before);
  // The digest is the one from before the respacing. Hashing the files as read would give another
  // value, since their bytes differ from the target's own encoding.
  EXPECT_EQ(prepared->preview.target_digest, digest);
}

// One valid request is altered in one way per case, so the code returned belongs to that
// alteration. After each refusal the library, the list of applies and the default protection
// folder must be untouched.
TEST_F(FeatureTest, RefusedImportsChangeNothing) {
  ASSERT_EQ(outcome(feature().export_backup_folder({home.path(), "backup"})), "ok");
  state->snapshot.skills.erase("alpha");
  // The folder has to exist for the case inside an agent's skills, so that its refusal is about
  // the place being managed and not about an absent parent.
  fs::create_directories(home.path() / ".claude-code" / "skills");
  fs::create_directory(home.path() / "taken");
  // One token serves the whole table. It stays right because the library is put back after each
  // case.
  const std::string confirmation =
      feature().prepare_backup_import(home.path() / "backup", {})->preview_response()->confirmation;
  struct Case {
    const char* name;
    std::function<void(FeatureTest&, SnapshotBackupImportRequest&)> edit;
    std::string code;
  };
  const auto backup_to = [](fs::path parent, std::string name) {
    // The parent and the name are captured by value because the returned function runs later, in
    // the loop, when the arguments of `backup_to` are gone.
    return [parent, name](FeatureTest&, SnapshotBackupImportRequest& r) {
      r.protection = {SnapshotBackupProtectionChoice::LocalBackup{{parent, name}}};
    };
  };
  // The edit since the preview ends as confirmation_required, not as stale: the import plans again
  // from the changed library, and the new plan has another token. The backslash case is the letter
  // a followed by one backslash, refused like the slash on whatever platform the test runs.
  const std::vector<Case> cases = {
      {"wrong confirmation", [](auto&, auto& r) { r.confirmation = std::string(64, '0'); }, "confirmation_required"},
      {"empty confirmation", [](auto&, auto& r) { r.confirmation.clear(); }, "confirmation_required"},
      {"edit since the preview", [](FeatureTest& t, auto&) { t.state->snapshot.preferences.theme = model::Theme::Dark; },
       "confirmation_required"},
      {"slash", backup_to(home.path(), "a/b"), "snapshot_backup_folder_invalid"},
      {"backslash", backup_to(home.path(), "a\\"), "snapshot_backup_folder_invalid"},
      {"dot", backup_to(home.path(), "."), "snapshot_backup_folder_invalid"},
      {"dot dot", backup_to(home.path(), ".."), "snapshot_backup_folder_invalid"},
      {"empty name", backup_to(home.path(), ""), "snapshot_backup_folder_invalid"},
      {"colon", backup_to(home.path(), "a:b"), "snapshot_backup_folder_invalid"},
      {"inside the data directory", backup_to(data, "backup"), "snapshot_export_destination_managed"},
      {"inside an agent's skills", backup_to(home.path() / ".claude-code" / "skills", "backup"),
       "snapshot_export_destination_managed"},
      {"existing folder", backup_to(home.path(), "taken"), "snapshot_export_destination_exists"},
      {"unknown mapping", [](auto&, auto& r) { r.mappings = {{"0000", "/x"}}; }, "snapshot_source_mapping_invalid"},
      {"source operations busy", [](FeatureTest& t, auto&) { t.boundary->refuse = true; },
       "snapshot_import_source_operations_unavailable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Two copies are needed because a case's edit may change the library itself. This one, from
    // before the edit, restores the state for the next case; `seen`, from after it, is what the
    // refused import must leave alone.
    const model::AccountSnapshot library_before = state->snapshot;
    SnapshotBackupImportRequest request{home.path() / "backup", {}, confirmation,
                                        {SnapshotBackupProtectionChoice::LocalBackup{{home.path(), "protected"}}}};
    c.edit(*this, request);
    const model::AccountSnapshot seen = state->snapshot;
    EXPECT_EQ(outcome(feature().import_backup(request)), c.code);
    EXPECT_EQ(state->snapshot, seen);
    EXPECT_TRUE(state->applied.empty());
    // The cases that keep the default protection, such as a wrong token or busy source operations,
    // would leave this folder behind if the backup were written before the refusal.
    EXPECT_FALSE(fs::exists(home.path() / "protected"));
    state->snapshot = library_before;
    boundary->refuse = false;
  }
}

// Here the caller keeps the prepared plan, so the token still matches it and the confirmation
// passes. What refuses the apply is the library's digest, which is no longer the one in the plan;
// compare the same kind of edit in the table above, which goes through a fresh plan.
TEST_F(FeatureTest, AChangeAfterThePreviewIsStaleAndWritesNoBackup) {
  ASSERT_EQ(outcome(feature().export_backup_folder({home.path(), "backup"})), "ok");
  state->snapshot.skills.erase("alpha");
  auto prepared = feature().prepare_backup_import(home.path() / "backup", {}).value();
  const std::string confirmation = prepared.preview_response()->confirmation;
  state->snapshot.preferences.theme = model::Theme::Dark;
  const model::AccountSnapshot seen = state->snapshot;
  EXPECT_EQ(outcome(feature().apply_prepared_import(prepared, confirmation, home.path() / "protected")),
            "snapshot_import_stale");
  EXPECT_EQ(state->snapshot, seen);
  EXPECT_FALSE(fs::exists(home.path() / "protected"));
}

// The backup's files are read again as the apply copies them: one changed or gone since the
// preview refuses the apply before anything is written.
TEST_F(FeatureTest, ABackupFileChangedAfterThePreviewIsStale) {
  // The library is not edited in either round, so it still equals the exported state and the plan
  // has nothing to change. The refusal can therefore come from the backup's files alone.
  for (const bool removed : {false, true}) {
    SCOPED_TRACE(removed ? "removed" : "rewritten with as many bytes");
    const fs::path backup = home.path() / (removed ? "removed" : "rewritten");
    ASSERT_EQ(outcome(feature().export_backup_folder({home.path(), backup.filename().string()})), "ok");
    auto prepared = feature().prepare_backup_import(backup, {}).value();
    const std::string confirmation = prepared.preview_response()->confirmation;
    fs::path member;
    // Directory iteration has no fixed order, so this may end on whichever skill's file comes
    // last; one altered member is enough.
    for (const auto& entry : fs::recursive_directory_iterator(backup))
      if (entry.is_regular_file() && entry.path().filename() == "SKILL.md") member = entry.path();
    ASSERT_FALSE(member.empty());
    const auto size = fs::file_size(member);
    fs::remove(member);
    // The replacement has the old length, so comparing sizes would miss it; the content has to be
    // checked.
    if (!removed) std::ofstream(member, std::ios::binary) << std::string(size, 'x');
    const model::AccountSnapshot seen = state->snapshot;
    EXPECT_EQ(outcome(feature().apply_prepared_import(prepared, confirmation, home.path() / "protected")),
              "snapshot_import_stale");
    EXPECT_EQ(state->snapshot, seen);
    EXPECT_TRUE(state->applied.empty());
    EXPECT_FALSE(fs::exists(home.path() / "protected"));
  }
}

// By the time the apply fails, the protection backup is already on disk. The error must lead the
// caller to it, and the folder must remain usable.
TEST_F(FeatureTest, AFailedApplyReportsTheProtectionTaken) {
  ASSERT_EQ(outcome(feature().export_backup_folder({home.path(), "backup"})), "ok");
  state->snapshot.skills.erase("alpha");
  // Taken after "alpha" was erased, since this is the state the protection has to preserve.
  const std::string old_digest = library_digest();
  auto prepared = feature().prepare_backup_import(home.path() / "backup", {}).value();
  state->apply_failure = SnapshotApplyError(SnapshotApplyError::Kind::StateFailed);
  auto failed = feature().apply_prepared_import(prepared, prepared.preview_response()->confirmation,
                                                home.path() / "protected");
  ASSERT_FALSE(failed);
  // The code is that of the underlying failure, while the kind says that it happened after a
  // protection was taken. A caller needs both: the code for the cause, the kind to know that a
  // receipt is attached.
  EXPECT_EQ(failed.error().code(), "state_failed");
  EXPECT_EQ(failed.error().kind(), SnapshotBackupError::Kind::ProtectedApply);
  ASSERT_NE(failed.error().protection(), nullptr);
  const auto& local = std::get<sync_contracts::SnapshotImportProtectionReceipt::LocalBackup>(failed.error().protection()->value);
  EXPECT_EQ(local.destination, home.path() / "protected");
  auto kept = feature().read_backup(home.path() / "protected");
  ASSERT_EQ(outcome(kept), "ok");
  // The backup outlives the failed apply and still encodes to the digest the library had before
  // it.
  EXPECT_EQ(snapshot_format::snapshot_digest(encoded(*kept)), old_digest);
}

TEST_F(FeatureTest, ABackupThatIsNotASnapshotIsRefusedAtPreview) {
  // The same path and text are written to disk below, so the manifest built from this tree matches
  // the folder. The read then succeeds as storage, and the refusal is about content that does not
  // form a snapshot.
  const SnapshotFileTree foreign = {{"notes/readme.md", file("hello\n")}};
  fs::create_directories(home.path() / "foreign" / "snapshot" / "notes");
  std::ofstream(home.path() / "foreign" / "snapshot" / "notes" / "readme.md") << "hello\n";
  std::ofstream(home.path() / "foreign" / "export.json") << host_services::ExportManifest::from_tree(foreign).written().value();
  EXPECT_EQ(outcome(feature().prepare_backup_import(home.path() / "foreign", {})), "snapshot_backup_invalid");
  // A folder that does not exist gets a different code from one that was read but makes no sense,
  // so the two can be told apart.
  EXPECT_EQ(outcome(feature().read_backup(home.path() / "absent")), "snapshot_backup_storage_unavailable");
}

// Grants an empty lease, or refuses as busy while `refuse` is set; the feature then reports
// account_busy.
struct FakeAuthority final : account_contracts::AccountAccessAuthority {
  struct Lease final : account_contracts::AccountAccessLease {};
  bool refuse = false;
  std::expected<std::unique_ptr<account_contracts::AccountAccessLease>, account_contracts::AccountError> guard_access(
      const account_contracts::AccountAccess&) override {
    if (refuse) return std::unexpected(account_contracts::AccountError(account_contracts::AccountError::Kind::Busy));
    return std::make_unique<Lease>();
  }
};

// The refusals all vary the call that succeeds further down: same guard, local digest, tree,
// previous and new baseline, with one thing changed at a time.
TEST_F(FeatureTest, SynchronisedAppliesRefuseWhatTheyCannotTrust) {
  auto authority = std::make_shared<FakeAuthority>();
  const std::string account(64, 'a');
  AccountGuard guard{authority, {account, "device-1", account_contracts::AccountSecret("token")}};
  model::AccountSnapshot target = library();
  target.skills.erase("alpha");
  const auto tree = encoded(target);
  // The accepted digest is computed from the very tree that is passed along, as the apply
  // requires; the generation is 2 so that a previous baseline with generation 1 can precede it.
  sync_contracts::SnapshotSyncBaseline baseline{
      {account, "https://accounts.example.test", "https://sync.example.test/m-" + account.substr(0, 32) + "/center-library.git", 2},
      {sync_contracts::SnapshotGitRevision::parse(std::string(40, 'b')).value(), snapshot_format::snapshot_digest(tree)},
      std::string(64, 'c')};
  // Identical to the new baseline except for the generation, so the successful apply also shows
  // that the step from generation 1 to 2 is accepted.
  auto previous = baseline;
  previous.binding.generation = 1;
  const std::string local = library_digest();

  auto other_account = baseline;
  other_account.binding.account_id = std::string(64, 'f');
  auto wrong_digest = baseline;
  wrong_digest.accepted.snapshot_digest = std::string(64, 'e');
  // Leaving out the previous baseline is enough to be refused as stale; the other arguments are
  // those of the successful call.
  EXPECT_EQ(outcome(feature().apply_for_account(guard, local, tree, std::nullopt, baseline)), "snapshot_baseline_stale");
  EXPECT_EQ(outcome(feature().apply_for_account(guard, local, tree, previous, other_account)), "snapshot_baseline_stale");
  // The tree does not hash to the digest the baseline claims. Accepting it would record a state as
  // synchronised that the library does not hold.
  EXPECT_EQ(outcome(feature().apply_for_account(guard, local, tree, previous, wrong_digest)), "snapshot_baseline_invalid");
  EXPECT_EQ(outcome(feature().apply_for_account(guard, std::string(64, '0'), tree, previous, baseline)),
            "snapshot_import_stale");
  EXPECT_EQ(outcome(feature(false).apply_for_account(guard, local, tree, previous, baseline)), "state_failed");
  // The arguments are valid from here on, so the busy answer comes from the guard. Reading the
  // library for sync needs the account's lease just as applying does.
  authority->refuse = true;
  EXPECT_EQ(outcome(feature().apply_for_account(guard, local, tree, previous, baseline)), "account_busy");
  EXPECT_EQ(outcome(feature().capture_for_sync(guard)), "account_busy");
  authority->refuse = false;
  // Checked once for the whole run of refusals: no synchronised apply reached the state, and the
  // library is as it was at the start.
  EXPECT_TRUE(state->synchronized.empty());
  EXPECT_EQ(state->snapshot, library());

  auto applied = feature().apply_for_account(guard, local, tree, previous, baseline);
  ASSERT_EQ(outcome(applied), "ok");
  EXPECT_EQ(applied->baseline, baseline);
  EXPECT_EQ(state->snapshot, target);
  ASSERT_EQ(state->synchronized.size(), 1u);
  // The previous baseline travels with the apply as the expected one, so the state can compare it
  // with what it has stored.
  EXPECT_EQ(state->synchronized[0].expected, previous);
  EXPECT_EQ(state->synchronized[0].tree, tree);

  // Protection before a reviewed state overwrites the library the user saw.
  EXPECT_EQ(outcome(feature().protect_history_restore(guard, local, home.path() / "kept")), "snapshot_import_stale");
  auto kept = feature().protect_history_restore(guard, library_digest(), home.path() / "kept");
  ASSERT_EQ(outcome(kept), "ok");
  EXPECT_EQ(feature().read_backup(home.path() / "kept").value(), target);
}

TEST_F(FeatureTest, ASavedLocalBackupMustStillReadBackWithTheReviewedDigest) {
  ASSERT_EQ(outcome(feature().export_backup_folder({home.path(), "saved"})), "ok");
  auto exported = feature().read_backup(home.path() / "saved");
  ASSERT_EQ(outcome(exported), "ok");
  const std::string digest = library_digest();
  using Protection = sync_contracts::SnapshotPendingProtection;
  auto local = [&](const fs::path& folder) {
    return Protection{Protection::LocalBackup{folder, {}}};
  };
  const auto revision = sync_contracts::SnapshotGitRevision::parse(std::string(40, 'b')).value();
  // A direct overwrite and a cloud version have no local folder to read back, so they pass here.
  // The revision is made up of repeated letters, which shows that it is not looked up at this
  // point.
  EXPECT_EQ(outcome(feature().verify_saved_protection({Protection::DirectOverwrite{}}, digest)), "ok");
  EXPECT_EQ(outcome(feature().verify_saved_protection({Protection::CloudVersion{revision}}, digest)), "ok");
  EXPECT_EQ(outcome(feature().verify_saved_protection(local(home.path() / "saved"), digest)), "ok");

  const std::string unavailable = "snapshot_sync_saved_protection_unavailable";
  // The folder is intact but holds another state than the one reviewed. It gets the same code as a
  // folder that was not written, since neither can serve as the protection.
  EXPECT_EQ(outcome(feature().verify_saved_protection(local(home.path() / "saved"), std::string(64, '0'))),
            unavailable);
  EXPECT_EQ(outcome(feature().verify_saved_protection(local(home.path() / "never-written"), digest)), unavailable);
  // One byte more in any file of the saved tree.
  for (const auto& entry : fs::recursive_directory_iterator(home.path() / "saved" / "snapshot")) {
    if (!entry.is_regular_file()) continue;
    // Appending needs write permission. A stream that cannot open its file drops the output
    // silently, and the check below would then run on an unchanged backup.
    fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add);
    std::ofstream(entry.path(), std::ios::app) << " ";
    break;
  }
  // The same folder and digest passed a few steps earlier, so the answer comes from reading the
  // files again and not from an earlier result.
  EXPECT_EQ(outcome(feature().verify_saved_protection(local(home.path() / "saved"), digest)), unavailable);
}

}  // namespace
}  // namespace orvane::membership_sync::testing
