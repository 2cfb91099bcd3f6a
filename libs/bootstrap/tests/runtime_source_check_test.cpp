// A library skill's source check through a runtime over a real data directory: in the
// foreground (the command line's form) and in the background, where the check outlives the call
// under the control of source operations and shutdown waits for it, or cancels it while it
// still fetches.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "refresh_cancellation.hpp"
#include "orvane/bootstrap/runtime.hpp"
#include "runtime_fixture.hpp"

namespace orvane::bootstrap {
namespace {

using runtime_testing::RuntimeTest;

// Adds to the runtime fixture a skill whose text a test can rewrite and the steps that take a
// source's candidate into the library. Those steps are split so that a source of another provider
// can share the second half.
class SourceCheckTest : public RuntimeTest {
protected:
  // Opening the stream truncates the file, so a second call replaces the body and keeps the name
  // and description. A test can thus change the content of a skill without making it another
  // skill.
  void write_skill(std::string_view body) {
    std::filesystem::create_directories(home / "skills" / "hello");
    std::ofstream(home / "skills" / "hello" / "SKILL.md") << "---\nname: hello\ndescription: Hi.\n---\n" << body << "\n";
  }

  // A local source with "hello" taken into the library; answers the library skill's id.
  std::string managed_hello(Runtime& runtime) {
    // The body the library takes in; a later check compares the source against this state.
    write_skill("One.");
    auto added = runtime.add_source(source_contracts::SourceProviderId::unchecked("local-directory"),
                                    {{"path", (home / "skills").string()}});
    EXPECT_TRUE(added.has_value()) << added.error().detail();
    return manage_first_item(runtime, *added);
  }

  // Takes the source's first candidate into the library; answers the library skill's id.
  std::string manage_first_item(Runtime& runtime, const std::string& source_id) {
    auto snapshot = runtime.discovery_snapshot();
    EXPECT_TRUE(snapshot.has_value());
    std::vector<sources::DecisionChange> changes;
    // Only the source just added is considered, and only its first candidate. An empty candidate
    // list makes at(0) throw.
    for (const auto& source : snapshot->sources)
      if (source.id == source_id) changes.push_back({source.items.at(0).id, sources::CandidateDecision::Managed});
    auto preview = runtime.preview_decisions(changes);
    EXPECT_TRUE(preview.has_value()) << preview.error().detail();
    // Confirms exactly the list that was previewed. The expectations do not stop the helper,
    // because it returns a value and the ASSERT macros cannot be used in it.
    auto decided = runtime.set_confirmed_decisions(changes, preview->confirmation);
    EXPECT_TRUE(decided.has_value()) << decided.error().detail();
    auto skills = runtime.skills_snapshot(std::nullopt);
    EXPECT_TRUE(skills.has_value());
    // Relies on the library holding no other skill.
    return skills->skills.at(0).id;
  }
};

TEST_F(SourceCheckTest, AForegroundCheckStoresWhatTheSourceShows) {
  auto runtime = open();
  ASSERT_TRUE(runtime.has_value()) << runtime.error().detail();
  const auto center = managed_hello(**runtime);

  auto unchanged = (*runtime)->check_skill_source(center);
  ASSERT_TRUE(unchanged.has_value()) << unchanged.error().detail();
  // Nothing was written since the skill was taken in, so the source still shows the body "One.".
  EXPECT_EQ(unchanged->value.state, catalog::port::ContentSourceState::Unchanged);
  write_skill("Two.");
  auto updated = (*runtime)->check_skill_source(center);
  ASSERT_TRUE(updated.has_value()) << updated.error().detail();
  EXPECT_EQ(updated->value.state, catalog::port::ContentSourceState::UpdateAvailable);
  // An available update comes with a confirmation.
  ASSERT_TRUE(updated->value.confirmation.has_value());
  // Read through a separate object over the same data directory, so the state comes from what the
  // check recorded there. The outer value says that the lookup worked, the inner one that the
  // operation was found.
  auto listed = RefreshCancellation(data).refresh_status(updated->operation_id);
  ASSERT_TRUE(listed.has_value() && listed->has_value());
  EXPECT_EQ((*listed)->state, "completed") << "the check ran under the control of source operations";

  // Without an origin nothing is registered.
  EXPECT_EQ(sql("DELETE FROM origins"), "");
  // Taken after the earlier checks, which have entries of their own. Equality afterwards shows
  // that the refused check added none and altered none.
  const auto before = RefreshCancellation(data).statuses();
  auto refused = (*runtime)->check_skill_source(center);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().stable_code(), "source_not_associated");
  EXPECT_EQ(RefreshCancellation(data).statuses(), before);
}

TEST_F(SourceCheckTest, ABackgroundCheckAnswersAtOnceAndShutdownWaitsForIt) {
  auto runtime = open();
  ASSERT_TRUE(runtime.has_value()) << runtime.error().detail();
  const auto center = managed_hello(**runtime);
  write_skill("Two.");

  // The answer describes the operation, not its outcome: its id, its kind and the skill it is for.
  // The id is what the test later uses to find how the check ended.
  auto started = (*runtime)->start_skill_source_check(center);
  ASSERT_TRUE(started.has_value()) << started.error().detail();
  EXPECT_EQ(started->kind, sources::SourceOperationKind::CheckContent);
  EXPECT_EQ(started->targets, std::vector<std::string>{center});

  (*runtime)->request_shutdown();
  // The worker holds the call's lease until the check has ended.
  for (int i = 0; i < 6000 && !(*runtime)->shutdown_ready(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The loop gives up after 6000 waits of 20 milliseconds, about two minutes, so a check that
  // never ends fails here instead of hanging the test.
  ASSERT_TRUE((*runtime)->shutdown_ready());
  auto ended = RefreshCancellation(data).refresh_status(started->id);
  ASSERT_TRUE(ended.has_value() && ended->has_value());
  // Shutdown may meet the check during its fetch or after it, so the end state depends on timing.
  // Only a check still running would be wrong.
  EXPECT_NE((*ended)->state, "running");

  auto closing = (*runtime)->start_skill_source_check(center);
  ASSERT_FALSE(closing.has_value());
  EXPECT_EQ(closing.error().stable_code(), "runtime_closing");
  auto preview = (*runtime)->preview_source_conflict(center);
  // The preview may succeed or fail for a reason of its own; the one answer ruled out is the
  // closing one. The error is read only when there is no value.
  EXPECT_TRUE(preview.has_value() || preview.error().stable_code() != "runtime_closing") << "previews are queries";
}

// A GitHub source served from a bare repository on disk through a `git` first on PATH; once the
// hold file exists, the wrapper stands in for a fetch that never answers, until it is killed.
class HeldGitCheckTest : public SourceCheckTest {
protected:
  std::filesystem::path remotes = root.path() / "remotes";
  std::filesystem::path bin = root.path() / "bin";
  // The two marker files work in opposite directions: the test creates hold to make the wrapper
  // block, and the wrapper creates held to say that it is blocking.
  std::filesystem::path hold = root.path() / "hold";
  std::filesystem::path held = root.path() / "held";
  // Saved when the fixture is constructed, before SetUp changes it, so TearDown can restore it
  // even if SetUp stops early. The null test is needed because a string cannot be built from a
  // null pointer.
  std::string saved_path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";

  void SetUp() override {
    SourceCheckTest::SetUp();
    // Must run before PATH changes, or it would find the wrapper, which would then execute itself
    // without end.
    const std::string git = runtime_testing::run("command -v git");
    ASSERT_FALSE(git.empty());
    // Cuts the output at its line end, so "/usr/bin/git" and a newline become the bare path that
    // can be quoted in the commands below.
    const std::string real_git = git.substr(0, git.find('\n'));
    const auto checkout = root.path() / "checkout";
    std::filesystem::create_directories(checkout / "skills" / "gamma");
    std::ofstream(checkout / "skills" / "gamma" / "SKILL.md") << "---\nname: gamma\ndescription: G.\n---\nOne.\n";
    const std::string quiet = " >/dev/null 2>&1";
    const std::string identity = " -c user.name=Tests -c user.email=tests@example.invalid";
    ASSERT_EQ(std::system(("'" + real_git + "' init -q --bare -b main '" + (remotes / "r.git").string() + "'" + quiet).c_str()), 0);
    // The commit's name and address are given on the command line, so it does not depend on the
    // machine's git configuration. The steps are joined with &&, so a failure in one makes the
    // status non-zero.
    ASSERT_EQ(std::system(("cd '" + checkout.string() + "' && '" + real_git + "' init -q -b main && '" + real_git +
                           "' add -A && '" + real_git + "'" + identity + " commit -q -m one && '" + real_git +
                           "' push -q '" + (remotes / "r.git").string() + "' HEAD:main" + quiet)
                              .c_str()),
              0);
    std::filesystem::create_directories(bin);
    std::ofstream(bin / "git") << "#!/bin/sh\n"
                               << "if [ -e '" << hold.string() << "' ]; then\n"
                               << "  for a in \"$@\"; do case \"$a\" in fetch|ls-remote|clone) touch '" << held.string()
                               << "'; exec sleep 60;; esac; done\n"
                               << "fi\n"
                               << "exec '" << real_git << "' -c 'url.file://" << remotes.string()
                               << "/.insteadOf=git@github.com:o/' \"$@\"\n";
    // Without the execute permission the search through PATH would pass over the wrapper and find
    // the real git.
    std::filesystem::permissions(bin / "git", std::filesystem::perms::owner_all);
    ::setenv("PATH", (bin.string() + ":" + saved_path).c_str(), 1);
  }
  // The environment belongs to the whole process, so tests that run later would otherwise get this
  // wrapper too.
  void TearDown() override { ::setenv("PATH", saved_path.c_str(), 1); }
};

TEST_F(HeldGitCheckTest, ShutdownCancelsACheckHeldInItsFetchThroughItsToken) {
  auto runtime = open();
  ASSERT_TRUE(runtime.has_value()) << runtime.error().detail();
  // Adding the source and taking in its skill need a working fetch, so the hold file is created
  // only afterwards.
  auto added = (*runtime)->add_source(source_contracts::SourceProviderId::unchecked("github"),
                                      {{"url", "git@github.com:o/r.git"}});
  ASSERT_TRUE(added.has_value()) << added.error().detail();
  const auto center = manage_first_item(**runtime, *added);
  // The baseline for the last check, taken before the background check starts.
  const auto before = sql("SELECT count(*) FROM source_checks");

  // Only the file's existence matters to the wrapper, not its content.
  std::ofstream(hold).put('\n');
  auto started = (*runtime)->start_skill_source_check(center);
  ASSERT_TRUE(started.has_value()) << started.error().detail();
  for (int i = 0; i < 6000 && !std::filesystem::exists(held); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Shutdown must not be requested earlier, or it might end the check before the fetch and the
  // test would prove nothing about a held one.
  ASSERT_TRUE(std::filesystem::exists(held)) << "the check reached its fetch";
  EXPECT_FALSE((*runtime)->shutdown_ready());

  (*runtime)->request_shutdown();
  for (int i = 0; i < 6000 && !(*runtime)->shutdown_ready(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The held git would return by itself after 60 seconds, within the two minutes allowed here.
  // Readiness alone therefore does not prove a cancellation; the state and the row count below do.
  ASSERT_TRUE((*runtime)->shutdown_ready());
  // Ready only once the check has ended, and it ended cancelled: nothing it saw was stored.
  auto ended = RefreshCancellation(data).refresh_status(started->id);
  ASSERT_TRUE(ended.has_value() && ended->has_value());
  EXPECT_EQ((*ended)->state, "cancelled");
  EXPECT_EQ(sql("SELECT count(*) FROM source_checks"), before);
}

}  // namespace
}  // namespace orvane::bootstrap
