// The version history in `versions.git`: commits of artifact directories and the
// compare-and-swap moves of each skill's ref, with the system git.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "git_fixture.hpp"
#include "lifecycle/git_version_ledger.hpp"
#include "orvane/persistence/state/content_health.hpp"
#include "state/records/library_records.hpp"

namespace orvane::persistence::testing {
namespace {

namespace ledger = lifecycle::version_ledger;
using state::library::CenterSnapshot;

// Has the form of an artifact hash but is not computed from any content. Tests that publish a
// folder declare a local of the same name that hides this one.
const std::string hash_a = "v2-" + std::string(64, 'a');
const std::string hash_b = "v2-" + std::string(64, 'b');

// Gives each test one skill, c1, with an empty history. A test writes a draft, publishes it under
// its real hash, prepares a commit from it and then moves or rolls back the skill's ref, checking
// each step through git itself.
class VersionLedgerTest : public GitStorageTest {
protected:
  std::filesystem::path artifact(const std::string& hash) { return root / "content/sha256" / hash; }
  std::filesystem::path draft(const std::string& name) { return root / "drafts" / name; }
  // Moves a draft folder to the artifact its content's hash names (a version is only ever
  // recorded from bytes that hash to its name); that hash.
  std::string publish_draft(const std::string& name) {
    auto bundle = state::content_health::read_bundle(draft(name), "Writer", "");
    EXPECT_TRUE(bundle.has_value() && bundle->has_value());
    // The EXPECT above does not stop the function, so an unreadable draft has to leave here before
    // the bundle is used.
    if (!bundle || !*bundle) return {};
    const std::string hash = (*bundle)->content_hash();
    std::filesystem::create_directories(artifact(hash).parent_path());
    // After the move the draft path is gone; later edits have to go through `artifact`.
    std::filesystem::rename(draft(name), artifact(hash));
    return hash;
  }

  // Prepares and writes a commit without touching the ref, so calls can be repeated or chained
  // freely. Without a parent the commit follows the current ref, if there is one; on failure the
  // result is empty.
  std::string prepared_revision(const std::string& hash, const std::optional<std::string>& parent = std::nullopt) {
    // The artifact is chosen by the `hash` argument, not by the hash inside `center`, which stays
    // at the fixture's placeholder in all these tests.
    auto prepared = ledger::prepare_version(storage, system_git, center, hash, "baseline", true, parent);
    EXPECT_TRUE(prepared.has_value()) << (prepared ? "" : prepared.error());
    if (!prepared || !prepared->version) return {};
    return prepared->version->git_revision;
  }

  // Keeps git's trailing line feed, so comparisons append one to the revision; an absent ref gives
  // an empty string.
  std::string ref() { return git("rev-parse --verify --quiet refs/skills/c1"); }

  state::ManagedStorage storage = open_git_storage();
  CenterSnapshot center{.id = "c1", .name = "Writer", .artifact_hash = hash_a, .origin_item_id = std::nullopt};
};

TEST_F(VersionLedgerTest, ACommitHoldsEveryFileOfTheArtifactAsABlob) {
  // Carriage returns are what a line-ending conversion would remove, so they make any rewriting of
  // the bytes visible.
  write_file(draft("a") / "SKILL.md", "# Writer\r\nline two\r\n");
  write_file(draft("a") / "bin/run.sh", "#!/bin/sh\n", true);
  // A folder named `.git` is one git's own add would not store as plain files; here its content
  // has to be recorded like any other.
  write_file(draft("a") / "sub/.git/config", "[core]\n");
  write_file(draft("a") / "sub/.git/HEAD", "ref: refs/heads/main\n");
  // Git trees record files, so a folder without any cannot appear in the commit.
  std::filesystem::create_directories(draft("a") / "empty");
  const std::string hash = publish_draft("a");
  // Neither the user's nor the repository's settings may rewrite line endings.
  write_file(home.path() / ".gitconfig", "[core]\n\tautocrlf = true\n");
  ::setenv("HOME", home.path().c_str(), 1);

  auto prepared = ledger::prepare_version(storage, system_git, center, hash, "baseline", true, std::nullopt);
  ASSERT_TRUE(prepared.has_value()) << prepared.error();
  EXPECT_EQ(prepared->previous_ref, std::nullopt);
  ASSERT_TRUE(prepared->version.has_value());
  const std::string revision = prepared->version->git_revision;
  EXPECT_EQ(prepared->version->center_id, "c1");
  EXPECT_EQ(prepared->version->artifact_hash, hash);
  EXPECT_EQ(prepared->version->reason, "baseline");
  EXPECT_EQ(prepared->version->id.size(), 36u);

  struct stat info {};
  ASSERT_EQ(::stat((root / "versions.git").c_str(), &info), 0);
  // Only the owner may enter the repository, since it holds copies of all recorded content.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(ref(), "") << "preparing moves no ref";

  const std::string listing = git("ls-tree -r " + revision);
  EXPECT_NE(listing.find("100755 blob"), std::string::npos) << listing;
  EXPECT_NE(listing.find("\tbin/run.sh"), std::string::npos) << listing;
  EXPECT_NE(listing.find("100644 blob"), std::string::npos) << listing;
  EXPECT_NE(listing.find("\tsub/.git/config"), std::string::npos) << listing;
  EXPECT_NE(listing.find("\tsub/.git/HEAD"), std::string::npos) << listing;
  // Mode 160000 marks a link to another repository; finding it would mean `sub` was stored as a
  // submodule and its files were lost.
  EXPECT_EQ(listing.find("160000"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("empty"), std::string::npos) << listing;
  // Read back as a raw blob, so the comparison is with the stored bytes and not with a converted
  // checkout.
  EXPECT_EQ(git("cat-file blob " + revision + ":SKILL.md"), "# Writer\r\nline two\r\n");
  EXPECT_EQ(git("rev-list --parents -n 1 " + revision), revision + "\n") << "the first version is a root commit";

  const std::string body = git("cat-file commit " + revision);
  // In a raw commit the first empty line separates the headers from the message, and the two line
  // feeds are skipped.
  const std::string message = body.substr(body.find("\n\n") + 2);
  // The searched text is 7 characters long, so the position lands on the first digit of the time.
  const std::size_t time = message.rfind("\ntime: ") + 7;
  EXPECT_EQ(message.substr(0, time), "center-id: c1\nartifact-hash: " + hash + "\nreason: baseline\ntime: ");
  // The first character that is not a digit must be the very last one, which leaves room for
  // nothing but the number and its line feed.
  EXPECT_EQ(message.find_first_not_of("0123456789", time), message.size() - 1) << message;
  EXPECT_EQ(message.back(), '\n') << "git ends the message with one line feed";
  EXPECT_NE(body.find("author Orvane <versions@orvane.invalid>"), std::string::npos) << body;

  ASSERT_TRUE(ledger::finalize_version_ref(storage, system_git, "c1", std::nullopt, revision).has_value());
  EXPECT_EQ(ref(), revision + "\n");
  EXPECT_TRUE(ledger::finalize_version_ref(storage, system_git, "c1", std::nullopt, revision).has_value())
      << "repeating a finished move succeeds";
}

TEST_F(VersionLedgerTest, RefsMoveOnlyFromTheValueTheCallerExpects) {
  write_file(draft("a") / "SKILL.md", "first");
  write_file(draft("b") / "SKILL.md", "second");
  const std::string hash_a = publish_draft("a");
  const std::string hash_b = publish_draft("b");
  const std::string first = prepared_revision(hash_a);
  ASSERT_TRUE(ledger::finalize_version_ref(storage, system_git, "c1", std::nullopt, first).has_value());

  // No parent is given, so the current ref serves both as the parent and as the reported previous
  // value.
  auto second = ledger::prepare_version(storage, system_git, center, hash_b, "center_changes", true, std::nullopt);
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(second->previous_ref, first);
  const std::string revision = second->version->git_revision;
  EXPECT_EQ(git("rev-parse " + revision + "^"), first + "\n");
  // The ref still points at `first` here, so the parent can only come from the argument.
  const std::string chained = prepared_revision(hash_b, revision);
  EXPECT_EQ(git("rev-parse " + chained + "^"), revision + "\n") << "a parent override chains two versions";

  ASSERT_TRUE(ledger::finalize_version_ref(storage, system_git, "c1", first, revision).has_value());
  // Takes the same pair as the move it undoes: the value to return to, then the value the ref must
  // hold now.
  ASSERT_TRUE(ledger::rollback_version_ref(storage, system_git, "c1", first, revision).has_value());
  EXPECT_EQ(ref(), first + "\n");
  // The ref is back at `first` already, and that counts as done.
  EXPECT_TRUE(ledger::rollback_version_ref(storage, system_git, "c1", first, revision).has_value());

  // Someone else moves the ref to a third commit.
  git("update-ref refs/skills/c1 " + chained);
  // The ref now holds neither the old nor the new value of this move, so it can be taken neither
  // as ready nor as finished, in either direction.
  auto finalized = ledger::finalize_version_ref(storage, system_git, "c1", first, revision);
  ASSERT_FALSE(finalized.has_value());
  EXPECT_EQ(finalized.error(), "version_ref_changed");
  auto rolled = ledger::rollback_version_ref(storage, system_git, "c1", first, revision);
  ASSERT_FALSE(rolled.has_value());
  EXPECT_EQ(rolled.error(), "version_ref_changed");
  EXPECT_EQ(ref(), chained + "\n");

  // Undoing a first version deletes the ref, but only while it holds that version.
  auto mismatched = ledger::rollback_version_ref(storage, system_git, "c1", std::nullopt, first);
  // The ref holds `chained`, not `first`, so deleting it would discard a version the caller does
  // not know of.
  ASSERT_FALSE(mismatched.has_value());
  ASSERT_TRUE(ledger::rollback_version_ref(storage, system_git, "c1", std::nullopt, chained).has_value());
  EXPECT_EQ(ref(), "");
  EXPECT_TRUE(ledger::rollback_version_ref(storage, system_git, "c1", std::nullopt, chained).has_value())
      << "an absent ref with no previous value is rolled back already";
}

TEST_F(VersionLedgerTest, UnsafeIdsAndReadsWriteNothing) {
  write_file(draft("a") / "SKILL.md", "first");
  const std::string hash_a = publish_draft("a");
  // The `false` asks for a look without writing: the call succeeds and reports the state but
  // carries no version.
  auto read_only = ledger::prepare_version(storage, system_git, center, hash_a, "baseline", false, std::nullopt);
  ASSERT_TRUE(read_only.has_value()) << read_only.error();
  EXPECT_EQ(read_only->version, std::nullopt);
  EXPECT_TRUE(std::filesystem::is_regular_file(root / "versions.git/HEAD")) << "the repository is created";
  EXPECT_EQ(git("count-objects"), "0 objects, 0 kilobytes\n");

  // Covers a separator, a dot, an empty name and a step out of the folder, since the id becomes
  // the last part of a ref name.
  for (std::string id : {"a/b", "a.b", "", "../c1"}) {
    CenterSnapshot unsafe = center;
    unsafe.id = id;
    auto prepared = ledger::prepare_version(storage, system_git, unsafe, hash_a, "baseline", true, std::nullopt);
    ASSERT_FALSE(prepared.has_value()) << id;
    EXPECT_EQ(prepared.error(), "unsafe center identifier");
    // The revision is well formed but names no commit; the error shows that the id is what gets
    // refused.
    auto finalized = ledger::finalize_version_ref(storage, system_git, id, std::nullopt, std::string(40, '1'));
    ASSERT_FALSE(finalized.has_value()) << id;
    EXPECT_EQ(finalized.error(), "unsafe center identifier");
  }
  EXPECT_EQ(git("count-objects"), "0 objects, 0 kilobytes\n");

  // Git does not recognise a directory without HEAD as a repository, so the next call succeeds
  // only if it sets it up again.
  std::filesystem::remove(root / "versions.git/HEAD");
  EXPECT_FALSE(prepared_revision(hash_a).empty()) << "a repository without HEAD is initialised again";

  // This `hash_b` is the one at the top of the file, for which no folder was ever published.
  auto missing = ledger::prepare_version(storage, system_git, center, hash_b, "baseline", true, std::nullopt);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "version artifact is missing: " + artifact(hash_b).string());

  // Bytes that no longer hash to the name are never recorded under it.
  write_file(artifact(hash_a) / "SKILL.md", "edited in place");
  // The same hash was recorded successfully just above, so the refusal shows that the bytes are
  // checked on each call.
  auto changed = ledger::prepare_version(storage, system_git, center, hash_a, "baseline", true, std::nullopt);
  ASSERT_FALSE(changed.has_value());
  EXPECT_TRUE(changed.error().message().starts_with("version_artifact_changed: ")) << changed.error();
}

}  // namespace
}  // namespace orvane::persistence::testing
