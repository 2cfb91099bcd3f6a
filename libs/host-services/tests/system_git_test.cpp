/*
 * Checks how a usable git is found: candidates are tried in order, each is asked for its version,
 * and the first with an acceptable answer is reported by its canonical path. If none works, the
 * status carries an issue with a code and a message. One part uses the machine's own git, and the
 * pure rules for candidates and versions are tested without running anything. The rest puts shell
 * scripts in git's place, and several of those tests change the candidates or the environment
 * between questions, so the order of their steps matters.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "orvane/base/testing/temporary_directory.hpp"
#include "orvane/host-services/system_git.hpp"
#include "test_support.hpp"

namespace orvane::host_services {
namespace {

namespace fs = std::filesystem;
using git_contracts::GitPrerequisiteIssue;
using git_contracts::SystemGitReady;
using testing::write_script;

TEST(SystemGitDetection, FindsThisMachinesGit) {
  auto git = SystemGit::with_process(HostProcess());
  auto status = git->status();
  const SystemGitReady* ready = git_contracts::ready_git(status);
  ASSERT_NE(ready, nullptr) << git_contracts::git_issue(status)->message;
  EXPECT_TRUE(ready->path.is_absolute());
  // Resolving a canonical path again changes nothing, so equality shows that no symbolic link is
  // left in it.
  EXPECT_EQ(ready->path, fs::canonical(ready->path));
  EXPECT_TRUE(ready->version.starts_with("git version ")) << ready->version;
  EXPECT_TRUE(is_valid_git_version(ready->version));
  EXPECT_EQ(git->recheck(), status);

  // The distribution's own git is accepted, not refused as a stand-in.
  auto system = SystemGit::with_runner(std::make_shared<system_git::HostProcessRunner>(HostProcess()),
                                       [] { return std::vector<fs::path>{"/usr/bin/git"}; });
  // Has to be an ASSERT, since the next line dereferences the same pointer.
  ASSERT_NE(git_contracts::ready_git(system->status()), nullptr);
  EXPECT_EQ(git_contracts::ready_git(system->status())->path, fs::canonical("/usr/bin/git"));
}

TEST(SystemGitDetection, CandidatesFollowPathThenTheUsualFolders) {
  // Relative and empty PATH entries are dropped and the repeated /opt/tools/bin counts once.
  // /usr/bin, one of the usual folders, keeps its earlier place from PATH and is not added again
  // behind it.
  auto candidates = system_candidates("/opt/tools/bin:relative/bin::/usr/bin:/opt/tools/bin", "/home/user");
  EXPECT_EQ(candidates, (std::vector<fs::path>{"/opt/tools/bin/git", "/usr/bin/git", "/usr/local/bin/git",
                                               "/home/user/.local/bin/git", "/home/linuxbrew/.linuxbrew/bin/git"}));
  // With no PATH entries the usual folders remain, /usr/bin first.
  EXPECT_EQ(system_candidates("", "").front(), "/usr/bin/git");
}

TEST(SystemGitDetection, VersionRule) {
  // Three numbers are required. After them may come nothing, .rc with a number, .windows with a
  // number, .GIT, or a bracketed Apple build that may itself have dots.
  for (const char* accepted : {"git version 2.39.5", "git version 2.39.5 (Apple Git-154)", "git version 2.45.0.rc1",
                               "git version 2.45.1.windows.1", "git version 2.43.0.GIT",
                               "git version 2.39.5 (Apple Git-154.1)"})
    EXPECT_TRUE(is_valid_git_version(accepted)) << accepted;
  // Each text misses the rule by one detail: two numbers or four, a suffix without its number, a
  // second line, a missing space, trailing words, or an empty part between dots as in "1..2".
  for (const char* refused :
       {"git version 2.43", "git version 2.43.GIT", "git version 2.45.0.1", "git version 2.39.5 (Apple Git)",
        "git version 2.39.5\ngit version 2.39.5", "gitversion 2.39.5", "git version 2.39.5 extra",
        "git version 2.45.0.rc", "git version 2.45.0.windows", "git version 2.39.5 (Apple Git-1..2)", ""})
    EXPECT_FALSE(is_valid_git_version(refused)) << refused;
  // 269 characters: a valid version of 18, 250 spaces and an x. The valid beginning does not carry
  // the rest.
  EXPECT_FALSE(is_valid_git_version("git version 2.39.5" + std::string(250, ' ') + "x"));
}

// Detection reads candidates through a callback each time it looks, so a test can change the list
// after detect() and see the change at the next recheck. The callback points into the fixture, so
// the SystemGit must not outlive it.
struct FakeGits : ::testing::Test {
  base::TemporaryDirectory home = base::testing::temporary_directory();
  std::vector<fs::path> candidates;

  // Every fake is a file called git, so each needs a folder of its own under home.
  fs::path fake(const std::string& name, const std::string& body) {
    fs::create_directories(home.path() / name);
    return write_script(home.path() / name / "git", body);
  }
  std::shared_ptr<SystemGit> detect() {
    return SystemGit::with_runner(std::make_shared<system_git::HostProcessRunner>(HostProcess()),
                                  [this] { return candidates; });
  }
  // A ready status becomes a "ready" issue, which equals none of the expected ones; the comparison
  // then fails readably where a null pointer would be dereferenced.
  static GitPrerequisiteIssue issue_of(const git_contracts::SystemGitStatus& status) {
    const GitPrerequisiteIssue* issue = git_contracts::git_issue(status);
    return issue ? *issue : GitPrerequisiteIssue{"ready", ""};
  }
};

TEST_F(FakeGits, TwoVersionLinesAreRefused) {
  // Each line would be valid alone; it is the two together that are refused.
  candidates = {fake("two-lines", "echo 'git version 2.39.5'; echo 'git version 2.40.0'")};
  EXPECT_EQ(issue_of(detect()->status()), (GitPrerequisiteIssue{"git_unavailable", "Git returned an invalid version"}));
}

TEST_F(FakeGits, AHangIsGivenUpAfterThreeSeconds) {
  // With exec the sleep replaces the shell, so the hanging process is the one that was started.
  // Its 30 seconds outlast the limit, and the process error code becomes the message.
  candidates = {fake("hang", "exec sleep 30")};
  EXPECT_EQ(issue_of(detect()->status()), (GitPrerequisiteIssue{"git_unavailable", "process_timed_out"}));
}

TEST_F(FakeGits, TheFirstNoteInCandidateOrderIsTheMessage) {
  // A missing file and a folder leave no note of their own. The third candidate's standard error
  // is the first note, trimmed of its spaces, and it stands although the fourth fails as well,
  // with a version that is not valid.
  candidates = {home.path() / "missing" / "git", fake("folder-only", "exit 0").parent_path(),
                fake("failing", "printf '  cannot run here  \\n' >&2; exit 1"), fake("garbage", "echo hello")};
  EXPECT_EQ(issue_of(detect()->status()), (GitPrerequisiteIssue{"git_unavailable", "cannot run here"}));
  // With no candidates there is no note to quote, so the general message appears.
  candidates.clear();
  EXPECT_EQ(issue_of(detect()->status()),
            (GitPrerequisiteIssue{"git_unavailable", "Git was not found on this system"}));
}

TEST_F(FakeGits, FirstWorkingCandidateWinsByItsCanonicalPath) {
  fs::path good = fake("good", "echo 'git version 2.45.0.rc1'");
  fs::create_symlink(good, home.path() / "git-link");
  // The first candidate runs but gives no version, so the search goes on. The link is taken next
  // and reported as the file it points to; the third also works but comes too late.
  candidates = {fake("garbage", "echo hello"), home.path() / "git-link", fake("other", "echo 'git version 2.1.0'")};
  auto status = detect()->status();
  ASSERT_NE(git_contracts::ready_git(status), nullptr);
  EXPECT_EQ(*git_contracts::ready_git(status), (SystemGitReady{fs::canonical(good), "git version 2.45.0.rc1"}));
}

TEST_F(FakeGits, ARemovedExecutableIsUnavailableUntilARecheckFindsAnother) {
  fs::path first = fake("first", "echo 'git version 2.39.5'");
  candidates = {first};
  auto git = detect();
  ASSERT_NE(git_contracts::ready_git(git->status()), nullptr);

  // The executable disappears after a successful detection. A later status() notices this, and
  // asking twice shows that the answer stays the same.
  fs::remove(first);
  auto gone = GitPrerequisiteIssue{"git_unavailable", "The detected Git executable is no longer available"};
  EXPECT_EQ(issue_of(git->status()), gone);
  EXPECT_EQ(issue_of(git->status()), gone);

  // A new candidate alone changes nothing until recheck() looks again; its result then replaces
  // the stored one, as the status() below shows.
  candidates = {fake("second", "echo 'git version 2.40.1'")};
  auto rechecked = git->recheck();
  ASSERT_NE(git_contracts::ready_git(rechecked), nullptr);
  EXPECT_EQ(git_contracts::ready_git(git->status())->version, "git version 2.40.1");
}

TEST_F(FakeGits, GitRunsWithTheIsolatedEnvironment) {
  ::setenv("GIT_DIR", "/elsewhere", 1);
  // The script prints a version only if GIT_DIR is empty and GIT_CONFIG_NOSYSTEM is 1. If either
  // test fails it prints nothing and exits non-zero, so a ready status proves both.
  candidates = {fake("env", "[ -z \"$GIT_DIR\" ] && [ \"$GIT_CONFIG_NOSYSTEM\" = 1 ] && echo 'git version 2.39.5'")};
  auto status = detect()->status();
  ::unsetenv("GIT_DIR");
  EXPECT_NE(git_contracts::ready_git(status), nullptr);
}

// Built to wait for the first use, it runs git at the first question only (a recheck among them),
// never when nobody asks, and answers as one that detects beside its caller.
TEST_F(FakeGits, OnFirstUseGitRunsOnceAtTheFirstQuestion) {
  // Each run of the fake appends one line here, so the number of lines is the number of git runs.
  const fs::path runs = home.path() / "runs";
  const fs::path counted = fake("counted", "echo run >> '" + runs.string() + "'; echo 'git version 2.39.5'");
  // Copied into a string before setenv, which may invalidate the pointer getenv returned. The
  // fake's folder then goes to the front of PATH, so these detections, which take no candidate
  // list, meet it first.
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (counted.parent_path().string() + ":" + path).c_str(), 1);
  // Before the first run the file does not exist; reading it yields no lines and so counts 0.
  const auto run_count = [&] {
    std::ifstream lines(runs);
    std::size_t count = 0;
    for (std::string line; std::getline(lines, line);) ++count;
    return count;
  };

  { auto unasked = SystemGit::detecting_on_first_use(HostProcess()); }
  EXPECT_EQ(run_count(), 0u);
  auto lazy = SystemGit::detecting_on_first_use(HostProcess());
  EXPECT_EQ(run_count(), 0u);
  const auto status = lazy->status();
  EXPECT_EQ(lazy->status(), status);
  // Two questions, one run: the second answer came from the stored status.
  EXPECT_EQ(run_count(), 1u);
  ASSERT_NE(git_contracts::ready_git(status), nullptr);
  EXPECT_EQ(*git_contracts::ready_git(status), (SystemGitReady{fs::canonical(counted), "git version 2.39.5"}));

  // A recheck as the very first question costs one run, not a detection followed by a second look,
  // so the total goes from 1 to 2.
  EXPECT_EQ(SystemGit::detecting_on_first_use(HostProcess())->recheck(), status);
  EXPECT_EQ(run_count(), 2u);
  EXPECT_EQ(SystemGit::detecting_with_process(HostProcess())->status(), status);
  EXPECT_EQ(run_count(), 3u);
  ::setenv("PATH", path.c_str(), 1);
}

}  // namespace
}  // namespace orvane::host_services
