// A request large enough to work each agent root on a thread of its own: every entry is linked
// and every row written as on one thread, and a call that fails in one root's lane stops the
// request, which leaves (after recovery) the state before it or after it, with no side name.

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "agents/root_lanes.hpp"
#include "applications_fixture.hpp"
#include "fault_sweep.hpp"
#include "orvane/base/faulty_file_system.hpp"
#include "agents/application_batch_steps.hpp"
#include "orvane/persistence/state/directory_links.hpp"

namespace orvane::persistence {
namespace {

namespace fs = std::filesystem;
namespace apps = testing::applications;
namespace batch = agents::application_batch;
using agent_applications::ApplicationBatch;
using agent_applications::ApplicationChange;
using agent_applications::ApplicationPlan;
using agent_applications::EntryObservation;

const std::vector<std::string> lane_agents = {"claude-code", "codex", "opencode", "openclaw"};
// Just over the floor, so that each agent root is a lane of its own.
const std::size_t lane_skills = batch::parallel_lanes_floor / 4 + 2;

class ApplicationLanes : public testing::StorageTest {
protected:
  void SetUp() override {
    // Nothing here plays a power loss: flushes need not wait for the disk.
    faulty->skip_flushes(true);
    storage.emplace(open_storage({.file_system = faulty, .lock_wait_limit = std::chrono::milliseconds(100)}));
    testing::execute(*storage, "PRAGMA synchronous = OFF");
    agents::register_application_recovery(*storage);
    fs::create_directories(user);
    for (std::size_t index = 0; index < lane_skills; ++index) {
      const std::string name = "skill-" + std::to_string(index);
      const std::string hash = apps::publish_artifact(
          *storage, {"item-" + name, name, {}, {{"SKILL.md", apps::bytes("# " + name + "\n"), false}}}, "setup-" + name);
      ASSERT_FALSE(hash.empty());
      skills.push_back({"center-" + name, content_contracts::ContentKind::Skill, name, hash, std::nullopt});
      testing::execute(*storage, "INSERT INTO centers(id, kind, name, normalized_name, artifact_hash) VALUES ('" +
                                     skills.back().id + "', 'skill', '" + name + "', '" + name + "', '" + hash + "')");
    }
    // One root is missing: its lane makes it.
    for (std::size_t agent = 1; agent < lane_agents.size(); ++agent) fs::create_directories(root(lane_agents[agent]));
  }

  fs::path root(const std::string& agent) const { return user / ("." + agent) / "skills"; }

  batch::ApplicationGroup enable_all(std::string request_id) const {
    batch::ApplicationGroup group{std::move(request_id), "lanes", {}};
    for (const auto& skill : skills) {
      ApplicationBatch one{skill, {}, group.request_id, group.fingerprint};
      for (const auto& agent : lane_agents) {
        agent_contracts::AgentEntryPlan entry{agent, user, root(agent), root(agent) / skill.name,
                                              storage->working_path(skill.id, skill.artifact_hash), true};
        one.changes.push_back(
            ApplicationChange{entry, std::nullopt, std::nullopt, EntryObservation::missing(), ApplicationPlan::enable()});
      }
      group.batches.push_back(std::move(one));
    }
    return group;
  }

  std::shared_ptr<base::FaultyFileSystem> faulty = std::make_shared<base::FaultyFileSystem>();
  std::optional<state::ManagedStorage> storage;
  std::vector<content_contracts::CenterSnapshot> skills;
  fs::path user = home.path() / "user";
};

TEST_F(ApplicationLanes, ALargeRequestLinksEveryEntryOfEveryRoot) {
  auto done = batch::commit_group_checked(*storage, enable_all("0190f1a2-3b4c-7d5e-8f60-000000000001"), {});
  ASSERT_TRUE(done.has_value()) << done.error().message();
  for (const auto& skill : skills)
    for (const auto& agent : lane_agents)
      EXPECT_EQ(fs::read_symlink(root(agent) / skill.name), storage->working_path(skill.id, skill.artifact_hash))
          << agent << " " << skill.name;
  const auto count = [&](const char* table) {
    return testing::query(*storage, std::string("SELECT count(*) FROM ") + table)[0][0];
  };
  const std::string links = std::to_string(skills.size() * lane_agents.size());
  EXPECT_EQ(count("agent_applications"), links);
  EXPECT_EQ(count("managed_entries"), links);
  EXPECT_EQ(count("agent_skill_intents"), links);
  EXPECT_EQ(testing::journal_state(*storage, *done), "completed");
  EXPECT_TRUE(testing::side_names_below(user).empty());
  EXPECT_FALSE(fs::exists(storage->content_root() / ".entries"));
  EXPECT_TRUE(storage->issues()->empty());
}

// The rows of a large request are written many to a statement: each row is still the one its
// entry's link gives, the last few rows after the full statements included.
TEST_F(ApplicationLanes, ALargeRequestsRowsNameEachEntryAndItsLink) {
  auto done = batch::commit_group_checked(*storage, enable_all("0190f1a2-3b4c-7d5e-8f60-000000000004"), {});
  ASSERT_TRUE(done.has_value()) << done.error().message();
  const auto entries = testing::query(*storage,
                                      "SELECT center_id, agent_id, entry_name, entry_path, expected_target_path,"
                                      " expected_artifact_hash, entry_identity_json FROM managed_entries");
  const auto applied = testing::query(*storage, "SELECT center_id, agent_id, applied_artifact_hash FROM agent_applications");
  const auto intents = testing::query(*storage, "SELECT center_id, agent_id, enabled FROM agent_skill_intents");
  std::vector<std::vector<std::string>> want_entries, want_applied, want_intents;
  for (const auto& skill : skills)
    for (const auto& agent : lane_agents) {
      const fs::path entry = root(agent) / skill.name;
      auto identity = state::links::identity(entry);
      ASSERT_TRUE(identity.has_value()) << entry;
      want_entries.push_back({skill.id, agent, skill.name, entry.string(),
                              storage->working_path(skill.id, skill.artifact_hash).string(), skill.artifact_hash,
                              state::links::to_json_text(*identity)});
      want_applied.push_back({skill.id, agent, skill.artifact_hash});
      want_intents.push_back({skill.id, agent, "1"});
    }
  const auto sorted = [](std::vector<std::vector<std::string>> rows) {
    std::ranges::sort(rows);
    return rows;
  };
  EXPECT_EQ(sorted(entries), sorted(want_entries));
  EXPECT_EQ(sorted(applied), sorted(want_applied));
  EXPECT_EQ(sorted(intents), sorted(want_intents));
}

struct LaneRefusal {
  const char* name;
  // The skill whose batch repeats the first skill's entries, and the skill whose batch no longer
  // matches its row (none: -1).
  int repeated;
  int stale;
  std::string_view code;
};

class ApplicationLaneRefusals : public ApplicationLanes, public ::testing::WithParamInterface<LaneRefusal> {};

// The skills are checked in runs on several threads; the answer is the one a pass in order
// gives: the first skill that fails, its own checks before its entries are compared.
TEST_P(ApplicationLaneRefusals, TheFirstSkillThatFailsItsChecksIsTheAnswer) {
  const LaneRefusal refusal = GetParam();
  auto group = enable_all("0190f1a2-3b4c-7d5e-8f60-000000000003");
  if (refusal.repeated >= 0) group.batches[refusal.repeated] = group.batches[0];
  if (refusal.stale >= 0) group.batches[refusal.stale].center.name += " (renamed)";
  auto answer = batch::commit_group_checked(*storage, group, {});
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().code(), refusal.code) << answer.error().message();
  EXPECT_TRUE(testing::query(*storage, "SELECT id FROM mutations").empty());
  EXPECT_TRUE(testing::side_names_below(user).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Groups, ApplicationLaneRefusals,
    ::testing::Values(LaneRefusal{"a_stale_skill_last", -1, static_cast<int>(lane_skills) - 1,
                                  agent_applications::application_state_stale_code},
                      LaneRefusal{"repeated_entries", 40, -1, agent_applications::invalid_application_request_code},
                      LaneRefusal{"repeated_entries_before_a_stale_skill", 20, 60,
                                  agent_applications::invalid_application_request_code},
                      LaneRefusal{"a_stale_skill_before_repeated_entries", 60, 20,
                                  agent_applications::application_state_stale_code},
                      LaneRefusal{"both_in_one_skill", 30, 30, agent_applications::application_state_stale_code}),
    [](const auto& info) { return std::string(info.param.name); });

struct LaneFault {
  const char* name;
  base::FsCall call;
  // Among the calls of its kind: in the middle of some lane.
  std::size_t index;
};

class ApplicationLaneFaults : public ApplicationLanes, public ::testing::WithParamInterface<LaneFault> {};

TEST_P(ApplicationLaneFaults, AFailedCallInOneLaneLeavesTheStateBeforeOrAfterTheRequest) {
  const LaneFault fault = GetParam();
  const testing::AppliedState before = testing::applied_state(*storage, user);
  const std::string id = "0190f1a2-3b4c-7d5e-8f60-000000000002";
  faulty->reset();
  faulty->fail_call(fault.index, EIO, fault.call);
  auto answer = batch::commit_group_checked(*storage, enable_all(id), {});
  EXPECT_TRUE(faulty->fault_injected());
  faulty->reset();
  if (!answer) {
    const std::string message(answer.error().message());
    EXPECT_TRUE(message.find(testing::os_text(EIO)) != std::string::npos ||
                answer.error().code() == agent_applications::application_recovery_required_code)
        << answer.error().code() << ": " << message;
  }

  auto report = storage->recover();
  ASSERT_TRUE(report.has_value());
  EXPECT_TRUE(report->succeeded()) << report->error()->message();
  const testing::AppliedState now = testing::applied_state(*storage, user);
  if (answer || now != before) {
    EXPECT_EQ(testing::journal_state(*storage, id), "completed");
    EXPECT_EQ(testing::query(*storage, "SELECT count(*) FROM managed_entries")[0][0],
              std::to_string(skills.size() * lane_agents.size()));
  } else {
    EXPECT_EQ(testing::journal_state(*storage, id), "rolled_back");
  }
  EXPECT_TRUE(testing::side_names_below(user).empty()) << testing::side_names_below(user).front();
  EXPECT_FALSE(fs::exists(storage->content_root() / ".entries"));
  EXPECT_TRUE(storage->issues()->empty());
}

// Staging makes a link per entry, publishing a hard link per entry, clean-up removes a staged
// name per entry; reading a link back checks staged names and published entries.
INSTANTIATE_TEST_SUITE_P(Calls, ApplicationLaneFaults,
                         ::testing::Values(LaneFault{"staging", base::FsCall::Symlink, 150},
                                           LaneFault{"publishing", base::FsCall::Link, 150},
                                           LaneFault{"checking a link", base::FsCall::Readlink, 300},
                                           LaneFault{"cleaning up", base::FsCall::Unlink, 150}),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           std::ranges::replace(name, ' ', '_');
                           return name;
                         });

}  // namespace
}  // namespace orvane::persistence
