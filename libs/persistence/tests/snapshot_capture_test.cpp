/*
 * Checks how stored state is captured as an account snapshot, and which folders a backup has to
 * cover. A test seeds tables and published content, runs the capture, and compares the result with
 * a snapshot built by hand or with an expected error. Content is published first, because the hash
 * this returns is what a skill row refers to. Sources without a stored configuration are looked up
 * through the exporter, which the tests fill and later question. Tables of cases move to a new
 * storage for each case, so that rows and damage from one do not reach the next.
 */
#include <fstream>
#include <functional>

#include "orvane/base/json.hpp"
#include "orvane/persistence/snapshot/snapshot_capture.hpp"
#include "orvane/persistence/state/working_folders.hpp"
#include "orvane/subagents/subagent_records.hpp"
#include "snapshot_fixture.hpp"

namespace orvane::persistence {
namespace {

using namespace snapshot_format::model;
using snapshot::snapshot_capture::SnapshotCaptureError;
using testing::execute;
using testing::execute_bound;

class SnapshotCaptureTest : public testing::SnapshotStorageTest {
protected:
  // Works on whatever the storage member holds at the time of the call, so after fresh() it reads
  // the new case's database.
  std::expected<AccountSnapshot, SnapshotCaptureError> capture() {
    return snapshot::snapshot_capture::capture_account_snapshot(storage, exporter);
  }

  // A new storage in a folder of its own, for tables of cases.
  void fresh(std::string_view name) {
    // Set before the storage is opened, so that it opens in the new folder.
    root = home.path() / name;
    storage = open_storage();
  }

  // Answers from a table keyed by provider id and notes in asked the ids of the sources it was
  // asked about.
  testing::TableExporter exporter;
};

TEST_F(SnapshotCaptureTest, AFreshDatabaseGivesItsPreferencesAndAgentsOnly) {
  struct Case {
    const char* overrides;
    bool with_account_agent;
    PortablePreferences preferences;
    std::map<std::string, PortableAgent> agents;
  };
  PortablePreferences dark;
  dark.theme = settings_contracts::Theme::Dark;
  dark.language = settings_contracts::Language::En;
  dark.agent_arguments_configured = true;
  PortablePreferences chosen_none;
  // An outer optional that holds an empty one: null was stored as a choice of no agent, which
  // differs from a key that was never written.
  chosen_none.default_invocation_agent_id = std::optional<std::string>();
  chosen_none.source_scan_concurrency = 3;
  PortablePreferences with_arguments;
  with_arguments.agent_arguments_configured = true;
  const Case cases[] = {
      // Device-local choices never travel.
      {R"({"showTray":false,"keepRunning":false,"analyticsConsent":"granted"})", false, {}, {}},
      // An empty argument map is held all the same.
      {R"({"theme":"dark","language":"en","agentInvocationArguments":{}})", false, dark, {}},
      {R"({"defaultInvocationAgentId":null,"sourceScanConcurrency":3})", true, chosen_none, {{"codex", {}}}},
      {R"({"agentInvocationArguments":{"codex":[{"flag":"--fast"}]}})", false, with_arguments,
       {{"codex", {std::vector<settings_contracts::AgentCliArgument>{{"--fast", std::nullopt}}, {}}}}},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.overrides);
    fresh("case-" + std::to_string(index++));
    execute_bound(storage, "UPDATE desktop_preferences SET overrides_json = ?1 WHERE id = 1", {c.overrides});
    // The row alone makes codex appear in the snapshot, with neither arguments nor intents. In the
    // last case it appears without a row, because arguments are stored for it.
    if (c.with_account_agent) execute(storage, "INSERT INTO account_agents (agent_id) VALUES ('codex')");
    auto captured = capture();
    ASSERT_TRUE(captured.has_value()) << captured.error().code();
    AccountSnapshot expected;
    expected.preferences = c.preferences;
    expected.agents = c.agents;
    EXPECT_EQ(*captured, expected);
  }
  // The exporter is not replaced by fresh(), so this covers all the cases: with no sources there
  // is nothing to ask.
  EXPECT_TRUE(exporter.asked.empty());
}

TEST_F(SnapshotCaptureTest, APopulatedLibraryIsCapturedAsTheModelBuiltByHand) {
  // The star after a file name marks it as executable; it is not part of the name, and the
  // snapshot is expected to hold bin/run.sh with its flag set.
  const std::string hash = publish({{"SKILL.md", "# Shared\n"}, {"bin/run.sh*", "echo hi\n"}}, {"bin", "empty", "notes", "notes/deep"});
  const std::string other = publish({{"SKILL.md", "# Solo\n"}});
  execute_bound(storage, "UPDATE desktop_preferences SET overrides_json = ?1 WHERE id = 1",
                {R"({"theme":"light","showTray":false,"agentInvocationArguments":{"codex":[{"flag":"--model","value":"o3"}]}})"});

  // A local source with stored configuration and one the exporter describes.
  add_source("s1", "local-directory", "Local skills", home_folder("skills"));
  add_source("s2", "agent-filesystem", "Agent folder", std::nullopt);
  // s2 is added without a configuration, so its folder can come only from this entry.
  exporter.configurations["agent-filesystem"] = home_folder(".claude/skills");
  add_item("i1", "s1", "alpha", "managed");
  add_item("i2", "s1", "beta", "managed");
  // The item is no longer present in its source but has a decision and a draft, and both are
  // expected in the snapshot.
  add_item("i3", "s1", "gamma", "ignored", /*present=*/false);
  // An item without a stored decision is expected back as Pending.
  add_item("i4", "s2", "delta", std::nullopt);
  execute(storage, "INSERT INTO candidate_description_translations (item_id, draft_text, draft_target_language, "
                   "draft_source_hash, revision) VALUES ('i3', 'Brouillon', 'zh-CN', 'src-3', 4)");

  add_skill("c-alpha", "Alpha", hash);
  add_skill("c-beta", "Beta", hash);  // two skills of one content
  add_skill("c-solo", "Solo", other);
  // c-solo gets no origin, so its list of origins must come out empty.
  execute(storage, "INSERT INTO origins (center_id, item_id) VALUES ('c-alpha', 'i1'), ('c-beta', 'i2')");
  execute(storage, "INSERT INTO center_description_translations (center_id, confirmed_text, target_language, "
                   "source_hash) VALUES ('c-alpha', 'Traduit', 'zh-CN', 'src-a')");
  execute(storage, "INSERT INTO subagents (id, name, normalized_name, description, role_prompt, revision) "
                   "VALUES ('sa-1', 'Reviewer', 'reviewer', 'Reviews code', 'Be thorough.', 3)");
  execute(storage, "INSERT INTO subagent_skills (subagent_id, skill_kind, skill_name_key) VALUES ('sa-1', 'skill', 'alpha')");
  execute(storage, "INSERT INTO account_agents (agent_id) VALUES ('opencode')");
  // Applied without an intent: wanted. Applied with an explicit intent 0: not wanted.
  execute(storage, "INSERT INTO agent_applications (center_id, agent_id, applied_artifact_hash) VALUES "
                   "('c-alpha', 'claude-code', '" + hash + "'), ('c-beta', 'claude-code', '" + hash + "')");
  // c-solo was never applied to codex; the intent alone makes it wanted there. For c-beta the
  // explicit 0 outweighs the application stored above.
  execute(storage, "INSERT INTO agent_skill_intents (center_id, agent_id, enabled) VALUES "
                   "('c-beta', 'claude-code', 0), ('c-solo', 'codex', 1)");

  AccountSnapshot expected;
  expected.preferences.theme = settings_contracts::Theme::Light;
  expected.preferences.agent_arguments_configured = true;
  auto local = home_folder("skills").source_object("local-directory", "Local skills");
  auto agent_folder = home_folder(".claude/skills").source_object("agent-filesystem", "Agent folder");
  // The snapshot does not use the ids s1 and s2. Its sources are filed under keys derived from
  // their portable form, and the origins of skills refer to the same keys.
  const std::string local_key = *snapshot_format::paths::source_key(local);
  const std::string agent_key = *snapshot_format::paths::source_key(agent_folder);
  // The description has to match the text that add_item stores for an item of this name.
  auto candidate = [](std::string path, CandidateDisposition decision) {
    return CandidateObject{"skill", path, "About " + path, path, decision, std::nullopt, std::nullopt};
  };
  auto gamma = candidate("gamma", CandidateDisposition::Ignored);
  // Text, language and source hash travel; the draft's revision 4 does not.
  gamma.draft_translation = PortableTranslation{"Brouillon", "zh-CN", "src-3"};
  using snapshot_format::paths::candidate_key;
  expected.sources[local_key] = {local,
                                 {{candidate_key("skill", "alpha"), candidate("alpha", CandidateDisposition::Managed)},
                                  {candidate_key("skill", "beta"), candidate("beta", CandidateDisposition::Managed)},
                                  {candidate_key("skill", "gamma"), gamma}}};
  expected.sources[agent_key] = {agent_folder,
                                 {{candidate_key("skill", "delta"), candidate("delta", CandidateDisposition::Pending)}}};
  const std::map<std::string, snapshot_format::SnapshotFile> shared_files = {
      {"SKILL.md", {testing::bytes("# Shared\n"), false}}, {"bin/run.sh", {testing::bytes("echo hi\n"), true}}};
  // Four folders were published, but only empty and notes/deep are listed, because bin is implied
  // by the file in it and notes by the folder in it.
  expected.skills["alpha"] = {{"Alpha", {{local_key, "skill", "alpha"}}, PortableTranslation{"Traduit", "zh-CN", "src-a"}},
                              shared_files,
                              {"empty", "notes/deep"},
                              {}};
  // Both skills point at one stored content, yet each carries the full set of files in the
  // snapshot.
  expected.skills["beta"] = {{"Beta", {{local_key, "skill", "beta"}}, std::nullopt}, shared_files, {"empty", "notes/deep"}, {}};
  expected.skills["solo"] = {{"Solo", {}, std::nullopt}, {{"SKILL.md", {testing::bytes("# Solo\n"), false}}}, {}, {}};
  // The skill is named by its kind and name key, not by the id c-alpha. The prompt is held beside
  // the record, and the stored revision 3 has no place here.
  expected.subagents["reviewer"] = {{"Reviewer", "Reviews code", {{"skill", "alpha"}}}, "Be thorough."};
  expected.agents["claude-code"].skill_intents = {{"alpha", true}, {"beta", false}};
  expected.agents["codex"] = {std::vector<settings_contracts::AgentCliArgument>{{"--model", "o3"}}, {{"solo", true}}};
  // Known only from its account row, so it is expected with nothing set.
  expected.agents["opencode"] = {};

  auto captured = capture();
  ASSERT_TRUE(captured.has_value()) << captured.error().code();
  EXPECT_EQ(*captured, expected);
  EXPECT_EQ(testing::digest_of(*captured), testing::digest_of(expected));
  // s1 has a stored configuration and is not asked about.
  EXPECT_EQ(exporter.asked, std::vector<std::string>{"s2"});

  // The shared read reports where each stored source went.
  auto held = storage.state_store().persistence_connection();
  ASSERT_TRUE(held.has_value());
  // This call works on a connection supplied by the caller, so held must stay alive until it
  // returns.
  auto read = snapshot::snapshot_capture::read(storage, held->connection(), exporter);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->source_keys, (std::map<std::string, std::string>{{"s1", local_key}, {"s2", agent_key}}));
}

TEST_F(SnapshotCaptureTest, FailuresNameWhatCouldNotBeCaptured) {
  struct Case {
    const char* name;
    std::function<void()> damage;
    std::string_view code;
    std::string subject;  // skill name, provider id or carried format code
  };
  // The lambdas below capture this by reference and run only after the loop has assigned it, so
  // content_path() leads to the content of the current case.
  std::string hash;
  auto content_path = [&] { return storage.artifact_path(hash); };
  const Case cases[] = {
      {"artifact deleted", [&] { std::filesystem::remove_all(content_path()); }, "snapshot_content_unavailable", "Alpha"},
      {"file edited in place",
       [&] {
         // Published files are sealed against writing, so the owner's write permission has to be
         // added before the edit.
         std::filesystem::permissions(content_path() / "SKILL.md", std::filesystem::perms::owner_write,
                                      std::filesystem::perm_options::add);
         std::ofstream(content_path() / "SKILL.md") << "# Changed\n";
       },
       "snapshot_content_not_saved", "Alpha"},
      // Changed behind the store's back with its seal put back: the bytes still answer to the hash.
      {"file changed under its seal",
       [&] {
         const auto file = content_path() / "SKILL.md";
         // The exact mode is put back after the edit, and the new text is as long as the old one.
         // Neither size nor permissions give the change away, so it can be found only through the
         // bytes.
         const auto sealed = std::filesystem::status(file).permissions();
         std::filesystem::permissions(file, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
         std::ofstream(file) << "# Alpho\n";
         std::filesystem::permissions(file, sealed, std::filesystem::perm_options::replace);
       },
       "snapshot_content_not_saved", "Alpha"},
      // An edit made through an agent's link, in the working copy the links point at.
      {"working copy edited",
       [&] {
         // Seeding creates the working copy that is then edited. The content stored under the hash
         // stays intact, so the refusal comes from the difference between the two.
         ASSERT_TRUE(state::working_folders::seed(storage, "c-alpha", hash).has_value());
         std::ofstream(storage.working_path("c-alpha", hash) / "SKILL.md", std::ios::app) << "unsaved\n";
       },
       "snapshot_content_not_saved", "Alpha"},
      {"working copy holding a link",
       [&] {
         ASSERT_TRUE(state::working_folders::seed(storage, "c-alpha", hash).has_value());
         // The link leads to a file inside the same copy, and its presence alone is enough for the
         // copy to count as not saved.
         std::filesystem::create_symlink("SKILL.md", storage.working_path("c-alpha", hash) / "again.md");
       },
       "snapshot_content_not_saved", "Alpha"},
      {"exporter fails", [&] { add_source("s9", "git", "Remote", std::nullopt); },
       "snapshot_source_configuration_unavailable", "git"},
      {"two sources of one key",
       [&] {
         // Id, name and the last argument differ from s1, but provider and folder are the same,
         // which is enough to give both sources one portable key.
         add_source("s8", "local-directory", "Again", home_folder("skills"), "other-key");
       },
       "snapshot_invalid", "duplicate_portable_source"},
      {"name key out of step", [&] { execute(storage, "UPDATE centers SET normalized_name = 'zeta'"); }, "snapshot_invalid",
       "invalid_saved_name_key"},
      {"provider state that is not JSON", [&] { execute(storage, "UPDATE sources SET provider_state_json = 'nope'"); },
       "state_failed", ""},
      {"a name that is not text", [&] { execute(storage, "UPDATE centers SET name = x'416c706861'"); }, "state_failed", ""},
      {"prepared journal row",
       [&] { testing::insert_journal_row(storage, "m-1", "sync_skill", "prepared"); }, "state_incomplete", ""},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh("case-" + std::to_string(index++));
    // Each case starts from the same skill, source and item. The damage has to come last because
    // it changes the rows and files created here.
    hash = publish({{"SKILL.md", "# Alpha\n"}});
    add_skill("c-alpha", "Alpha", hash);
    add_source("s1", "local-directory", "Local skills", home_folder("skills"));
    add_item("i1", "s1", "alpha", "managed");
    c.damage();
    auto captured = capture();
    ASSERT_FALSE(captured.has_value());
    const auto& error = captured.error();
    EXPECT_EQ(error.code(), c.code);
    // The accessors belong to different kinds of error, so each is called only for a kind that
    // carries its detail. The remaining kinds go through skill_name(), which is expected to be
    // empty when no skill is to blame.
    if (error.kind() == SnapshotCaptureError::Kind::SourceConfigurationUnavailable) {
      EXPECT_EQ(error.provider_id(), c.subject);
      EXPECT_EQ(error.details()->code(), "provider_not_found");
    } else if (error.kind() == SnapshotCaptureError::Kind::SnapshotInvalid) {
      EXPECT_EQ(error.snapshot_error()->code(), c.subject);
    } else {
      EXPECT_EQ(error.skill_name(), c.subject);
    }
    // Nothing is left behind: the lock and the connection are free again.
    EXPECT_TRUE(storage.mutation_coordinator().acquire().has_value());
    EXPECT_FALSE(storage.state_store().persistence_connection()->connection().in_transaction());
  }
}

TEST_F(SnapshotCaptureTest, EverySkillWithUnsavedEditsIsNamedAtOnce) {
  const std::string hash = publish({{"SKILL.md", "# Shared\n"}});
  for (const auto& [id, name] : {std::pair{"c-alpha", "Alpha"}, {"c-beta", "Beta"}, {"c-gamma", "Gamma"}}) {
    add_skill(id, name, hash);
    // The three skills share one content but have a working copy each, as the path depends on the
    // skill id as well as the hash. That lets two be edited while Beta stays clean.
    ASSERT_TRUE(state::working_folders::seed(storage, id, hash).has_value());
  }
  // An untouched working copy is the saved content.
  ASSERT_TRUE(capture().has_value());
  // Gamma is edited before Alpha, yet the names are expected with Alpha first, so the report does
  // not follow the order of the edits.
  for (const char* id : {"c-gamma", "c-alpha"})
    std::ofstream(storage.working_path(id, hash) / "SKILL.md", std::ios::app) << "unsaved\n";
  auto captured = capture();
  ASSERT_FALSE(captured.has_value());
  EXPECT_EQ(captured.error().code(), "snapshot_content_not_saved");
  EXPECT_EQ(captured.error().skill_names(), (std::vector<std::string>{"Alpha", "Gamma"}));
}

TEST_F(SnapshotCaptureTest, AnotherProcessHoldingTheMutationLockMakesCaptureBusy) {
  const auto ready = home.path() / "ready";
  testing::ChildProcess child({"hold-lock", root.string(), ready.string()});
  ASSERT_TRUE(child.started());
  // The captures below must not start until the child holds the lock, or they could succeed.
  ASSERT_TRUE(testing::wait_for_file(ready));
  auto captured = capture();
  ASSERT_FALSE(captured.has_value());
  EXPECT_EQ(captured.error().code(), "busy");
  // Listing the backup folders is refused as well, so it depends on the mutation lock just as the
  // capture does.
  auto roots = snapshot::snapshot_capture::snapshot_backup_roots(storage);
  ASSERT_FALSE(roots.has_value());
  EXPECT_EQ(roots.error().code(), "busy");
}

TEST_F(SnapshotCaptureTest, BackupRootsAreTheDataDirectoryAndTheFoldersOfManagedFiles) {
  const snapshot::snapshot_capture::ManagedSnapshotCapture port(storage);
  auto alone = port.snapshot_backup_roots();
  ASSERT_TRUE(alone.has_value());
  // Without managed files, only the data directory is left to back up.
  EXPECT_EQ(*alone, std::set<std::filesystem::path>{root});

  const std::string hash = publish({{"SKILL.md", "# A\n"}});
  add_skill("c-a", "A", hash);
  add_skill("c-b", "B", hash);
  const auto skills = home.path() / ".claude" / "skills";
  // Two entries lie side by side in one folder. The result names the folder that holds them, once,
  // and not the entries themselves.
  execute_bound(storage,
                "INSERT INTO managed_entries (agent_id, entry_name, center_id, entry_path, expected_target_path, "
                "expected_artifact_hash) VALUES ('claude-code', 'a', 'c-a', ?1, '/t', 'h'), "
                "('claude-code', 'b', 'c-b', ?2, '/t', 'h')",
                {(skills / "a").string(), (skills / "b").string()});
  // The subagent's file path is stored only inside this JSON, so its folder .codex/agents is found
  // by reading the configuration back.
  subagents::SubagentInstallation installation{
      "sa-1", "codex", 1, home.path(), {{home.path() / ".codex" / "agents" / "reviewer.toml", {agent_contracts::NativeConfigContent::Text{"x"}}}}};
  auto text = base::compact_json(*subagents::to_json(installation));
  ASSERT_TRUE(text.has_value());
  execute(storage, "INSERT INTO subagents (id, name, normalized_name, description, role_prompt, revision) "
                   "VALUES ('sa-1', 'Reviewer', 'reviewer', 'Reviews', 'Be thorough.', 1)");
  execute_bound(storage,
                "INSERT INTO subagent_installations (subagent_id, agent_id, configuration_json) VALUES ('sa-1', 'codex', ?1)",
                {*text});

  // The same port is asked again after the rows were added, so it must read the storage at each
  // call and not keep its first answer.
  auto roots = port.snapshot_backup_roots();
  ASSERT_TRUE(roots.has_value()) << roots.error().code();
  EXPECT_EQ(*roots, (std::set<std::filesystem::path>{root, skills, home.path() / ".codex" / "agents"}));
}

}  // namespace
}  // namespace orvane::persistence
