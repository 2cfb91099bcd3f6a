// Branch, trees and commits of the sync repository on real git; foreign trees made with plain git.

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <memory>

#include "orvane/base/sha256.hpp"
#include "orvane/content-contracts/file_stamp.hpp"

#include "snapshot_git_fixture.hpp"
#include "snapshot_sync_service.hpp"

namespace orvane::host_services {
namespace {

namespace fs = std::filesystem;
using sync_contracts::SnapshotCommitDescription;
using testing::code_of;
using testing::SnapshotGitFixture;

// For ids known to be well formed: value() throws on anything else, which ends the test.
SnapshotGitRevision revision(const std::string& text) { return SnapshotGitRevision::parse(text).value(); }

// Git keeps a loose object in a file of its own, so the difference between two counts is the
// number of objects written in between, as long as nothing was packed meanwhile.
std::size_t object_count(const fs::path& repository) {
  std::size_t count = 0;
  for (const auto& entry : fs::recursive_directory_iterator(repository / "objects"))
    if (entry.is_regular_file()) ++count;
  return count;
}

// publish takes the head the caller believes in and the new one, and moves the branch only if the
// first is still true. An absent expected head stands for a branch that does not exist yet.
TEST_F(SnapshotGitFixture, HeadAndPublishCompareAndSwap) {
  auto store = open().value();
  EXPECT_EQ(store->head().value(), std::nullopt);
  auto first = store->create_commit(testing::snapshot_tree(), {}, {"Save", 1}).value();
  auto second = store->create_commit(testing::snapshot_tree(1, 1, "other"), {first}, {"Save", 2}).value();
  EXPECT_EQ(store->head().value(), std::nullopt) << "create_commit leaves the branch alone";

  ASSERT_TRUE(store->publish(std::nullopt, first));
  EXPECT_EQ(store->head().value(), first);

  struct Case {
    std::string name;
    std::optional<SnapshotGitRevision> expected;
  };
  // The branch is at first during both cases. One caller thinks there is no branch, the other
  // names second, which exists as a commit but is not the head. A refusal must leave the head
  // where it was.
  for (const Case& c : std::vector<Case>{{"expecting none", std::nullopt}, {"stale head", second}}) {
    auto published = store->publish(c.expected, second);
    ASSERT_FALSE(published) << c.name;
    EXPECT_EQ(code_of(published.error()), "snapshot_git_head_changed") << c.name;
    EXPECT_EQ(store->head().value(), first) << c.name;
  }
  ASSERT_TRUE(store->publish(first, second));
  EXPECT_EQ(store->head().value(), second);
}

TEST_F(SnapshotGitFixture, ReadGivesBackTheTreeWithExecutableFlags) {
  auto store = open().value();
  auto tree = testing::snapshot_tree(3, 4);
  auto commit = store->create_commit(tree, {}, {"Save", 5}).value();
  auto read = store->read(commit);
  ASSERT_TRUE(read) << code_of(read.error());
  EXPECT_EQ(*read, tree);
  // The flag is looked at on its own as well, so that the test does not rest on the tree
  // comparison taking it into account.
  EXPECT_TRUE(read->at("library/skills/skill-0/content/run.sh").executable);

  // The time is passed in and not read from a clock, so a commit can be reproduced exactly.
  // Changing 5 to 6 gives another commit id although the files are the same.
  EXPECT_EQ(store->create_commit(tree, {}, {"Save", 5}).value(), commit) << "equal inputs, equal ids";
  EXPECT_NE(store->create_commit(tree, {}, {"Save", 6}).value(), commit);
}

TEST_F(SnapshotGitFixture, TreeIdsEqualThoseOfPlainGitAddingTheSameFiles) {
  auto store = open().value();
  auto tree = testing::snapshot_tree(3, 4);  // folders of several heights side by side
  auto commit = store->create_commit(tree, {}, {"Save", 5}).value();

  // The same files are laid out as an ordinary working folder, so that git can build the tree
  // without any of the store's code.
  const fs::path work = home.path() / "work";
  for (const auto& [path, file] : tree) {
    fs::create_directories((work / path).parent_path());
    std::ofstream(work / path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.bytes.data()), static_cast<std::streamsize>(file.bytes.size()));
    // Git keeps no more of a file's permissions than whether its owner may execute it, so this one
    // bit is enough to get the same tree.
    if (file.executable) fs::permissions(work / path, fs::perms::owner_exec, fs::perm_options::add);
  }
  const fs::path repository = repository_path();
  // Adding fills the repository's index and write-tree turns the index into a tree. Equal ids mean
  // equal names, modes, contents and order in each folder, since all of these go into the id.
  plain_git(repository, {"--work-tree=" + work.string(), "add", "-A"});
  EXPECT_EQ(plain_git(repository, {"write-tree"}), plain_git(repository, {"rev-parse", commit.text() + "^{tree}"}));
}

// Names whose order differs between plain byte order and git's (a folder sorts as if its name
// ended in '/'), a nested folder and an executable file.
snapshot_format::SnapshotFileTree awkward_tree() {
  auto bytes = [](std::string_view text) { return std::vector<std::uint8_t>(text.begin(), text.end()); };
  snapshot_format::model::AccountSnapshot snapshot;
  snapshot_format::model::PortableSkill skill;
  skill.object.name = "skill-a";
  skill.files["SKILL.md"] = {bytes("---\ndescription: awkward\n---\n"), false};
  // In git's order the folder counts as "docs/". The byte before '/' is '.' and the one after it
  // is '0', so the order is docs-a.md, docs.md, docs, docs0.md. Plain byte order would put docs in
  // front of all three, and the tree would get another id.
  skill.files["docs/part.md"] = {bytes("in the folder\n"), false};
  skill.files["docs/deeper/more.md"] = {bytes("further down\n"), false};
  skill.files["docs.md"] = {bytes("beside the folder\n"), false};
  skill.files["docs-a.md"] = {bytes("before it\n"), false};
  skill.files["docs0.md"] = {bytes("after it\n"), false};
  skill.files["run.sh"] = {bytes("#!/bin/sh\n"), true};
  snapshot.skills["skill-a"] = skill;
  // The same trap one level up, between two folders: "skill-a-b/" sorts before "skill-a/" because
  // '-' is a smaller byte than '/', while plain byte order has skill-a first. The files are copied
  // into the first skill, not moved, so they can be used again here.
  skill.object.name = "skill-a-b";
  snapshot.skills["skill-a-b"] = skill;
  return snapshot_format::encode_snapshot(snapshot).value();
}

TEST_F(SnapshotGitFixture, HoldsTreeComparesTheCommitsTreeIdWithTheFiles) {
  auto store = open().value();
  const auto tree = awkward_tree();
  const auto commit = store->create_commit(tree, {}, {"Save", 1}).value();
  // Returns an edited copy and leaves the original as it is, so each case differs from the
  // committed files in just its own edit.
  auto changed = [&](std::function<void(snapshot_format::SnapshotFileTree&)> change) {
    auto other = tree;
    change(other);
    return other;
  };
  const std::string skill = "library/skills/skill-a/content/";
  struct Case {
    std::string name;
    snapshot_format::SnapshotFileTree files;
    bool held;
  };
  // The executable flag is not part of a file's blob, so that case would be missed by comparing
  // blob ids alone; it shows in the mode stored in the folder.
  const std::vector<Case> cases{
      {"the same files", tree, true},
      {"one byte more", changed([&](auto& t) { t.at(skill + "docs.md").bytes.push_back('x'); }), false},
      {"executable flag", changed([&](auto& t) { t.at(skill + "docs.md").executable = true; }), false},
      {"file moved into the folder",
       changed([&](auto& t) {
         // The bytes and so the blob stay the same and just the path changes. The folders' ids
         // have to tell the two apart.
         t[skill + "docs/docs.md"] = t.at(skill + "docs.md");
         t.erase(skill + "docs.md");
       }),
       false},
      {"one file fewer", changed([&](auto& t) { t.erase(skill + "docs0.md"); }), false},
  };
  for (const Case& c : cases) {
    // A fresh store each time, so the answer comes from git's id and not from a tree read before.
    store.reset();
    store = open().value();
    // Files that differ are an answer, false, and not an error; an error is kept for commits that
    // cannot be compared.
    auto held = store->holds_tree(commit, c.files);
    ASSERT_TRUE(held) << c.name << ": " << code_of(held.error());
    EXPECT_EQ(*held, c.held) << c.name;
  }
  // Git agrees on the id: a commit written by plain git from the same files is held too.
  const fs::path repository = store->repository();
  const std::string tree_id = plain_git(repository, {"rev-parse", commit.text() + "^{tree}"});
  // The message differs from the store's commit, so the commit id does too, while the tree id is
  // shared. That it is held shows that the tree decides.
  const auto foreign = revision(plain_git(repository, {"commit-tree", tree_id, "-m", "plain"}));
  EXPECT_TRUE(store->holds_tree(foreign, tree).value());
  EXPECT_EQ(store->read(foreign).value(), tree);

  // A blob's id is well formed and present in the repository but names no commit. It must give an
  // error, since false would claim that a commit was compared.
  const std::string blob = plain_git(repository, {"hash-object", "-w", "--stdin"}, "x\n");
  auto not_commit = store->holds_tree(revision(blob), tree);
  ASSERT_FALSE(not_commit);
  EXPECT_EQ(code_of(not_commit.error()), "snapshot_git_revision_invalid");
}


// A library of hundreds of files is looked at side by side, a few files one step after another;
// the answers are the same: a changed library is not held, a held one is read back and digested
// without git, and a commit of exactly a tree that does not decode refuses it with decoding's code.
TEST_F(SnapshotGitFixture, HoldingAFewOrHundredsOfFilesGivesTheSameAnswers) {
  testing::RecordingGit recording;
  const git_contracts::SystemGitReady git{recording.program(), "git version"};
  // Each call gives a new store on the same repository with nothing in memory, with its git runs
  // recorded.
  auto open_recorded = [&] {
    return GitSnapshotStore::open_bound(git, process, data, testing::sync_binding(1)).value();
  };
  // snapshot_tree gives ten files per skill here and one more: 2 * 10 + 1 = 21 and 60 * 10 + 1 =
  // 601.
  for (const std::size_t skills : {std::size_t{2}, std::size_t{60}}) {  // 21 files, or 601
    SCOPED_TRACE(skills);
    const auto tree = testing::snapshot_tree(skills, 10);
    const auto commit = open_recorded()->create_commit(tree, {}, {"Save", 1}).value();
    auto store = open_recorded();
    auto changed = tree;
    // The change is in the last file in path order, so it lies at the end of what has to be
    // compared.
    changed.rbegin()->second.bytes.push_back('x');
    // The failed comparison comes first on purpose: the matching one after it must still leave the
    // store able to answer from memory.
    EXPECT_FALSE(store->holds_tree(commit, changed).value());
    ASSERT_TRUE(store->holds_tree(commit, tree).value());
    recording.forget();
    EXPECT_EQ(store->snapshot_digest(commit).value(), snapshot_format::snapshot_digest(tree));
    EXPECT_EQ(store->read(commit).value(), tree);
    // Neither the listing nor the contents were asked for again, so both the digest and the read
    // were served from what the comparison had left.
    EXPECT_EQ(recording.runs_of("ls-tree"), 0u);
    EXPECT_EQ(recording.runs_of("--batch"), 0u);

    auto undecodable = tree;
    undecodable["library/unknown.md"] = {testing::bytes_of("not a snapshot file\n"), false};
    // One folder for each size, so that files of the first round do not end up in the second
    // round's tree.
    const fs::path work = home.path() / ("work-" + std::to_string(skills));
    for (const auto& [path, file] : undecodable) {
      fs::create_directories((work / path).parent_path());
      std::ofstream(work / path, std::ios::binary)
          .write(reinterpret_cast<const char*>(file.bytes.data()), static_cast<std::streamsize>(file.bytes.size()));
      if (file.executable) fs::permissions(work / path, fs::perms::owner_exec, fs::perm_options::add);
    }
    const fs::path repository = store->repository();
    // With -A, adding also drops index entries whose files are not in this folder, so the index
    // left by the round before does not matter.
    plain_git(repository, {"--work-tree=" + work.string(), "add", "-A"});
    const std::string tree_id = plain_git(repository, {"write-tree"});
    const auto foreign = revision(plain_git(repository, {"commit-tree", tree_id, "-m", "plain"}));
    // The commit's tree is exactly these files, so a mismatch cannot be the reason for the
    // refusal; what remains is that they do not decode as a snapshot.
    auto refused = store->holds_tree(foreign, undecodable);
    ASSERT_FALSE(refused);
    // The expected code comes from the decoder's own check on the same files, so the two cannot
    // drift apart unnoticed.
    EXPECT_EQ(code_of(refused.error()),
              code_of(SnapshotGitError(snapshot_format::check_decodes(undecodable).error())));
  }
}


// A commit that changes one file adds its blob, the folders above it and the commit, and what it
// wrote reads back whole in a store that never saw the files.
TEST_F(SnapshotGitFixture, ACommitChangingOneFileWritesOnlyItsBlobAndTheFoldersAboveIt) {
  auto store = open().value();
  const auto tree = awkward_tree();
  const auto first = store->create_commit(tree, {}, {"Save", 1}).value();
  auto changed = tree;
  changed.at("library/skills/skill-a/content/docs/deeper/more.md").bytes.push_back('x');
  const std::size_t before = object_count(store->repository());
  const auto second = store->create_commit(changed, {first}, {"Save", 2}).value();
  // deeper, docs, content, skill-a, skills, library and the root; the blob; the commit.
  EXPECT_EQ(object_count(store->repository()) - before, 9u);

  const fs::path repository = store->repository();
  store.reset();
  store = open().value();
  EXPECT_EQ(store->read(second).value(), changed);
  EXPECT_EQ(plain_git(repository, {"fsck", "--strict", "--no-dangling", "--no-progress"}), "");
}
// A read of a commit just compared with a library takes the library's files where the blob ids
// agree: git lists the tree and is asked only for the bytes of files that differ.
TEST_F(SnapshotGitFixture, AReadAfterAComparisonAsksGitOnlyForTheFilesThatDiffer) {
  testing::RecordingGit recording;
  const git_contracts::SystemGitReady git{recording.program(), "git version"};
  const auto tree = testing::snapshot_tree(3, 4);
  const auto commit = open().value()->create_commit(tree, {}, {"Save", 1}).value();
  const std::string script = "library/skills/skill-0/content/run.sh";
  const std::string part = "library/skills/skill-1/content/docs/part-2.md";
  struct Case {
    std::string name;
    std::function<void(snapshot_format::SnapshotFileTree&)> edit;
    std::size_t contents_asked;  // runs of `cat-file --batch`
    std::size_t listings;        // one a level of folders that differ, down to the file
  };
  for (const Case& c : std::vector<Case>{
           {"only a flag differs", [&](snapshot_format::SnapshotFileTree& t) { t.at(script).executable = false; }, 0, 5},
           {"one file's bytes differ", [&](snapshot_format::SnapshotFileTree& t) { t.at(part).bytes.push_back('x'); }, 1,
            6},
       }) {
    SCOPED_TRACE(c.name);
    auto store = GitSnapshotStore::open_bound(git, process, data, testing::sync_binding(1)).value();
    auto library = tree;
    c.edit(library);
    ASSERT_FALSE(store->holds_tree(commit, library).value());
    recording.forget();
    auto read = store->read(commit);
    ASSERT_TRUE(read) << code_of(read.error());
    EXPECT_EQ(*read, tree);
    // The folders whose ids are the library's are not listed: no recursive listing.
    EXPECT_EQ(recording.runs_of("ls-tree"), c.listings);
    EXPECT_EQ(recording.runs_of("-r"), 0u);
    EXPECT_EQ(recording.runs_of("--batch"), c.contents_asked);
  }
}

TEST_F(SnapshotGitFixture, AReadBesideAComparedTreeGivesWhatAWholeReadGives) {
  struct Case {
    std::string name;
    snapshot_format::SnapshotFileTree committed;
    snapshot_format::SnapshotFileTree compared;
  };
  for (const Case& c : std::vector<Case>{
           {"one skill more compared", testing::snapshot_tree(40, 4), testing::snapshot_tree(41, 4)},
           {"one skill fewer compared", testing::snapshot_tree(40, 4), testing::snapshot_tree(39, 4)},
           {"every skill differs", testing::snapshot_tree(40, 4), testing::snapshot_tree(40, 3)},
           {"more folders differ than one listing takes", testing::snapshot_tree(300, 2),
            testing::snapshot_tree(300, 2, "other")},
       }) {
    SCOPED_TRACE(c.name);
    SnapshotGitRevision commit = revision(std::string(40, 'c'));
    snapshot_format::SnapshotFileTree whole;
    {
      auto store = open().value();
      commit = store->create_commit(c.committed, {}, {"Save", 1}).value();
    }
    {
      auto store = open().value();
      whole = store->read(commit).value();
    }
    auto store = open().value();
    ASSERT_FALSE(store->holds_tree(commit, c.compared).value());
    auto beside = store->read(commit);
    ASSERT_TRUE(beside) << code_of(beside.error());
    EXPECT_EQ(*beside, whole);
    EXPECT_EQ(*beside, c.committed);
  }
}

TEST_F(SnapshotGitFixture, CreateCommitRefusalsWriteNothing) {
  auto store = open().value();
  auto tree = testing::snapshot_tree();
  auto a = store->create_commit(tree, {}, {"Save", 1}).value();
  auto b = store->create_commit(tree, {a}, {"Save", 2}).value();
  auto c = store->create_commit(tree, {b}, {"Save", 3}).value();
  // These contents are not in the repository yet. With files already stored, a refused call could
  // write them again without the object count giving it away.
  auto changed = testing::snapshot_tree(1, 1, "never written");
  struct Case {
    std::string name;
    std::vector<SnapshotGitRevision> parents;
    SnapshotCommitDescription description;
  };
  // Each case lies just outside what is accepted. Two parents make a merge, three are refused; a
  // message of white space counts as blank; 1,025 bytes is one more than 1,024. The text with a
  // NUL is given its length, 5, because it would otherwise end at the NUL.
  std::vector<Case> cases{
      {"three parents", {a, b, c}, {"Save", 4}},
      {"equal parents", {a, a}, {"Save", 4}},
      {"blank message", {}, {" \n\t", 4}},
      {"message of 1,025 bytes", {}, {std::string(1025, 'm'), 4}},
      {"message with NUL", {}, {std::string("Sa\0ve", 5), 4}},
      {"negative time", {}, {"Save", -1}},
  };
  const std::size_t objects = object_count(store->repository());
  for (const Case& k : cases) {
    auto commit = store->create_commit(changed, k.parents, k.description);
    ASSERT_FALSE(commit) << k.name;
    EXPECT_EQ(code_of(commit.error()), "snapshot_git_revision_invalid") << k.name;
  }
  EXPECT_EQ(object_count(store->repository()), objects);

  // This parent has the right form, so looking it up in the repository is what refuses it. It
  // comes after the object count was checked, so the code is all that is pinned for it.
  auto unknown_parent = store->create_commit(changed, {revision(std::string(40, 'b'))}, {"Save", 4});
  ASSERT_FALSE(unknown_parent);
  EXPECT_EQ(code_of(unknown_parent.error()), "snapshot_git_revision_invalid");
}

TEST_F(SnapshotGitFixture, TreesThatCannotBeCommitted) {
  auto store = open().value();
  struct Case {
    std::string name;
    std::function<void(snapshot_format::SnapshotFileTree&)> change;
    std::string code;
  };
  // The cases stop at different rules, which is why the codes differ: names that clash, a path
  // with a forbidden character, too deep a path, and files that do not belong to a snapshot. In
  // the first, run.sh would have to be a file and a folder at once.
  std::vector<Case> cases{
      {"file under a file's name",
       [](auto& t) { t["library/skills/skill-0/content/run.sh/inner"] = {testing::bytes_of("x"), false}; },
       "content_file_is_directory"},
      {"unsafe path", [](auto& t) { t["library/skills/skill-0/content/a:b"] = {testing::bytes_of("x"), false}; },
       "unsafe_path"},
      {"129 segments",
       [](auto& t) {
         // The starting path has 4 segments and the loop adds 125, which makes 129, one more than
         // 128.
         std::string path = "library/skills/skill-0/content";
         for (int i = 0; i < 125; ++i) path += "/d";
         t[path] = {testing::bytes_of("x"), false};
       },
       "snapshot_git_resource_limit"},
      {"not a snapshot", [](auto& t) { t["stray.txt"] = {testing::bytes_of("x"), false}; }, "unknown_snapshot_file"},
  };
  for (const Case& c : cases) {
    // Built anew for each case, so an earlier edit cannot be what gets refused.
    auto tree = testing::snapshot_tree();
    c.change(tree);
    auto commit = store->create_commit(tree, {}, {"Save", 1});
    ASSERT_FALSE(commit) << c.name;
    EXPECT_EQ(code_of(commit.error()), c.code) << c.name;
  }
}

TEST_F(SnapshotGitFixture, EntryLimitCountsFolders) {
  auto store = open().value();
  // 50,000 files, each in a folder of its own: 100,000 entries plus the folders above them.
  auto tree = testing::snapshot_tree();
  // The files alone come to about half of those entries, so the refusal depends on folders being
  // counted too.
  for (int i = 0; i < 50'000; ++i)
    tree["library/skills/skill-0/content/d" + std::to_string(i) + "/f"] = {testing::bytes_of("x"), false};
  auto commit = store->create_commit(tree, {}, {"Save", 1});
  ASSERT_FALSE(commit);
  EXPECT_EQ(code_of(commit.error()), "snapshot_git_resource_limit");
}

TEST_F(SnapshotGitFixture, ForeignTreesAreRefusedOnReading) {
  auto store = open().value();
  const fs::path repository = store->repository();
  auto good = store->create_commit(testing::snapshot_tree(), {}, {"Save", 1}).value();
  const std::string root = plain_git(repository, {"rev-parse", good.text() + "^{tree}"});
  const std::string blob = plain_git(repository, {"hash-object", "-w", "--stdin"}, "x\n");
  const std::string listing = plain_git(repository, {"ls-tree", root});

  // A root tree holding the good tree's entries and one more.
  auto with_entry = [&](const std::string& entry) {
    std::string tree = plain_git(repository, {"mktree", "--missing"}, listing + "\n" + entry + "\n");
    return revision(plain_git(repository, {"commit-tree", tree, "-m", "foreign"}));
  };
  const std::string empty_tree = plain_git(repository, {"mktree"}, "");
  // A folder whose own name is safe, holding a file whose name is not.
  const std::string unsafe_below = plain_git(repository, {"mktree"}, "100644 blob " + blob + "\tCON.md\n");
  struct Case {
    std::string name;
    std::string entry;
    std::string code;
  };
  std::vector<Case> cases{
      {"symbolic link", "120000 blob " + blob + "\tlink", "snapshot_git_tree_invalid"},
      {"submodule", "160000 commit " + good.text() + "\tmodule", "snapshot_git_tree_invalid"},
      {"empty folder", "040000 tree " + empty_tree + "\tempty", "snapshot_git_tree_invalid"},
      {"unsafe name in a folder", "040000 tree " + unsafe_below + "\tnested", "unsafe_path"},
      {"not a snapshot", "100644 blob " + blob + "\tstray.txt", "unknown_snapshot_file"},
      // git's long listing gives an absent file no size.
      {"an absent file", "100644 blob " + std::string(40, 'c') + "\tstray.txt", "snapshot_git_tree_invalid"},
  };
  for (const Case& c : cases) {
    auto read = store->read(with_entry(c.entry));
    ASSERT_FALSE(read) << c.name;
    EXPECT_EQ(code_of(read.error()), c.code) << c.name;
  }
  // The same after comparing the good tree with each: only the folders that differ are listed.
  for (const Case& c : cases) {
    const SnapshotGitRevision foreign = with_entry(c.entry);
    ASSERT_FALSE(store->holds_tree(foreign, testing::snapshot_tree()).value()) << c.name;
    auto read = store->read(foreign);
    ASSERT_FALSE(read) << c.name;
    EXPECT_EQ(code_of(read.error()), c.code) << c.name;
  }

  struct Named {
    std::string name;
    std::string text;
  };
  for (const Named& n : std::vector<Named>{{"a tree", root}, {"a blob", blob}, {"absent", std::string(40, 'c')}}) {
    auto read = store->read(revision(n.text));
    ASSERT_FALSE(read) << n.name;
    EXPECT_EQ(code_of(read.error()), "snapshot_git_revision_invalid") << n.name;
  }

  // The same from a store holding no tree in memory, which lists each tree with its files' sizes.
  std::vector<SnapshotGitRevision> foreign;
  for (const Case& c : cases) foreign.push_back(with_entry(c.entry));
  store.reset();
  auto fresh = open().value();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto read = fresh->read(foreign[i]);
    ASSERT_FALSE(read) << cases[i].name;
    EXPECT_EQ(code_of(read.error()), cases[i].code) << cases[i].name;
  }
  // And its check, which reads the documents while it checks the listing.
  fresh.reset();
  auto checking = open().value();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto checked = checking->check_readable(foreign[i]);
    ASSERT_FALSE(checked) << cases[i].name;
    EXPECT_EQ(code_of(checked.error()), cases[i].code) << cases[i].name;
  }
  EXPECT_TRUE(checking->check_readable(good));
}

TEST_F(SnapshotGitFixture, CommonAncestor) {
  auto store = open().value();
  // The time must differ from call to call. Equal inputs give equal ids, so without it left and
  // right would be one commit, and so would root and unrelated.
  auto commit = [&](std::vector<SnapshotGitRevision> parents, std::int64_t time) {
    return store->create_commit(testing::snapshot_tree(), parents, {"Save", time}).value();
  };
  auto root = commit({}, 1);
  auto left = commit({root}, 2);
  auto right = commit({root}, 3);
  auto unrelated = commit({}, 4);
  // Each of the two merges has both left and right as parents, so both are nearest common
  // ancestors and neither comes before the other. The store reports an error for this instead of
  // picking one.
  auto cross_a = commit({left, right}, 5);
  auto cross_b = commit({right, left}, 6);

  // No shared history is a proper answer without a value, unlike the ambiguous case below.
  EXPECT_EQ(store->common_ancestor(root, unrelated).value(), std::nullopt);
  // A commit counts as its own ancestor, so the answer for a commit and its child is the commit
  // itself.
  EXPECT_EQ(store->common_ancestor(root, left).value(), root);
  EXPECT_EQ(store->common_ancestor(left, right).value(), root);
  auto criss_cross = store->common_ancestor(cross_a, cross_b);
  ASSERT_FALSE(criss_cross);
  EXPECT_EQ(code_of(criss_cross.error()), "snapshot_git_revision_invalid");
}

// The accepted output is 40 digits and a single line feed, nothing more. A missing or doubled line
// feed or a second id is refused, and so is the id of 40 zeros, which has the right form but
// stands for no object in git.
TEST(SnapshotGitRevisionOutput, ReadsExactlyOneId) {
  const std::string id(40, 'a');
  struct Case {
    std::string output;
    bool valid;
  };
  for (const Case& c : std::vector<Case>{{id + "\n", true},
                                         {id + "\n\n", false},
                                         {id, false},
                                         {id + "\n" + id + "\n", false},
                                         {std::string(40, '0') + "\n", false},
                                         {"", false}}) {
    auto bytes = testing::bytes_of(c.output);
    auto parsed = read_revision(bytes);
    EXPECT_EQ(parsed.has_value(), c.valid) << c.output;
    if (!c.valid) {
      EXPECT_EQ(code_of(parsed.error()), "snapshot_git_revision_invalid");
    }
  }
}


// A member file named by its path (as a capture names the library's files) is committed from
// where it lies, and a read of the commit writes each member to a file of the store as git hands
// it over: the tree names those files, a large file keeps its holes, and the reading process
// holds no more than a piece of it (measured in a child process of its own, by its peak memory).
TEST_F(SnapshotGitFixture, LargeMembersPassThroughAsFilesNotBytes) {
  constexpr off_t mebibyte = 1024 * 1024;
  constexpr off_t size = 64 * mebibyte;
  const fs::path large = home.path() / "large.bin";
  {
    std::ofstream out(large, std::ios::binary);
    out << "start";
    // Jumping ahead without writing leaves a hole, so the file has two short pieces of data, at 0
    // and at 32 MiB, and takes almost no room on file systems that support holes.
    out.seekp(size / 2);
    out << "middle";
  }
  // Extends the file to its full 64 MiB, leaving another hole after "middle".
  fs::resize_file(large, static_cast<std::uintmax_t>(size));
  base::Sha256 hash;
  {
    std::ifstream in(large, std::ios::binary);
    std::vector<char> piece(static_cast<std::size_t>(mebibyte));
    // The read that meets the end of the file fails but may still have delivered bytes, and gcount
    // keeps those from being lost. The loop ends when a read delivers nothing.
    while (in.read(piece.data(), static_cast<std::streamsize>(piece.size())) || in.gcount() > 0)
      hash.update(std::string_view(piece.data(), static_cast<std::size_t>(in.gcount())));
  }
  // Taken after the last write, because the stamp made from it has to describe the finished file.
  struct stat seen {};
  ASSERT_EQ(::stat(large.c_str(), &seen), 0);
  const std::string path = "library/skills/skill-0/content/data/large.bin";
  auto tree = testing::snapshot_tree();
  // The member's own bytes stay empty; the third part names the file and gives its digest and
  // stamp, so the contents need not be loaded to describe it.
  tree[path] = {{}, false,
                std::make_shared<const snapshot_format::StoredBytes>(
                    snapshot_format::StoredBytes{large, hash.finish(), content_contracts::file_stamp(seen)})};

  // The store lives just inside this call, so it is closed before the commit is looked at from
  // outside.
  SnapshotGitRevision commit = [&] {
    auto store = open().value();
    return store->create_commit(tree, {}, {"Save", 1}).value();
  }();
  EXPECT_EQ(plain_git(repository_path(), {"cat-file", "-s", commit.text() + ":" + path}), std::to_string(size));

  auto store = open().value();  // a new store: nothing of the commit in memory
  auto read = store->read(commit);
  ASSERT_TRUE(read) << code_of(read.error());
  // Equal although the two name different files, as checked below, so the comparison does not go
  // by the path.
  EXPECT_EQ(*read, tree);
  const snapshot_format::SnapshotFile& member = read->at(path);
  ASSERT_TRUE(member.stored);
  EXPECT_TRUE(member.bytes.empty());
  EXPECT_NE(member.stored->path, large);
  struct stat written {};
  ASSERT_EQ(::stat(member.stored->path.c_str(), &written), 0);
  EXPECT_EQ(written.st_size, size);
  // st_blocks counts units of 512 bytes. Written out in full, 64 MiB would take 131,072 of them;
  // the limit of 1 MiB allows fewer than 2,048.
  EXPECT_LT(written.st_blocks * 512, mebibyte) << "the holes stay holes";
  EXPECT_FALSE(read->at("library/skills/skill-0/object.json").stored) << "documents are held";
  store.reset();

  // Holding the member afterwards shows that the measure sees what is held.
  auto growth_kib = [&](bool hold) -> long {
    HostProcessCommand child(ORVANE_HOST_SERVICES_TEST_CHILD);
    child.args({"read-memory", repository_path().string(), commit.text(), path});
    if (hold) child.arg("hold");
    auto output = process.run(child).value();
    EXPECT_TRUE(output.success()) << output.status;
    const std::string text(output.stdout.begin(), output.stdout.end());
    EXPECT_TRUE(text.ends_with(" named\n")) << text;
    return text.empty() ? -1 : std::stol(text);
  };
  // The limits leave a wide gap for noise: streaming must stay under 16 MiB, a quarter of the
  // member, and holding it must cost more than 32 MiB, half of it.
  const long streamed = growth_kib(false);
  EXPECT_GE(streamed, 0);
  EXPECT_LT(streamed, 16 * 1024) << "KiB of peak memory growth reading a 64 MiB member";
  EXPECT_GT(growth_kib(true), 32 * 1024) << "KiB";
}

}  // namespace
}  // namespace orvane::host_services
