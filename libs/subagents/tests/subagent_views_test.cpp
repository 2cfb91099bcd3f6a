/*
 * Reads the snapshot and detail views of one subagent after its surroundings change. The fixture
 * creates that subagent with one enabled member and installs it into claude-code, so every test
 * starts from a recorded installation with its file on disk. A test then disturbs one source of
 * the view, such as the file, the stored state, the agent's descriptor, the tool or the database,
 * and reads the view again. The expected states show which source decides what.
 */
#include "feature_fixture.hpp"

namespace orvane::subagents::testing {
namespace {

constexpr const char* reviewer_id = "0190a1b2-c3d4-7e5f-8a9b-0000000000b1";

// A built-in agent whose descriptor says it is unavailable.
class UnavailableAgent final : public agent_contracts::AgentProviderCapability {
public:
  explicit UnavailableAgent(std::shared_ptr<const agent_contracts::AgentProviderCapability> inner)
      : inner_(std::move(inner)) {}
  // The inner descriptor is kept except for its availability. The agent id therefore stays the
  // same, and an installation recorded under it still belongs to this agent.
  agent_contracts::AgentDescriptor descriptor(const fs::path& home) const override {
    auto descriptor = inner_->descriptor(home);
    descriptor.availability = agent_contracts::AgentAvailability::make_unavailable("unsafe_root", "a link");
    return descriptor;
  }
  std::vector<std::string> cli_candidates() const override { return inner_->cli_candidates(); }
  agent_contracts::SubagentCapability subagent_capability() const override { return inner_->subagent_capability(); }
  std::expected<agent_contracts::NativeSubagentPlan, agent_contracts::AgentProviderError> plan_subagent(
      const fs::path& home, const agent_contracts::NativeSubagentDefinition& definition) const override {
    return inner_->plan_subagent(home, definition);
  }
  std::expected<agent_contracts::AgentEntryPlan, agent_contracts::AgentProviderError> plan_skill_entry(
      const fs::path& home, std::string_view name, const fs::path& artifact) const override {
    return inner_->plan_skill_entry(home, name, artifact);
  }

private:
  std::shared_ptr<const agent_contracts::AgentProviderCapability> inner_;
};

class ViewsTest : public FeatureTest {
protected:
  // The skill has to be enabled before the install, which is otherwise refused with
  // subagent_dependencies_not_enabled. The member is given as the key "writer", while the skill's
  // name is "Writer".
  void SetUp() override {
    FeatureTest::SetUp();
    install_tool("claude");
    writer = add_skill("skill-writer", "Writer");
    enable(writer, 0);
    auto created = feature().command(
        {reviewer_id, CreateSubagent{"Reviewer", "Reviews changes.", "Review.", {"writer"}}, std::nullopt});
    ASSERT_TRUE(created.has_value()) << created.error().code;
    auto installed = feature().command(
        {"0190a1b2-c3d4-7e5f-8a9b-0000000000b2", InstallSubagent{"claude-code", reviewer_id}, std::nullopt});
    ASSERT_TRUE(installed.has_value()) << installed.error().code;
  }

  // Returns a copy of the claude-code installation. ASSERT macros need a void function, so a
  // missing view is recorded as a failure and an empty view is returned for the caller to compare.
  SubagentInstallationView claude_view(const SubagentsFeature& subagents) {
    auto view = subagents.detail(reviewer_id);
    EXPECT_TRUE(view.has_value());
    if (!view) return {};
    for (const auto& installation : view->installations)
      if (installation.agent_id == "claude-code") return installation;
    ADD_FAILURE() << "no claude-code view";
    return {};
  }

  fs::path claude_file() const { return home / ".claude/agents/Reviewer.md"; }
  CenterSnapshot writer;
};

TEST_F(ViewsTest, TheRecordedFilesDecideTheConfigurationState) {
  auto snapshot = feature().snapshot();
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error().code;
  // Only the claude tool was installed, so codex is not among the offered agents.
  ASSERT_EQ(snapshot->agents.size(), 1u);
  EXPECT_EQ(snapshot->agents[0].agent.id, "claude-code");
  EXPECT_TRUE(snapshot->agent_references.empty());
  ASSERT_EQ(snapshot->subagents.size(), 1u);
  EXPECT_EQ(snapshot->subagents[0].agent_ids, std::vector<std::string>{"claude-code"});
  EXPECT_EQ(snapshot->members.size(), 1u);
  auto current = claude_view(feature());
  EXPECT_EQ(current.configuration_state, "installed");
  EXPECT_EQ(current.load_state, "unverified");
  EXPECT_EQ(current.revision, 1u);
  EXPECT_TRUE(current.dependency_issues.empty());

  const std::string original = read_text(claude_file());
  // The file is compared with what was recorded at install time: extra text reads as "changed" and
  // no file as "missing".
  write_text(claude_file(), original + "edited\n");
  EXPECT_EQ(claude_view(feature()).configuration_state, "changed");
  fs::remove(claude_file());
  EXPECT_EQ(claude_view(feature()).configuration_state, "missing");
  // With the original text back, the next state can only come from the revision.
  write_text(claude_file(), original);

  // A definition stored after the installation's revision.
  store->edit_state = [](SubagentsState& state) { state.subagents[0].revision = 2; };
  // The definition is now at revision 2 and the installation at 1, so the view is "outdated"
  // although its file is untouched. The view is taken before the hook is cleared.
  auto outdated = claude_view(feature());
  store->edit_state = nullptr;
  EXPECT_EQ(outdated.configuration_state, "outdated");
  EXPECT_NE(std::ranges::find(outdated.diagnostics, "subagent_definition_outdated"), outdated.diagnostics.end());

  EXPECT_EQ(feature().detail("0190a1b2-c3d4-7e5f-8a9b-0000000000ff").error().code, "subagent_not_found");
}

// An agent that can't be offered is still listed as a reference while it holds an installation,
// and the state of that reference says why it can't be offered.
TEST_F(ViewsTest, AgentsThatCannotTakeSubagentsButHoldOneAreReferenced) {
  auto unavailable = std::make_shared<UnavailableAgent>(agents[0]);
  // This second feature shares the home, catalog and store of the fixture, so it sees the
  // installation made in SetUp.
  SubagentsFeature subagents({unavailable, agents[1]}, home, catalog, applications, store, detector());
  auto snapshot = subagents.snapshot();
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error().code;
  EXPECT_TRUE(snapshot->agents.empty());
  ASSERT_EQ(snapshot->agent_references.size(), 1u);  // codex holds nothing: not shown
  EXPECT_EQ(snapshot->agent_references[0].agent.id, "claude-code");
  EXPECT_EQ(snapshot->agent_references[0].state, AgentReferenceState::TargetUnavailable);
  // The installation still has its view, after those of the offered agents.
  ASSERT_EQ(snapshot->subagents[0].installations.size(), 1u);
  EXPECT_EQ(snapshot->subagents[0].installations[0].agent_id, "claude-code");

  // A tool whose probe fails.
  std::ofstream(bin / "claude", std::ios::trunc) << "#!/bin/sh\nexit 2\n";
  // Truncating an existing file keeps its mode, so the script can still be run and fails with
  // status 2. That is told apart from the removed tool below, which gives NotFound.
  auto probed = feature().snapshot();
  ASSERT_TRUE(probed.has_value());
  ASSERT_EQ(probed->agent_references.size(), 1u);
  EXPECT_EQ(probed->agent_references[0].state, AgentReferenceState::ProbeFailed);
  fs::remove(bin / "claude");
  auto gone = feature().snapshot();
  ASSERT_TRUE(gone.has_value());
  ASSERT_EQ(gone->agent_references.size(), 1u);
  EXPECT_EQ(gone->agent_references[0].state, AgentReferenceState::NotFound);
}

TEST_F(ViewsTest, AMemberRemovedFromTheLibraryShowsItsKey) {
  // The stored member keeps the skill in the library; a damaged database can still lose it.
  execute("PRAGMA foreign_keys = OFF");
  execute("DELETE FROM centers WHERE id = 'skill-writer'");
  // Turning enforcement on again does not check the rows already there, so the member stays
  // without its skill.
  execute("PRAGMA foreign_keys = ON");
  auto snapshot = feature().snapshot();
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error().code;
  EXPECT_TRUE(snapshot->members.empty());
  const auto& view = snapshot->subagents.at(0);
  // With the skill gone there is no display name left, so the key "writer" stands in for "Writer"
  // and the description is absent.
  EXPECT_EQ(view.members, (std::vector<SubagentMemberView>{{"writer", "writer", std::nullopt, "subagent_member_unavailable"}}));
  // The member's reason is passed up to the subagent and also appears among the dependency issues
  // of its installation.
  EXPECT_EQ(view.reason_code, "subagent_member_unavailable");
  EXPECT_EQ(view.installations.at(0).dependency_issues,
            (std::vector<SubagentEntryIssue>{{"writer", "subagent_member_unavailable"}}));

  auto json = to_json(*snapshot);
  ASSERT_TRUE(json.has_value());
  // Comparing the dumped text also fixes the order of the keys, and that an absent description is
  // written as null instead of being left out.
  EXPECT_EQ(json->at("subagents").at(0).at("members").dump(),
            R"([{"nameKey":"writer","name":"writer","description":null,"reasonCode":"subagent_member_unavailable"}])");
}

}  // namespace
}  // namespace orvane::subagents::testing
