/*
 * Gives each test its own temporary root, under which SetUp opens the storage and builds the
 * catalog, the application store and the subagent store on it. A test then prepares the world it
 * needs: install_tool puts programs on the PATH, add_skill stores library skills and enable
 * applies them to an agent. Calling feature() joins these parts with a detector into a
 * SubagentsFeature. The subagent store reaches the feature wrapped in a HookedStore, so a test can
 * count reads, change what is read, or act just before a commit.
 */
#pragma once
// A subagents feature over a real data directory (state database, content store, journal),
// the built-in agents over a temporary home, and real detection of fake agent tools in a
// temporary bin folder that is the whole PATH.

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orvane/agent-detection/agent_installation_detector.hpp"
#include "orvane/base/testing/temporary_directory.hpp"
#include "orvane/content-contracts/skill_name.hpp"
#include "orvane/extension-runtime/bundled_extensions.hpp"
#include "orvane/extension-runtime/manifest.hpp"
#include "orvane/extension-runtime/wasm_agent.hpp"
#include "orvane/persistence/agents/application_batch.hpp"
#include "orvane/persistence/agents/managed_application_store.hpp"
#include "orvane/persistence/agents/managed_subagent_store.hpp"
#include "orvane/persistence/agents/native_configuration.hpp"
#include "orvane/persistence/state/file_artifact_store.hpp"
#include "orvane/persistence/lifecycle/managed_catalog.hpp"
#include "orvane/persistence/state/managed_storage.hpp"
#include "orvane/subagents/subagents_feature.hpp"

namespace orvane::subagents::testing {

namespace fs = std::filesystem;
using content_contracts::CenterSnapshot;

// Reads in binary, so the bytes come back exactly as stored, with no newline translation. A file
// that cannot be opened gives an empty string, the same as an empty file, so check existence
// separately where the difference matters.
inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Makes the parent folders first because an ofstream does not create them. Earlier content is
// replaced, and the temporary stream closes at the end of its statement, so a read right after the
// call finds the whole text.
inline void write_text(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Records a failure and returns null when the manifest or the agent cannot be made. EXPECT is used
// because the ASSERT macros work only in functions that return void.
inline std::shared_ptr<extension_runtime::WasmAgent> built_in_agent(std::string_view key, const fs::path& home) {
  auto manifest = extension_runtime::read_manifest(*extension_runtime::bundled_manifest(key));
  EXPECT_TRUE(manifest.has_value());
  if (!manifest) return nullptr;
  // Permissions and id are taken out before the manifest is moved. The order in which call
  // arguments are evaluated is not fixed, so reading them inside the create call could find the
  // manifest already moved from.
  const auto permissions = manifest->requested_permissions();
  const std::string id = manifest->id;
  auto agent = extension_runtime::WasmAgent::create(std::move(*manifest), *extension_runtime::bundled_wasm(id), home,
                                                    permissions);
  EXPECT_TRUE(agent.has_value()) << (agent ? "" : agent.error().text);
  return agent ? *agent : nullptr;
}

// The store as the feature sees it, with a hook that runs right before each commit.
class HookedStore final : public SubagentStore {
public:
  // Shares ownership of the wrapped store. Arguments and errors pass through as they are; the
  // wrapper adds just the counters, the state edit and the commit hook.
  explicit HookedStore(std::shared_ptr<const SubagentStore> inner) : inner_(std::move(inner)) {}

  std::expected<SubagentsState, base::Error> subagents_state() const override {
    // Counted before the inner call, so a read that fails counts too.
    ++state_reads;
    auto state = inner_->subagents_state();
    // Edits the returned value alone: what the inner store holds stays as it was, and a failed
    // read is handed on without calling the hook.
    if (state && edit_state) edit_state(*state);
    return state;
  }
  std::expected<std::optional<std::string>, base::Error> observe_native_file(const fs::path& home,
                                                                             const fs::path& file) const override {
    return inner_->observe_native_file(home, file);
  }
  std::expected<std::optional<SubagentOperation>, base::Error> subagent_operation(std::string_view id) const override {
    return inner_->subagent_operation(id);
  }
  std::expected<std::optional<std::string>, base::Error> subagent_request(std::string_view id,
                                                                          std::string_view fingerprint) const override {
    ++request_reads;
    return inner_->subagent_request(id, fingerprint);
  }
  std::expected<SubagentCommit, base::Error> commit_subagents(const SubagentBatch& batch,
                                                              const SubagentCommitCheck& check) const override {
    // Runs before the batch reaches the inner store, so a change made by the hook lands between
    // the feature's own reads and its commit. The hook stays set and fires again on later commits
    // until the test clears it.
    if (before_commit) before_commit();
    return inner_->commit_subagents(batch, check);
  }
  std::expected<bool, base::Error> native_content_matches(const std::optional<std::string>& text,
                                                          const NativeConfigContent& content) const override {
    return inner_->native_content_matches(text, content);
  }
  std::expected<bool, base::Error> native_content_exists(const std::optional<std::string>& text,
                                                         const NativeConfigContent& content) const override {
    return inner_->native_content_exists(text, content);
  }

  std::function<void()> before_commit;
  // Changes what the feature reads (for states a real sequence of commands cannot reach).
  std::function<void(SubagentsState&)> edit_state;
  // Mutable because the store's methods are const. Nothing here sets the counters back, so compare
  // against an earlier value, or assign 0, to count the reads of one command.
  mutable int state_reads = 0;
  mutable int request_reads = 0;

private:
  std::shared_ptr<const SubagentStore> inner_;
};

class FeatureTest : public ::testing::Test {
protected:
  // The storage has to be open before the recovery registrations and the stores, which all take
  // it. A failed ASSERT here makes GoogleTest skip the test body, so a test does not run with an
  // empty storage.
  void SetUp() override {
    fs::create_directories(home);
    fs::create_directories(bin);
    auto opened = persistence::state::ManagedStorage::open_with_process(data, nullptr);
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    storage.emplace(std::move(*opened));
    persistence::agents::register_application_recovery(*storage);
    persistence::agents::register_subagent_recovery(*storage);
    catalog = std::make_shared<persistence::lifecycle::ManagedCatalog>(*storage);
    applications = std::make_shared<persistence::agents::ManagedApplicationStore>(*storage);
    store = std::make_shared<HookedStore>(std::make_shared<persistence::agents::ManagedSubagentStore>(*storage));
    // The position in this list is the agent_index that enable takes: 0 is claude-code, 1 codex, 2
    // opencode, 3 openclaw. Add new agents at the end to keep those numbers. An agent that could
    // not be built still takes its place, as null.
    for (const char* key : {"claude-code", "codex", "opencode", "openclaw"}) agents.push_back(built_in_agent(key, home));
  }

  // A fake tool on the PATH that prints a version.
  void install_tool(const std::string& program, const std::string& version = "1.0.0") {
    const fs::path path = bin / program;
    // The version sits between single quotes in the script, so it must not contain one. The shell
    // is named by its full path and echo is built into it, so the script works although PATH holds
    // no system folder. Installing the same program again replaces its version.
    std::ofstream(path) << "#!/bin/sh\necho '" << version << "'\n";
    fs::permissions(path, fs::perms(0755));
  }

  std::shared_ptr<agent_detection::AgentInstallationDetector> detector() {
    std::vector<std::shared_ptr<agent_contracts::AgentProviderCapability>> providers(agents.begin(), agents.end());
    const std::string path = bin.string();
    // Answers for PATH alone and reports other variables as unset, which keeps tools installed on
    // the host machine out of the result. The path is captured by value because the lookup is used
    // after this function has returned.
    agent_detection::EnvironmentLookup environment = [path](std::string_view name) -> std::optional<std::string> {
      if (name == "PATH") return path;
      return std::nullopt;
    };
    return std::make_shared<agent_detection::AgentInstallationDetector>(home, host_services::HostProcess(), providers,
                                                                        environment);
  }

  // Each call builds a new feature and detector over the same stores, so a second feature
  // continues from the state the first one left.
  SubagentsFeature feature() {
    ProviderHandles providers(agents.begin(), agents.end());
    return SubagentsFeature(providers, home, catalog, applications, store, detector());
  }

  // A library skill with a real artifact (its SKILL.md holds the description).
  CenterSnapshot add_skill(std::string_view id, std::string_view name, std::string_view description = "Writes.") {
    // For the name "lint" and the default description this gives the front matter lines "name:
    // lint" and "description: Writes.", then the heading "# lint".
    const std::string skill_md = "---\nname: " + std::string(name) + "\ndescription: " + std::string(description) +
                                 "\n---\n# " + std::string(name) + "\n";
    content_contracts::ContentBundle bundle{"item-" + std::string(id), std::string(name), {},
                                            {{"SKILL.md", {skill_md.begin(), skill_md.end()}, false}}};
    persistence::state::FileArtifactStore artifacts(storage->content_root());
    auto staged = artifacts.stage("setup-" + std::string(id), bundle);
    EXPECT_TRUE(staged.has_value());
    // The check of staged keeps a failed stage from being dereferenced. The function then goes on
    // with an empty hash and the test is already marked as failed.
    EXPECT_TRUE(staged && artifacts.commit(*staged).has_value());
    CenterSnapshot skill{std::string(id), content_contracts::ContentKind::Skill, std::string(name),
                         staged ? staged->artifact_hash : std::string(), std::nullopt};
    // Written straight into the table, after the artifact is committed, so the row points at
    // content that is already stored. The values are joined into the SQL text as they are: ids and
    // names must not contain a single quote.
    execute("INSERT INTO centers(id, kind, name, normalized_name, artifact_hash) VALUES ('" + skill.id +
            "', 'skill', '" + skill.name + "', '" + content_contracts::name_key(skill.name) + "', '" +
            skill.artifact_hash + "')");
    return skill;
  }

  // Enables the skill for the agent through the application store.
  void enable(const CenterSnapshot& skill, std::size_t agent_index) {
    // The index is not checked, so it must be below agents.size(). The entry points at the working
    // path for this id and hash, so use the snapshot that add_skill returned.
    auto entry = agents[agent_index]->plan_skill_entry(home, skill.name, storage->working_path(skill.id, skill.artifact_hash));
    ASSERT_TRUE(entry.has_value());
    auto done = applications->commit_application(skill, *entry, agent_applications::ApplicationPlan::enable());
    ASSERT_TRUE(done.has_value()) << done.error().message();
  }

  // A failed ASSERT leaves this helper only; the calling test runs on, marked as failed. The held
  // connection lives until the end of the function, past the statement it runs.
  void execute(std::string_view sql) {
    auto held = storage->state_store().persistence_connection();
    ASSERT_TRUE(held.has_value());
    auto done = held->connection().execute(sql);
    ASSERT_TRUE(done.has_value()) << done.error().message();
  }

  // Must stay the first member. The three paths below are built from it in declaration order, and
  // members are destroyed in reverse, so the agents, stores and storage are gone before the
  // directory object is.
  base::TemporaryDirectory root = base::testing::temporary_directory("orvane-subagents-");
  fs::path home = root.path() / "home";
  fs::path bin = root.path() / "bin";
  fs::path data = root.path() / "data";
  // Optional because the storage comes from an open call that can fail, so it cannot be built
  // along with the paths above.
  std::optional<persistence::state::ManagedStorage> storage;
  std::shared_ptr<persistence::lifecycle::ManagedCatalog> catalog;
  std::shared_ptr<persistence::agents::ManagedApplicationStore> applications;
  std::shared_ptr<HookedStore> store;
  std::vector<std::shared_ptr<extension_runtime::WasmAgent>> agents;
};

}  // namespace orvane::subagents::testing
