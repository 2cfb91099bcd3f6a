/*
 * Pins the exact JSON text of the gate's records, the wire names of its enumerations and the
 * queueing and closing behaviour of the event receiver. Comparing dumped strings makes key order
 * part of the check, which comparing parsed objects by key would not.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>

#include "orvane/git-contracts/git_prerequisite_capability.hpp"
#include "orvane/git-contracts/git_startup.hpp"

namespace orvane::git_contracts {
namespace {

// Starts from a nearly default snapshot to show that absent optionals appear as null, then fills
// them in to check the nested records.
TEST(GitStartupJson, SnapshotKeysInOrderWithNullsNeverLeftOut) {
  GitStartupSnapshot snapshot;
  snapshot.revision = 3;
  snapshot.official_url = "https://git-scm.com/download/linux";
  snapshot.allowed_actions.recheck = true;
  snapshot.allowed_actions.open_guide = true;
  EXPECT_EQ(to_json(snapshot).dump(),
            R"({"revision":3,"git":{"state":"unknown"},"gate":"pending","operation":"idle","recommendation":null,)"
            R"("allowedActions":{"install":false,"recheck":true,"skip":false,"copy":false,"official":false,)"
            R"("openGuide":true},"officialUrl":"https://git-scm.com/download/linux","error":null})");

  // From here single keys are compared, since the order of the top-level keys is already settled
  // above.
  snapshot.git = StartupGitState::unavailable("git_unavailable");
  snapshot.operation = StartupOperationState::AwaitingSystem;
  snapshot.gate = StartupGate::Skipped;
  // The reference 7 and the nested installer must both survive, and the installer's id must come
  // out as its hyphenated wire name.
  snapshot.recommendation = GitRecommendation{7, {GitInstallerId::XcodeCommandLineTools, "Xcode Command Line Tools",
                                                  "xcode-select --install"}};
  snapshot.error = GitPrerequisiteError("install_failed", "Git installation failed");
  auto json = to_json(snapshot);
  EXPECT_EQ(json["git"].dump(), R"({"state":"unavailable","code":"git_unavailable"})");
  EXPECT_EQ(json["gate"], "skipped");
  EXPECT_EQ(json["operation"], "awaiting_system");
  EXPECT_EQ(json["recommendation"].dump(),
            R"({"reference":7,"installer":{"id":"xcode-command-line-tools","name":"Xcode Command Line Tools",)"
            R"("command":"xcode-select --install"}})");
  EXPECT_EQ(json["error"].dump(), R"({"code":"install_failed","message":"Git installation failed"})");
  EXPECT_EQ(to_json(StartupGitState::ready("git version 2.39.5")).dump(),
            R"({"state":"ready","version":"git version 2.39.5"})");
}

TEST(GitStartupJson, EnumerationTextsAndEvent) {
  EXPECT_EQ(to_json(GitStartupEvent{12, GitStartupEventKind::Invalidated, true}).dump(),
            R"({"revision":12,"kind":"invalidated","gitChanged":true})");
  EXPECT_EQ(to_text(GitStartupEventKind::Progress), "progress");
  EXPECT_EQ(to_text(GitStartupEventKind::Completed), "completed");
  EXPECT_EQ(to_text(GitInstallerId::Homebrew), "homebrew");
  EXPECT_EQ(to_text(GitInstallerId::Winget), "winget");
  EXPECT_EQ(to_text(GitInstallerId::Apt), "apt");
  EXPECT_EQ(to_text(StartupGate::Satisfied), "satisfied");
  // Listed in declaration order, because the loop casts each index to the enumeration: 4 becomes
  // AwaitingSystem and must read "awaiting_system". A state added or moved needs the same change
  // here and in the loop's bound.
  const char* operations[] = {"idle", "checking", "installing", "terminating", "awaiting_system", "failed"};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(to_text(static_cast<StartupOperationState>(i)), operations[i]);
  EXPECT_EQ(to_json(GitPrerequisiteIssue{"git_check_failed", "System Git state is unavailable"}).dump(),
            R"({"code":"git_check_failed","message":"System Git state is unavailable"})");
}

// Follows one receiver through its whole life: two queued events, an empty queue, a close and a
// send after the close.
TEST(GitStartupEventReceiver, DeliversInOrderAndWakesOnClose) {
  GitStartupEventReceiver receiver;
  receiver.send({1, GitStartupEventKind::Progress, false});
  receiver.send({2, GitStartupEventKind::Completed, true});
  // Mixing the blocking and the non-blocking call shows that both take from the front of the same
  // queue.
  EXPECT_EQ(receiver.receive()->revision, 1u);
  EXPECT_EQ(receiver.try_receive()->revision, 2u);
  EXPECT_FALSE(receiver.try_receive().has_value());

  // The close may happen before or during the wait below; either way receive must return nothing,
  // so the result does not depend on thread timing.
  std::thread closer([&] { receiver.close(); });
  EXPECT_FALSE(receiver.receive().has_value());
  closer.join();
  // An event sent after the close is discarded, so the timed receive finds an empty queue and,
  // being closed, returns without using up its millisecond.
  receiver.send({3, GitStartupEventKind::Progress, false});
  EXPECT_FALSE(receiver.receive_for(std::chrono::milliseconds(1)).has_value());
}

}  // namespace
}  // namespace orvane::git_contracts
