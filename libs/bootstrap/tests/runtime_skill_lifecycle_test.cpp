// A library skill's removal, detail and placement through a runtime over a real data directory:
// the reveal reaches the desktop opener the runtime was given, removal needs the preview's
// confirmation, and once shutdown has begun the changes are refused while the queries answer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <optional>
#include <fstream>
#include <mutex>
#include <vector>

#include "orvane/bootstrap/runtime.hpp"
#include "orvane/host-services/desktop_opener.hpp"
#include "runtime_fixture.hpp"

namespace orvane::bootstrap {
namespace {

using runtime_testing::RuntimeTest;

// Records what it is asked to show and answers as a desktop that took it.
class RecordingOpener final : public host_services::DesktopOpener {
public:
  bool launch_default(const std::string& location) override {
    // The lock orders calls that may come from different threads of the runtime. The tests read
    // the public vectors directly, after the call under test has returned.
    const std::lock_guard lock(mutex_);
    launched.push_back(location);
    return true;
  }
  bool show_item(const std::filesystem::path& item) override {
    const std::lock_guard lock(mutex_);
    shown.push_back(item);
    return true;
  }
  // A program that only exits with failure, so running the fallback would show nothing on the
  // desktop.
  std::filesystem::path fallback_program() const override { return "/bin/false"; }

  std::vector<std::string> launched;
  std::vector<std::filesystem::path> shown;

private:
  std::mutex mutex_;
};

class SkillLifecycleRuntimeTest : public RuntimeTest {
protected:
  // Shared with the runtime opened below, so the test can still read what was recorded through its
  // own pointer.
  std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();

  Runtime::Result<std::unique_ptr<Runtime>> open_recording() {
    RuntimeOptions options;
    options.storage = testing::short_waits();
    options.desktop_opener = opener;
    return Runtime::open_with_source_operation_events(data, home, std::make_shared<runtime_testing::SilentEvents>(),
                                                      options);
  }

  // A local source with "hello" taken into the library; answers the library skill's id.
  std::string managed_hello(Runtime& runtime) {
    // The whole path from a folder to a library skill: write the file, add its parent folder as a
    // source, find the candidate in the snapshot, preview the decision, confirm it, and read the
    // id the library gave.
    std::filesystem::create_directories(home / "skills" / "hello");
    std::ofstream(home / "skills" / "hello" / "SKILL.md") << "---\nname: hello\ndescription: Hi.\n---\nOne.\n";
    auto added = runtime.add_source(source_contracts::SourceProviderId::unchecked("local-directory"),
                                    {{"path", (home / "skills").string()}});
    // EXPECT is used throughout this helper because the ASSERT macros need a function returning
    // void. The error detail is evaluated only when the check fails, so a successful result is not
    // asked for its error.
    EXPECT_TRUE(added.has_value()) << added.error().detail();
    auto snapshot = runtime.discovery_snapshot();
    EXPECT_TRUE(snapshot.has_value());
    std::vector<sources::DecisionChange> changes;
    // Other sources in the snapshot are passed over by id. If the source had no candidate, at(0)
    // would throw instead of reading past the end.
    for (const auto& source : snapshot->sources)
      if (source.id == *added) changes.push_back({source.items.at(0).id, sources::CandidateDecision::Managed});
    auto preview = runtime.preview_decisions(changes);
    EXPECT_TRUE(preview.has_value()) << preview.error().detail();
    // The confirmation comes from a preview of this same list of changes, so the two calls must be
    // given equal lists.
    auto decided = runtime.set_confirmed_decisions(changes, preview->confirmation);
    EXPECT_TRUE(decided.has_value()) << decided.error().detail();
    auto skills = runtime.skills_snapshot(std::nullopt);
    EXPECT_TRUE(skills.has_value());
    // The first skill is the right one only because the library was empty before this helper ran.
    return skills->skills.at(0).id;
  }
};

TEST_F(SkillLifecycleRuntimeTest, RevealShowsThePlannedEntryThroughTheRuntimesOpener) {
  auto runtime = open_recording();
  ASSERT_TRUE(runtime.has_value()) << runtime.error().detail();
  const auto center = managed_hello(**runtime);

  // Not linked yet: the entry does not exist, so its folder is opened.
  auto revealed = (*runtime)->reveal_skill_location(center, "claude-code");
  ASSERT_TRUE(revealed.has_value()) << revealed.error().detail();
  EXPECT_TRUE(opener->shown.empty());
  // With the entry absent, the request goes to launch_default with the folder. A call to show_item
  // would have landed in the other vector.
  ASSERT_EQ(opener->launched.size(), 1U);
  EXPECT_EQ(opener->launched[0], (home / ".claude" / "skills").string());

  // Once the entry exists the file manager is asked to show it.
  std::filesystem::create_directories(home / ".claude" / "skills" / "hello");
  // A plain directory is enough here: the entry only has to exist, it need not be the link that
  // enabling would make.
  ASSERT_TRUE((*runtime)->reveal_skill_location(center, "claude-code").has_value());
  EXPECT_EQ(opener->shown, std::vector<std::filesystem::path>{home / ".claude" / "skills" / "hello"});

  auto unknown = (*runtime)->reveal_skill_location("no-such-skill", "claude-code");
  ASSERT_FALSE(unknown.has_value());
  // Two is one launch for the missing entry plus one show for the existing one, so the unknown
  // skill added to neither vector.
  EXPECT_EQ(opener->launched.size() + opener->shown.size(), 2U) << "nothing is shown for an unknown skill";
}

TEST_F(SkillLifecycleRuntimeTest, RemovalNeedsThePreviewsConfirmationAndShutdownRefusesTheChangesOnly) {
  auto runtime = open_recording();
  ASSERT_TRUE(runtime.has_value()) << runtime.error().detail();
  const auto center = managed_hello(**runtime);

  auto detail = (*runtime)->skill_detail(center);
  ASSERT_TRUE(detail.has_value()) << detail.error().detail();
  EXPECT_EQ(detail->name, "hello");
  auto preview = (*runtime)->preview_skill_removal(center);
  ASSERT_TRUE(preview.has_value()) << preview.error().detail();
  // A made-up confirmation is tried while the runtime still accepts changes, which keeps the stale
  // answer apart from the closing answer checked later.
  auto stale = (*runtime)->remove_skill(center, "not-the-confirmation");
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(stale.error().stable_code(), "preview_stale");

  (*runtime)->request_shutdown();
  EXPECT_TRUE((*runtime)->skill_detail(center).has_value());
  EXPECT_TRUE((*runtime)->preview_skill_removal(center).has_value());
  // The confirmation is the genuine one from before the shutdown, so the refusal cannot be put
  // down to a wrong confirmation.
  auto removal = (*runtime)->remove_skill(center, preview->confirmation);
  ASSERT_FALSE(removal.has_value());
  EXPECT_EQ(removal.error().stable_code(), "runtime_closing");
  auto reveal = (*runtime)->reveal_skill_location(center, "claude-code");
  ASSERT_FALSE(reveal.has_value());
  EXPECT_EQ(reveal.error().stable_code(), "runtime_closing");
  EXPECT_TRUE((*runtime)->skill_detail(center).has_value()) << "the refused removal changed nothing";
}

// Holds the mutation lock in a second process until it is destroyed.
class LockHolder {
public:
  explicit LockHolder(const std::filesystem::path& lock) {
    // The pipe tells the parent when the lock is held. Without it the test could go on before the
    // child has reached flock.
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
      // The lock lasts as long as the child's open descriptor, and the child then sleeps in pause.
      // _exit skips the exit handlers and buffered output copied from the test process.
      if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
      (void)!::write(ready[1], "1", 1);
      ::pause();
      ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    // The parent has closed its own write end, so a child that fails before writing gives end of
    // file, read returns 0 and holding_ stays false. After a failed fork the pid test stops the
    // read from being tried.
    holding_ = pid_ > 0 && ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
  }
  ~LockHolder() {
    // Covers a failed pipe and a failed fork, both of which leave -1. Passing -1 to kill would
    // signal every process the user may signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  // A copy would kill and reap the same child a second time, when its pid might already belong to
  // another process.
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;
  bool holding() const { return holding_; }

private:
  pid_t pid_ = -1;
  bool holding_ = false;
};

TEST_F(SkillLifecycleRuntimeTest, EveryChangeIsBusyWhileAnotherProcessHoldsTheMutationLock) {
  // Agent tools the detection finds, so that enabling has agents to link for.
  std::filesystem::create_directories(home / ".local/bin");
  for (const auto& [tool, help] : {std::pair{"claude", "--no-session-persistence --output-format"},
                                   std::pair{"codex", "--ephemeral --skip-git-repo-check --json"}}) {
    // Each tool is a script that prints its line of options whatever arguments it gets. The
    // temporary stream closes at the end of this statement, so the script is complete before it is
    // made executable.
    std::ofstream(home / ".local/bin" / tool) << "#!/bin/sh\necho \"" << help << "\"\n";
    std::filesystem::permissions(home / ".local/bin" / tool, std::filesystem::perms::owner_all);
  }
  auto opened = open_recording();
  ASSERT_TRUE(opened.has_value()) << opened.error().detail();
  Runtime& runtime = **opened;
  const auto center = managed_hello(runtime);
  using Command = skills::model::SkillApplicationCommand;
  // Done before the lock is taken, so that disabling has a link to remove and the final check has
  // one to find.
  ASSERT_TRUE(runtime.command_skill_applications({center, {"codex"}, Command::Enable}));
  auto preview = runtime.preview_skill_removal(center);
  ASSERT_TRUE(preview.has_value()) << preview.error().detail();

  struct Change {
    const char* what;
    std::function<std::optional<RuntimeError>()> run;
  };
  // The operations return different result types. This generic lambda reduces each to an optional
  // error, where empty means the change went through.
  const auto failure = [](const auto& result) -> std::optional<RuntimeError> {
    if (result) return std::nullopt;
    return result.error();
  };
  // Building the table runs nothing. The lambdas refer to the runtime, the skill id and the
  // preview by reference, and all three outlive the loop. An empty agent list means every agent.
  const std::vector<Change> changes{
      {"enable for every agent",
       [&] {
         return failure(runtime.command_skill_applications({center, {}, Command::Enable}));
       }},
      {"enable for one agent",
       [&] {
         return failure(runtime.command_skill_applications({center, {"claude-code"}, Command::Enable}));
       }},
      {"disable",
       [&] {
         return failure(runtime.command_skill_applications({center, {"codex"}, Command::Disable}));
       }},
      {"remove", [&] { return failure(runtime.remove_skill(center, preview->confirmation)); }},
      {"recover", [&] { return failure(runtime.recover_managed_state()); }},
  };
  // Taken last, since the setup above makes changes itself. Being declared after the runtime, the
  // holder is also destroyed first, and its child is gone before the runtime closes.
  LockHolder holder(data / "mutation.lock");
  ASSERT_TRUE(holder.holding());
  for (const auto& change : changes) {
    SCOPED_TRACE(change.what);
    const auto error = change.run();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->stable_code(), "busy") << error->detail();
    EXPECT_EQ(error->exit_code(), 10);
    EXPECT_TRUE(error->retryable());
  }
  // The codex link outlived the refused disable and removal, and the next line shows that neither
  // refused enable made a link for the other agent.
  EXPECT_TRUE(std::filesystem::is_symlink(home / ".codex/skills/hello")) << "nothing changed";
  EXPECT_FALSE(std::filesystem::exists(home / ".claude/skills/hello"));
}

}  // namespace
}  // namespace orvane::bootstrap
