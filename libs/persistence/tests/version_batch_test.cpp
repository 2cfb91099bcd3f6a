// Versions of many skills written in one go: the same commits as one at a time, with a number of
// git processes that does not grow with the batch, and ref moves that are all or nothing.

#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

#include "git_fixture.hpp"
#include "lifecycle/version_batch.hpp"
#include "lifecycle/git_version_ledger.hpp"
#include "orvane/base/testing/temporary_directory.hpp"
#include "orvane/persistence/state/content_health.hpp"
#include "state/records/library_records.hpp"

namespace orvane::persistence::testing {
namespace {

namespace ledger = lifecycle::version_ledger;
using state::library::CenterSnapshot;
using lifecycle::version_ledger::VersionRefMove;
using lifecycle::version_ledger::VersionRequest;

// Holds what the batch tests share: a storage with its repository, folders published under their
// content hash, and a wrapper git whose runs can be counted. A test publishes contents, builds one
// request per skill, prepares all commits in one call, then hands the resulting revisions to the
// ref moves. Passing `counting_git` to a call instead of `system_git` is what makes its processes
// show up in `git_runs`.
class VersionBatchTest : public GitStorageTest {
protected:
  // The members below are initialised before this body runs, so the folder and the path of the
  // wrapper exist already. The script calls git by its absolute path, so it cannot end up running
  // itself.
  VersionBatchTest() {
    // A git that notes each of its runs.
    write_file(counting_git, "#!/bin/sh\necho run >> '" + (tools.path() / "runs").string() + "'\nexec /usr/bin/git \"$@\"\n",
               true);
  }

  // Publishes a folder of files under its content hash; that hash.
  std::string publish(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files,
                      const std::string& executable = "") {
    // The files start in a draft folder because the final folder name is the hash, which is known
    // only once the content has been read.
    const auto folder = root / "drafts" / name;
    // At most one path is executable; the default empty string matches none of the files.
    for (const auto& [path, bytes] : files) write_file(folder / path, bytes, path == executable);
    auto bundle = state::content_health::read_bundle(folder, name, "");
    EXPECT_TRUE(bundle.has_value() && bundle->has_value());
    // A function that returns a value cannot use ASSERT, so after the failed EXPECT it leaves with
    // an empty hash instead of dereferencing an absent bundle.
    if (!bundle || !*bundle) return {};
    const std::string hash = (*bundle)->content_hash();
    std::filesystem::create_directories(root / "content/sha256");
    // The draft is moved, not copied. Publishing the same content twice in one test would throw
    // here, since the target would be a folder that already has files in it.
    std::filesystem::rename(folder, root / "content/sha256" / hash);
    return hash;
  }

  // Counts the lines the wrapper has appended. The log is not reset within a test, so a caller
  // that wants the cost of a later call subtracts an earlier count.
  std::size_t git_runs() {
    // Before the first run there is no log; the error text is dropped and the empty output counts
    // as zero.
    const std::string runs = shell_output("cat '" + (tools.path() / "runs").string() + "' 2>/dev/null");
    return static_cast<std::size_t>(std::count(runs.begin(), runs.end(), '\n'));
  }

  // Strips just one trailing line feed, so ids and ref names compare directly while output of
  // several lines keeps its inner breaks.
  std::string line(const std::string& arguments) {
    std::string text = git(arguments);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

  static CenterSnapshot center(const std::string& id, const std::string& hash) {
    return CenterSnapshot{.id = id, .name = "Skill " + id, .artifact_hash = hash, .origin_item_id = std::nullopt};
  }

  // Declared before `counting_git`, which is built from its path; swapping the two would read an
  // uninitialised member.
  base::TemporaryDirectory tools = base::testing::temporary_directory("orvane-version-batch-");
  std::filesystem::path counting_git = tools.path() / "git";
  state::ManagedStorage storage = open_git_storage();
};

TEST_F(VersionBatchTest, ABatchWritesTheCommitsOneAtATimeWouldWithAFewGitProcesses) {
  // Names git would have to quote, a folder named `.git`, an executable, nested folders.
  const std::string odd = publish("odd", {{"SKILL.md", "# Odd\n"},
                                          {"tab\there.md", "tab"},
                                          {"line\nbreak.md", "line"},
                                          {"quote\"and\\slash.md", "quote"},
                                          {"sub/.git/config", "[core]\n"},
                                          {"deep/er/still/run.sh", "#!/bin/sh\n"},
                                          {"ünï.md", "utf-8"}},
                                  "deep/er/still/run.sh");
  // Used by c1's first version, by c2 and by the twenty extra requests, so many commits of the
  // batch share one tree.
  const std::string plain = publish("plain", {{"SKILL.md", "# Plain\n"}});
  const std::string later = publish("later", {{"SKILL.md", "# Later\n"}, {"docs/a.md", "a"}});

  // c1 has a version already: the batch parents its new one on it; c3 names its parent.
  auto first = ledger::prepare_version(storage, system_git, center("c1", plain), plain, "baseline", true, std::nullopt);
  ASSERT_TRUE(first.has_value()) << first.error();
  const std::string c1_first = first->version->git_revision;
  // Without this move c1 would have no ref, and the batch would have nothing to parent its new
  // version on.
  ASSERT_TRUE(ledger::finalize_version_ref(storage, system_git, "c1", std::nullopt, c1_first).has_value());

  // c1 names no parent and gets the value of its ref; c2 has neither a ref nor a parent; c3 has no
  // ref but names c1's first commit as parent, as a restore may.
  std::vector<VersionRequest> requests{{center("c1", odd), odd, "center_changes", std::nullopt},
                                       {center("c2", plain), plain, "baseline", std::nullopt},
                                       {center("c3", later), later, "restore", c1_first}};
  // Brings the batch to 23 requests, so a process per request would far exceed the limit checked
  // below.
  for (int extra = 0; extra < 20; ++extra)
    requests.push_back({center("x" + std::to_string(extra), plain), plain, "baseline", std::nullopt});
  // The setup commit went through `system_git`, so the count starts at zero here and needs no
  // subtraction.
  auto batch = ledger::prepare_versions(storage, counting_git, requests);
  ASSERT_TRUE(batch.has_value()) << batch.error();
  ASSERT_EQ(batch->size(), requests.size());
  EXPECT_LE(git_runs(), 3u) << "refs, blobs and one import stream, whatever the batch's size";
  EXPECT_EQ(line("for-each-ref '--format=%(refname)'"), "refs/skills/c1") << "preparing moves no ref and leaves none";

  // The first three requests cover the three parent cases; the extras repeat the shape of c2.
  for (std::size_t index = 0; index < 3; ++index) {
    const VersionRequest& request = requests[index];
    const auto& prepared = (*batch)[index];
    ASSERT_TRUE(prepared.version.has_value());
    const std::string revision = prepared.version->git_revision;
    EXPECT_EQ(prepared.version->center_id, request.center.id);
    EXPECT_EQ(prepared.version->artifact_hash, request.artifact_hash);
    EXPECT_EQ(prepared.version->reason, request.reason);
    EXPECT_EQ(prepared.version->id.size(), 36u);
    // The previous ref is what the skill's own ref held, not the commit's parent: c3 has a parent
    // and still reports none.
    EXPECT_EQ(prepared.previous_ref, index == 0 ? std::optional<std::string>(c1_first) : std::nullopt);

    // The one-at-a-time commit of the same request, to compare with.
    auto single = ledger::prepare_version(storage, system_git, request.center, request.artifact_hash, request.reason,
                                          true, request.parent_revision);
    ASSERT_TRUE(single.has_value()) << single.error();
    // Neither way of preparing has moved c1's ref, so both commits saw the same starting point and
    // should have the same parent.
    const std::string alone = single->version->git_revision;
    // Equal tree ids mean equal paths, modes and bytes, since git derives the id from all of them.
    EXPECT_EQ(line("rev-parse " + revision + "^{tree}"), line("rev-parse " + alone + "^{tree}")) << request.center.id;
    // The output is the commit's own 40-digit id followed by its parents. Dropping the first 40
    // characters leaves only the parents, and an empty string for a root commit.
    EXPECT_EQ(line("rev-list --parents -n 1 " + revision).substr(40), line("rev-list --parents -n 1 " + alone).substr(40))
        << request.center.id;
    // Reduces a raw commit to the parts that must agree between the two ways of writing it: author
    // and committer identity, the message up to its time, and the way it ends.
    const auto header = [&](const std::string& commit) {
      const std::string body = git("cat-file commit " + commit);
      // The search runs from the end, so it finds the time line that closes the message. The loop
      // below stops there, which keeps the timestamp out of the comparison.
      const std::size_t time = body.rfind("\ntime: ");
      // Without the tree, parent and dates, which differ by content and second.
      std::string kept;
      for (std::size_t at = 0; at < time;) {
        const std::size_t end = body.find('\n', at);
        const std::string text = body.substr(at, end - at);
        // Keeps everything through the closing `>` and so drops the seconds and the zone: `author
        // A <a@b> 1700000000 +0000` becomes `author A <a@b>`.
        if (text.starts_with("author ") || text.starts_with("committer ")) {
          kept += text.substr(0, text.rfind('>') + 1) + "\n";
        } else if (!text.starts_with("tree ") && !text.starts_with("parent ")) {
          kept += text + "\n";
        }
        at = end + 1;
      }
      // The time line was cut off with its ending, so the final line feed is recorded separately;
      // otherwise a commit lacking it would still compare equal.
      return kept + (body.back() == '\n' ? "ends with a line feed" : "");
    };
    EXPECT_EQ(header(revision), header(alone)) << request.center.id;
  }
  EXPECT_NE(git("ls-tree -r " + (*batch)[0].version->git_revision).find("100755 blob"), std::string::npos);
  const std::string odd_listing = git("ls-tree -r " + (*batch)[0].version->git_revision);
  // ls-tree prints unusual paths in quotes with C escapes, so the line feed in the name shows as a
  // backslash and an n. The tab before and the line feed after pin the whole path, not just a part
  // of it.
  EXPECT_NE(odd_listing.find("\t\"line\\nbreak.md\"\n"), std::string::npos) << odd_listing;
  EXPECT_NE(odd_listing.find("\t\"quote\\\"and\\\\slash.md\"\n"), std::string::npos) << odd_listing;

  // Each move carries the value its ref is expected to hold: c1's first commit for c1, and no ref
  // at all for the others.
  std::vector<VersionRefMove> moves;
  for (std::size_t index = 0; index < requests.size(); ++index)
    moves.push_back({requests[index].center.id, (*batch)[index].previous_ref, (*batch)[index].version->git_revision});
  // The log already holds the runs of the preparation, so only the difference belongs to this
  // call.
  const std::size_t before = git_runs();
  ASSERT_TRUE(ledger::finalize_version_refs(storage, counting_git, moves).has_value());
  EXPECT_LE(git_runs() - before, 2u);
  for (std::size_t index = 0; index < requests.size(); ++index)
    EXPECT_EQ(line("rev-parse refs/skills/" + requests[index].center.id), (*batch)[index].version->git_revision);
  // Every ref already holds its new value, which counts as done even though none still holds the
  // previous value named in its move.
  EXPECT_TRUE(ledger::finalize_version_refs(storage, system_git, moves).has_value()) << "repeating a finished batch";
}

TEST_F(VersionBatchTest, FilesHeldInMemoryWriteTheTreeOfTheArtifactFolderWithoutReadingIt) {
  const std::vector<std::pair<std::string, std::string>> files{{"SKILL.md", "# Odd\n"},
                                                               {"line\nbreak.md", "line"},
                                                               {"sub/.git/config", "[core]\n"},
                                                               {"deep/er/run.sh", "#!/bin/sh\n"},
                                                               {"empty.md", ""}};
  const std::string hash = publish("odd", files, "deep/er/run.sh");
  const std::string plain = publish("plain", {{"SKILL.md", "# Plain\n"}});
  const std::vector<VersionRequest> requests{{center("c1", hash), hash, "baseline", std::nullopt, true},
                                             {center("c2", plain), plain, "baseline", std::nullopt, true}};
  // These commits, read from the folders, supply the trees that the in-memory run has to
  // reproduce.
  auto from_folder = ledger::prepare_versions(storage, system_git, requests);
  ASSERT_TRUE(from_folder.has_value()) << from_folder.error();

  // The held files in another order than the folder's, their artifact folder gone: nothing of
  // it is read. The second request has none held and reads its folder.
  std::vector<std::vector<std::uint8_t>> bytes;
  // All bytes are in place before any pointer to them is taken below, since a growing vector would
  // move its elements. The vector must also outlive the call that reads through those pointers.
  for (const auto& [path, text] : files) bytes.emplace_back(text.begin(), text.end());
  std::vector<ledger::TreeFile> held;
  // Counts down from the last file to the first; the test happens before the decrement, so the
  // unsigned index is used as 4, 3, 2, 1, 0 and the loop then ends.
  for (std::size_t index = files.size(); index-- > 0;)
    held.push_back({root / "content/sha256" / hash / files[index].first, files[index].first,
                    files[index].first == "deep/er/run.sh", &bytes[index]});
  // With the folder gone, any attempt to read it would fail the call instead of quietly giving the
  // right tree.
  std::filesystem::remove_all(root / "content/sha256" / hash);
  // Entries pair with requests by position: the first supplies c1's files, the empty second sends
  // c2 to its folder.
  const std::vector<std::optional<std::vector<ledger::TreeFile>>> given{held, std::nullopt};
  auto from_memory = ledger::prepare_versions(storage, system_git, requests, given);
  ASSERT_TRUE(from_memory.has_value()) << from_memory.error();
  ASSERT_EQ(from_memory->size(), 2u);
  // Trees are compared and not commit ids, because a commit also carries its time and may differ
  // from one second to the next.
  for (std::size_t index = 0; index < 2; ++index) {
    const std::string tree = "rev-parse " + (*from_memory)[index].version->git_revision + "^{tree}";
    EXPECT_EQ(line(tree), line("rev-parse " + (*from_folder)[index].version->git_revision + "^{tree}")) << index;
  }

  // One entry for two requests leaves the pairing incomplete, and the whole call is refused.
  const std::vector<std::optional<std::vector<ledger::TreeFile>>> too_few{held};
  EXPECT_FALSE(ledger::prepare_versions(storage, system_git, requests, too_few).has_value());
}

TEST_F(VersionBatchTest, OneRefThatMovedMeanwhileMovesNoneAndABadRequestFailsTheBatch) {
  const std::string a = publish("a", {{"SKILL.md", "# A\n"}});
  const std::string b = publish("b", {{"SKILL.md", "# B\n"}});
  auto batch = ledger::prepare_versions(
      storage, system_git,
      std::vector<VersionRequest>{{center("c1", a), a, "baseline", std::nullopt}, {center("c2", b), b, "baseline", std::nullopt}});
  ASSERT_TRUE(batch.has_value()) << batch.error();
  const std::string c1 = (*batch)[0].version->git_revision;
  const std::string c2 = (*batch)[1].version->git_revision;

  // Plays another writer: c2 gets a ref after the batch was prepared on the understanding that it
  // had none.
  git("update-ref refs/skills/c2 " + c1);
  // The move of c1 would succeed on its own; only c2's expectation of an absent ref is broken.
  const std::vector<VersionRefMove> moves{{"c1", std::nullopt, c1}, {"c2", std::nullopt, c2}};
  auto refused = ledger::finalize_version_refs(storage, system_git, moves);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "version_ref_changed");
  EXPECT_EQ(line("for-each-ref '--format=%(refname)'"), "refs/skills/c2") << "c1 did not move either";

  // The first request is valid, so the failure shows that one bad identifier stops the batch and
  // is not skipped.
  auto unsafe = ledger::prepare_versions(
      storage, system_git,
      std::vector<VersionRequest>{{center("c1", a), a, "baseline", std::nullopt}, {center("../c", b), b, "baseline", std::nullopt}});
  ASSERT_FALSE(unsafe.has_value());
  EXPECT_EQ(unsafe.error(), "unsafe center identifier");
  // The folder keeps the name of its old hash while its bytes change, so name and content no
  // longer agree.
  write_file(root / "content/sha256" / b / "SKILL.md", "edited in place");
  auto changed = ledger::prepare_versions(storage, system_git,
                                          std::vector<VersionRequest>{{center("c2", b), b, "baseline", std::nullopt}});
  ASSERT_FALSE(changed.has_value());
  // Only the code at the front is compared; what follows it is detail.
  EXPECT_TRUE(changed.error().message().starts_with("version_artifact_changed: ")) << changed.error();
}


// A large batch: its commits come from several import streams side by side, yet each is the
// request's own, in request order, with no scratch branch left; its new refs are written into
// packed-refs at once, and git reads, moves and deletes them as any other.
class LargeVersionBatchTest : public VersionBatchTest {
protected:
  // With three contents in turn, 70 requests give the first content 24 skills and the other two 23
  // each.
  static constexpr int skills = 70;

  // The batch's versions, prepared; one request per skill `n<index>`, three contents in turn.
  std::vector<std::string> prepare_all() {
    // The third content has a nested file, so one tree in three differs in shape as well as in
    // bytes.
    const std::vector<std::string> hashes{publish("a", {{"SKILL.md", "# A\n"}}), publish("b", {{"SKILL.md", "# B\n"}}),
                                          publish("c", {{"SKILL.md", "# C\n"}, {"docs/c.md", "c"}})};
    for (int index = 0; index < skills; ++index) {
      const std::string& hash = hashes[static_cast<std::size_t>(index) % hashes.size()];
      // The requests stay in the fixture because `creations` pairs them with the revisions by
      // index. A second call in the same test would append to them and break that pairing.
      requests.push_back({center("n" + std::to_string(index), hash), hash, "baseline", std::nullopt});
    }
    auto batch = ledger::prepare_versions(storage, system_git, requests);
    // A failed batch ends in an empty list, which the callers catch by asserting the size before
    // they index into it.
    EXPECT_TRUE(batch.has_value()) << batch.error();
    std::vector<std::string> revisions;
    if (batch)
      for (const auto& prepared : *batch) revisions.push_back(prepared.version->git_revision);
    return revisions;
  }

  // Builds moves that each expect no ref yet, so they fit only skills that have not been
  // finalized. There may not be more revisions than stored requests.
  std::vector<VersionRefMove> creations(const std::vector<std::string>& revisions) const {
    std::vector<VersionRefMove> moves;
    for (std::size_t index = 0; index < revisions.size(); ++index)
      moves.push_back({requests[index].center.id, std::nullopt, revisions[index]});
    return moves;
  }

  // Where git keeps the ref as a file of its own. A ref that exists only in packed-refs has no
  // file here, which is how the tests tell the two forms apart.
  std::filesystem::path loose(const std::string& id) const { return storage.version_repository() / "refs/skills" / id; }

  std::vector<VersionRequest> requests;
};

TEST_F(LargeVersionBatchTest, ItsCommitsAreEachRequestsOwnAndItsNewRefsArePackedAtOnce) {
  const auto revisions = prepare_all();
  ASSERT_EQ(revisions.size(), static_cast<std::size_t>(skills));
  EXPECT_EQ(line("for-each-ref '--format=%(refname)'"), "") << "preparing moves no ref and leaves none";
  // The first three cover each content once; the middle and the last index would expose commits
  // handed back out of order between streams.
  for (const int index : {0, 1, 2, 35, skills - 1}) {
    const VersionRequest& request = requests[static_cast<std::size_t>(index)];
    const std::string& revision = revisions[static_cast<std::size_t>(index)];
    // Contents repeat every three skills, so an equal tree does not prove the commit belongs to
    // this request; the id in the message does.
    EXPECT_NE(git("cat-file commit " + revision).find("center-id: " + request.center.id + "\n"), std::string::npos);
    auto single = ledger::prepare_version(storage, system_git, request.center, request.artifact_hash, request.reason,
                                          true, std::nullopt);
    ASSERT_TRUE(single.has_value()) << single.error();
    EXPECT_EQ(line("rev-parse " + revision + "^{tree}"), line("rev-parse " + single->version->git_revision + "^{tree}"))
        << request.center.id;
  }

  const auto moves = creations(revisions);
  const std::size_t before = git_runs();
  ASSERT_TRUE(ledger::finalize_version_refs(storage, counting_git, moves).has_value());
  EXPECT_LE(git_runs() - before, 1u) << "the refs are read; no process writes them";
  // The refs resolve below although this one has no loose file, so it must have come from
  // packed-refs.
  EXPECT_FALSE(std::filesystem::exists(loose("n0")));
  // A lock left behind would block later writers of packed-refs, git included.
  EXPECT_FALSE(std::filesystem::exists(storage.version_repository() / "packed-refs.lock"));
  for (std::size_t index = 0; index < revisions.size(); ++index)
    EXPECT_EQ(line("rev-parse refs/skills/" + requests[index].center.id), revisions[index]);
  EXPECT_TRUE(ledger::finalize_version_refs(storage, system_git, moves).has_value()) << "repeating a finished batch";
  // The comparison commits have no ref and would be listed as dangling, so that report is off.
  // HEAD names a branch that never gets a commit here, and its notice is filtered out; anything
  // else fails the test.
  EXPECT_EQ(git("fsck --no-dangling 2>&1 | grep -v '^notice: HEAD points to an unborn branch'"), "");

  // git moves a packed ref and deletes one as it does a loose one.
  ASSERT_TRUE(ledger::finalize_version_ref(storage, system_git, "n0", revisions[0], revisions[3]).has_value());
  // With no previous value, rolling back means deleting the ref, provided it still holds the given
  // revision.
  ASSERT_TRUE(ledger::rollback_version_ref(storage, system_git, "n1", std::nullopt, revisions[1]).has_value());
  EXPECT_EQ(line("rev-parse refs/skills/n0"), revisions[3]);
  EXPECT_EQ(line("rev-parse --verify -q refs/skills/n1"), "");
  // Moving n0 keeps its ref and deleting n1 removes one, which leaves 69 of the 70.
  EXPECT_EQ(line("for-each-ref refs/skills/ | wc -l"), std::to_string(skills - 1));
}

// Where packed-refs cannot be written this way, git's `update-ref` makes the refs as loose files
// and leaves what was there as it was; a loose ref in the way of one is git's refusal, and none
// of the batch's refs is made.
TEST_F(LargeVersionBatchTest, RefsThatDoNotFitThePackedFileAreLeftToGit) {
  // Prepared once for all cases: resetting the refs between them leaves the commits in the
  // repository.
  const auto revisions = prepare_all();
  ASSERT_EQ(revisions.size(), static_cast<std::size_t>(skills));
  const auto repository = storage.version_repository();
  // The extra ref points at a real commit of the batch, so git accepts the file as valid and has
  // to preserve it.
  const std::string other_header = "# pack-refs with: peeled \n" + revisions[5] + " refs/kept/one\n";
  // The loop unpacks the fields by position, so their order here must match the names in its
  // binding.
  struct Case {
    std::string name;
    std::function<void()> arrange;
    bool made;
    // What was there, left as it was.
    std::filesystem::path kept;
    std::string kept_text;
  };
  const std::vector<Case> cases{
      {"a lock someone else holds", [&] { write_file(repository / "packed-refs.lock", ""); }, true,
       repository / "packed-refs.lock", ""},
      {"a packed-refs git wrote with another header", [&] { write_file(repository / "packed-refs", other_header); }, true,
       repository / "packed-refs", other_header},
      {"a loose ref below the name of one", [&] { git("update-ref refs/skills/n7/below " + revisions[7]); }, false,
       repository / "refs/skills/n7/below", revisions[7] + "\n"},
  };
  for (const auto& [name, arrange, made, kept, kept_text] : cases) {
    SCOPED_TRACE(name);
    // Each case starts with no refs and no lock; the lock from the first would otherwise decide
    // the outcome of the next ones too.
    std::filesystem::remove_all(repository / "refs/skills");
    std::filesystem::remove(repository / "packed-refs");
    std::filesystem::remove(repository / "packed-refs.lock");
    arrange();
    const auto moves = creations(revisions);
    auto finalized = ledger::finalize_version_refs(storage, system_git, moves);
    ASSERT_EQ(finalized.has_value(), made);
    // The loose file shows that git wrote the ref when the batch was made. In the refused case n0
    // is missing although only n7 is blocked.
    EXPECT_EQ(std::filesystem::is_regular_file(loose("n0")), made);
    // In the refused case this includes n7 itself, whose name is a directory holding the ref below
    // it.
    for (const auto& move : moves)
      EXPECT_EQ(line("rev-parse --verify -q refs/skills/" + move.center_id), made ? *move.new_revision : "");
    EXPECT_EQ(testing::read_file(kept), kept_text);
  }
}

}  // namespace
}  // namespace orvane::persistence::testing
