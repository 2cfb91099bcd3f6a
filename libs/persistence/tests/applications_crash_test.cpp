// A child process commits one application request that enables, retargets, disables and adopts
// (one agent each) and is killed (SIGKILL) after each of its journaled steps in turn, staged
// links whose identities the journal does not hold yet included. Recovery in the next process
// must leave the agents' directories and the application rows exactly as before the request or
// as the request leaves them, with no side names.

#include <nlohmann/json.hpp>
#include <sys/wait.h>

#include <map>

#include "applications_fixture.hpp"
#include "kept_folders.hpp"
#include "recovery_cuts.hpp"

namespace orvane::persistence {
namespace {

namespace fs = std::filesystem;
namespace apps = testing::applications;
using testing::ChildProcess;

class ApplicationCrash : public testing::StorageTest {
protected:
  state::ManagedStorage arrange() {
    fs::remove_all(root);
    fs::remove_all(user);
    fs::create_directories(user);
    auto opened = state::ManagedStorage::open_with_process(root, nullptr);
    EXPECT_TRUE(opened.has_value());
    agents::register_application_recovery(*opened);
    EXPECT_TRUE(apps::sweep::arrange(*opened, user));
    return std::move(*opened);
  }

  // The state `arrange` makes, for a child to change: made once, then copied back.
  void fresh_start() {
    start.restore([&] { (void)arrange(); });
  }

  std::vector<std::string> side_names() const { return testing::side_names_below(user); }

  // The next process's recovery leaves `expected` (the request's result when it `stands`, else the
  // state before it), with no side names, no entry staging and no issue.
  void expect_recovered(const testing::AppliedState& expected, bool stands) {
    auto next_start = state::ManagedStorage::open_with_process(root, nullptr);
    ASSERT_TRUE(next_start.has_value());
    agents::register_application_recovery(*next_start);
    auto report = next_start->recover();
    ASSERT_TRUE(report.has_value());
    EXPECT_TRUE(report->succeeded()) << report->error()->message();
    const std::string reached = stands ? "completed" : "rolled_back";
    EXPECT_EQ(testing::journal_state(*next_start, apps::sweep::request_id), reached);
    // The report says what the journal holds: an undone request is never listed as finished, and
    // a finished one is listed unless it had reached "completed" with nothing left to clean.
    const auto reported = testing::reported_state(*report, apps::sweep::request_id);
    EXPECT_TRUE(reported == reached || (stands && reported.empty())) << reported;
    testing::expect_report_is_journal(*next_start, *report);
    EXPECT_EQ(testing::applied_state(*next_start, user), expected);
    EXPECT_TRUE(side_names().empty()) << side_names().front();
    EXPECT_FALSE(fs::exists(next_start->content_root() / ".entries"));
    EXPECT_TRUE(next_start->issues()->empty());
  }

  fs::path user = home.path() / "user";
  testing::KeptFolders start{home.path() / "start", {root, user}};
};

TEST_F(ApplicationCrash, RecoveryLeavesTheStateBeforeOrAfterTheRequest) {
  testing::AppliedState before;
  testing::AppliedState after;
  std::vector<std::string> steps;
  {
    auto reference = arrange();
    before = testing::applied_state(reference, user);
    auto request = apps::sweep::request(reference, user);
    ASSERT_TRUE(request.has_value());
    auto done = agents::application_batch::commit_checked(
        reference, *request, {}, [&](std::string_view step) { steps.emplace_back(step); });
    ASSERT_TRUE(done.has_value()) << done.error().message();
    after = testing::applied_state(reference, user);
  }
  ASSERT_NE(before, after);
  EXPECT_EQ(steps, (std::vector<std::string>{"insert", "staged", "staged", "staged", "payload", "applied", "applied",
                                             "applied", "applied", "committed", "finished", "completed", "cleaned"}));
  EXPECT_EQ(after.entries.count(".opencode/skills/Writer"), 0u);
  EXPECT_EQ(after.entries.at(".openclaw/skills/Writer").rfind("link to ", 0), 0u);
  const auto committed_at = static_cast<int>(std::ranges::find(steps, "committed") - steps.begin()) + 1;

  for (int kill_after = 1; kill_after <= static_cast<int>(steps.size()) + 1; ++kill_after) {
    SCOPED_TRACE("killed after step " + std::to_string(kill_after));
    fresh_start();
    ChildProcess child({"applications", root.string(), user.string(), std::to_string(kill_after)});
    ASSERT_TRUE(child.started());
    const int status = child.wait();
    const bool killed = WIFSIGNALED(status);
    EXPECT_EQ(killed, kill_after <= static_cast<int>(steps.size()));
    if (!killed) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }

    const bool stands = kill_after >= committed_at;
    expect_recovered(stands ? after : before, stands);
  }
}

// The recovery of the request cut before each of its own file changes: the next recovery leaves
// the state before or after the request as the interrupted row's state says.
TEST_F(ApplicationCrash, ARecoveryCutWhileItSettlesTheRequestIsSettledByTheNext) {
  testing::AppliedState before;
  testing::AppliedState after;
  {
    auto reference = arrange();
    before = testing::applied_state(reference, user);
    auto request = apps::sweep::request(reference, user);
    ASSERT_TRUE(request.has_value());
    ASSERT_TRUE(agents::application_batch::commit_checked(reference, *request, {}, {}).has_value());
    after = testing::applied_state(reference, user);
  }
  testing::sweep_recovery_cuts(
      root, state::journal_kind::set_skill_applications,
      [&](state::StorageOptions options) {
        auto storage = state::ManagedStorage::open_with_process(root, nullptr, std::move(options)).value();
        agents::register_application_recovery(storage);
        return storage;
      },
      [&](std::size_t step) {
        fresh_start();
        ChildProcess child({"applications", root.string(), user.string(), std::to_string(step)});
        EXPECT_TRUE(child.started());
        return WIFSIGNALED(child.wait());
      },
      [&](const state::ManagedStorage& storage, bool undone, const std::string& label) {
        EXPECT_EQ(testing::applied_state(storage, user), undone ? before : after) << label;
        EXPECT_TRUE(side_names().empty()) << label << ": " << side_names().front();
      });
}

// Without an adoption, staging stores only the links' identities, at the payload's end; the
// rows a crash leaves in that form are recovered alike.
TEST_F(ApplicationCrash, ARequestWhoseStagingStoresOnlyIdentitiesRecoversAlike) {
  testing::AppliedState before;
  testing::AppliedState after;
  int steps = 0;
  int committed_at = 0;
  {
    auto reference = arrange();
    before = testing::applied_state(reference, user);
    auto request = apps::sweep::links_request(reference, user);
    ASSERT_TRUE(request.has_value());
    ASSERT_EQ(request->changes.size(), 3u);
    auto done = agents::application_batch::commit_checked(reference, *request, {}, [&](std::string_view step) {
      ++steps;
      if (step == "committed") committed_at = steps;
    });
    ASSERT_TRUE(done.has_value()) << done.error().message();
    after = testing::applied_state(reference, user);
    const auto payload = testing::query(reference, "SELECT payload FROM mutations WHERE id = '" +
                                                       std::string(apps::sweep::request_id) + "'")[0][0];
    EXPECT_NE(payload.find("\"staged_identities\":[{"), std::string::npos);
  }
  ASSERT_NE(before, after);

  for (int kill_after = 1; kill_after <= steps + 1; ++kill_after) {
    SCOPED_TRACE("killed after step " + std::to_string(kill_after));
    fresh_start();
    ChildProcess child({"applications-links", root.string(), user.string(), std::to_string(kill_after)});
    ASSERT_TRUE(child.started());
    const int status = child.wait();
    EXPECT_EQ(WIFSIGNALED(status), kill_after <= steps);

    const bool stands = kill_after >= committed_at;
    expect_recovered(stands ? after : before, stands);
  }
}

// The "completed" step is not waited on the disk for: losing it with the disk's cache (the
// machine stops right after the answer) leaves the flushed "committed" row, and a child killed
// after "completed" with its row read back as committed is recovered to the request's result,
// which the repeated request answers with its id.
TEST_F(ApplicationCrash, ALostCompletedStepIsFinishedByRecoveryAndTheRequestStillAnswers) {
  testing::AppliedState after;
  {
    auto reference = arrange();
    auto request = apps::sweep::request(reference, user);
    ASSERT_TRUE(request.has_value());
    ASSERT_TRUE(agents::application_batch::commit_checked(reference, *request, {}).has_value());
    after = testing::applied_state(reference, user);
  }
  auto storage = arrange();
  ChildProcess child({"applications", root.string(), user.string(), "12"});
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(WIFSIGNALED(child.wait()));
  ASSERT_EQ(testing::journal_state(storage, apps::sweep::request_id), "completed");
  testing::execute(storage, "UPDATE mutations SET state = 'committed' WHERE id = '" +
                                std::string(apps::sweep::request_id) + "'");

  expect_recovered(after, true);
  auto repeated = apps::sweep::request(storage, user);
  ASSERT_TRUE(repeated.has_value());
  auto answer = agents::application_batch::commit_checked(storage, *repeated, {});
  ASSERT_TRUE(answer.has_value()) << answer.error().message();
  EXPECT_EQ(*answer, apps::sweep::request_id);
  EXPECT_EQ(testing::applied_state(storage, user), after);
}

TEST_F(ApplicationCrash, ACompletedRowWithAnchorsLeftIsAnIssueUntilRecoveryCleansIt) {
  auto storage = arrange();
  // Die right after "completed", before the staging names and anchors are removed.
  ChildProcess child({"applications", root.string(), user.string(), "12"});
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(WIFSIGNALED(child.wait()));

  EXPECT_EQ(testing::journal_state(storage, apps::sweep::request_id), "completed");
  EXPECT_FALSE(side_names().empty());
  auto issues = storage.issues();
  ASSERT_TRUE(issues.has_value());
  ASSERT_EQ(issues->size(), 1u);
  EXPECT_EQ((*issues)[0].state, "completed");

  auto report = storage.recover();
  ASSERT_TRUE(report.has_value());
  EXPECT_TRUE(report->succeeded());
  EXPECT_TRUE(side_names().empty());
  EXPECT_TRUE(storage.issues()->empty());
}

}  // namespace
}  // namespace orvane::persistence
