// A child process commits a subagent request and is killed (SIGKILL) after each of its
// journaled steps in turn; recovery in the next process must leave the home directory and the
// subagent tables exactly as they were before the request or as the request leaves them.

#include <sys/wait.h>

#include <map>

#include "subagents_fixture.hpp"

namespace orvane::persistence {
namespace {

namespace fs = std::filesystem;
namespace crash = testing::crash;
using testing::ChildProcess;

// Everything under the home directory (folders and file texts) and every subagent row.
struct Snapshot {
  std::map<std::string, std::string> entries;
  std::vector<std::vector<std::string>> rows;

  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

Snapshot snapshot(const state::ManagedStorage& storage, const fs::path& home) {
  Snapshot taken;
  for (const auto& entry : fs::recursive_directory_iterator(home)) {
    const std::string name = fs::relative(entry.path(), home).string();
    taken.entries[name] = entry.is_directory() ? "<folder>" : testing::read_file(entry.path());
  }
  for (const char* sql : {"SELECT id, name, normalized_name, revision FROM subagents ORDER BY id",
                          "SELECT subagent_id, skill_name_key FROM subagent_skills ORDER BY 1, 2",
                          "SELECT subagent_id, agent_id, configuration_json FROM subagent_installations ORDER BY 1, 2"})
    for (auto& row : testing::query(storage, sql)) taken.rows.push_back(std::move(row));
  return taken;
}

class NativeConfigCrash : public testing::SubagentStoreTest {
protected:
  // Runs the child and answers whether it was killed.
  bool run_child(const char* request, int kill_after) {
    ChildProcess child({"subagents", root.string(), user_home.string(), request, std::to_string(kill_after)});
    EXPECT_TRUE(child.started());
    const int status = child.wait();
    if (WIFSIGNALED(status)) {
      EXPECT_EQ(WTERMSIG(status), SIGKILL);
      return true;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return false;
  }
};

TEST_F(NativeConfigCrash, RecoveryLeavesTheStateBeforeOrAfterTheRequest) {
  // The request once without a crash gives the state after it and the order of its steps.
  auto arrange = [&] {
    fs::remove_all(root);
    fs::remove_all(user_home);
    fs::create_directories(user_home);
    testing::write_text(crash::codex_path(user_home), crash::codex_config);
    auto opened = state::ManagedStorage::open_with_process(root, nullptr);
    EXPECT_TRUE(opened.has_value());
    auto set_up = agents::native_configuration::commit(*opened, crash::setup(user_home), {});
    EXPECT_TRUE(set_up.has_value()) << set_up.error().message();
    return std::move(*opened);
  };
  Snapshot before;
  Snapshot after;
  std::vector<std::string> steps;
  {
    auto reference = arrange();
    before = snapshot(reference, user_home);
    auto done = agents::native_configuration::commit(reference, crash::request(user_home), {},
                                             state::MutationCoordinator::default_wait_limit,
                                             [&](std::string_view step) { steps.emplace_back(step); });
    ASSERT_TRUE(done.has_value()) << done.error().message();
    after = snapshot(reference, user_home);
  }
  ASSERT_NE(before, after);
  EXPECT_EQ(steps, (std::vector<std::string>{"insert", "directory", "directory", "staged", "published", "staged",
                                             "backup", "published", "backup", "commit"}));
  EXPECT_EQ(after.entries.count(".claude/agents/reviewer.md"), 1u);
  EXPECT_EQ(after.entries.count(".opencode/agent/tidy.md"), 0u);
  const auto commit_step = static_cast<int>(std::ranges::find(steps, "commit") - steps.begin()) + 1;

  for (int kill_after = 1; kill_after <= static_cast<int>(steps.size()) + 1; ++kill_after) {
    SCOPED_TRACE("killed after step " + std::to_string(kill_after));
    { auto fresh = arrange(); }
    const bool killed = run_child("sweep", kill_after);
    EXPECT_EQ(killed, kill_after <= static_cast<int>(steps.size()));

    auto next_start = state::ManagedStorage::open_with_process(root, nullptr);
    ASSERT_TRUE(next_start.has_value());
    agents::register_subagent_recovery(*next_start);
    auto report = next_start->recover();
    ASSERT_TRUE(report.has_value());
    EXPECT_TRUE(report->succeeded()) << report->error()->message();

    const bool committed = kill_after >= commit_step;
    EXPECT_EQ(testing::journal_state(*next_start, crash::request_id), committed ? "completed" : "rolled_back");
    EXPECT_EQ(snapshot(*next_start, user_home), committed ? after : before);
    EXPECT_TRUE(side_names().empty());
    EXPECT_TRUE(next_start->issues()->empty());
  }
}

TEST_F(NativeConfigCrash, EachUnfinishedRequestIsRecoveredOnItsOwn) {
  agents::register_subagent_recovery(storage);
  // The first request dies right after its row was written; something foreign then takes its
  // staging name.
  ASSERT_TRUE(run_child("alpha", 1));
  const fs::path foreign = user_home / ".claude/agents" / (std::string(".orvane-") + crash::alpha_id + "-0-native");
  testing::write_text(foreign, "not the request's");

  // Nothing that touches the unfinished request may overtake it.
  const auto rival = testing::subagent("0190f1a2-3b4c-7d5e-8f60-00000000000c", "Rival");
  auto overtaking = store.commit_subagents(
      testing::batch(rival.id, testing::install({rival}, {testing::installation(rival, "opencode", user_home,
                                                                                {testing::text_file(user_home / ".claude/agents/alpha.md", "x")})})),
      {});
  ASSERT_FALSE(overtaking.has_value());
  EXPECT_EQ(overtaking.error().code(), "application_recovery_required");

  // The second request shares nothing with the first and dies after publishing its file.
  ASSERT_TRUE(run_child("beta", 5));
  ASSERT_TRUE(fs::exists(user_home / ".codex/agents/beta.md"));

  auto report = storage.recover();
  ASSERT_TRUE(report.has_value());
  ASSERT_EQ(report->failures.size(), 1u);
  EXPECT_EQ(report->failures[0].operation_id, crash::alpha_id);
  EXPECT_EQ(report->failures[0].kind, "configure_subagents");
  EXPECT_NE(report->failures[0].message.find(foreign.string()), std::string::npos) << report->failures[0].message;
  EXPECT_EQ(testing::journal_state(storage, crash::alpha_id), "prepared");
  EXPECT_EQ(testing::journal_state(storage, crash::beta_id), "rolled_back");
  EXPECT_FALSE(fs::exists(user_home / ".codex"));
  EXPECT_EQ(testing::read_file(foreign), "not the request's");

  // Once the user removed the foreign file, the next recovery settles the first request.
  fs::remove(foreign);
  report = storage.recover();
  ASSERT_TRUE(report.has_value());
  EXPECT_TRUE(report->succeeded());
  EXPECT_EQ(testing::journal_state(storage, crash::alpha_id), "rolled_back");
  EXPECT_TRUE(side_names().empty());
  EXPECT_TRUE(store.subagents_state()->subagents.empty());
}

TEST_F(NativeConfigCrash, AStagingFileCutShortByACrashIsThisRequestsOwn) {
  agents::register_subagent_recovery(storage);
  ASSERT_TRUE(run_child("beta", 1));
  // As if the process died while writing its staging file, before recording it.
  const fs::path staging = user_home / ".codex/agents" / (std::string(".orvane-") + crash::beta_id + "-0-native");
  testing::write_text(staging, "# Be");
  auto report = storage.recover();
  ASSERT_TRUE(report.has_value());
  EXPECT_TRUE(report->succeeded()) << report->error()->message();
  EXPECT_EQ(testing::journal_state(storage, crash::beta_id), "rolled_back");
  EXPECT_FALSE(fs::exists(staging));
  EXPECT_FALSE(fs::exists(user_home / ".codex/agents/beta.md"));
}

}  // namespace
}  // namespace orvane::persistence
