/*
 * Drives the gate from outside with a fake Git and mostly real child processes, and checks
 * snapshots, errors and events. Tests of a running installer start it on a second thread and use
 * marker files to know when the script is running or may end. An unconfirmed kill is imitated by a
 * runner of its own, as it cannot be produced reliably with a real process. Exact revisions and
 * event counts are compared, so an added or dropped announcement shows up here.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <stdexcept>
#include <thread>

#include "gate_support.hpp"
#include "orvane/base/testing/temporary_directory.hpp"
#include "orvane/git-prerequisite/git_prerequisite.hpp"
#include "orvane/host-services/host_process.hpp"

namespace orvane::git_prerequisite {
namespace {

namespace fs = std::filesystem;
using git_contracts::GitStartupEvent;
using git_contracts::GitStartupEventKind;
using git_contracts::StartupGate;
using git_contracts::StartupGitState;
using git_contracts::StartupOperationState;
using namespace testing;

// Gives each test its own directory for scripts and markers, and a Git that starts out missing.
// Tests that need another starting answer replace git before they create the gate.
struct Gate : ::testing::Test {
  base::TemporaryDirectory home = base::testing::temporary_directory();
  host_services::HostProcess process;
  std::shared_ptr<FakeSystemGit> git = std::make_shared<FakeSystemGit>(missing_git());

  std::shared_ptr<GitPrerequisite> gate_offering(InstallerCommand installer) {
    return GitPrerequisite::create(git, std::make_shared<HostProcessRunner>(process), offering(std::move(installer)));
  }
  fs::path script(const std::string& name, const std::string& body) { return write_script(home.path() / name, body); }
  fs::path marker(const std::string& name) const { return home.path() / name; }
  // Polls without a time limit, so a script that never writes its marker hangs the test instead of
  // failing it.
  void wait_for(const fs::path& path) const {
    while (!fs::exists(path)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
};

// Takes what is queued now without waiting, so it is meant for moments when the events of interest
// have already been sent.
std::vector<GitStartupEvent> drain(git_contracts::GitStartupEventReceiver& receiver) {
  std::vector<GitStartupEvent> events;
  while (auto event = receiver.try_receive()) events.push_back(*event);
  return events;
}

TEST_F(Gate, SnapshotJsonAfterFindingGit) {
  git = std::make_shared<FakeSystemGit>(ready_git());
  auto gate = gate_offering(homebrew("/bin/false"));
  auto snapshot = gate->initialize();
  ASSERT_TRUE(snapshot.has_value());
  // Revision 2 comes from the two announcements of a single check, Progress and Completed. The
  // recommendation is null because installers are not looked for once Git is ready.
  EXPECT_EQ(git_contracts::to_json(*snapshot).dump(),
            R"({"revision":2,"git":{"state":"ready","version":"git version 2.39.5"},"gate":"satisfied",)"
            R"("operation":"idle","recommendation":null,"allowedActions":{"install":false,"recheck":true,)"
            R"("skip":false,"copy":false,"official":false,"openGuide":true},"officialUrl":")" +
                std::string(official_download_url()) + R"(","error":null})");
  EXPECT_TRUE(official_download_url().starts_with("https://"));
}

TEST_F(Gate, InitializeChecksOnlyOnceWithTheRememberedStatus) {
  auto gate = gate_offering(homebrew("/bin/false"));
  auto receiver = gate->subscribe();
  auto first = gate->initialize();
  auto second = gate->initialize();
  ASSERT_TRUE(first.has_value() && second.has_value());
  // Equal snapshots include equal revisions, which shows that the second call announced nothing.
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(git->status_calls, 1);
  EXPECT_EQ(git->recheck_calls, 0);
  // The last event reports a Git change because the state went from unknown to unavailable.
  EXPECT_EQ(drain(*receiver), (std::vector<GitStartupEvent>{{1, GitStartupEventKind::Progress, false},
                                                            {2, GitStartupEventKind::Completed, true}}));
  // Not shown as a failure; the installer is offered.
  EXPECT_EQ(first->operation, StartupOperationState::Idle);
  EXPECT_FALSE(first->error.has_value());
  EXPECT_EQ(first->git, StartupGitState::unavailable("git_unavailable"));
  ASSERT_TRUE(first->recommendation.has_value());
  EXPECT_EQ(first->recommendation->reference, 1u);
  EXPECT_EQ(git_contracts::to_json(first->allowed_actions).dump(),
            R"({"install":true,"recheck":true,"skip":true,"copy":true,"official":true,"openGuide":true})");
}

// The same missing Git is reported in two ways: recheck_snapshot keeps it as a failure, and the
// following open_snapshot clears that failure again.
TEST_F(Gate, RecheckShowsItsFailureAndOpenDoesNot) {
  auto gate = gate_offering(homebrew("/bin/false"));
  auto rechecked = gate->recheck_snapshot();
  ASSERT_TRUE(rechecked.has_value());
  EXPECT_EQ(rechecked->operation, StartupOperationState::Failed);
  ASSERT_TRUE(rechecked->error.has_value());
  EXPECT_EQ(rechecked->error->code(), "git_unavailable");
  EXPECT_EQ(rechecked->error->message(), "Git was not found on this system");

  auto opened = gate->open_snapshot();
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->operation, StartupOperationState::Idle);
  EXPECT_FALSE(opened->error.has_value());
  EXPECT_EQ(git->recheck_calls, 2);
}

// Uses the real discovery, so it depends on the host and is skipped without apt-get. The fake
// still says Git is missing, which makes the gate look for an installer even where Git exists.
TEST_F(Gate, ThisSystemRecommendsThePackageToCopyAndRunsNothing) {
  if (!fs::exists("/usr/bin/apt-get")) GTEST_SKIP() << "no apt-get on this system";
  auto gate = GitPrerequisite::create(git, process);
  auto snapshot = gate->initialize();
  ASSERT_TRUE(snapshot.has_value());
  ASSERT_TRUE(snapshot->recommendation.has_value());
  EXPECT_EQ(git_contracts::to_json(*snapshot->recommendation)["installer"].dump(),
            R"({"id":"apt","name":"APT","command":"sudo apt-get install git"})");
  EXPECT_FALSE(snapshot->allowed_actions.install);
  EXPECT_TRUE(snapshot->allowed_actions.copy);
  EXPECT_TRUE(snapshot->allowed_actions.official);
  auto install = gate->install_recommended(snapshot->recommendation->reference);
  ASSERT_FALSE(install.has_value());
  // The reference is current, so the refusal comes from the missing program and not from
  // staleness.
  EXPECT_EQ(install.error(), git_contracts::GitPrerequisiteError("action_unavailable", "Installation is unavailable"));
}

TEST_F(Gate, TwoConcurrentInstallsTheSecondIsBusy) {
  auto release = marker("release");
  auto started = marker("started");
  // The script reports that it has started, then loops until the release file exists, which keeps
  // the operation lock held for as long as the test needs.
  auto gate = gate_offering(homebrew(script("brew", "touch '" + started.string() + "'\nwhile [ ! -e '" +
                                                        release.string() + "' ]; do sleep 0.05; done")));
  git->find_next(missing_git());
  auto reference = gate->initialize()->recommendation->reference;
  // Set while Git still counts as missing; only the recheck after the installer's exit picks it
  // up.
  git->find_next(ready_git("git version 2.45.1"));

  // Starts as an error, so the test fails if the thread never stores a result.
  std::expected<git_contracts::GitInstallOutcome, git_contracts::GitPrerequisiteError> first =
      std::unexpected(git_contracts::GitPrerequisiteError("", ""));
  std::thread installer([&] { first = gate->install_recommended(reference); });
  // From here on the script is known to be running, so the Installing state and the busy refusals
  // below do not depend on timing.
  wait_for(started);
  auto during = gate->snapshot();
  EXPECT_EQ(during.operation, StartupOperationState::Installing);
  EXPECT_FALSE(during.allowed_actions.install || during.allowed_actions.recheck || during.allowed_actions.skip);
  auto second = gate->install_recommended(reference);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(),
            git_contracts::GitPrerequisiteError("installer_busy", "A Git prerequisite operation is already running"));
  EXPECT_EQ(gate->recheck_snapshot().error().code(), "installer_busy");
  EXPECT_FALSE(gate->shutdown_ready());
  // Creating the file ends the script's loop; it has to come before the join, which would
  // otherwise wait forever.
  std::ofstream(release.string()) << "";
  installer.join();

  ASSERT_TRUE(first.has_value()) << first.error().code();
  ASSERT_TRUE(first->has_value());
  EXPECT_EQ((*first)->version, "git version 2.45.1");
  auto after = gate->snapshot();
  EXPECT_EQ(after.gate, StartupGate::Satisfied);
  EXPECT_EQ(after.operation, StartupOperationState::Idle);
  EXPECT_FALSE(after.recommendation.has_value());
  // The version is the one found after the installation, not the default of the fake.
  EXPECT_EQ(after.git, StartupGitState::ready("git version 2.45.1"));
  EXPECT_TRUE(gate->shutdown_ready());
}

TEST_F(Gate, AnOldReferenceIsStale) {
  auto gate = gate_offering(homebrew("/bin/true"));
  auto reference = gate->initialize()->recommendation->reference;
  // This check finds the same installer but raises the reference from 1 to 2, so the one saved
  // above is outdated.
  ASSERT_TRUE(gate->recheck_snapshot().has_value());
  auto stale = gate->install_recommended(reference);
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(stale.error(),
            git_contracts::GitPrerequisiteError("recommendation_stale", "The installation recommendation has changed"));
  // Refusals before the run are not kept as the snapshot's error.
  EXPECT_EQ(gate->snapshot().error->code(), "git_unavailable");
}

TEST_F(Gate, SystemInstallerHandsOverAndTheGateAwaitsTheSystem) {
  auto gate = gate_offering(xcode(script("xcode-select", "exit 0")));
  auto reference = gate->initialize()->recommendation->reference;
  auto outcome = gate->install_recommended(reference);
  ASSERT_TRUE(outcome.has_value());
  // The outer value says that the run succeeded, the empty inner one that no Git has been verified
  // yet.
  EXPECT_FALSE(outcome->has_value());
  auto snapshot = gate->snapshot();
  EXPECT_EQ(snapshot.operation, StartupOperationState::AwaitingSystem);
  EXPECT_EQ(snapshot.gate, StartupGate::Pending);
  EXPECT_EQ(git_contracts::to_json(snapshot.allowed_actions).dump(),
            R"({"install":false,"recheck":true,"skip":true,"copy":true,"official":true,"openGuide":true})");
  // Neither the initial check, which uses the remembered status, nor the handover may trigger a
  // fresh detection.
  EXPECT_EQ(git->recheck_calls, 0);
}

// Covers the ways a run can fail: silent failure, failure with text on stderr, success without
// Git, and a program that cannot be started. The second case also shows that the blank line and
// indentation around the installer's text are trimmed.
TEST_F(Gate, FailedInstallersAreKeptAsTheError) {
  struct Case {
    std::string body;
    std::string code;
    std::string message;
  };
  for (const Case& c : std::vector<Case>{
           {"exit 1", "install_failed", "Git installation failed"},
           {"printf '\\n  Error: no bottle available\\n' >&2; exit 2", "install_failed", "Error: no bottle available"},
           {"exit 0", "install_incomplete", "The installer finished, but Git is still unavailable"},
       }) {
    SCOPED_TRACE(c.body);
    // Each case gets a new gate, while the script file is rewritten under the same name.
    auto gate = gate_offering(homebrew(script("brew", c.body)));
    auto reference = gate->initialize()->recommendation->reference;
    auto result = gate->install_recommended(reference);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), git_contracts::GitPrerequisiteError(c.code, c.message));
    auto snapshot = gate->snapshot();
    EXPECT_EQ(snapshot.operation, StartupOperationState::Failed);
    EXPECT_EQ(snapshot.error, result.error());
    EXPECT_TRUE(snapshot.allowed_actions.install);  // a retry is offered
  }
  // The file does not exist, so no script runs and the process code itself becomes the message.
  auto missing = gate_offering(homebrew(home.path() / "no-brew"));
  auto result = missing->install_recommended(missing->initialize()->recommendation->reference);
  EXPECT_EQ(result.error(), git_contracts::GitPrerequisiteError("install_failed", "process_start_failed"));
}

TEST_F(Gate, ShutdownDuringAnInstallKillsTheInstaller) {
  auto started = marker("started");
  // With exec the shell becomes the sleep, so ending the installer's process leaves no sleeping
  // child behind.
  auto gate = gate_offering(homebrew(script("brew", "touch '" + started.string() + "'; exec sleep 60")));
  auto receiver = gate->subscribe();
  auto reference = gate->initialize()->recommendation->reference;
  std::expected<git_contracts::GitInstallOutcome, git_contracts::GitPrerequisiteError> result =
      std::unexpected(git_contracts::GitPrerequisiteError("", ""));
  std::thread installer([&] { result = gate->install_recommended(reference); });
  wait_for(started);
  gate->request_shutdown();
  // The repeated request must have no effect; the event count below would be 6 if it announced
  // again.
  gate->request_shutdown();
  installer.join();

  ASSERT_FALSE(result.has_value());
  // The message is the runner's cancellation code, which shows that the process was cancelled
  // through the shared flag and did not finish by itself.
  EXPECT_EQ(result.error(), git_contracts::GitPrerequisiteError("install_interrupted", "process_cancelled"));
  EXPECT_TRUE(gate->shutdown_ready());
  auto snapshot = gate->snapshot();
  EXPECT_EQ(git_contracts::to_json(snapshot.allowed_actions).dump(),
            R"({"install":false,"recheck":false,"skip":false,"copy":true,"official":true,"openGuide":false})");
  // With the installer gone the lock is free, so this refusal comes from the shutdown flag and not
  // from a busy gate.
  EXPECT_EQ(gate->recheck_snapshot().error(),
            git_contracts::GitPrerequisiteError("application_exiting", "Application shutdown is in progress"));

  auto events = drain(*receiver);
  ASSERT_EQ(events.size(), 5u);  // check (2), install start, shutdown once, install end
  // The check used revisions 1 and 2 and the start of the installation 3, which makes the shutdown
  // 4 and the end 5.
  EXPECT_EQ(events[3], (GitStartupEvent{4, GitStartupEventKind::Invalidated, false}));
  EXPECT_EQ(events[4], (GitStartupEvent{5, GitStartupEventKind::Completed, false}));
}

// Follows one gate through skipping, reopening by a check, skipping again and finally finding Git.
TEST_F(Gate, SkipAndLaterChecks) {
  auto gate = gate_offering(homebrew("/bin/true"));
  ASSERT_TRUE(gate->initialize().has_value());
  auto skipped = gate->skip_snapshot();
  ASSERT_TRUE(skipped.has_value());
  EXPECT_EQ(skipped->gate, StartupGate::Skipped);
  EXPECT_FALSE(skipped->allowed_actions.skip);
  EXPECT_EQ(gate->skip_snapshot().error(),
            git_contracts::GitPrerequisiteError("action_unavailable", "Skipping is unavailable"));

  // While a recheck runs after a skip, the gate reads pending and checking.
  std::optional<git_contracts::GitStartupSnapshot> during;
  // Calls back into the gate from inside detection. This would deadlock if check held the state
  // mutex while detecting.
  git->during_recheck = [&] { during = gate->snapshot(); };
  auto still_missing = gate->open_snapshot();
  ASSERT_TRUE(during.has_value());
  EXPECT_EQ(during->gate, StartupGate::Pending);
  EXPECT_EQ(during->operation, StartupOperationState::Checking);
  EXPECT_EQ(still_missing->gate, StartupGate::Pending);

  // Possible again only because the check above moved the gate from Skipped back to Pending.
  ASSERT_TRUE(gate->skip_snapshot().has_value());
  git->find_next(ready_git());
  auto found = gate->recheck_snapshot();
  EXPECT_EQ(found->gate, StartupGate::Satisfied);
  EXPECT_FALSE(found->allowed_actions.official);
  // Git is ready now, so there is nothing left to skip.
  EXPECT_EQ(gate->skip_snapshot().error().code(), "action_unavailable");
}

// An installer whose kill cannot be confirmed until the test says so.
class UnconfirmedRunner final : public ProcessRunner {
public:
  std::expected<InstallerRun, host_services::ProcessError> run(const fs::path&, const std::vector<std::string>&,
                                                               std::chrono::nanoseconds) override {
    return InstallerRun{};
  }
  std::expected<InstallerRun, host_services::ProcessError> install(const InstallerCommand&,
                                                                   host_services::CancelFlag) override {
    // Set before the error is returned, so the gate finds the installer unconfirmed as soon as it
    // asks.
    pending = true;
    return std::unexpected(host_services::ProcessError("process_termination_unconfirmed"));
  }
  bool unconfirmed() override { return pending.load(); }
  // Atomic because the test clears it while the watcher thread is polling it.
  std::atomic<bool> pending{false};
};

TEST_F(Gate, AnUnconfirmedInstallerKeepsTheGateTerminatingUntilItEnds) {
  auto runner = std::make_shared<UnconfirmedRunner>();
  auto gate = GitPrerequisite::create(git, runner, offering(homebrew("/bin/true")));
  auto receiver = gate->subscribe();
  auto reference = gate->initialize()->recommendation->reference;
  auto result = gate->install_recommended(reference);
  EXPECT_EQ(result.error(),
            git_contracts::GitPrerequisiteError("install_termination_unconfirmed", "process_termination_unconfirmed"));
  // This snapshot asks the runner too; as the installer is still pending, it must not finish the
  // termination.
  EXPECT_EQ(gate->snapshot().operation, StartupOperationState::Terminating);
  EXPECT_FALSE(gate->shutdown_ready());
  EXPECT_EQ(gate->open_snapshot().error(),
            git_contracts::GitPrerequisiteError("install_termination_unconfirmed", "The previous task has not ended"));
  // Empties the queue so that the next event received can only be the one sent when the installer
  // ends.
  drain(*receiver);

  runner->pending = false;
  // No snapshot is taken before this, so the event must come from the watcher. The 30 seconds are
  // only a limit; the watcher polls every 100 ms.
  auto event = receiver->receive_for(std::chrono::seconds(30));
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event->kind, GitStartupEventKind::Completed);
  auto snapshot = gate->snapshot();
  EXPECT_EQ(snapshot.operation, StartupOperationState::Failed);
  EXPECT_EQ(snapshot.error, git_contracts::GitPrerequisiteError("install_interrupted",
                                                                "The interrupted installation task has ended"));
  EXPECT_TRUE(gate->shutdown_ready());
}

TEST_F(Gate, AnOperationThatDiesHoldingTheLockPoisonsIt) {
  auto gate = gate_offering(homebrew("/bin/true"));
  // The exception leaves check while the Operation is held, which is what sets the poison flag.
  git->during_recheck = [] { throw std::runtime_error("detection died"); };
  const git_contracts::GitPrerequisiteError unavailable("installer_failed",
                                                        "Git prerequisite operation state is unavailable");
  EXPECT_EQ(gate->recheck_snapshot().error(), unavailable);
  // Detection would work again from here, so the errors that follow come from the flag and not
  // from another throw.
  git->during_recheck = nullptr;
  EXPECT_EQ(gate->open_snapshot().error(), unavailable);
  EXPECT_EQ(gate->initialize().error(), unavailable);
  // The lock itself is free again, but a poisoned gate still does not report itself ready.
  EXPECT_FALSE(gate->shutdown_ready());
  // The snapshot never fails; it shows where the operation stopped.
  EXPECT_EQ(gate->snapshot().operation, StartupOperationState::Checking);
}

TEST_F(Gate, DroppedReceiversAreForgotten) {
  auto gate = gate_offering(homebrew("/bin/true"));
  auto kept = gate->subscribe();
  // The returned pointer is the only owner, so the receiver is destroyed at once and the gate is
  // left with an expired reference.
  gate->subscribe();  // dropped at once
  ASSERT_TRUE(gate->initialize().has_value());
  // Both events of the check arrive, so erasing the expired entry during the first announcement
  // did not disturb the live one.
  EXPECT_EQ(drain(*kept).size(), 2u);
}

}  // namespace
}  // namespace orvane::git_prerequisite
