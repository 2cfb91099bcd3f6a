// Assembling the feature and the library view over a real database, content store and agents'
// skill directories.

#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvane/base/sha256.hpp"
#include "applications.hpp"
#include "skills_fixture.hpp"

namespace orvane::skills {
namespace {

using namespace testing;

// Drives SkillsFeature with TestAgent doubles over the fixture's catalog, content store and home
// directory. A typical test adds skills, names the installed agents in detection, builds the
// feature, and checks what query() answers. Several tests then compare that answer with the
// narrower calls row_for_agents() and application_detail(), which have to give the same rows and
// revisions. The skills share hash_a as their artifact hash, so a test that needs real content
// writes one SKILL.md under that artifact's path and it serves them all.
const std::string hash_a = "v2-" + std::string(64, 'a');

TEST_F(SkillsTest, AssemblyRefusesRepeatedAndMisboundAgentsAndAcceptsNone) {
  auto codex = std::make_shared<TestAgent>("codex", 2);
  auto again = std::make_shared<TestAgent>("codex", 3);
  // The two agents are separate objects with different orders, 2 and 3, so the shared id alone
  // causes the refusal.
  auto repeated = SkillsFeature::new_with_ports(catalog, applications,
                                                {{"agent-provider.codex", codex}, {"agent-provider.codex", again}},
                                                detection, home.path());
  ASSERT_FALSE(repeated.has_value());
  EXPECT_EQ(repeated.error().message(), "Skills state failed: Agent Provider IDs must be unique");

  auto misbound_agent = std::make_shared<TestAgent>("codex", 2);
  // The binding key has to be "agent-provider." followed by the id the agent itself reports. Here
  // the agent reports claude-code under the key for codex, and the error names both the key found
  // and the key expected.
  misbound_agent->reported_id = "claude-code";
  auto misbound = SkillsFeature::new_with_ports(catalog, applications, {{"agent-provider.codex", misbound_agent}},
                                                detection, home.path());
  ASSERT_FALSE(misbound.has_value());
  EXPECT_EQ(misbound.error().code(), "state_failed");
  EXPECT_EQ(misbound.error().detail(),
            "Agent Provider claude-code is bound as agent-provider.codex, expected agent-provider.claude-code");

  add_skill("s1", "alpha", hash_a);
  // An empty agent list is valid. The skill is still listed, but with no applications there is
  // nothing to switch, so its master is written as null.
  auto none = SkillsFeature::new_with_ports(catalog, applications, {}, detection, home.path());
  ASSERT_TRUE(none.has_value());
  auto snapshot = none->query(std::nullopt);
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error().message();
  EXPECT_TRUE(snapshot->agents.empty());
  ASSERT_EQ(snapshot->skills.size(), 1u);
  EXPECT_TRUE(snapshot->skills[0].applications.empty());
  EXPECT_TRUE(model::to_json(snapshot->skills[0])->at("master").is_null());
}

TEST_F(SkillsTest, QueryListsByNameKeyWhereTheStoredOrderDiffers) {
  // The catalog lists by the stored normalized name; rows still follow the names' own keys, then
  // the names' bytes, then the ids.
  const std::vector<std::pair<std::string, std::string>> stored = {
      {"Zeta", "a"}, {"beta", "b"}, {"Alpha", "c"}, {"alpha", "d"}, {"alpha", "e"}};
  // The ids count down while the stored keys go up: Zeta gets id-5, beta id-4, Alpha id-3 and the
  // two alphas id-2 and id-1. Keeping the stored order would therefore give a wrong answer at each
  // level of the sort.
  for (std::size_t at = 0; at < stored.size(); ++at)
    execute("INSERT INTO centers(id, kind, name, normalized_name, artifact_hash) VALUES ('id-" +
            std::to_string(stored.size() - at) + "', 'skill', '" + stored[at].first + "', '" + stored[at].second +
            "', '" + hash_a + "')");
  auto skills = feature({std::make_shared<TestAgent>("codex", 2)});
  auto snapshot = skills.query(std::nullopt);
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error().message();
  std::vector<std::string> rows;
  for (const auto& row : snapshot->skills) rows.push_back(row.name + "/" + row.id);
  // The three alphas share a key, so 'A' goes before 'a' by byte value, and the two equal names
  // fall back to their ids, id-1 before id-2. Sorting by bytes alone would have put Zeta ahead of
  // alpha.
  EXPECT_EQ(rows, (std::vector<std::string>{"Alpha/id-3", "alpha/id-1", "alpha/id-2", "beta/id-4", "Zeta/id-5"}));
}

TEST_F(SkillsTest, QueryListsByNameKeyAndTheSwitchFollowsTheApplications) {
  add_skill("z", "Zeta", hash_a);
  add_skill("b", "beta", hash_a);
  add_skill("a", "alpha", hash_a);
  // claude-code and codex share order 2, so the id has to break the tie. openclaw has the lowest
  // order, 1, and would lead the list if detection did not leave it out.
  std::vector<std::shared_ptr<TestAgent>> agents = {std::make_shared<TestAgent>("opencode", 3),
                                                    std::make_shared<TestAgent>("codex", 2),
                                                    std::make_shared<TestAgent>("claude-code", 2),
                                                    std::make_shared<TestAgent>("openclaw", 1)};
  detection->installed = {"opencode", "codex", "claude-code"};
  auto skills = feature(agents);

  // Queries again on each call, so it shows the switch after the latest apply. An id that isn't
  // listed gives a null JSON value, which fails the comparisons that follow.
  auto master_of = [&](std::string_view id) {
    auto snapshot = skills.query(std::nullopt);
    EXPECT_TRUE(snapshot.has_value()) << snapshot.error().message();
    for (const auto& row : snapshot->skills)
      if (row.id == id) return model::to_json(*row.master);
    return nlohmann::ordered_json();
  };

  auto snapshot = skills.query(std::nullopt);
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error().message();
  std::vector<std::string> names, agent_ids;
  for (const auto& row : snapshot->skills) names.push_back(row.name);
  for (const auto& agent : snapshot->agents) agent_ids.push_back(agent.id);
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "beta", "Zeta"}));
  // By order, then id; openclaw is not installed.
  EXPECT_EQ(agent_ids, (std::vector<std::string>{"claude-code", "codex", "opencode"}));
  EXPECT_EQ(model::to_json(*snapshot)->at("total"), 3);

  auto alpha = SkillsFeature::center_skill(*catalog, "a").value();
  struct Step {
    std::string agent;
    std::string state;
    std::string command;
  };
  auto before = master_of("a");
  EXPECT_EQ(before["state"], "off");
  EXPECT_EQ(before["command"], "enable");
  EXPECT_FALSE(before.contains("disabledReason"));
  // ordered_json keeps the order of writing, so the first key shows that state is written first.
  EXPECT_EQ(before.begin().key(), "state");
  // The steps add up, since nothing is switched off in between. With one and then two of the three
  // detected agents applied, the state is mixed and the command still offers to enable the rest;
  // with the third it turns to on and the command flips to disable.
  for (const auto& step : {Step{"codex", "mixed", "enable"}, Step{"claude-code", "mixed", "enable"},
                           Step{"opencode", "on", "disable"}}) {
    apply(skills, alpha, step.agent);
    auto master = master_of("a");
    EXPECT_EQ(master["state"], step.state) << step.agent;
    EXPECT_EQ(master["command"], step.command) << step.agent;
    EXPECT_FALSE(master.contains("disabledReason"));
  }

  auto one = skills.query("opencode");
  ASSERT_TRUE(one.has_value());
  ASSERT_EQ(one->agents.size(), 1u);
  EXPECT_EQ(one->agents[0].id, "opencode");
  // openclaw is bound but not installed, so the query falls back to the first detected agent
  // instead of answering with none.
  auto fallback = skills.query("openclaw");
  ASSERT_EQ(fallback->agents.size(), 1u);
  EXPECT_EQ(fallback->agents[0].id, "claude-code");
}

TEST_F(SkillsTest, TheRevisionIsTheDigestOfTheCompactSkillAndApplications) {
  add_skill("a", "alpha", hash_a);
  detection->installed = {"codex"};
  auto skills = feature({std::make_shared<TestAgent>("codex", 2)});
  auto alpha = SkillsFeature::center_skill(*catalog, "a").value();
  auto row = skills.row_for_agents(alpha, skills.detected_agent_descriptors());
  ASSERT_TRUE(row.has_value()) << row.error().message();

  // The path is pasted into the expected JSON as it is, which holds as long as it has no character
  // that JSON would escape.
  const std::string root = (home.path() / ".codex" / "skills").string();
  // The digest covers an array of two parts: the skill, then a list of agent and application
  // pairs. It is taken over the exact bytes, so adding a space, reordering keys or leaving out a
  // null such as originItemId would change each revision.
  const std::string expected_json =
      "[{\"id\":\"a\",\"kind\":\"skill\",\"name\":\"alpha\",\"artifactHash\":\"" + hash_a +
      "\",\"originItemId\":null},[[{\"id\":\"codex\",\"displayName\":\"codex\",\"displayNameKey\":\"agents.codex\","
      "\"order\":2,\"availability\":{\"state\":\"available\"},\"userSkillsPath\":\"" + root +
      "\",\"canCreateRoot\":true},{\"state\":\"disabled\",\"relationExists\":false,\"reasonCode\":null,"
      "\"actions\":[\"enable\"],\"entryPath\":\"" + root + "/alpha\"}]]]";
  EXPECT_EQ(row->master->revision, base::sha256_hex(expected_json));
  // With a single agent the application's digest and the row's are taken over the same pair, so
  // the two are equal.
  EXPECT_EQ(row->applications[0].revision, row->master->revision);
}

TEST_F(SkillsTest, ARowsRevisionsEqualEachDetailsOwnAndTheSwitchOverAllOfThem) {
  add_skill("a", "alpha", hash_a);
  detection->installed = {"codex", "opencode", "claude-code"};
  auto skills = feature({std::make_shared<TestAgent>("codex", 2), std::make_shared<TestAgent>("opencode", 3),
                         std::make_shared<TestAgent>("claude-code", 1)});
  const auto alpha = SkillsFeature::center_skill(*catalog, "a").value();
  // opencode has the highest order, 3, and comes last. The rows over one and two agents are
  // therefore all off, and the row over three is mixed.
  apply(skills, alpha, "opencode");
  const auto detected = skills.detected_agent_descriptors();
  ASSERT_EQ(detected.size(), 3u);
  // Takes the first one, two and three detected agents in turn. An application's revision must not
  // depend on which other agents share its row, while the master's is worked out over exactly the
  // applications in the row.
  for (std::size_t count = 1; count <= detected.size(); ++count) {
    const std::vector<model::AgentDescriptor> agents(detected.begin(), detected.begin() + count);
    auto row = skills.row_for_agents(alpha, agents);
    ASSERT_TRUE(row.has_value()) << row.error().message();
    ASSERT_EQ(row->applications.size(), count);
    for (std::size_t at = 0; at < count; ++at) {
      auto own = skills.application_detail(alpha, agents[at]);
      ASSERT_TRUE(own.has_value()) << own.error().message();
      EXPECT_EQ(row->applications[at].revision, own->revision) << count << " agents, agent " << at;
    }
    // There are two layers to unwrap: the outer one tells whether the call succeeded, the inner
    // one whether there is a master at all.
    auto master = applications::master_control(alpha, row->applications);
    ASSERT_TRUE(master.has_value() && master->has_value());
    EXPECT_EQ(row->master, **master) << count << " agents";
  }
}

TEST_F(SkillsTest, AnUnmanagedFolderOfTheSkillsNameIsComparedWithTheLibraryCopy) {
  const std::string manifest = "---\nname: alpha\ndescription: Writes\n---\nBody\n";
  const fs::path artifact = storage->artifact_path(hash_a);
  // The library copy has to exist on disk, as the folder in the agent's directory is compared with
  // it.
  write_file(artifact / "SKILL.md", manifest);
  add_skill("a", "alpha", hash_a);
  // ".." as an entry name would point at the parent of the skills directory, so this skill must
  // get no entry path.
  add_skill("d", "..", hash_a);
  detection->installed = {"codex"};
  auto skills = feature({std::make_shared<TestAgent>("codex", 2)});
  const auto codex = skills.agent_descriptor("codex").value();
  const fs::path entry = home.path() / ".codex" / "skills" / "alpha";
  // Builds the detail again on each call, so it reflects what is at the entry path at that moment.
  // The agent's descriptor is fetched once and reused.
  auto shown = [&](std::string_view id) {
    auto detail = skills.application_detail(SkillsFeature::center_skill(*catalog, id).value(), codex);
    EXPECT_TRUE(detail.has_value()) << detail.error().message();
    return model::to_json(detail->application).value();
  };

  // The same bytes as the library copy, but a real folder and not a link. The skill counts as
  // disabled and can still be enabled, and reveal is offered because there is something to show.
  write_file(entry / "SKILL.md", manifest);
  auto same = shown("a");
  EXPECT_EQ(same["state"], "disabled");
  EXPECT_EQ(same["actions"], nlohmann::ordered_json::array({"enable", "reveal"}));
  EXPECT_TRUE(same["reasonCode"].is_null());
  EXPECT_EQ(same["contentRelation"], "same");

  // One extra file makes the whole folder different although its SKILL.md still matches. Enabling
  // is then no longer possible, since the user's own file is in the folder.
  write_file(entry / "notes.txt", "mine");
  auto different = shown("a");
  EXPECT_EQ(different["state"], "unavailable");
  EXPECT_EQ(different["reasonCode"], "target_occupied");
  EXPECT_EQ(different["contentRelation"], "different");

  // The folder has to go first, because a plain file cannot be written at a path that a directory
  // holds.
  fs::remove_all(entry);
  write_file(entry, "a plain file");
  auto file = shown("a");
  EXPECT_EQ(file["reasonCode"], "target_occupied");
  // For a plain file the key is left out altogether, rather than written as null, as reasonCode is
  // when there is no reason.
  EXPECT_FALSE(file.contains("contentRelation"));

  auto unsafe = shown("d");
  EXPECT_TRUE(unsafe["entryPath"].is_null());
  EXPECT_EQ(unsafe["reasonCode"], "unsafe_skill_name");
  // entry_location takes the skill's id, "d", looks up the name and refuses it with the same code
  // that the detail shows.
  auto location = skills.entry_location("d", "codex");
  ASSERT_FALSE(location.has_value());
  EXPECT_EQ(location.error().code(), "unsafe_skill_name");
}

TEST_F(SkillsTest, ALargeLibrarysRowsAreEachSkillsOwnRowInNameOrder) {
  // Enough skills for the rows to be built on several threads, in every state a row can show.
  constexpr int count = 300;
  const std::string manifest = "---\nname: same\ndescription: Writes\n---\nBody\n";
  write_file(storage->artifact_path(hash_a) / "SKILL.md", manifest);
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    char name[16];
    // Even numbers get a capital S and odd ones a small s, so sorting by bytes would put all the
    // even ones first, while the name keys interleave them as 000, 001, 002. Each name is nine
    // characters and fits the buffer with its terminator.
    std::snprintf(name, sizeof name, i % 2 == 0 ? "Skill-%03d" : "skill-%03d", i);
    names.push_back(name);
    // The ids run down from id-300 as the names go up, so rows left in id order would be noticed.
    add_skill("id-" + std::to_string(count - i), name, hash_a);
  }
  add_skill("id-unsafe", "..", hash_a);
  detection->installed = {"codex", "opencode"};
  auto skills = feature({std::make_shared<TestAgent>("codex", 2), std::make_shared<TestAgent>("opencode", 3)});
  // count - i turns a position in names back into the id it was added under. Each seventh skill is
  // applied to codex and, below, each eleventh to opencode; positions such as 0 and 77 get both.
  for (int i = 0; i < count; i += 7) apply(skills, SkillsFeature::center_skill(*catalog, "id-" + std::to_string(count - i)).value(), "codex");
  for (int i = 0; i < count; i += 11) apply(skills, SkillsFeature::center_skill(*catalog, "id-" + std::to_string(count - i)).value(), "opencode");
  // Position 5 is not a multiple of 7, so codex has no link there and the file stands alone at the
  // entry. Likewise 250 and 251 are not multiples of 11, which leaves both opencode entries free
  // for folders.
  write_file(home.path() / ".codex" / "skills" / names[5], "a plain file");
  // This folder equals the library copy and so stays disabled without a reason. The one at
  // position 251 has different content and is reported as target_occupied.
  write_file(home.path() / ".opencode" / "skills" / names[250] / "SKILL.md", manifest);
  write_file(home.path() / ".opencode" / "skills" / names[251] / "notes.txt", "mine");

  auto snapshot = skills.query(std::nullopt);
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error().message();
  ASSERT_EQ(snapshot->skills.size(), static_cast<std::size_t>(count + 1));
  std::vector<std::string> listed;
  for (const auto& row : snapshot->skills) listed.push_back(row.name);
  // '.' sorts before the letters, so the skill named ".." leads the list and makes it 301 rows.
  std::vector<std::string> expected{".."};
  expected.insert(expected.end(), names.begin(), names.end());
  EXPECT_EQ(listed, expected);
  std::set<std::string> states;
  for (const auto& row : snapshot->skills) {
    // Builds the row again by itself, for the same agents as the answer. Comparing the two as JSON
    // would catch a row that took on data from a neighbour while they were built together.
    auto own = skills.row_for_agents(SkillsFeature::center_skill(*catalog, row.id).value(), snapshot->agents);
    ASSERT_TRUE(own.has_value()) << own.error().message();
    const auto shown = model::to_json(row).value();
    EXPECT_EQ(shown, model::to_json(*own).value()) << row.name;
    for (const auto& detail : shown.at("applications")) {
      const auto& application = detail.at("application");
      // dump() writes a string with its quotes and a missing reason as null, which is why the
      // expected entries look like disabled/null and unavailable/"target_occupied".
      states.insert(application.at("state").get<std::string>() + "/" +
                    application.value("reasonCode", nlohmann::ordered_json()).dump());
    }
  }
  // Guards the test itself: if the setup stopped producing one of these combinations, the
  // comparison above would still pass while covering less.
  EXPECT_EQ(states, (std::set<std::string>{"disabled/null", "enabled/null", "unavailable/\"target_occupied\"",
                                           "unavailable/\"unsafe_skill_name\""}));
}

TEST_F(SkillsTest, AnExtensionThatFailsToPlanOneSkillIsNotAskedAgainForTheOthers) {
  // Enough skills for the rows to be built on several threads.
  constexpr int count = 120;
  for (int i = 0; i < count; ++i) add_skill("id-" + std::to_string(i), "skill-" + std::to_string(i), hash_a);
  detection->installed = {"codex", "demo"};
  auto codex = std::make_shared<TestAgent>("codex", 2);
  auto demo = std::make_shared<TestAgent>("demo", 40);
  // The error carries a cause naming the extension, and that is what each row must show later as
  // its extension_failure.
  demo->failing_plan = agent_contracts::AgentProviderError("extension_invalid_plan", "Extension returned an unsafe Skill entry")
                           .caused_by("agent.demo", "skill-target");
  auto skills = feature({codex, demo});

  auto snapshot = skills.query(std::nullopt);
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error().message();
  ASSERT_EQ(snapshot->skills.size(), static_cast<std::size_t>(count));
  // The counters cover the whole query: 120 skills and a single plan call for each agent. A
  // failure has to be remembered for the answer just as a successful plan is.
  EXPECT_EQ(demo->plans, 1) << "called once for the answer";
  EXPECT_EQ(codex->plans, 1) << "its plan stands for the others";
  for (const auto& row : snapshot->skills) {
    // Applications follow the agents' order, so codex with 2 is at 0 and demo with 40 is at 1.
    const auto& failed = row.applications.at(1).application;
    ASSERT_TRUE(failed.extension_failure.has_value()) << row.name;
    EXPECT_EQ(failed.extension_failure, demo->failing_plan->extension_failure()) << row.name;
    EXPECT_FALSE(row.applications.at(0).application.extension_failure.has_value()) << row.name;
  }
}

TEST_F(SkillsTest, AWatcherSeesEachRowOnceAsItIsInTheAnswer) {
  // Enough skills for the rows to be built on several threads.
  write_file(storage->artifact_path(hash_a) / "SKILL.md", "---\nname: same\ndescription: Writes\n---\nBody\n");
  for (int i = 0; i < 200; ++i) add_skill("id-" + std::to_string(i), "skill-" + std::to_string(i), hash_a);
  detection->installed = {"codex"};
  auto skills = feature({std::make_shared<TestAgent>("codex", 2)});
  // built() can run on several threads at once, so it locks before touching seen. rows() takes no
  // lock: built() does not use count, and the test reads it after query() has returned. Each index
  // holds a list, so a row reported twice shows up as two entries instead of replacing the first.
  struct Watcher final : RowWatcher {
    std::mutex mutex;
    std::optional<std::size_t> count;
    std::map<std::size_t, std::vector<nlohmann::ordered_json>> seen;
    void rows(std::size_t rows) override { count = rows; }
    void built(std::size_t index, const model::SkillRow& row) override {
      std::lock_guard lock(mutex);
      // Turns the row into JSON during the call, so nothing here depends on how long the reference
      // stays valid.
      seen[index].push_back(model::to_json(row).value());
    }
  } watcher;
  auto snapshot = skills.query(std::nullopt, {}, &watcher);
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error().message();
  // count is optional, so if rows() was not called this comparison fails too.
  ASSERT_EQ(watcher.count, snapshot->skills.size());
  ASSERT_EQ(watcher.seen.size(), snapshot->skills.size());
  for (const auto& [index, rows] : watcher.seen) {
    ASSERT_EQ(rows.size(), 1u) << index;
    // The map has as many keys as the answer has rows, and at() throws for an index out of range.
    // Together they show that each row was reported under its own index.
    EXPECT_EQ(rows.front(), model::to_json(snapshot->skills.at(index)).value()) << index;
  }
}

TEST_F(SkillsTest, AnUnavailableOrUnknownAgentIsReportedAsSuch) {
  add_skill("a", "alpha", hash_a);
  detection->installed = {"codex", "opencode"};
  // The last argument, false, makes opencode unavailable although detection lists it as installed.
  auto skills = feature({std::make_shared<TestAgent>("codex", 2), std::make_shared<TestAgent>("opencode", 3, false)});
  // Installed but unavailable: not detected.
  EXPECT_EQ(skills.detected_agent_descriptors().size(), 1u);
  auto alpha = SkillsFeature::center_skill(*catalog, "a").value();
  // The descriptor can still be looked up for an agent that isn't detected. The detail then
  // succeeds and carries the problem as a reason code, whereas application_context() below turns
  // the same problem into an error.
  auto detail = skills.application_detail(alpha, skills.agent_descriptor("opencode").value());
  ASSERT_TRUE(detail.has_value()) << detail.error().message();
  EXPECT_EQ(detail->application.reason_code, std::optional<std::string>("unsafe_root"));
  EXPECT_FALSE(detail->application.entry_path.has_value());

  auto context = skills.application_context(alpha, "opencode");
  ASSERT_FALSE(context.has_value());
  EXPECT_EQ(context.error().code(), "unsafe_root");
  auto unknown = skills.application_context(alpha, "nobody");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().message(), "Agent was not found: nobody");
  auto missing = skills.entry_location("gone", "codex");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "Skill was not found: gone");
  EXPECT_FALSE(skills.git_executable().has_value());
}

// Answers status() and recheck() with the same stored value, so checking again cannot turn a Git
// that isn't ready into a ready one.
class FixedGit final : public git_contracts::SystemGitCapability {
public:
  explicit FixedGit(git_contracts::SystemGitStatus status) : status_(std::move(status)) {}
  git_contracts::SystemGitStatus status() override { return status_; }
  git_contracts::SystemGitStatus recheck() override { return status_; }

private:
  git_contracts::SystemGitStatus status_;
};

TEST_F(SkillsTest, RestoringAVersionNeedsAReadyGitAndKeepsTheStoresCodes) {
  add_skill("a", "alpha", hash_a);
  struct Case {
    std::string label;
    std::shared_ptr<git_contracts::SystemGitCapability> git;
    std::string skill;
    std::string code;
  };
  // Each case passes the checks that come before its own. The first two use an existing skill, so
  // what stops them is Git; the third has a ready Git but an unknown skill; the last has both and
  // fails on the version.
  const std::vector<Case> cases = {
      {"no git", nullptr, "a", "git_unavailable"},
      {"git not ready", std::make_shared<FixedGit>(git_contracts::GitPrerequisiteIssue{"git_unavailable", "no git"}), "a",
       "git_unavailable"},
      {"an unknown skill", std::make_shared<FixedGit>(git_contracts::SystemGitReady{"/usr/bin/git", "git version 2"}),
       "gone", "skill_not_found"},
      {"a version of no skill", std::make_shared<FixedGit>(git_contracts::SystemGitReady{"/usr/bin/git", "git version 2"}),
       "a", "version_not_found"},
  };
  for (const auto& [label, git, skill, code] : cases) {
    // A fresh feature for each case, so no Git carries over from the one before. A null pointer
    // stands for having no Git capability at all.
    auto skills = feature({}).with_system_git(git);
    // The version is missing in all the cases. For "gone" both the skill and the version are
    // unknown, and the skill's code is the one reported.
    auto restored = skills.restore_version(skill, "missing-version");
    ASSERT_FALSE(restored.has_value()) << label;
    EXPECT_EQ(restored.error().code(), code) << label;
  }
}

}  // namespace
}  // namespace orvane::skills
