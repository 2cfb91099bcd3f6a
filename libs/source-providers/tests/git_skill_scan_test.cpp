/*
 * Tests how skills are found in a git tree and how their files and descriptions are read. A Tree
 * is committed and fetched into its own cache, then its listing goes either blob by blob through
 * SkillScan or through the repository's streaming scan, which reports progress to an emitter and
 * on to a reporter. The scan relies on git's byte order of paths to decide when a skill is final.
 * Other tests read one skill's files, read manifest descriptions in a batch, or reduce manifest
 * paths to their outermost roots. Scripts around git show when processes end and how many are
 * started.
 */
#include "git_skill_scan.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>

#include "git_fixture.hpp"
#include "orvane/base/testing/temporary_directory.hpp"
#include "orvane/source-contracts/source_provider_records.hpp"

namespace orvane::source_providers {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using content_contracts::ArtifactFile;
using source_contracts::ProviderProgressBatch;
using source_contracts::SourceProviderError;

// Counts the members reported over all batches. It returns success each time, so the reporter is
// never the reason a scan stops.
class CountingReporter final : public source_contracts::SourceProviderProgressReporter {
public:
  std::function<void(const ProviderProgressBatch&)> on_batch;
  std::size_t members = 0;
  std::expected<void, SourceProviderError> report(ProviderProgressBatch batch) override {
    // The hook runs before the count is updated, so it sees the total without the current batch.
    // The test is needed because calling an empty std::function throws.
    if (on_batch) on_batch(batch);
    members += batch.members.size();
    return {};
  }
};

class GitScan : public ::testing::Test {
protected:
  base::TemporaryDirectory temp = base::testing::temporary_directory("orvane-git-scan-");
  host_services::HostProcess process;
  int sources = 0;

  // A fresh remote holding `tree`, fetched into its own cache; returns the repository and commit.
  std::pair<GitRepository, std::string> cached(const Tree& tree, const fs::path& git = system_git,
                                               std::chrono::nanoseconds timeout = git_timeout) {
    // The counter gives source-1, source-2 and so on, so a test that loops over many trees starts
    // each one with an empty cache.
    const std::string id = "source-" + std::to_string(++sources);
    BareRemote remote(temp.path() / "remotes" / (id + ".git"));
    const std::string commit = remote.commit(tree);
    auto repo = GitRepository::open_or_fetch_cancellable(process, system_git, remote.url(), "main",
                                                         temp.path() / "cache" / (id + ".git"), nullptr);
    EXPECT_TRUE(repo.has_value()) << repo.error().message();
    // The fetch used the system git; only now does the caller's git or timeout apply. A slow or
    // recording script therefore isn't involved in the setup.
    auto reopened = GitRepository::open_existing(process, git, repo->repository(), timeout);
    return {std::move(*reopened), commit};
  }
  // A default argument is evaluated on each call, so emitters made without a reporter don't share
  // a count.
  ProgressBatchEmitter emitter(std::shared_ptr<CountingReporter> reporter = std::make_shared<CountingReporter>()) {
    return ProgressBatchEmitter(std::move(reporter), "github", "skills", "https://example.com/skills");
  }
};

TEST_F(GitScan, FinishesEachSkillOnceNoLaterEntryCanNestIt) {
  // One skill as the scan should give it. `described` is checked only in the streaming pass, since
  // plain pushes don't return the discovered items.
  struct Expected {
    std::string relative_path;
    std::string name;
    std::string finished_at;  // the entry whose arrival finished it; "" after the listing
    bool described = true;
  };
  struct Case {
    std::string title;
    Tree tree;
    std::string subpath;
    std::vector<Expected> skills;  // in finishing order
  };
  // The front of the file is an ordinary manifest and the padding adds 2 MiB. It must still count
  // as a skill, only without a description.
  const std::string big = manifest("big") + std::string(2 * 1024 * 1024, 'x');
  // Byte order puts upper case before lower case. In the first case a/Examples/SKILL.md comes
  // before a/SKILL.md, so the deeper root is found first and must be dropped. In the second, a
  // top-level SKILL.md could still follow A/SKILL.md and README.md, so A is final only at
  // src/x.py. A skill under b sorts after that point and is final at its own manifest.
  const Case cases[] = {
      {"deeper root discarded by its ancestor",
       {{"a/Examples/SKILL.md", manifest("ex")}, {"a/SKILL.md", manifest("a")}, {"a/x.md", "x"}},
       "",
       {{"a", "a", "a/SKILL.md"}}},
      {"top-level manifest could still follow",
       {{"A/SKILL.md", manifest("A")}, {"README.md", "r"}, {"src/x.py", "p"}},
       "",
       {{"A", "A", "src/x.py"}}},
      {"finished at its own manifest", {{"b/SKILL.md", manifest("b")}, {"b/z.md", "z"}}, "", {{"b", "b", "b/SKILL.md"}}},
      {"nested manifest ignored", {{"a/SKILL.md", manifest("a")}, {"a/sub/SKILL.md", manifest("s")}}, "",
       {{"a", "a", "a/SKILL.md"}}},
      {"top-level skill", {{"SKILL.md", manifest("top")}, {"docs/x.md", "x"}}, "", {{"skill", "skill", "SKILL.md"}}},
      {"skill at the subpath's top",
       {{"tools/my-skill/SKILL.md", manifest("m")}, {"tools/other/SKILL.md", manifest("o")}},
       "tools/my-skill",
       {{"my-skill", "my-skill", "SKILL.md"}}},
      {"linked manifest makes no skill",
       {{"c/SKILL.md", manifest("c")}, {"link/SKILL.md", "../c/SKILL.md", "120000"}},
       "",
       {{"c", "c", "c/SKILL.md"}}},
      {"large manifest has no description",
       {{"big/SKILL.md", big}, {"small/SKILL.md", manifest("small")}},
       "",
       {{"big", "big", "big/SKILL.md", false}, {"small", "small", "small/SKILL.md"}}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.title);
    auto [repo, commit] = cached(test.tree);

    auto blobs = repo.read_tree(commit, test.subpath);
    ASSERT_TRUE(blobs.has_value()) << blobs.error().message();
    SkillScan scan;
    auto pushes = emitter();
    std::vector<std::string> finished_at;
    for (const auto& blob : *blobs) {
      ASSERT_TRUE(scan.push(blob, test.subpath, pushes).has_value());
      // Grows the list to the number of finished skills and fills the new places with the current
      // path. For the second case it stays empty for A/SKILL.md and README.md, then becomes
      // {"src/x.py"}. This works because finished skills are only added.
      finished_at.resize(scan.skills.size(), blob.path);
    }
    // The empty argument tells the scan that no entry follows, so nothing needs to be held back
    // for a possible ancestor.
    ASSERT_TRUE(scan.flush(std::nullopt, test.subpath, pushes).has_value());
    finished_at.resize(scan.skills.size(), "");
    ASSERT_EQ(scan.skills.size(), test.skills.size());
    EXPECT_EQ(pushes.discovered(), test.skills.size());
    for (std::size_t i = 0; i < test.skills.size(); ++i) {
      EXPECT_EQ(scan.skills[i].relative_path, test.skills[i].relative_path);
      EXPECT_EQ(scan.skills[i].content_path, test.skills[i].relative_path);
      EXPECT_EQ(scan.skills[i].name, test.skills[i].name);
      EXPECT_EQ(finished_at[i], test.skills[i].finished_at) << test.skills[i].relative_path;
    }

    auto reporter = std::make_shared<CountingReporter>();
    // The streaming pass gets a new emitter, because `pushes` has already counted these skills.
    auto streamed = emitter(reporter);
    auto items = repo.scan_skills_cancellable(commit, test.subpath, nullptr, streamed);
    ASSERT_TRUE(items.has_value()) << items.error().message();
    // Sends what the emitter still holds. Without it the reporter's total could lack the last
    // members, as small trees don't need to fill a batch.
    ASSERT_TRUE(streamed.flush(source_contracts::ProviderProgressPhase::Completed, {}).has_value());
    EXPECT_EQ(reporter->members, test.skills.size());
    ASSERT_EQ(items->size(), test.skills.size());
    for (const auto& skill : test.skills) {
      // Items are looked up by path, so this part checks the set of skills and not their order.
      const auto item = std::find_if(items->begin(), items->end(),
                                     [&](const DiscoveredItem& found) { return found.relative_path == skill.relative_path; });
      ASSERT_NE(item, items->end());
      EXPECT_EQ(item->description.has_value(), skill.described) << skill.relative_path;
    }
  }
}

TEST_F(GitScan, FirstBatchArrivesWhileTheListingIsStillRunning) {
  Tree tree;
  for (int i = 0; i < 5000; ++i) {
    // Starting at 10000 keeps the numbers five digits wide, so byte order equals numeric order:
    // the list runs from skill-10000 to skill-14999.
    const std::string root = "skills/skill-" + std::to_string(10000 + i);
    tree.push_back({root + "/SKILL.md", manifest("skill", "generated skill " + std::to_string(i))});
    tree.push_back({root + "/notes.md", "notes"});
  }
  // The listing process ends only once the first batch has been reported.
  const fs::path reported = temp.path() / "first-batch-reported";
  const fs::path holding = temp.path() / "holding-git";
  // Runs the real git first and keeps its exit status, then for ls-tree waits for the file before
  // ending. The full listing is thus available while the process still runs. A scan that waited
  // for the process to end before reporting would hang until the timeout.
  write_script(holding, system_git.string() + " \"$@\"\nstatus=$?\ncase \"$*\" in *ls-tree*)\n  while [ ! -e '" +
                            reported.string() + "' ]; do sleep 0.01; done;;\nesac\nexit $status\n");
  // The limit bounds that wait, so a scan that reports too late fails the test and doesn't block
  // it for good.
  auto [repo, commit] = cached(tree, holding, std::chrono::seconds(60));

  auto reporter = std::make_shared<CountingReporter>();
  bool listing_running = false;
  reporter->on_batch = [&](const ProviderProgressBatch&) {
    // Only the first batch counts. While the file is absent the script can't have ended normally,
    // so reaching the next line means the listing was still running.
    if (fs::exists(reported)) return;
    listing_running = true;
    write_text(reported, "");
  };
  auto streamed = emitter(reporter);
  auto items = repo.scan_skills_cancellable(commit, "", nullptr, streamed);
  ASSERT_TRUE(items.has_value()) << items.error().message();
  EXPECT_TRUE(listing_running);
  ASSERT_EQ(items->size(), 5000u);
  // First and last items confirm that the result keeps the listing's order and that descriptions
  // belong to the right skill: 10000 + 4999 is the last root.
  EXPECT_EQ(items->front().relative_path, "skills/skill-10000");
  EXPECT_EQ(items->back().description, "generated skill 4999");
}

TEST_F(GitScan, ReadingASkillRefusesUnsafeContent) {
  const std::string lfs = "version https://git-lfs.github.com/spec/v1\noid sha256:0000\nsize 12\n";
  // All skills share one commit, and each of the first five has a single reason to be refused.
  // Reading "ok" then also shows that a faulty neighbour doesn't matter. Mode 160000 is a
  // submodule entry, whose content is a commit id and not file data.
  auto [repo, commit] = cached({
      {"case/README.md", "a"},
      {"case/SKILL.md", manifest("case")},
      {"case/readme.md", "b"},
      {"lfs/SKILL.md", manifest("lfs")},
      {"lfs/model.bin", lfs},
      {"link/SKILL.md", manifest("link")},
      {"link/to", "../case/README.md", "120000"},
      {"mod/SKILL.md", manifest("mod")},
      {"mod/lib", "0123456789abcdef0123456789abcdef01234567", "160000"},
      {"nest/SKILL.md", manifest("nest")},
      {"nest/sub/SKILL.md", manifest("sub")},
      {"ok/SKILL.md", manifest("ok")},
      {"ok/docs/a.md", "doc"},
      {"ok/run.sh", "#!/bin/sh\n", "100755"},
  });
  const auto unsafe = [](std::string text) { return SourceAccessError::unsafe_content(std::move(text)); };
  const std::pair<std::string, SourceAccessError> refusals[] = {
      {"case", unsafe("repository contains a case-colliding path")},
      {"lfs", unsafe("repository contains an LFS pointer at lfs/model.bin")},
      {"link", unsafe("unsupported repository entry link/to (120000 blob)")},
      {"mod", unsafe("unsupported repository entry mod/lib (160000 commit)")},
      {"nest", unsafe("repository contains a nested Skill at nest/sub/SKILL.md")},
  };
  for (const auto& [content_path, error] : refusals) {
    // The content path selects the skill within the commit, and the first problem makes the whole
    // read fail: no partial list of files is returned.
    auto files = repo.read_skill_files(commit, "", content_path);
    ASSERT_FALSE(files.has_value()) << content_path;
    EXPECT_EQ(files.error(), error);
  }

  auto files = repo.read_skill_files(commit, "", "ok");
  ASSERT_TRUE(files.has_value()) << files.error().message();
  const auto bytes = [](std::string_view text) { return std::vector<std::uint8_t>(text.begin(), text.end()); };
  // Paths are relative to the skill and in tree order. The flag is true for run.sh because it was
  // committed with mode 100755.
  EXPECT_EQ(*files, (std::vector<ArtifactFile>{{"SKILL.md", bytes(manifest("ok")), false},
                                               {"docs/a.md", bytes("doc"), false},
                                               {"run.sh", bytes("#!/bin/sh\n"), true}}));

  // A path that isn't in the commit gives a not-found error, which keeps it apart from the
  // refusals above.
  auto missing = repo.read_skill_files(commit, "", "gone");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().is_not_found());
  EXPECT_EQ(missing.error().message(), "content path is not present in repository: gone");
}

TEST_F(GitScan, ASkillsFilesAreReadWithOneGitProcessWhateverTheirNumber) {
  Tree tree{{"big/SKILL.md", manifest("big")}, {"big/empty.txt", ""}, {"other/SKILL.md", manifest("other")}};
  // Bytes that could be taken for a batch's own headers and line breaks.
  constexpr char raw[] = "0123456789abcdef0123456789abcdef01234567 blob 9\n\0\n";
  // The length is given explicitly so that the NUL inside is kept; minus one drops the literal's
  // own terminator. A reader that looked for headers or line breaks, and didn't go by the stated
  // size, would cut this file short.
  const std::string tricky = std::string(raw, sizeof raw - 1) + "\n\n";
  tree.push_back({"big/tricky.bin", tricky});
  for (int index = 0; index < 40; ++index)
    tree.push_back({"big/docs/part-" + std::to_string(index) + ".md", "part " + std::to_string(index) + "\n"});
  const fs::path log = temp.path() / "git.log";
  write_recording_git(temp.path() / "git", log);
  auto [repo, commit] = cached(tree, temp.path() / "git");
  // Leaves the log with just the commands of the read below, whatever opening the repository may
  // have recorded. Removing a file that doesn't exist is no error here.
  std::filesystem::remove(log);

  auto files = repo.read_skill_files(commit, "", "big");
  ASSERT_TRUE(files.has_value()) << files.error().message();
  // The manifest, empty.txt, tricky.bin and the 40 parts make 43; other/SKILL.md lies outside the
  // skill. The empty file must be in the list too.
  ASSERT_EQ(files->size(), 43u);
  std::map<std::string, std::string> read;
  for (const auto& file : *files) read[file.path] = std::string(file.bytes.begin(), file.bytes.end());
  EXPECT_EQ(read["empty.txt"], "");
  EXPECT_EQ(read["tricky.bin"], tricky);
  EXPECT_EQ(read["docs/part-39.md"], "part 39\n");
  // Uses count because indexing a map with an absent key would insert it.
  EXPECT_EQ(read.count("SKILL.md"), 1u);
  std::ifstream runs(log);
  std::vector<std::string> commands;
  // Drops the first word of each logged line. A line without a space is kept whole, because npos +
  // 1 wraps round to 0.
  for (std::string line; std::getline(runs, line);) commands.push_back(line.substr(line.find(' ') + 1));
  // The number doesn't grow with the files: one process per blob would give more than 40 commands
  // here.
  EXPECT_EQ(commands.size(), 2u) << "the tree, then every blob at once";
}

TEST_F(GitScan, DescriptionBatchMustMatchTheTree) {
  auto [repo, commit] = cached({{"a/SKILL.md", manifest("a", "first")}});
  auto blobs = repo.read_tree(commit, "");
  ASSERT_TRUE(blobs.has_value());
  const GitBlob& manifest_blob = blobs->front();
  // The 3 is an index chosen by the caller and comes back with the description, which is how a
  // result is matched to its skill.
  auto read = repo.read_manifest_descriptions({{manifest_blob.object, 3, *manifest_blob.size}}, nullptr);
  ASSERT_TRUE(read.has_value()) << read.error().message();
  EXPECT_EQ(*read, (std::vector<std::pair<std::size_t, std::optional<std::string>>>{{3, "first"}}));

  const std::string absent(manifest_blob.object.size(), '0');
  // The first batch has a valid entry followed by an object the repository doesn't hold, so one
  // bad entry fails the whole batch. The second states a size one byte larger than the real one,
  // which must be noticed and not read past.
  const std::pair<std::vector<ManifestRef>, std::string> refusals[] = {
      {{{manifest_blob.object, 0, *manifest_blob.size}, {absent, 1, 10}}, "Git manifest size is invalid"},
      {{{manifest_blob.object, 0, *manifest_blob.size + 1}}, "Git manifest batch did not match the repository tree"},
  };
  for (const auto& [manifests, message] : refusals) {
    auto refused = repo.read_manifest_descriptions(manifests, nullptr);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), SourceAccessError::unsafe_content(message));
  }
}

TEST(SkillRoots, KeepsOutermostRoots) {
  const auto manifest_blob = [](std::string path) {
    // Stands for an ordinary file; just the path differs between the blobs of this test.
    return GitBlob{1, std::move(path), "0", "100644 blob", std::nullopt, false, true};
  };
  // The input is deliberately out of order, with xy before x-z, while the result is sorted. x/y is
  // dropped because it lies below x. The roots xy and x-z only begin with the same letter, so a
  // plain prefix comparison would lose them.
  std::vector<GitBlob> blobs = {manifest_blob("x/SKILL.md"), manifest_blob("x/y/SKILL.md"),
                                manifest_blob("xy/SKILL.md"), manifest_blob("x-z/SKILL.md")};
  EXPECT_EQ(skill_roots(blobs), (std::vector<std::string>{"x", "x-z", "xy"}));
  // A top-level manifest has the empty string as its root, which contains every other path, so it
  // alone remains.
  blobs.push_back(manifest_blob("SKILL.md"));
  EXPECT_EQ(skill_roots(blobs), (std::vector<std::string>{""}));
}

}  // namespace
}  // namespace orvane::source_providers
