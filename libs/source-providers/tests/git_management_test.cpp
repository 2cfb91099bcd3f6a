/*
 * Runs a cached git repository object through its public calls against generated remotes: versions
 * per skill, the top-level readme, and folders prepared for browsing. A tree is committed to a
 * bare remote, fetched into one cache repository, and the returned commit id is then passed to the
 * call under test. Each test gets its own temporary directory, while several commits within a test
 * share the remote and the cache. Refusals are compared as whole error values, so their message
 * texts are part of what is checked. Tests that need a misbehaving or observed git swap in a
 * wrapper script over the same cached repository.
 */
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "git_fixture.hpp"
#include "orvane/base/testing/held_folder.hpp"
#include "orvane/base/testing/temporary_directory.hpp"
#include "orvane/source-providers/git_repository.hpp"

namespace orvane::source_providers {
namespace {

namespace fs = std::filesystem;
using namespace testing;

std::string uppercase(std::string text) {
  // toupper is undefined for negative values other than EOF, which a plain char may hold, so the
  // character goes through unsigned char first.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string read_text(const fs::path& path) {
  // Binary mode keeps the bytes as stored. A file that cannot be opened reads as an empty string,
  // so a comparison with non-empty text still fails.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Member order matters: `remote` and `cache` are built from temp.path(), so `temp` must be
// declared first, and it is destroyed after them.
class GitManagement : public ::testing::Test {
protected:
  base::TemporaryDirectory temp = base::testing::temporary_directory("orvane-git-manage-");
  BareRemote remote{temp.path() / "remotes" / "skills.git"};
  fs::path cache = temp.path() / "git-cache";
  host_services::HostProcess process;

  // Commits `tree` and fetches it into the cache.
  std::pair<GitRepository, std::string> at(const Tree& tree) {
    // The commit replaces the whole tree and has the previous one as its parent. Repeated calls in
    // one test fetch into the same source.git, so a repository returned earlier refers to the same
    // folder as a later one.
    const std::string commit = remote.commit(tree);
    auto repo = GitRepository::open_or_fetch_cancellable(process, system_git, remote.url(), "main",
                                                         cache / "source.git", nullptr);
    EXPECT_TRUE(repo.has_value()) << repo.error().message();
    return {std::move(*repo), commit};
  }
  // Builds the path without creating anything. The stage test needs the parent folder beforehand
  // and creates it itself.
  fs::path browse(std::string_view name) { return cache / "browse" / "source" / name; }
};

TEST_F(GitManagement, MemberVersionsFollowOnlyTheSkillsOwnFiles) {
  const Tree first = {{"README.md", "top"}, {"a/SKILL.md", manifest("a")}, {"a/x.md", "1"},
                      {"b/SKILL.md", manifest("b")}, {"b/y.md", "1"}};
  auto [repo, commit] = at(first);
  auto before = repo.member_versions(commit);
  ASSERT_TRUE(before.has_value()) << before.error().message();
  ASSERT_EQ(before->size(), 2u);
  EXPECT_EQ(before->at("a").size(), 64u);

  Tree second = first;
  // Index 4 is b/y.md and index 0 is the top README.md. Skill b must therefore get a new version,
  // while a keeps its old one although the commit and a file outside both skills changed.
  second[4].content = "2";
  second[0].content = "changed top";
  auto [next, next_commit] = at(second);
  auto after = next.member_versions(next_commit);
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->at("a"), before->at("a"));
  EXPECT_NE(after->at("b"), before->at("b"));

  Tree mode_change = second;
  // The bytes of b/y.md stay "2" and its mode alone goes from 100644 to 100755, so the version has
  // to cover modes as well as content.
  mode_change[4].mode = "100755";
  auto [moded, moded_commit] = at(mode_change);
  EXPECT_NE(moded.member_versions(moded_commit)->at("b"), after->at("b"));

  // With a SKILL.md at the top, the whole repository counts as one member under the key "skill",
  // and sub/SKILL.md does not add a second one. The uppercase commit id checks that hex digits are
  // accepted in either case.
  auto [top, top_commit] = at({{"SKILL.md", manifest("top")}, {"README.md", "r"}, {"sub/SKILL.md", manifest("s")}});
  auto versions = top.member_versions(uppercase(top_commit));
  ASSERT_TRUE(versions.has_value()) << versions.error().message();
  EXPECT_EQ(versions->size(), 1u);
  EXPECT_TRUE(versions->contains("skill"));
}

// A discover killed while it fetched a new source or prepared a browse folder leaves its stage in the
// cache. The next process's first stage of the kind there removes it, and keeps one a live process
// (the desktop beside the command line) still holds.
TEST_F(GitManagement, StagesOfKilledProcessesGoAndThoseOfLiveOnesStay) {
  // Creating this parent also creates the cache folder above it, so both places can hold planted
  // stages before the first fetch.
  const fs::path browse_parent = browse("a-1").parent_path();
  fs::create_directories(browse_parent);
  struct Left {
    fs::path killed;
    std::unique_ptr<base::testing::FolderHeldElsewhere> living;
  };
  std::vector<Left> left;
  for (const auto& [prefix, parent] : std::vector<std::pair<std::string, fs::path>>{
           {"repository-stage-", cache}, {"browse-stage-", browse_parent}}) {
    base::testing::FolderHeldElsewhere killed(prefix, parent);
    killed.kill();
    // The living holder is kept in `left` so that it outlasts the loop and still holds its folder
    // during the final checks. For the killed one the path is enough.
    left.push_back({killed.folder(), std::make_unique<base::testing::FolderHeldElsewhere>(prefix, parent)});
    // Both stages must have content at this point, otherwise the later absence of the killed one
    // would prove nothing.
    ASSERT_TRUE(fs::exists(left.back().killed / "content")) << left.back().killed;
    ASSERT_TRUE(fs::exists(left.back().living->folder() / "content")) << left.back().living->folder();
  }

  // The fetch creates source.git for the first time and so covers the "repository-stage-" pair in
  // the cache; preparing the folder below covers the "browse-stage-" pair.
  auto [repo, commit] = at({{"a/SKILL.md", manifest("a")}});
  ASSERT_TRUE(repo.prepare_directory(commit, "a", browse("a-1"), nullptr).has_value());
  for (const Left& stage : left) {
    EXPECT_FALSE(fs::exists(stage.killed)) << stage.killed;
    EXPECT_TRUE(fs::exists(stage.living->folder() / "content")) << stage.living->folder();
  }
  EXPECT_TRUE(fs::exists(browse("a-1") / "SKILL.md"));
}

TEST_F(GitManagement, SavedRevisionsAreCheckedBeforeGitRuns) {
  auto [repo, commit] = at({{"a/SKILL.md", manifest("a")}});
  const fs::path log = temp.path() / "git.log";
  const fs::path recording = temp.path() / "git";
  write_recording_git(recording, log);
  // Opens the already fetched repository with the recording wrapper. The log must still be absent
  // at the end, so opening must not run git either.
  auto recorded = GitRepository::open_existing(process, recording, repo.repository());
  ASSERT_TRUE(recorded.has_value());
  // One digit short, one digit long, a branch name, and the right length with a character that is
  // not hex. A name git itself could resolve, such as "main", is refused too.
  for (const std::string& revision :
       std::vector<std::string>{commit.substr(0, 39), commit + "0", "main", std::string(40, 'g')}) {
    SCOPED_TRACE(revision);
    const auto refusal = SourceAccessError::unsafe_content("saved source revision is not a Commit");
    EXPECT_EQ(recorded->member_versions(revision).error(), refusal);
    EXPECT_EQ(recorded->repository_readme(revision).error(), refusal);
    EXPECT_EQ(recorded->prepare_directory(revision, std::nullopt, browse("x"), nullptr).error(), refusal);
  }
  // The wrapper writes its log before handing over to the real git, so a missing log shows that no
  // refusal above came from a git run.
  EXPECT_FALSE(fs::exists(log));
}

TEST_F(GitManagement, PreparedFoldersArePrivateAndVerifiedOnTheNextRequest) {
  auto [repo, commit] = at({{"a/SKILL.md", manifest("a")},
                            {"a/docs/guide.md", "guide"},
                            {"a/run.sh", "#!/bin/sh\n", "100755"},
                            {"b/SKILL.md", manifest("b")}});
  const fs::path destination = browse("a-1");
  auto prepared = repo.prepare_directory(commit, "a", destination, nullptr);
  ASSERT_TRUE(prepared.has_value()) << prepared.error().message();
  EXPECT_EQ(*prepared, fs::canonical(destination));
  EXPECT_EQ(read_text(destination / "docs" / "guide.md"), "guide");
  EXPECT_FALSE(fs::exists(destination / "b"));
  // Folders and executable files are open to the owner alone at 0700, and plain files at 0600. The
  // two cache levels above the destination are checked as well, since the call creates them.
  for (const auto& [path, mode] : std::vector<std::pair<fs::path, unsigned>>{{destination, 0700},
                                                                           {destination / "docs", 0700},
                                                                           {destination / "SKILL.md", 0600},
                                                                           {destination / "docs" / "guide.md", 0600},
                                                                           {destination / "run.sh", 0700},
                                                                           {cache / "browse", 0700},
                                                                           {cache / "browse" / "source", 0700}}) {
    EXPECT_EQ(mode_of(path), mode) << path;
  }
  // A second request for an untouched folder must succeed; without this, the refusals below could
  // come from verification that rejects everything.
  ASSERT_TRUE(repo.prepare_directory(commit, "a", destination, nullptr).has_value());

  // Each case changes one thing in a freshly prepared folder. An empty `refusal` means that the
  // change is tolerated.
  const struct {
    std::string title;
    std::function<void(const fs::path&)> tamper;
    std::optional<std::string> refusal;
  } cases[] = {
      {"edited byte", [](const fs::path& d) { write_text(d / "docs" / "guide.md", "gui de"); },
       "prepared content was modified"},
      {"added file", [](const fs::path& d) { write_text(d / "docs" / "extra.md", ""); },
       "prepared directory contains unexpected content"},
      {"file replaced by a link",
       [](const fs::path& d) {
         fs::remove(d / "docs" / "guide.md");
         // The link resolves to the SKILL.md inside the prepared folder, so it is refused for
         // being a link and not for dangling or leading outside.
         fs::create_symlink("../SKILL.md", d / "docs" / "guide.md");
       },
       "prepared directory contains a link or invalid directory"},
      {"lost execute bit", [](const fs::path& d) { fs::permissions(d / "run.sh", fs::perms::owner_read | fs::perms::owner_write); },
       "prepared content was modified"},
      {"added empty folder", [](const fs::path& d) { fs::create_directory(d / "docs" / "empty"); }, std::nullopt},
  };
  int round = 0;
  for (const auto& test : cases) {
    SCOPED_TRACE(test.title);
    // A new folder per round, "round-1" to "round-5", keeps one case's damage from deciding the
    // result of the next.
    const fs::path fresh = browse("round-" + std::to_string(++round));
    ASSERT_TRUE(repo.prepare_directory(commit, "a", fresh, nullptr).has_value());
    test.tamper(fresh);
    auto again = repo.prepare_directory(commit, "a", fresh, nullptr);
    if (test.refusal) {
      ASSERT_FALSE(again.has_value());
      EXPECT_EQ(again.error(), SourceAccessError::unsafe_content(*test.refusal));
    } else {
      EXPECT_TRUE(again.has_value()) << again.error().message();
    }
  }

  // A missing file is reported as not found, unlike the unsafe-content refusals above. The first
  // destination can be used here because no case touched it.
  fs::remove(destination / "docs" / "guide.md");
  auto deleted = repo.prepare_directory(commit, "a", destination, nullptr);
  ASSERT_FALSE(deleted.has_value());
  EXPECT_TRUE(deleted.error().is_not_found());
}

TEST_F(GitManagement, SelectingWhatToPrepare) {
  // "Docs" and "docs" are distinct in git but would merge on a file system that ignores case.
  auto [repo, commit] = at({{"Docs/a.md", "a"}, {"SKILL.md", manifest("top")}, {"docs/b.md", "b"}});
  auto whole = repo.prepare_directory(commit, std::nullopt, browse("whole"), nullptr);
  ASSERT_FALSE(whole.has_value());
  EXPECT_EQ(whole.error(), SourceAccessError::unsafe_content("case-colliding repository directory"));
  // "skill" and "." both name the top-level skill, which the case collision also refuses.
  EXPECT_EQ(repo.prepare_directory(commit, ".", browse("dot"), nullptr).error(), whole.error());
  EXPECT_EQ(repo.prepare_directory(commit, "skill", browse("named"), nullptr).error(), whole.error());

  auto [linked, linked_commit] = at({{"a/SKILL.md", manifest("a")},
                                     {"a/link", "SKILL.md", "120000"},
                                     {"b/SKILL.md", manifest("b")},
                                     {"top-link", "b", "120000"}});
  // The same link gives different messages: a single skill names the entry with its mode and type,
  // the whole repository names just the path.
  EXPECT_EQ(linked.prepare_directory(linked_commit, "a", browse("a"), nullptr).error(),
            SourceAccessError::unsafe_content("unsupported repository entry a/link (120000 blob)"));
  EXPECT_EQ(linked.prepare_directory(linked_commit, std::nullopt, browse("all"), nullptr).error(),
            SourceAccessError::unsafe_content("unsupported repository path: a/link"));
  // Skill b is prepared although a/link and top-link are in the same commit, so links outside the
  // requested skill do not block it.
  auto b = linked.prepare_directory(linked_commit, "b", browse("b"), nullptr);
  ASSERT_TRUE(b.has_value()) << b.error().message();
  EXPECT_TRUE(fs::exists(*b / "SKILL.md"));
  auto missing = linked.prepare_directory(linked_commit, "missing", browse("missing"), nullptr);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().is_not_found());
  EXPECT_EQ(missing.error().message(), "skill is absent at saved revision");

  // "b" was just prepared successfully, so these refusals come from the destination alone: one
  // outside the cache, one with a ".." component, and one whose parent is the regular file HEAD.
  for (const auto& [destination, refusal] : std::vector<std::pair<fs::path, std::string>>{
           {temp.path() / "elsewhere" / "x", "browse cache escapes provider root"},
           {cache / "browse" / ".." / "x" / "y", "invalid browse cache path"},
           {cache / "source.git" / "HEAD" / "x", "browse cache contains a link or file"}}) {
    EXPECT_EQ(linked.prepare_directory(linked_commit, "b", destination, nullptr).error(),
              SourceAccessError::unsafe_content(refusal))
        << destination;
  }
}

TEST_F(GitManagement, TopLevelSkillIsPreparedUnderEitherName) {
  auto [repo, commit] = at({{"SKILL.md", manifest("top")}, {"notes/n.md", "n"}});
  for (const std::string member : {".", "skill"}) {
    auto prepared = repo.prepare_directory(commit, member, browse("top-" + member), nullptr);
    ASSERT_TRUE(prepared.has_value()) << prepared.error().message();
    EXPECT_EQ(read_text(*prepared / "notes" / "n.md"), "n");
  }
}

TEST_F(GitManagement, APreparationThatFindsTheDestinationPublishedVerifiesIt) {
  auto [repo, commit] = at({{"a/SKILL.md", manifest("a")}, {"a/x.md", "x"}});
  // This preparation's first blob read waits until the other preparation has published.
  const fs::path entered = temp.path() / "entered";
  const fs::path released = temp.path() / "released";
  const fs::path holding = temp.path() / "holding-git";
  // Runs whose arguments contain cat-file create `entered` and then loop until `released` exists;
  // other git commands pass straight through.
  write_script(holding, "case \"$*\" in *cat-file*)\n  touch '" + entered.string() + "'\n  while [ ! -e '" +
                            released.string() + "' ]; do sleep 0.01; done;;\nesac\nexec " + system_git.string() +
                            " \"$@\"\n");
  auto held = GitRepository::open_existing(process, holding, repo.repository());
  ASSERT_TRUE(held.has_value());
  const fs::path destination = browse("a-1");

  std::expected<fs::path, SourceAccessError> slow = std::unexpected(SourceAccessError::cancelled());
  // `slow` is written by this thread and must not be read before the join.
  std::thread racing([&] { slow = held->prepare_directory(commit, "a", destination, nullptr); });
  // The result is stored and asserted after the join. A failed ASSERT returns from the test, and
  // destroying a thread that is still joinable would end the whole process.
  const bool waiting = wait_for_file(entered);
  auto fast = repo.prepare_directory(commit, "a", destination, nullptr);
  // Releasing must happen whatever `fast` returned, or the held git would loop on and the join
  // would hang.
  write_text(released, "");
  racing.join();
  ASSERT_TRUE(waiting);
  ASSERT_TRUE(fast.has_value()) << fast.error().message();
  ASSERT_TRUE(slow.has_value()) << slow.error().message();
  EXPECT_EQ(*slow, *fast);
  // The slower preparation must also clear its own stage after it finds the destination published.
  for (const auto& entry : fs::directory_iterator(destination.parent_path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("browse-stage-")) << entry.path();
  }
}

TEST_F(GitManagement, ReadmeIsTheTopLevelOneWithinTheLimit) {
  // The name matches in any case, and a nested readme does not count. A file one byte over 1 MiB
  // (1048577 bytes) or one that is not valid UTF-8 gives no readme.
  const struct {
    Tree tree;
    std::optional<std::string> readme;
  } cases[] = {
      {{{"docs/README.md", "nested"}, {"readme.MD", "# Top"}}, "# Top"},
      {{{"docs/README.md", "nested"}}, std::nullopt},
      {{{"README.md", std::string(1024 * 1024 + 1, 'r')}}, std::nullopt},
      {{{"README.md", "\xff\xfe"}}, std::nullopt},
  };
  for (const auto& test : cases) {
    auto [repo, commit] = at(test.tree);
    auto readme = repo.repository_readme(commit);
    // Having no usable readme is a successful call with an empty optional, not an error, so
    // success is asserted for all cases before the value is compared.
    ASSERT_TRUE(readme.has_value()) << readme.error().message();
    EXPECT_EQ(*readme, test.readme);
  }
}

}  // namespace
}  // namespace orvane::source_providers
