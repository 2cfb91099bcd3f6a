// Enabling and disabling a library skill for agents, end to end: the built-in agents, detection
// of fake `claude` and `codex` tools on PATH (no `opencode`), and the journaled application
// store over a real data directory and a temporary home.

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orvane/agent-contracts/native_config.hpp"
#include "orvane/agent-detection/agent_installation_detector.hpp"
#include "orvane/base/testing/temporary_directory.hpp"
#include "orvane/base/uuid.hpp"
#include "orvane/extension-runtime/bundled_extensions.hpp"
#include "orvane/extension-runtime/manifest.hpp"
#include "orvane/extension-runtime/wasm_agent.hpp"
#include "orvane/persistence/agents/application_batch.hpp"
#include "orvane/persistence/agents/managed_application_store.hpp"
#include "orvane/persistence/state/file_artifact_store.hpp"
#include "orvane/persistence/lifecycle/managed_catalog.hpp"
#include "orvane/skills/agent_conflict.hpp"
#include "orvane/skills/skills_feature.hpp"
#include "storage_waits.hpp"

namespace orvane::skills {
namespace {

namespace fs = std::filesystem;
using model::SkillApplicationCommand;
using model::SkillApplicationRequest;
using model::SkillApplicationTarget;

// The id of the skill's row in the store. It differs from the bundle's own id, `item-writer`, and
// from the folder name an agent sees, `Writer`. Results join it to the agent, as in
// `skill-writer:codex`.
constexpr const char* writer_skill_id = "skill-writer";

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// The content the library holds. `notes/a.txt` has to stay at index 1: two tests overwrite
// `files[1].bytes` to get a folder that differs in that one file.
content_contracts::ContentBundle writer() {
  return {"item-writer", "Writer", {"notes"},
          {{"SKILL.md", bytes("---\nname: Writer\ndescription: Writes.\n---\n# Writer\n"), false},
           {"notes/a.txt", bytes("notes\n"), false}}};
}

// Lays a bundle out as plain files, the way a user's own folder would look. Directories come first
// because opening an `ofstream` does not create missing parents.
void write_folder(const fs::path& folder, const content_contracts::ContentBundle& bundle) {
  fs::create_directories(folder);
  for (const auto& directory : bundle.directories) fs::create_directories(folder / directory);
  for (const auto& file : bundle.files)
    std::ofstream(folder / file.path, std::ios::binary) << std::string(file.bytes.begin(), file.bytes.end());
}

// Uses `lstat`, so for a link the number is the link's own and not its target's. An unchanged
// number then shows that an entry was not made anew. A path that cannot be read gives 0, so the
// entry has to be known to exist before two results are compared.
ino_t inode(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// The real detector, with a switch that makes an earlier scan stop standing from the n-th
// revalidation on.
class SwitchableDetection final : public agent_contracts::AgentDetectionCapability {
public:
  explicit SwitchableDetection(std::shared_ptr<agent_detection::AgentInstallationDetector> real) : real_(std::move(real)) {}
  agent_contracts::AgentDetectionSnapshot scan() const override { return real_->scan(); }
  // The call is counted before the comparison, so `refuse_from` is 1-based: with 2, the first call
  // (1 < 2) goes to the real detector and the second (2 < 2 is false) is refused. A refused call
  // never reaches the real detector.
  bool revalidate(const agent_contracts::AgentDetectionSnapshot& snapshot) const override {
    ++calls;
    return (refuse_from == 0 || calls < refuse_from) && real_->revalidate(snapshot);
  }

  // Mutable because `revalidate` is const. Refused calls are counted as well, so a test can tell
  // how often the feature asked.
  mutable int calls = 0;
  // 0 switches refusing off, which is how `SetUp` leaves it.
  int refuse_from = 0;

private:
  std::shared_ptr<agent_detection::AgentInstallationDetector> real_;
};

// The real store, counting the reads of each agent's entry.
class CountingApplications final : public agent_applications::AgentApplicationStore {
public:
  explicit CountingApplications(std::shared_ptr<agent_applications::AgentApplicationStore> real) : real_(std::move(real)) {}
  std::expected<std::optional<agent_applications::ApplicationOperation>, base::Error> application_operation(
      std::string_view id) const override {
    return real_->application_operation(id);
  }
  std::expected<std::optional<std::string>, base::Error> managed_entry_name(std::string_view center,
                                                                            std::string_view agent) const override {
    return real_->managed_entry_name(center, agent);
  }
  std::expected<std::optional<std::string>, base::Error> application_request(std::string_view id,
                                                                             std::string_view fingerprint) const override {
    return real_->application_request(id, fingerprint);
  }
  std::expected<std::string, base::Error> commit_applications_checked(
      const agent_applications::ApplicationBatch& batch,
      const agent_applications::ApplicationCommitCheck& check) const override {
    return real_->commit_applications_checked(batch, check);
  }
  std::expected<std::optional<agent_applications::AppliedSkillRelation>, base::Error> direct_application(
      std::string_view center, std::string_view agent) const override {
    return real_->direct_application(center, agent);
  }
  // The one method that does more than forward. The count goes up before the real store answers,
  // so a look that fails is counted too.
  std::expected<agent_applications::EntryObservation, base::Error> observe_entry(
      std::string_view center, const agent_contracts::AgentEntryPlan& entry) const override {
    ++observed[entry.agent_id];
    return real_->observe_entry(center, entry);
  }
  std::expected<std::string, base::Error> commit_application(const content_contracts::CenterSnapshot& center,
                                                             const agent_contracts::AgentEntryPlan& entry,
                                                             agent_applications::ApplicationPlan plan) const override {
    return real_->commit_application(center, entry, plan);
  }

  // Looks by agent id since the fixture was built. An agent that was never looked at has no key at
  // all, which matters when the whole map is compared.
  mutable std::map<std::string, int> observed;

private:
  std::shared_ptr<agent_applications::AgentApplicationStore> real_;
};

// Builds the feature over real storage, with detection and the application store wrapped so that
// tests can steer and count them. Derived fixtures change the set of agents through `unprobed` and
// `extra_agents()`, both of which are read during `SetUp`.
class SkillApplicationsTest : public ::testing::Test {
protected:
  void SetUp() override {
    // No agent folder is made here. A `.claude` or `.codex` found later was therefore put there by
    // the test or by the change it ran, which the rollback test relies on.
    fs::create_directories(home);
    fs::create_directories(bin);
    // Each tool prints its name and a version, such as `codex 1.0.0`. The mode is set afterwards
    // because a file made by `ofstream` is not executable.
    for (const char* tool : {"claude", "codex"}) {
      std::ofstream(bin / tool) << "#!/bin/sh\necho \"" << tool << " 1.0.0\"\n";
      fs::permissions(bin / tool, fs::perms(0755));
    }
    auto opened = persistence::state::ManagedStorage::open_with_process(data, nullptr, testing::short_waits());
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    storage.emplace(std::move(*opened));
    // Registered before the feature exists, and so before the first batch of applications can be
    // journaled.
    persistence::agents::register_application_recovery(*storage);

    // The content has to be committed before the row below names its hash. The row is written with
    // plain SQL, so the tests do not depend on the library's way of adding a skill.
    persistence::state::FileArtifactStore artifacts(storage->content_root());
    auto staged = artifacts.stage("setup", writer());
    ASSERT_TRUE(staged.has_value());
    ASSERT_TRUE(artifacts.commit(*staged).has_value());
    // Kept because both `skill()` and the expected link target, `working_path(writer_skill_id,
    // hash)`, are derived from it.
    hash = staged->artifact_hash;
    execute("INSERT INTO centers(id, kind, name, normalized_name, artifact_hash) VALUES ('" + std::string(writer_skill_id) +
            "', 'skill', 'Writer', 'writer', '" + hash + "')");

    // The two lists hold the same agent objects: `providers` gives the feature its agents by
    // provider id, `detected` gives the detector the ones to look for.
    SkillsFeature::AgentProviders providers;
    std::vector<std::shared_ptr<agent_contracts::AgentProviderCapability>> detected;
    for (const char* key : {"claude-code", "codex", "opencode"}) {
      auto manifest = extension_runtime::read_manifest(*extension_runtime::bundled_manifest(key));
      ASSERT_TRUE(manifest.has_value());
      auto permissions = manifest->requested_permissions();
      // Takes the right to probe from one built-in, which must happen before the agent is created
      // with these permissions. Left unset, `unprobed` equals none of the keys and nothing is
      // removed.
      if (std::string_view(key) == unprobed) permissions.erase(extension_runtime::Permission::CliProbe);
      // Copied first because the call below moves the manifest away while another of its arguments
      // still needs the id.
      const std::string id = manifest->id;
      auto agent = extension_runtime::WasmAgent::create(std::move(*manifest), *extension_runtime::bundled_wasm(id),
                                                        home, permissions);
      ASSERT_TRUE(agent.has_value()) << agent.error().text;
      providers.emplace_back("agent-provider." + std::string(key), *agent);
      detected.push_back(*agent);
    }
    // Extra agents follow the built-ins, so they also come last where a test expects the agents in
    // order.
    for (const auto& extra : extra_agents()) {
      providers.emplace_back("agent-provider." + extra->descriptor(home).id, extra);
      detected.push_back(extra);
    }
    // A local copy for the lambda to capture by value, so that the detector's environment does not
    // refer back to the fixture.
    const fs::path path = bin;
    // Answers for `PATH` alone and reports every other variable as unset. The lookup sees the
    // temporary `bin` and not the tools or settings of the machine running the tests.
    auto environment = [path](std::string_view name) -> std::optional<std::string> {
      if (name == "PATH") return path.string();
      return std::nullopt;
    };
    // The fixture keeps its own pointer to the object it hands to the feature, so setting
    // `refuse_from` takes effect on a feature that is already built.
    detection = std::make_shared<SwitchableDetection>(std::make_shared<agent_detection::AgentInstallationDetector>(
        home, host_services::HostProcess(), detected, environment));
    applications = std::make_shared<CountingApplications>(
        std::make_shared<persistence::agents::ManagedApplicationStore>(*storage));
    // Comes last because it needs the storage, the providers and both wrappers.
    auto built = SkillsFeature::new_with_ports(std::make_shared<persistence::lifecycle::ManagedCatalog>(*storage),
                                               applications, providers, detection, home);
    ASSERT_TRUE(built.has_value()) << built.error().message();
    feature.emplace(std::move(*built));
  }

  // Agents beside the built-ins, and a built-in made without `cli_probe`.
  virtual std::vector<std::shared_ptr<agent_contracts::AgentProviderCapability>> extra_agents() const { return {}; }
  // Read once, in `SetUp`, so a derived fixture has to set it before calling the base. It is a
  // view and does not own its text; a string literal is fine.
  std::string_view unprobed;

  // A failed `ASSERT` in here returns from this helper and not from the test, but the test is
  // still marked as failed.
  void execute(const std::string& sql) {
    auto held = storage->state_store().persistence_connection();
    ASSERT_TRUE(held.has_value());
    ASSERT_TRUE(held->connection().execute(sql).has_value());
  }
  // Counts the rows a query returns and does not read their values, hence the `SELECT 1` queries.
  // A `SELECT COUNT(*)` would give 1 whatever the table holds. A step that fails ends the count
  // just as the last row does.
  std::size_t count(const std::string& sql) {
    auto held = storage->state_store().persistence_connection();
    auto statement = held->connection().prepare(sql);
    std::size_t rows = 0;
    while (statement->step().value_or(false)) ++rows;
    return rows;
  }
  model::CenterSnapshot skill() const {
    return {writer_skill_id, content_contracts::ContentKind::Skill, "Writer", hash, std::nullopt};
  }
  // The revision a client would have seen, taken from a row over all detected agents or over one.
  // The tests take it over the same agents the request targets. The checks are `EXPECT`s because
  // `ASSERT` cannot be used in a function that returns a value; on failure the result is an empty
  // string.
  std::string revision(std::optional<std::string> agent = std::nullopt) const {
    std::vector<model::AgentDescriptor> agents;
    for (auto& detected : feature->detected_agent_descriptors())
      if (!agent || detected.id == *agent) agents.push_back(detected);
    auto row = feature->row_for_agents(skill(), agents);
    EXPECT_TRUE(row.has_value() && row->master.has_value());
    return row && row->master ? row->master->revision : std::string();
  }
  // Without an agent the target is all detected agents. The default id is the same on each call,
  // so a second, separate request in one test needs an id of its own; otherwise it counts as a
  // repeat of the first or conflicts with it.
  SkillApplicationRequest request(SkillApplicationCommand command, std::string revision_text,
                                  std::string id = "0190f1a2-3b4c-7d5e-8f60-000000000001",
                                  std::optional<std::string> agent = std::nullopt) const {
    return {writer_skill_id, SkillApplicationTarget{std::move(agent)}, command, std::move(revision_text), std::move(id)};
  }
  // Finds entries beginning with `.orvane-` anywhere under the home, so an empty result means a
  // change left no working names behind. The iterator does not follow directory links by default,
  // so the search stays out of the library's own folders behind them.
  std::vector<std::string> side_names() const {
    std::vector<std::string> found;
    for (const auto& item : fs::recursive_directory_iterator(home))
      if (item.path().filename().string().starts_with(".orvane-")) found.push_back(item.path().string());
    return found;
  }

  // Declared first because the paths below are built from it, and members are destroyed in
  // reverse: the feature and the storage are gone before the directory that holds their data.
  base::TemporaryDirectory scratch = base::testing::temporary_directory("orvane-skill-applications-");
  fs::path home = scratch.path() / "home";
  fs::path bin = scratch.path() / "bin";
  fs::path data = scratch.path() / "data";
  // The entry is named after the skill's name, `Writer`, and not after its id.
  fs::path claude_entry = home / ".claude/skills/Writer";
  fs::path codex_entry = home / ".codex/skills/Writer";
  std::optional<persistence::state::ManagedStorage> storage;
  std::optional<SkillsFeature> feature;
  std::shared_ptr<SwitchableDetection> detection;
  std::shared_ptr<CountingApplications> applications;
  std::string hash;
};

// Sends one request, then tries the three ways of coming back: the same request, a new id, and the
// old id with other contents.
TEST_F(SkillApplicationsTest, EnablingForAllDetectedAgentsLinksTheirEntriesAndAnswersRepeatsFromTheJournal) {
  const auto first = request(SkillApplicationCommand::Enable, revision());
  auto done = feature->set_applications(first);
  ASSERT_TRUE(done.has_value()) << done.error().message();
  EXPECT_EQ(done->operation_id, first.request_id);
  EXPECT_EQ(done->affected, (std::vector<std::string>{"skill-writer:claude-code", "skill-writer:codex"}));
  ASSERT_TRUE(done->value.master.has_value());
  EXPECT_EQ(done->value.master->state, model::SkillAggregateState::On);

  // Both links lead to one working folder, found by skill id and content hash; the agents do not
  // get copies of their own.
  const fs::path target = storage->working_path(writer_skill_id, hash);
  EXPECT_EQ(fs::read_symlink(claude_entry), target);
  EXPECT_EQ(fs::read_symlink(codex_entry), target);
  // OpenCode is among the providers but has no tool on `PATH`, so a change for all detected agents
  // must not even create its folder.
  EXPECT_FALSE(fs::exists(home / ".config/opencode"));
  EXPECT_EQ(count("SELECT 1 FROM agent_applications"), 2u);
  EXPECT_EQ(count("SELECT 1 FROM managed_entries WHERE entry_identity_json IS NOT NULL"), 2u);
  EXPECT_EQ(count("SELECT 1 FROM agent_skill_intents WHERE enabled = 1"), 2u);
  EXPECT_EQ(count("SELECT 1 FROM mutations WHERE kind = 'set_skill_applications' AND state = 'completed'"), 1u);
  EXPECT_TRUE(side_names().empty());

  // The same request again changes nothing and answers with the same operation.
  const auto linked = inode(codex_entry);
  // `first` still carries the revision from before the links existed. Under a new id that revision
  // would be refused as stale, so the success here shows that a known request is answered before
  // its revision is judged.
  auto again = feature->set_applications(first);
  ASSERT_TRUE(again.has_value()) << again.error().message();
  EXPECT_EQ(again->operation_id, first.request_id);
  EXPECT_EQ(again->affected, done->affected);
  EXPECT_EQ(inode(codex_entry), linked);

  // Enabling again under a new id plans nothing for either agent but is still journaled.
  auto noop = feature->set_applications(
      request(SkillApplicationCommand::Enable, revision(), "0190f1a2-3b4c-7d5e-8f60-000000000009"));
  ASSERT_TRUE(noop.has_value()) << noop.error().message();
  EXPECT_EQ(noop->operation_id, "0190f1a2-3b4c-7d5e-8f60-000000000009");
  EXPECT_EQ(inode(codex_entry), linked);

  // Same id, but a revision read after the change. An id stands for one exact request, so this is
  // a conflict, neither a repeat nor a new change.
  auto changed = first;
  changed.revision = revision();
  auto conflict = feature->set_applications(changed);
  ASSERT_FALSE(conflict.has_value());
  EXPECT_EQ(conflict.error().code(), "application_request_conflict");

  auto operation = feature->application_operation(first.request_id);
  ASSERT_TRUE(operation.has_value() && operation->has_value());
  EXPECT_EQ((*operation)->agent_ids, (std::vector<std::string>{"claude-code", "codex"}));
  // An id that is not a UUID gives an error, not an empty result. `message()` puts a general
  // sentence in front of the detail.
  EXPECT_EQ(feature->application_operation("op-1").error().message(),
            "Skills action is unavailable: Operation ID must be a UUID");
}

// Guards the cost of a change: looking at an entry touches the disk, so the number of looks is
// part of what is promised.
TEST_F(SkillApplicationsTest, AnEnableOverEveryAgentLooksAtEachEntryOncePerRowAndPlansFromTheFirst) {
  // The row the revision comes from, the row after planning and the answer's row: planning
  // takes the first row's look at each entry.
  auto done = feature->command_applications({writer_skill_id, SkillApplicationTarget{}, SkillApplicationCommand::Enable,
                                             std::nullopt, std::nullopt});
  ASSERT_TRUE(done.has_value()) << done.error().message();
  ASSERT_TRUE(done->value.master.has_value());
  EXPECT_EQ(done->value.master->state, model::SkillAggregateState::On);
  // Three rows with one look each give 3 per agent. The test does not call `revision()`, since the
  // row behind it would add a look of its own. Comparing the whole map also shows that `opencode`
  // was not looked at.
  EXPECT_EQ(applications->observed, (std::map<std::string, int>{{"claude-code", 3}, {"codex", 3}}));
}

TEST_F(SkillApplicationsTest, RequestsThatNoLongerFitAreRefusedWithTheirTexts) {
  // Read before the enable below, which makes it out of date for everything that follows.
  const auto seen = revision();
  ASSERT_TRUE(feature->set_applications(request(SkillApplicationCommand::Enable, seen)).has_value());

  // `detail` is compared beside `code` because two of the cases share the code
  // `application_state_stale` and differ in their text alone.
  struct Case {
    const char* name;
    SkillApplicationRequest request;
    std::string code;
    std::string detail;
  };
  // All three carry the outdated revision. The last two still get their own texts, so the agent
  // scope and the id's form are judged ahead of the revision. The ids differ from the one already
  // used, which would be answered as a conflict.
  const std::vector<Case> cases = {
      {"stale revision", request(SkillApplicationCommand::Disable, seen, "0190f1a2-3b4c-7d5e-8f60-000000000002"),
       "application_state_stale", "Skill or detected Agent state changed; reload before retrying"},
      {"agent not detected",
       request(SkillApplicationCommand::Enable, seen, "0190f1a2-3b4c-7d5e-8f60-000000000003", "opencode"),
       "application_state_stale", "The requested Agent scope is no longer available"},
      {"not a uuid", request(SkillApplicationCommand::Enable, seen, "request-1"), "invalid_application_request",
       "Request ID must be a UUID"},
  };
  for (const auto& c : cases) {
    auto refused = feature->set_applications(c.request);
    ASSERT_FALSE(refused.has_value()) << c.name;
    EXPECT_EQ(refused.error().code(), c.code) << c.name;
    EXPECT_EQ(refused.error().detail(), c.detail) << c.name;
  }
  // The empty braces are a target without an agent, which means all detected ones. The skill is
  // looked for first, as the outdated revision is not what gets reported.
  auto missing = feature->set_applications(
      {"skill-gone", {}, SkillApplicationCommand::Enable, seen, "0190f1a2-3b4c-7d5e-8f60-000000000004"});
  EXPECT_EQ(missing.error().code(), "skill_not_found");
  // The link from the first enable outlived all the refusals.
  EXPECT_EQ(fs::read_symlink(codex_entry), storage->working_path(writer_skill_id, hash));
}

// Covers the gap between planning and committing: the agents were detected when the change was
// planned, but that no longer holds when the store is about to finish.
TEST_F(SkillApplicationsTest, ADetectionThatNoLongerStandsStopsTheCommitAndUndoesIt) {
  // The check runs once under the store's lock, after the links are in place.
  detection->calls = 0;
  // Refuses from the first call. `revision()` runs after this and does not revalidate, otherwise
  // `calls` would be above 1 at the end.
  detection->refuse_from = 1;
  auto refused = feature->set_applications(
      request(SkillApplicationCommand::Enable, revision(), "0190f1a2-3b4c-7d5e-8f60-000000000001"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "application_state_stale");
  EXPECT_EQ(refused.error().kind(), SkillsError::Kind::Operation);
  EXPECT_EQ(detection->calls, 1);
  // `symlink_status` looks at the link itself. A plain `exists(path)` follows it and would also
  // report false for a link left behind with no target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(codex_entry)));
  // Undoing goes beyond the link: the parent folders made for it are removed too.
  EXPECT_FALSE(fs::exists(home / ".claude"));
  // The attempt stays in the journal as rolled back; it is not erased.
  EXPECT_EQ(count("SELECT 1 FROM mutations WHERE state = 'rolled_back'"), 1u);
  EXPECT_TRUE(side_names().empty());
}

// Both folders have the name the skill needs. Codex's has equal content and may be replaced by the
// link; Claude Code's differs in `notes/a.txt` and has to stay as the user left it.
TEST_F(SkillApplicationsTest, TheUsersOwnEqualFolderIsAdoptedAndADifferentOneIsRefused) {
  write_folder(codex_entry, writer());
  auto different = writer();
  different.files[1].bytes = bytes("other notes\n");
  write_folder(claude_entry, different);

  // Scope and revision are both for this one agent, so the other agent's folder plays no part in
  // the answer.
  auto refused = feature->set_applications(request(SkillApplicationCommand::Enable, revision("claude-code"),
                                                   "0190f1a2-3b4c-7d5e-8f60-000000000001", "claude-code"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "target_occupied");
  EXPECT_EQ(refused.error().detail(),
            "claude-code: application action is unavailable: unavailable at " + claude_entry.string());

  auto adopted = feature->set_applications(request(SkillApplicationCommand::Enable, revision("codex"),
                                                   "0190f1a2-3b4c-7d5e-8f60-000000000002", "codex"));
  ASSERT_TRUE(adopted.has_value()) << adopted.error().message();
  EXPECT_EQ(fs::read_symlink(codex_entry), storage->working_path(writer_skill_id, hash));
  // With `symlink_status`, a link to a directory would not pass as a directory, so this proves
  // that the user's real folder is still there.
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(claude_entry)));
  // The adopted folder is not left in the home under a side name either.
  EXPECT_TRUE(side_names().empty());
}

TEST_F(SkillApplicationsTest, TheCommandLineFormFillsRevisionAndRequestIdAndDisables) {
  // Revision and request id are left out; the feature reads the current revision and makes an id,
  // so this form cannot be stale through the caller's fault.
  auto enabled = feature->command_applications({writer_skill_id, {"codex"}, SkillApplicationCommand::Enable});
  ASSERT_TRUE(enabled.has_value()) << enabled.error().message();
  EXPECT_TRUE(base::is_uuid(enabled->operation_id));
  EXPECT_TRUE(fs::is_symlink(codex_entry));

  // Disabling for all: codex loses its link, claude-code had none (nothing to do).
  auto disabled = feature->command_applications({writer_skill_id, {}, SkillApplicationCommand::Disable});
  ASSERT_TRUE(disabled.has_value()) << disabled.error().message();
  EXPECT_FALSE(fs::exists(fs::symlink_status(codex_entry)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(claude_entry)));
  EXPECT_EQ(count("SELECT 1 FROM agent_applications"), 0u);
  // Codex alone has a stored intent to turn off. Claude Code was never enabled, and disabling for
  // all does not write a row for it.
  EXPECT_EQ(count("SELECT 1 FROM agent_skill_intents WHERE enabled = 0"), 1u);

  // `opencode` is a known agent without an installed tool, while `hermes` is not among the
  // providers at all, hence the two different codes.
  EXPECT_EQ(
      feature->command_applications({writer_skill_id, {"opencode"}, SkillApplicationCommand::Enable}).error().code(),
      "agent_not_installed");
  EXPECT_EQ(
      feature->command_applications({writer_skill_id, {"hermes"}, SkillApplicationCommand::Enable}).error().code(),
      "agent_not_found");
}

// Dotfiles setups keep an agent's folder elsewhere and link it into the home; the agent's rule
// refuses such a root, and the library says so instead of leaving the agent out silently.
TEST_F(SkillApplicationsTest, AnAgentLeftOutByDetectionOrItsRootRuleIsNamedWithItsReason) {
  // The `codex` tool is still on `PATH`, so the linked folder is the one thing that can leave the
  // agent out.
  fs::create_directories(scratch.path() / "dotfiles/codex");
  fs::create_directory_symlink(scratch.path() / "dotfiles/codex", home / ".codex");

  auto snapshot = feature->query(std::nullopt);
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error().message();
  ASSERT_EQ(snapshot->agents.size(), 1u);
  EXPECT_EQ(snapshot->agents[0].id, "claude-code");
  std::vector<std::pair<std::string, std::string>> left_out;
  for (const auto& agent : snapshot->left_out_agents) left_out.emplace_back(agent.agent.id, agent.code);
  const std::vector<std::pair<std::string, std::string>> expected = {{"codex", "unsafe_root"},
                                                                     {"opencode", "agent_not_installed"}};
  // Compared as a list, so the order counts too; the JSON checks below go by index.
  EXPECT_EQ(left_out, expected);
  EXPECT_EQ(snapshot->left_out_agents[0].message, "Agent Skills root contains a symbolic link or junction");
  auto written = model::to_json(*snapshot);
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ((*written)["leftOutAgents"][0]["agent"]["id"], "codex");
  EXPECT_EQ((*written)["leftOutAgents"][1]["code"], "agent_not_installed");

  // Every detected agent: the one it could reach is changed, the others are answered with why.
  auto enabled = feature->command_applications({writer_skill_id, {}, SkillApplicationCommand::Enable});
  ASSERT_TRUE(enabled.has_value()) << enabled.error().message();
  EXPECT_EQ(enabled->affected, (std::vector<std::string>{"skill-writer:claude-code"}));
  // The change reports the same omissions as the query, so a caller that only sends the command
  // still learns of them.
  EXPECT_EQ(enabled->left_out_agents, snapshot->left_out_agents);
  EXPECT_TRUE(fs::is_symlink(claude_entry));
  // Nothing was written through the link into the folder it leads to.
  EXPECT_FALSE(fs::exists(scratch.path() / "dotfiles/codex/skills"));
  auto answer = model::to_json(*enabled);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ((*answer)["leftOutAgents"][0]["code"], "unsafe_root");

  // One named agent that is left out is refused with its own reason, naming it.
  const std::pair<const char*, const char*> named[] = {{"codex", "unsafe_root"}, {"opencode", "agent_not_installed"}};
  for (const auto& [agent, code] : named) {
    auto refused = feature->command_applications({writer_skill_id, {agent}, SkillApplicationCommand::Enable});
    ASSERT_FALSE(refused.has_value()) << agent;
    EXPECT_EQ(refused.error().code(), code);
    // For a single agent the reason is the error itself and begins with the agent's id, as in
    // `codex: `.
    EXPECT_TRUE(refused.error().detail().starts_with(std::string(agent) + ": ")) << refused.error().detail();
  }
  EXPECT_FALSE(fs::exists(scratch.path() / "dotfiles/codex/skills"));
}

// Being occupied is unlike being left out: an agent that is left out is skipped while the rest go
// on, but one occupied folder stops the whole request.
TEST_F(SkillApplicationsTest, AnOccupiedFolderStopsARequestForAllAgentsAndIsNamed) {
  auto different = writer();
  different.files[1].bytes = bytes("the user's own notes\n");
  write_folder(codex_entry, different);

  auto refused = feature->command_applications({writer_skill_id, {}, SkillApplicationCommand::Enable});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "target_occupied");
  EXPECT_EQ(refused.error().detail(), "codex: application action is unavailable: unavailable at " + codex_entry.string());
  // Claude Code's place was free, and it still got no link: the change is made for all or for
  // none.
  EXPECT_FALSE(fs::exists(fs::symlink_status(claude_entry)));
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(codex_entry)));
}

// A detected agent whose extension fails every call: its cells carry the failure.
class BrokenAgent final : public agent_contracts::AgentProviderCapability {
public:
  explicit BrokenAgent(fs::path home) : home_(std::move(home)) {}
  // The id is what errors and results show. `cli_candidates()` names the tool, and a script called
  // `broken` in `bin` lets the agent be detected although its planning calls fail.
  agent_contracts::AgentDescriptor descriptor(const fs::path& home) const override {
    return {"broken", "Broken", "agents.broken", 50, {}, home / ".broken/skills", true, std::nullopt};
  }
  std::vector<std::string> cli_candidates() const override { return {"broken"}; }
  agent_contracts::SubagentCapability subagent_capability() const override {
    return agent_contracts::SubagentCapability::unsupported();
  }
  std::expected<agent_contracts::NativeSubagentPlan, agent_contracts::AgentProviderError> plan_subagent(
      const fs::path&, const agent_contracts::NativeSubagentDefinition&) const override {
    return std::unexpected(agent_contracts::AgentProviderError("extension_failed", "extension_component: trap"));
  }
  // `caused_by` adds the extension and the step that failed; both appear in the message the test
  // expects, `extension agent.broken failed in skill-target`.
  std::expected<agent_contracts::AgentEntryPlan, agent_contracts::AgentProviderError> plan_skill_entry(
      const fs::path&, std::string_view, const fs::path&) const override {
    return std::unexpected(agent_contracts::AgentProviderError("extension_failed", "extension_component: out of fuel")
                               .caused_by("agent.broken", "skill-target"));
  }

private:
  fs::path home_;
};

// Adds an agent that is detected but cannot plan, and a built-in that may not be probed, so the
// two kinds of omission can be told apart.
class BrokenAgentApplicationsTest : public SkillApplicationsTest {
protected:
  // All of this has to come before the base `SetUp`, which reads `unprobed` while creating the
  // agents and then builds the feature over `bin`.
  void SetUp() override {
    unprobed = "opencode";
    fs::create_directories(bin);
    std::ofstream(bin / "broken") << "#!/bin/sh\necho \"broken 1.0.0\"\n";
    fs::permissions(bin / "broken", fs::perms(0755));
    SkillApplicationsTest::SetUp();
  }
  std::vector<std::shared_ptr<agent_contracts::AgentProviderCapability>> extra_agents() const override {
    return {std::make_shared<BrokenAgent>(home)};
  }
};

// One detected agent whose extension fails does not hold the others back in a change over every
// agent: it is left out with its failure, and an agent that was never probed says why.
TEST_F(BrokenAgentApplicationsTest, ABrokenExtensionIsLeftOutOfAChangeOverEveryAgentAndTheRestApplies) {
  auto snapshot = feature->query(std::nullopt);
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error().message();
  std::vector<std::string> agents;
  for (const auto& agent : snapshot->agents) agents.push_back(agent.id);
  // The broken agent is listed as detected. Its failure shows when an entry has to be planned, not
  // when the agents are listed.
  EXPECT_EQ(agents, (std::vector<std::string>{"claude-code", "codex", "broken"}));
  ASSERT_EQ(snapshot->left_out_agents.size(), 1u);
  EXPECT_EQ(snapshot->left_out_agents[0].agent.id, "opencode");
  // Without the permission the library cannot know whether the tool is installed, so the code is
  // not `agent_not_installed`, which `opencode` gets in the plain fixture.
  EXPECT_EQ(snapshot->left_out_agents[0].code, "agent_probe_not_granted");
  EXPECT_NE(snapshot->left_out_agents[0].message.find("cli_probe"), std::string::npos);

  auto enabled = feature->command_applications({writer_skill_id, {}, SkillApplicationCommand::Enable});
  ASSERT_TRUE(enabled.has_value()) << enabled.error().message();
  EXPECT_EQ(enabled->affected, (std::vector<std::string>{"skill-writer:claude-code", "skill-writer:codex"}));
  EXPECT_TRUE(fs::is_symlink(claude_entry));
  EXPECT_TRUE(fs::is_symlink(codex_entry));
  std::vector<std::pair<std::string, std::string>> left_out;
  for (const auto& agent : enabled->left_out_agents) left_out.emplace_back(agent.agent.id, agent.code);
  // Agents left out by detection come first, then those that failed during the change. The
  // `back()` below depends on that order.
  EXPECT_EQ(left_out, (std::vector<std::pair<std::string, std::string>>{{"opencode", "agent_probe_not_granted"},
                                                                        {"broken", "extension_failed"}}));
  EXPECT_EQ(enabled->left_out_agents.back().message,
            "broken: extension agent.broken failed in skill-target: extension_failed: extension_component: out of fuel");

  // Named alone, the broken agent is refused with its failure; an occupied folder still stops all.
  auto alone = feature->command_applications({writer_skill_id, {"broken"}, SkillApplicationCommand::Enable});
  ASSERT_FALSE(alone.has_value());
  EXPECT_EQ(alone.error().code(), "extension_failed");
}

// A link inside the agent's folder of the skill's name makes it the agent's own content, which
// the library cannot take in: a conflict named with the link, never a broken state.
TEST_F(SkillApplicationsTest, ALinkInsideTheAgentsFolderIsAConflictThatNamesTheLink) {
  // Starts from content equal to the skill's, which would be adopted, so the link added next is
  // the sole reason for the refusal.
  write_folder(codex_entry, writer());
  fs::create_directories(scratch.path() / "shared");
  fs::create_directory_symlink(scratch.path() / "shared", codex_entry / "shared");

  auto refused = feature->command_applications({writer_skill_id, {"codex"}, SkillApplicationCommand::Enable});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "target_occupied");
  EXPECT_EQ(refused.error().detail(), "codex: application action is unavailable: unavailable at " + codex_entry.string());

  // Enabling reports just an occupied place; comparing is where the cause and the path of the link
  // are given.
  auto compared = agent_conflict::compare_agent_content(*feature, writer_skill_id, "codex");
  ASSERT_FALSE(compared.has_value());
  EXPECT_EQ(compared.error().code(), "agent_folder_unsupported");
  EXPECT_EQ(compared.error().detail(),
            "agent_folder_unsupported: the Agent's folder holds a symbolic link, which the library cannot keep: " +
                (codex_entry / "shared").string());
  // The preview offers leaving the folder as it is: no token to replace it, and why not.
  auto previewed = agent_conflict::preview_agent_conflict(*feature, writer_skill_id, "codex", std::nullopt);
  ASSERT_TRUE(previewed.has_value()) << previewed.error().message();
  EXPECT_EQ(previewed->relation, content_contracts::SkillContentRelation::Different);
  // The empty token and the refusal go together: replacing is not on offer, and the refusal
  // carries the same text as the comparison.
  EXPECT_TRUE(previewed->use_center_token.empty());
  ASSERT_TRUE(previewed->use_center_refusal.has_value());
  EXPECT_EQ(previewed->use_center_refusal->code(), "agent_folder_unsupported");
  EXPECT_EQ(previewed->use_center_refusal->message(), compared.error().detail());
  // Asks for the replacement anyway, with a made-up token. The answer names the folder's problem
  // and not the token, so skipping the preview does not get around the rule.
  model::AgentConflictRequest request{writer_skill_id, "codex", std::nullopt, "use_center", "any",
                                      base::uuid_v7()};
  auto resolved = agent_conflict::resolve_agent_conflict(*feature, request);
  ASSERT_FALSE(resolved.has_value());
  EXPECT_EQ(resolved.error().code(), "agent_folder_unsupported");

  // The row still shows the agent's folder as occupied, and the other agent is unaffected.
  auto snapshot = feature->query(std::nullopt);
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error().message();
  auto enabled = feature->command_applications({writer_skill_id, {"claude-code"}, SkillApplicationCommand::Enable});
  ASSERT_TRUE(enabled.has_value()) << enabled.error().message();
  // The refusals left the folder and the link inside it as they were.
  EXPECT_TRUE(fs::is_symlink(codex_entry / "shared"));
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(codex_entry)));
}

// Needs no fixture, as it deals with text alone. Reading checks the shape of the request; that the
// id is a UUID is checked later, by `set_applications`, so `q` passes here.
TEST(SkillApplicationRequestReader, ReadsTheFrontEndsRequestAndNamesWhatIsWrong) {
  // The unknown key `x` is ignored and is missing when the request is written out again below.
  auto read = model::read_skill_application_request(
      R"({"centerId":"c","target":{"kind":"agent","agentId":"codex"},"command":"disable","revision":"r","requestId":"q","x":1})");
  ASSERT_TRUE(read.has_value()) << read.error().message();
  EXPECT_EQ(*read, (SkillApplicationRequest{"c", {"codex"}, SkillApplicationCommand::Disable, "r", "q"}));
  EXPECT_EQ(model::to_json(*read).dump(),
            R"({"centerId":"c","target":{"kind":"agent","agentId":"codex"},"command":"disable","revision":"r","requestId":"q"})");

  const std::vector<std::pair<std::string, std::string>> refused = {
      {R"({"centerId":"c","target":{"kind":"all_detected"},"command":"enable","revision":"r"})", "missing field `requestId`"},
      {R"({"centerId":"c","target":{"kind":"some"},"command":"enable","revision":"r","requestId":"q"})",
       "unknown variant `some`, expected `agent` or `all_detected`"},
      {R"({"centerId":"c","target":{},"command":"enable","revision":"r","requestId":"q"})", "missing field `kind`"},
  };
  for (const auto& [text, message] : refused) EXPECT_EQ(model::read_skill_application_request(text).error().message(), message);
  // A key given twice is refused outright, so neither `c` nor `d` can win unnoticed and the change
  // cannot reach the wrong skill.
  EXPECT_FALSE(model::read_skill_application_request(
                   R"({"centerId":"c","centerId":"d","target":{"kind":"all_detected"},"command":"enable","revision":"r","requestId":"q"})")
                   .has_value());
}

}  // namespace
}  // namespace orvane::skills
