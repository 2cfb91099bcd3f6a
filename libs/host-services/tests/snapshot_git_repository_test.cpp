// The controlled git command and the layout, lock and checks of the sync repository, on real git
// in temporary folders.

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>

#include "snapshot_git_fixture.hpp"
#include "test_support.hpp"

namespace orvane::host_services {
namespace {

namespace fs = std::filesystem;
using testing::code_of;
using testing::SnapshotGitFixture;

// Sets an environment variable of the whole test process and puts the former state back at the end
// of the scope. An empty optional means the variable did not exist, which is different from one
// that was set to an empty text.
struct ScopedGitVariable {
  std::string name;
  std::optional<std::string> saved;
  ScopedGitVariable(std::string key, const std::string& value) : name(std::move(key)) {
    // The old value is copied before setenv, since the pointer from getenv may no longer be valid
    // after the change.
    if (const char* old = std::getenv(name.c_str())) saved = old;
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  ~ScopedGitVariable() {
    if (saved) ::setenv(name.c_str(), saved->c_str(), 1);
    else ::unsetenv(name.c_str());
  }
};

// A script that prints its environment takes the place of git, so the test sees exactly what the
// controlled command hands to its child.
TEST_F(SnapshotGitFixture, ControlledCommandKeepsInheritedGitVariablesOut) {
  ScopedGitVariable git_dir("GIT_DIR", "/elsewhere");
  // Environment names are case-sensitive here, so these are variables of their own beside GIT_DIR
  // and must be kept out as well.
  ScopedGitVariable lower("git_x", "1");
  ScopedGitVariable mixed("Git_Work_Tree", "/tree");
  ScopedGitVariable global("GIT_CONFIG_GLOBAL", "/home/user/.gitconfig");
  ScopedGitVariable lower_global("git_config_global", "/home/user/.gitconfig");
  ScopedGitVariable other("ORVANE_KEPT", "yes");
  fs::path isolation = home.path() / "isolation";
  fs::create_directory(isolation);
  fs::path program = testing::write_script(home.path() / "print-env", "exec /usr/bin/env");

  auto output = process.run(controlled_command(program, home.path() / "repo.git", isolation)).value();
  ASSERT_TRUE(output.success());
  std::map<std::string, std::string> seen;
  std::string text = testing::text_of(output.stdout);
  // Each line that env prints ends in a newline, so the search finds an end for every line and the
  // loop stops after the last one.
  for (std::size_t start = 0, end; start < text.size(); start = end + 1) {
    end = text.find('\n', start);
    std::string line = text.substr(start, end - start);
    // Split at the first equals sign, so a value may contain more of them: "A=b=c" gives the name
    // A and the value "b=c".
    seen[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
  }
  std::map<std::string, std::string> git_variables;
  for (const auto& [name, value] : seen) {
    // The upper-case copy serves for matching alone. The map keeps the original name, so a
    // leftover "git_x" would appear as an extra entry and fail the comparison.
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper.starts_with("GIT_")) git_variables[name] = value;
  }
  // The whole map is compared, so an unexpected variable fails as surely as a missing one.
  // GIT_CONFIG_GLOBAL is present again, but with the path in the isolation folder in place of the
  // inherited one.
  EXPECT_EQ(git_variables, (std::map<std::string, std::string>{{"GIT_CONFIG_GLOBAL", (isolation / "config").string()},
                                                              {"GIT_CONFIG_NOSYSTEM", "1"},
                                                              {"GIT_NO_REPLACE_OBJECTS", "1"},
                                                              {"GIT_TERMINAL_PROMPT", "0"}}));
  // Indexing a missing name yields an empty string, so an absent variable fails these checks too.
  EXPECT_EQ(seen["HOME"], isolation.string());
  EXPECT_EQ(seen["XDG_CONFIG_HOME"], isolation.string());
  EXPECT_EQ(seen["LC_ALL"], "C");
  EXPECT_EQ(seen["ORVANE_KEPT"], "yes");
}

// A commit id is a hash over the tree, parents, identities, times and message. With the same tree,
// message and time in both stores, a different id would mean that the user's configuration had
// leaked in.
TEST_F(SnapshotGitFixture, UserGitConfigurationLeavesCommitIdsUnchanged) {
  auto tree = testing::snapshot_tree(2, 3);
  auto plain = open(1).value();
  auto first = plain->create_commit(tree, {}, {"Save", 100}).value();

  fs::path user_home = home.path() / "user";
  fs::create_directories(user_home / "hooks");
  // Settings that could show up in the result: line-ending conversion affects content, the email
  // affects the identity, and signing adds a signature to the commit. The hook exits with 1, which
  // makes a git commit that runs it fail.
  std::ofstream(user_home / ".gitconfig") << "[core]\n\tautocrlf = true\n\thooksPath = " << (user_home / "hooks").string()
                                          << "\n[user]\n\temail = someone@example.com\n[commit]\n\tgpgSign = true\n";
  testing::write_script(user_home / "hooks" / "pre-commit", "exit 1");
  ScopedGitVariable home_variable("HOME", user_home.string());
  ScopedGitVariable xdg("XDG_CONFIG_HOME", user_home.string());
  // The second generation has its own repository, so it can be opened while the first store is
  // still held, and the commit is created there from nothing.
  auto configured = open(2).value();
  EXPECT_EQ(configured->create_commit(tree, {}, {"Save", 100}).value(), first);
}

TEST_F(SnapshotGitFixture, BaseAndAccountSyncFolderMustBeRealDirectories) {
  struct Case {
    std::string name;
    // A function, so that each case builds its folders when its turn comes and not while the table
    // is set up.
    std::function<fs::path()> arrange;  // the base directory to open
    std::string code;
  };
  std::vector<Case> cases{
      {"missing base", [&] { return home.path() / "missing"; }, "snapshot_git_unavailable"},
      {"account-sync a link",
       [&] {
         fs::path base = home.path() / "linked-sync";
         fs::create_directories(home.path() / "elsewhere");
         fs::create_directory(base);
         // The target is a real, empty directory, so the refusal is due to the link itself.
         fs::create_directory_symlink(home.path() / "elsewhere", base / "account-sync");
         return base;
       },
       "snapshot_git_repository_invalid"},
      {"account-sync a file",
       [&] {
         fs::path base = home.path() / "file-sync";
         fs::create_directory(base);
         std::ofstream(base / "account-sync") << "x";
         return base;
       },
       "snapshot_git_repository_invalid"},
  };
  for (const Case& c : cases) {
    auto store = GitSnapshotStore::open_bound(testing::machine_git(), process, c.arrange(), testing::sync_binding());
    ASSERT_FALSE(store) << c.name;
    EXPECT_EQ(code_of(store.error()), c.code) << c.name;
  }

  // The data directory itself may be reached through a link.
  fs::create_directory_symlink(data, home.path() / "data-link");
  auto linked = GitSnapshotStore::open_bound(testing::machine_git(), process, home.path() / "data-link",
                                             testing::sync_binding());
  ASSERT_TRUE(linked) << code_of(linked.error());
  // The store reports the resolved path: opened through data-link, it names the same repository as
  // the one below data.
  EXPECT_EQ((*linked)->repository(), fs::canonical(repository_path()));
}

// The store held in first keeps the repository locked, against a second open in this process as
// well as from another one.
TEST_F(SnapshotGitFixture, OneStorePerBindingAcrossProcesses) {
  auto first = open(1);
  ASSERT_TRUE(first) << code_of(first.error());
  auto second = open(1);
  ASSERT_FALSE(second);
  EXPECT_EQ(code_of(second.error()), "snapshot_git_busy");

  pid_t child = ::fork();
  if (child == 0) {
    // The child reports through its exit status. It leaves with _exit so that neither the rest of
    // the test nor the destructors of the inherited fixture and store run a second time.
    auto other = open(1);
    ::_exit(!other && other.error().kind() == SnapshotGitError::Kind::Busy ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  auto generation = open(2);
  ASSERT_TRUE(generation) << code_of(generation.error());
  EXPECT_NE((*generation)->repository(), (*first)->repository());

  // The arrow reaches the unique_ptr inside the expected, so this destroys the store and releases
  // the lock. The open after it has to succeed.
  first->reset();
  EXPECT_TRUE(open(1));
}

// Each case prepares a repository folder by hand and then opens it. A folder with the right owner
// text and part of the layout is completed, while unknown entries, links and other owner texts are
// refused.
TEST_F(SnapshotGitFixture, RepositoryShapesOnOpen) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> arrange;  // given the repository path, before opening
    std::string code;                               // empty: opens
  };
  // Creates the missing parents too, so a case can plant a repository before any store has been
  // opened.
  auto stamp = [](const fs::path& repository, std::string_view owner) {
    fs::create_directories(repository);
    std::ofstream(repository / "snapshot-owner") << owner;
  };
  // The accepted owner text is 24 bytes long with its newline. A second newline makes 25, while
  // the text ending in v2 also has 24 and so differs by content and not by length.
  std::vector<Case> cases{
      {"interrupted creation",
       [&](const fs::path& r) {
         stamp(r, "account-snapshot-git-v1\n");
         fs::create_directory(r / "objects");
       },
       ""},
      {"stray entry",
       [&](const fs::path& r) {
         stamp(r, "account-snapshot-git-v1\n");
         std::ofstream(r / "notes.txt") << "x";
       },
       "snapshot_git_repository_invalid"},
      {"refs a link",
       [&](const fs::path& r) {
         stamp(r, "account-snapshot-git-v1\n");
         fs::create_directory(r.parent_path() / "foreign-refs");
         fs::create_directory_symlink(r.parent_path() / "foreign-refs", r / "refs");
       },
       "snapshot_git_repository_invalid"},
      {"owner of 25 bytes", [&](const fs::path& r) { stamp(r, "account-snapshot-git-v1\n\n"); },
       "snapshot_git_repository_invalid"},
      {"owner with another text", [&](const fs::path& r) { stamp(r, "account-snapshot-git-v2\n"); },
       "snapshot_git_repository_invalid"},
      {"repository a file",
       [&](const fs::path& r) {
         fs::create_directories(r.parent_path());
         std::ofstream(r) << "x";
       },
       "snapshot_git_repository_invalid"},
  };
  // Every case gets its own generation and with it its own path, so nothing planted by one is seen
  // by the next. The six cases use 10 to 15.
  std::uint64_t generation = 10;
  for (const Case& c : cases) {
    fs::create_directories(data / "account-sync");
    c.arrange(repository_path(generation));
    auto store = open(generation);
    if (c.code.empty()) {
      // The text after the check is evaluated on failure alone, so error() is not called on a
      // store that opened.
      EXPECT_TRUE(store) << c.name << ": " << code_of(store.error());
      if (store) {
        // Beyond opening, the completed repository must answer a query, and it has no commit yet.
        EXPECT_EQ((*store)->head().value(), std::nullopt) << c.name;
      }
    } else {
      ASSERT_FALSE(store) << c.name;
      EXPECT_EQ(code_of(store.error()), c.code) << c.name;
    }
    ++generation;
  }
}

// The repository is checked again when an operation runs and not just on opening, so a change made
// under an open store is noticed by the next call.
TEST_F(SnapshotGitFixture, ForeignObjectStoreAfterOpeningFailsTheNextOperation) {
  auto store = open().value();
  // Shows that the store works before anything is planted, so the later failures come from the
  // planted entries.
  ASSERT_TRUE(store->head());
  fs::create_directories(store->repository() / "objects" / "info");
  // Git reads this file as a list of further object directories, which would let objects from
  // outside the repository count as its own.
  std::ofstream(store->repository() / "objects" / "info" / "alternates") << "/elsewhere/objects\n";
  auto head = store->head();
  ASSERT_FALSE(head);
  EXPECT_EQ(code_of(head.error()), "snapshot_git_repository_invalid");

  // The first planted entry has to go, otherwise it would cause the next failure as well and the
  // link would prove nothing.
  fs::remove(store->repository() / "objects" / "info" / "alternates");
  fs::create_symlink("/dev/null", store->repository() / "refs" / "planted");
  head = store->head();
  ASSERT_FALSE(head);
  EXPECT_EQ(code_of(head.error()), "snapshot_git_repository_invalid");
}

TEST_F(SnapshotGitFixture, ConfigurationAllowList) {
  auto store = open().value();
  const fs::path config = store->repository() / "config";
  // The configuration that creation leaves behind must itself pass the list, or a new repository
  // would fail its own check.
  EXPECT_TRUE(validate_snapshot_configuration(store->repository())) << "the configuration git init writes";
  struct Case {
    std::string name;
    std::string text;
    bool valid;
  };
  // The oversized text holds nothing but a section header and a comment line of 16,385 characters,
  // one more than 16 KiB, so its size is the reason for refusal. The last case shows that letter
  // case, CRLF line ends and both comment signs are accepted.
  std::vector<Case> cases{
      {"remote section", "[core]\n\tbare = true\n[remote \"origin\"]\n\turl = https://x.test/r.git\n", false},
      {"hooks path", "[core]\n\tbare = true\n\thooksPath = /tmp/hooks\n", false},
      {"too large", "[core]\n" + std::string(16'385, '#') + "\n", false},
      {"key before any section", "bare = true\n", false},
      {"other value", "[core]\n\tbare = false\n", false},
      {"line without equals", "[core]\n\tbare\n", false},
      {"capital header, mixed-case keys",
       "[CORE]\r\n\tRepositoryFormatVersion = 0\r\n\tFileMode = false\n\tBare = true\n; note\n# note\n[GC]\n\tAuto = 0\n"
       "[Maintenance]\n\tauto = false\n[receive]\n\tautoGC = false\n",
       true},
  };
  for (const Case& c : cases) {
    // Replaces the whole file. The temporary stream is closed at the end of the statement, so the
    // text is on disk before it is validated.
    std::ofstream(config, std::ios::trunc) << c.text;
    EXPECT_EQ(validate_snapshot_configuration(store->repository()).has_value(), c.valid) << c.name;
  }
}

TEST_F(SnapshotGitFixture, CommitterIdentityIsCheckedBeforeAnyFolderExists) {
  // One name that is too long, one of nothing but blanks, and one with an angle bracket, which git
  // uses to mark off the email in an identity line.
  for (std::string name : {std::string(201, 'n'), std::string("  \t "), std::string("Sync <bot")}) {
    // All three names can share this path, because a refused identity must leave no folder behind.
    fs::path repository = home.path() / "identity.git";
    auto store = GitSnapshotStore::open(testing::machine_git(), process, repository, {name, "sync@orvane.invalid"});
    ASSERT_FALSE(store) << name;
    EXPECT_EQ(code_of(store.error()), "snapshot_git_repository_invalid") << name;
    EXPECT_FALSE(fs::exists(repository)) << name;
  }
  // The .invalid domain is reserved and never resolves, so the committer address cannot belong to
  // a real mailbox.
  EXPECT_TRUE(snapshot_committer_email().ends_with(".invalid"));
}

}  // namespace
}  // namespace orvane::host_services
