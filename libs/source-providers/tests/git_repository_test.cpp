/*
 * Checks how GitRepository obtains and opens its bare cache repository, and how it reads what git
 * prints. The fixture fetches from local remotes into a single repository path, so the first fetch
 * in a test creates the repository and a later one refreshes it. Tests then look at the result
 * from outside: file modes, refs listed by a separate git run, leftover staging folders, and log
 * or marker files that show whether a process or hook ran. Scripts stand in for git where a test
 * must control or record its calls. The last test parses listing records and needs no repository.
 */
#include "orvane/source-providers/git_repository.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <memory>

#include "git_fixture.hpp"
#include "orvane/base/testing/temporary_directory.hpp"

namespace orvane::source_providers {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using Kind = SourceAccessError::Kind;

// The paths are only computed here. Nothing under cache exists until a fetch creates it, so the
// tests also cover the creation of the missing parent folders.
class GitCache : public ::testing::Test {
protected:
  base::TemporaryDirectory temp = base::testing::temporary_directory("orvane-git-cache-");
  fs::path remotes = temp.path() / "remotes";
  fs::path cache = temp.path() / "data" / "git-cache";
  fs::path repository = cache / "source-1.git";
  host_services::HostProcess process;

  // The defaults suit an ordinary fetch. A test passes its own git path to record calls, or a
  // short timeout to avoid waiting for the normal limit.
  std::expected<GitRepository, SourceAccessError> fetch(std::string_view remote, std::string_view reference,
                                                        host_services::CancelFlag cancel = nullptr,
                                                        std::chrono::nanoseconds timeout = git_timeout,
                                                        const fs::path& git = system_git) {
    return GitRepository::open_or_fetch_cancellable(process, git, remote, reference, repository, std::move(cancel),
                                                    timeout);
  }
  std::string in_cache(std::vector<std::string> args) {
    // Git reads global options before the subcommand, so this one has to come first. It also takes
    // precedence over a GIT_DIR variable, which one test sets.
    args.insert(args.begin(), "--git-dir=" + repository.string());
    return run_git(temp.path(), std::move(args));
  }
  bool stage_left() {
    // The iterator throws if the cache folder doesn't exist, so this may be called only after a
    // fetch has got far enough to create it, even if that fetch failed.
    for (const auto& entry : fs::directory_iterator(cache)) {
      if (entry.path().filename().string().starts_with("repository-stage-")) return true;
    }
    return false;
  }
};

TEST_F(GitCache, FirstFetchIsShallowPrivateAndIgnoresUserGitSettings) {
  BareRemote remote(remotes / "skills.git");
  remote.commit({{"a/SKILL.md", manifest("a")}});
  remote.tag("v1");
  // The second and third commits, and the tag on the first, are there to be left out: a full fetch
  // would bring three commits and v1.
  remote.commit({{"a/SKILL.md", manifest("a", "second")}});
  const std::string head = remote.commit({{"a/SKILL.md", manifest("a", "third")}});
  GitDaemon daemon(remotes);

  for (const std::string& url : std::vector<std::string>{daemon.url("skills.git"), remote.url()}) {
    SCOPED_TRACE(url);
    // Without this the second URL would refresh the first one's repository and not test a first
    // fetch.
    fs::remove_all(cache);
    // A user's git configuration and a parent's git directory must change nothing.
    const fs::path home = temp.path() / "home";
    fs::create_directories(home);
    write_text(home / ".gitconfig", "[url \"file:///nowhere/\"]\n\tinsteadOf = " + url.substr(0, url.rfind('/') + 1) +
                                        "\n");
    ScopedEnvironment home_variable("HOME", home.string());
    // A git process that inherited this variable would work on the remote's own repository and not
    // on the cache. Both variables stay set until the end of the round.
    ScopedEnvironment git_dir("GIT_DIR", remote.path().string());

    auto repo = fetch(url, "main");
    ASSERT_TRUE(repo.has_value()) << repo.error().message();
    EXPECT_EQ(mode_of(repository), 0700u);
    EXPECT_EQ(mode_of(cache), 0700u);
    EXPECT_EQ(mode_of(cache / "disabled-hooks"), 0700u);
    // The private ref must be the only one: no branch and no remote-tracking ref is created beside
    // it.
    EXPECT_EQ(in_cache({"for-each-ref", "--format=%(refname)"}), "refs/orvane/source");
    // One reachable commit out of the three in the remote proves that the history was cut.
    EXPECT_EQ(in_cache({"rev-list", "--count", "refs/orvane/source"}), "1");
    EXPECT_EQ(in_cache({"tag", "--list"}), "");
    EXPECT_EQ(repo->resolve_commit(std::string(git_private_ref)), head);
    EXPECT_FALSE(stage_left());
  }
}

TEST_F(GitCache, RefreshNeverRunsTheRepositoryHooks) {
  BareRemote remote(remotes / "skills.git");
  remote.commit({{"a/SKILL.md", manifest("a")}});
  ASSERT_TRUE(fetch(remote.url(), "main").has_value());
  const fs::path marker = temp.path() / "hook-ran";
  // Git runs the reference-transaction hook when refs are updated, so a refresh that moves the
  // private ref would trigger it. The hook goes in after the first fetch because that fetch
  // creates the repository.
  write_script(repository / "hooks" / "reference-transaction", "touch '" + marker.string() + "'\n");
  // A new commit is needed so that the refresh really has a ref to move.
  const std::string next = remote.commit({{"b/SKILL.md", manifest("b")}});

  auto repo = fetch(remote.url(), "main");
  ASSERT_TRUE(repo.has_value()) << repo.error().message();
  // Shows that the refresh did its work, so the absent marker can't be explained by a fetch that
  // did nothing.
  EXPECT_EQ(repo->resolve_commit("refs/orvane/source"), next);
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(GitCache, MissingReferenceLeavesNothingBehind) {
  BareRemote remote(remotes / "skills.git");
  remote.commit({{"a/SKILL.md", manifest("a")}});
  auto repo = fetch(remote.url(), "no-such-branch");
  ASSERT_FALSE(repo.has_value());
  EXPECT_EQ(repo.error().kind(), Kind::Network);
  // The message is split into two checks, the operation's prefix and the reference name, because
  // the text between them isn't fixed here.
  EXPECT_TRUE(repo.error().message().starts_with("refresh repository: ")) << repo.error().message();
  EXPECT_NE(repo.error().message().find("no-such-branch"), std::string::npos) << repo.error().message();
  EXPECT_FALSE(fs::exists(repository));
  // A failed first fetch must remove its staging folder as well as leave the final path empty.
  EXPECT_FALSE(stage_left());
}

TEST_F(GitCache, UnsafeReferencesAreRefusedBeforeAnyProcessStarts) {
  BareRemote remote(remotes / "skills.git");
  remote.commit({{"a/SKILL.md", manifest("a")}});
  remote.commit({{"x/SKILL.md", manifest("x")}}, "feature/x");
  const fs::path log = temp.path() / "git.log";
  const fs::path recording = temp.path() / "git";
  write_recording_git(recording, log);

  // A leading dash could be taken for an option, and the others are empty or contain a space, a
  // line break or a NUL. The last string gives its length, since "ma\0in" would otherwise stop
  // after "ma".
  for (const std::string& reference :
       std::vector<std::string>{"-upload-pack=x", "", "main branch", "main\n", std::string("ma\0in", 5)}) {
    SCOPED_TRACE(reference);
    auto repo = fetch(remote.url(), reference, nullptr, git_timeout, recording);
    ASSERT_FALSE(repo.has_value());
    EXPECT_EQ(repo.error(), SourceAccessError::unsafe_content("invalid Git reference"));
  }
  EXPECT_FALSE(fs::exists(log));

  // The counterpart of the loop: a valid name with a slash passes, and the same script does write
  // its log, so the absent log above means that no git ran.
  auto repo = fetch(remote.url(), "feature/x", nullptr, git_timeout, recording);
  ASSERT_TRUE(repo.has_value()) << repo.error().message();
  EXPECT_TRUE(fs::exists(log));
  // Clears the log so that the final check covers just the two calls below, which have to refuse a
  // bad name on an open repository too.
  fs::remove(log);
  EXPECT_FALSE(repo->refresh_cancellable(remote.url(), "-x", nullptr).has_value());
  EXPECT_FALSE(repo->resolve_commit("a b").has_value());
  EXPECT_FALSE(fs::exists(log));
}

TEST_F(GitCache, SymlinkedRepositoryIsNotARealBareRepository) {
  BareRemote remote(remotes / "skills.git");
  remote.commit({{"a/SKILL.md", manifest("a")}});
  ASSERT_TRUE(fetch(remote.url(), "main").has_value());
  const fs::path linked = cache / "linked.git";
  fs::create_directory_symlink(repository, linked);
  // The link leads to a valid repository, so it is refused for being a link. The second path is a
  // real directory that the fetch made, but it holds no repository.
  for (const fs::path& path : {linked, cache / "disabled-hooks"}) {
    auto repo = GitRepository::open_existing(process, system_git, path);
    ASSERT_FALSE(repo.has_value());
    EXPECT_EQ(repo.error(), SourceAccessError::unsafe_content("Git cache is not a real bare repository"));
  }
  // A path that doesn't exist is a separate outcome, not found, so a caller can tell it from a
  // refused one.
  auto missing = GitRepository::open_existing(process, system_git, cache / "missing.git");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().is_not_found());
}

TEST_F(GitCache, CancelDuringFetchIsCancelledAndATimeOutIsNetwork) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  {
    // The flag starts clear and is set by the server's callback, so the cancel comes while the
    // fetch is in progress. The default timeout applies, which leaves the cancel as the expected
    // way out.
    SilentServer server([&] { flag->store(true, std::memory_order_release); });
    auto repo = fetch(server.url(), "main", flag);
    ASSERT_FALSE(repo.has_value());
    EXPECT_EQ(repo.error().kind(), Kind::Cancelled);
  }
  {
    SilentServer server;
    // No flag is passed, so only the one-second limit can end this fetch, and it is reported as a
    // network error and not as a cancel.
    auto repo = fetch(server.url(), "main", nullptr, std::chrono::seconds(1));
    ASSERT_FALSE(repo.has_value());
    EXPECT_EQ(repo.error(), SourceAccessError::network("process_timed_out"));
  }
  EXPECT_FALSE(fs::exists(repository));
  EXPECT_FALSE(stage_left());
}

TEST_F(GitCache, CommitIdsAreCheckedAndLowercased) {
  BareRemote remote(remotes / "skills.git");
  const std::string head = remote.commit({{"a/SKILL.md", manifest("a")}});
  ASSERT_TRUE(fetch(remote.url(), "main").has_value());
  std::string upper = head;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // `printed` is the fake git's whole output. An upper-case id is accepted and lowered and its
  // line break dropped, while 39 digits, or two extra letters in front, are refused.
  const struct {
    std::string printed;
    std::optional<std::string> commit;
  } cases[] = {{upper + "\n", head}, {head.substr(0, 39) + "\n", std::nullopt}, {"zz" + head + "\n", std::nullopt}};
  for (const auto& test : cases) {
    const fs::path fake = temp.path() / "fake-git";
    // The script ignores its arguments, so "main" below is only a valid name to ask for. The line
    // break sits inside the quotes and is printed as it stands.
    write_script(fake, "printf '%s' '" + test.printed + "'\n");
    auto repo = GitRepository::open_existing(process, fake, repository);
    ASSERT_TRUE(repo.has_value());
    auto commit = repo->resolve_commit("main");
    if (test.commit) {
      EXPECT_EQ(commit, *test.commit);
    } else {
      EXPECT_EQ(commit.error(), SourceAccessError::unsafe_content("Git returned an invalid commit id"));
    }
  }
}

TEST(GitBlobParsing, ReadsListingRecords) {
  const auto unsafe = [](std::string text) { return SourceAccessError::unsafe_content(std::move(text)); };
  // A record is mode, type, object id and size separated by spaces, then a tab and the path. The
  // subpath is removed from the front of the path in the result.
  struct Case {
    std::string record;
    std::string subpath;
    std::expected<GitBlob, SourceAccessError> blob;
  };
  // A size of "-" gives no size, and "+7" is read as 7. The sixth field is true just for mode
  // 100755, and the last is false for links and submodules. A path equal to the subpath becomes
  // empty, while skillset/x isn't inside skills, because the match must end at a whole path
  // component.
  const Case cases[] = {
      {"100644 blob 0123abcd      12\tskills/a/SKILL.md", "skills",
       GitBlob{12, "a/SKILL.md", "0123abcd", "100644 blob", std::nullopt, false, true}},
      {"160000 commit 0123abcd       -\tskills/mod", "skills",
       GitBlob{std::nullopt, "mod", "0123abcd", "160000 commit", std::nullopt, false, false}},
      {"100755 blob 0123abcd +7\trun.sh", "", GitBlob{7, "run.sh", "0123abcd", "100755 blob", std::nullopt, true, true}},
      {"120000 blob 0123abcd 4\tskills", "skills",
       GitBlob{4, "", "0123abcd", "120000 blob", std::nullopt, false, false}},
      {"100644 blob 0123abcd 12", "", std::unexpected(unsafe("repository tree entry is incomplete"))},
      {"100644 blob\ta.md", "", std::unexpected(unsafe("repository tree entry is incomplete: a.md"))},
      {"100644 blob 0123 1 x\ta.md", "", std::unexpected(unsafe("repository tree entry is incomplete: a.md"))},
      {"100644 blob 0123 1\t../x", "", std::unexpected(unsafe("repository path escapes source"))},
      {"100644 blob 0123 1\ta/../b", "", std::unexpected(unsafe("repository path escapes source"))},
      {"100644 blob 0123 1\t/etc", "", std::unexpected(unsafe("repository path escapes source"))},
      {"100644 blob 0123 1\ta\\b", "", std::unexpected(unsafe("repository path escapes source"))},
      {"100644 blob 0123 1\tskillset/x", "skills", std::unexpected(unsafe("repository path escapes subpath"))},
      {"100644 blob 0123 1\t\xff", "", std::unexpected(unsafe("repository path is not UTF-8"))},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.record);
    // Compares the whole expected value, so a row fails if one field or the error text differs.
    EXPECT_EQ(GitRepository::parse_blob(test.record, test.subpath), test.blob);
  }
}

}  // namespace
}  // namespace orvane::source_providers
