/*
 * Sets up the skills feature for a test and keeps hold of the parts it was built from. SetUp opens
 * the storage under the scratch directory and builds the catalog on it; feature() then joins that
 * catalog with the application store, the detection and the agents a test passes in. Tests shape
 * the outcome from outside: by SQL on the same storage, by rows from add_skill, or by changing the
 * shared agents, relations and installed set. apply() closes the loop, since the link it makes and
 * the relation it records are the two facts observe_entry compares.
 */
#pragma once
// A skills feature over a real state database and content store in a temporary data directory,
// with agents of the test's own: providers whose skill roots lie in a temporary home, a
// detection that reports what the test says, and an application store that keeps relations in
// memory and observes entries on the real disk.

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "orvane/agent-contracts/native_config.hpp"
#include "orvane/base/testing/temporary_directory.hpp"
#include "orvane/base/try.hpp"
#include "orvane/persistence/lifecycle/managed_catalog.hpp"
#include "orvane/content-contracts/skill_name.hpp"
#include "orvane/skills/skills_feature.hpp"
#include "storage_waits.hpp"

namespace orvane::skills::testing {

namespace fs = std::filesystem;
using agent_applications::AppliedSkillRelation;
using agent_applications::EntryObservation;

class TestAgent final : public agent_contracts::AgentProviderCapability {
public:
  TestAgent(std::string id, std::uint16_t order, bool available = true) : id_(std::move(id)), order_(order), available_(available) {}

  agent_contracts::AgentDescriptor descriptor(const fs::path& home) const override {
    agent_contracts::AgentDescriptor descriptor;
    // Only the id follows reported_id; the display name and the skills path stay on id_. With id_
    // "alpha" and reported_id "beta", the descriptor says "beta" but still points at
    // home/.alpha/skills.
    descriptor.id = reported_id.empty() ? id_ : reported_id;
    descriptor.display_name = id_;
    descriptor.display_name_key = "agents." + id_;
    descriptor.order = order_;
    descriptor.availability = available_ ? agent_contracts::AgentAvailability::make_available()
                                         : agent_contracts::AgentAvailability::make_unavailable("unsafe_root", "root is a link");
    descriptor.user_skills_path = home / ("." + id_) / "skills";
    return descriptor;
  }
  std::vector<std::string> cli_candidates() const override { return {id_}; }
  agent_contracts::SubagentCapability subagent_capability() const override {
    return agent_contracts::SubagentCapability::unsupported();
  }
  std::expected<agent_contracts::NativeSubagentPlan, agent_contracts::AgentProviderError> plan_subagent(
      const fs::path&, const agent_contracts::NativeSubagentDefinition&) const override {
    return std::unexpected(agent_contracts::AgentProviderError("unsupported", "no subagents"));
  }
  // Works out the paths without touching the disk: for id "alpha" and name "Writer" the entry is
  // home/.alpha/skills/Writer, pointing at the artifact. The root must stay the same path that
  // descriptor() reports. Availability is not looked at here, so an unavailable agent still yields
  // a plan.
  std::expected<agent_contracts::AgentEntryPlan, agent_contracts::AgentProviderError> plan_skill_entry(
      const fs::path& home, std::string_view name, const fs::path& artifact) const override {
    // Counted before anything can fail, so refused plans are included in the number.
    ++plans;
    // Comes ahead of the request check, so the configured error is returned even for a request
    // that the check would refuse.
    if (failing_plan) return std::unexpected(*failing_plan);
    ORVANE_TRY_VOID(agent_contracts::check_skill_entry_request(home, name, artifact));
    const fs::path root = home / ("." + id_) / "skills";
    return agent_contracts::AgentEntryPlan{id_, home, root, root / std::string(name), artifact, true};
  }

  // Set to make the descriptor report another id than the one it is bound for.
  std::string reported_id;
  // Set to make every plan fail so (an extension's failure, say).
  std::optional<agent_contracts::AgentProviderError> failing_plan;
  // How often a plan was asked for.
  mutable std::atomic<int> plans{0};

private:
  std::string id_;
  std::uint16_t order_;
  bool available_;
};

class TestDetection final : public agent_contracts::AgentDetectionCapability {
public:
  agent_contracts::AgentDetectionSnapshot scan() const override {
    agent_contracts::AgentDetectionSnapshot snapshot;
    // An agent that is not in the set is simply absent from the snapshot. The set is read again at
    // each scan, so a change by the test shows in the next one.
    for (const auto& id : installed) snapshot.entries[id] = agent_contracts::Installed{};
    return snapshot;
  }
  // Accepts a snapshot even when the installed set has changed since it was taken.
  bool revalidate(const agent_contracts::AgentDetectionSnapshot&) const override { return true; }

  std::set<std::string> installed;
};

// Relations in memory; an entry is "current" when it is a link to the planned target.
class TestApplications final : public agent_applications::AgentApplicationStore {
public:
  // This lookup and the next two answer an empty optional, which means nothing is recorded, and
  // not an error.
  std::expected<std::optional<agent_applications::ApplicationOperation>, base::Error> application_operation(
      std::string_view) const override {
    return std::nullopt;
  }
  std::expected<std::optional<std::string>, base::Error> managed_entry_name(std::string_view,
                                                                            std::string_view) const override {
    return std::nullopt;
  }
  std::expected<std::optional<std::string>, base::Error> application_request(std::string_view,
                                                                             std::string_view) const override {
    return std::nullopt;
  }
  // Both commit methods refuse, so relations change only when a test or apply() writes to the map
  // directly.
  std::expected<std::string, base::Error> commit_applications_checked(
      const agent_applications::ApplicationBatch&, const agent_applications::ApplicationCommitCheck&) const override {
    return std::unexpected(base::Error("unsupported"));
  }
  std::expected<std::optional<AppliedSkillRelation>, base::Error> direct_application(
      std::string_view center_id, std::string_view agent_id) const override {
    auto found = relations.find({std::string(center_id), std::string(agent_id)});
    if (found == relations.end()) return std::nullopt;
    return found->second;
  }
  // An entry is current only if three things hold: it is a link, the relation for this skill and
  // agent is recorded, and the link names the planned target. A correct link without a relation is
  // therefore reported as occupied by a link.
  std::expected<EntryObservation, base::Error> observe_entry(std::string_view center_id,
                                                             const agent_contracts::AgentEntryPlan& entry) const override {
    std::error_code error;
    // Looks at the entry itself and does not follow it, so a link whose target is gone still
    // counts as a link and not as missing.
    const auto status = fs::symlink_status(entry.entry_path, error);
    if (error || !fs::exists(status)) return EntryObservation::missing();
    const bool related = relations.contains({std::string(center_id), entry.agent_id});
    if (fs::is_symlink(status)) {
      // Compares the path stored in the link as it is written; a relative link that leads to the
      // same place would not match.
      if (related && fs::read_symlink(entry.entry_path) == entry.target_path) return EntryObservation::current();
      return EntryObservation::occupied(EntryObservation::Found::Link);
    }
    if (fs::is_directory(status)) return EntryObservation::occupied(EntryObservation::Found::Directory);
    return EntryObservation::occupied(EntryObservation::Found::File);
  }
  std::expected<std::string, base::Error> commit_application(const content_contracts::CenterSnapshot&,
                                                             const agent_contracts::AgentEntryPlan&,
                                                             agent_applications::ApplicationPlan) const override {
    return std::unexpected(base::Error("unsupported"));
  }

  // Keyed by skill id, then agent id, the same order that observe_entry and direct_application
  // look up.
  std::map<std::pair<std::string, std::string>, AppliedSkillRelation> relations;
};

// Creates the parent directories and replaces the content of an existing file. Binary mode keeps
// line ends as given, so content hashes do not depend on the platform.
inline void write_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

class SkillsTest : public ::testing::Test {
protected:
  void SetUp() override {
    auto opened = persistence::state::ManagedStorage::open_with_process(data, nullptr, short_waits());
    // A fatal failure here leaves SetUp, and GoogleTest then skips the test body, so no test runs
    // without a storage.
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    storage.emplace(std::move(*opened));
    catalog = std::make_shared<persistence::lifecycle::ManagedCatalog>(*storage);
  }

  // Runs SQL on the storage's connection.
  void execute(std::string_view sql) {
    auto held = storage->state_store().persistence_connection();
    ASSERT_TRUE(held.has_value());
    auto done = held->connection().execute(sql);
    ASSERT_TRUE(done.has_value()) << done.error().message();
  }

  // Adds only the database row, not the artifact's content. The values are joined into the SQL as
  // they are, so they must not contain a single quote.
  void add_skill(std::string_view id, std::string_view name, std::string_view hash) {
    execute("INSERT INTO centers(id, kind, name, normalized_name, artifact_hash) VALUES ('" + std::string(id) +
            "', 'skill', '" + std::string(name) + "', '" + content_contracts::name_key(name) + "', '" +
            std::string(hash) + "')");
  }

  SkillsFeature feature(const std::vector<std::shared_ptr<TestAgent>>& agents) {
    SkillsFeature::AgentProviders providers;
    // The binding takes the id that the descriptor reports at this moment, such as
    // "agent-provider.alpha". To get a descriptor that disagrees with its binding, set reported_id
    // after this call.
    for (const auto& agent : agents) providers.emplace_back("agent-provider." + agent->descriptor(home.path()).id, agent);
    auto built = SkillsFeature::new_with_ports(catalog, applications, providers, detection, home.path());
    EXPECT_TRUE(built.has_value()) << (built ? "" : std::string(built.error().message()));
    return std::move(*built);
  }

  // Links the skill's entry for the agent and records the relation.
  void apply(const SkillsFeature& skills, const content_contracts::CenterSnapshot& skill, const std::string& agent) {
    auto context = skills.application_context(skill, agent);
    ASSERT_TRUE(context.has_value()) << context.error().message();
    // The root has to exist before a link can be made in it. Making the link throws if the entry
    // is already there, so a skill can be applied once per agent unless the entry is removed
    // first.
    fs::create_directories(context->plan.root_path);
    fs::create_symlink(context->plan.target_path, context->plan.entry_path);
    applications->relations[{skill.id, agent}] = {skill.id, agent, skill.artifact_hash};
  }

  // Members are built in this order and destroyed in reverse: data needs scratch, and the catalog
  // and storage are gone before their directories are removed.
  base::TemporaryDirectory home = base::testing::temporary_directory("orvane-skills-home-");
  base::TemporaryDirectory scratch = base::testing::temporary_directory("orvane-skills-data-");
  fs::path data = scratch.path() / "data";
  std::optional<persistence::state::ManagedStorage> storage;
  std::shared_ptr<persistence::lifecycle::ManagedCatalog> catalog;
  std::shared_ptr<TestApplications> applications = std::make_shared<TestApplications>();
  std::shared_ptr<TestDetection> detection = std::make_shared<TestDetection>();
};

}  // namespace orvane::skills::testing
