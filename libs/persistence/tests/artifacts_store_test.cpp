/*
 * These tests drive the artifact store through its full cycle: stage, commit, read, roll back and
 * remove, with checks on the folders it leaves behind. Content and its record of executable files
 * travel side by side: a stage writes both under the operation id, a commit moves both to places
 * named by the content hash, and a removal first sets the content aside and then finishes or
 * restores it. Much of the work here is in interrupted, repeated or altered steps, built by
 * changing the store's folders directly between calls. Steps are plain values that callers can
 * modify, so the store has to check their paths on use.
 */
#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <tuple>

#include "entries_fixture.hpp"
#include "orvane/base/faulty_file_system.hpp"
#include "lifecycle/referenced_artifacts.hpp"
#include "orvane/persistence/state/file_artifact_store.hpp"
#include "persistence_fixture.hpp"
#include "text_bytes.hpp"
#include "state/content/logical_modes.hpp"

namespace orvane::persistence {
namespace {

using content_contracts::ArtifactFile;
using content_contracts::ContentBundle;
using testing::TemporaryHome;

using testing::bytes;
using testing::read_file;

// Folders and files are deliberately out of order, and "b" is both listed and implied by "b/x".
// This lets tests see that the order given does not reach the modes record or the bundle read
// back.
ContentBundle unsorted_sample_bundle() {
  return ContentBundle{"item-1", "review", {"c", "b"},
                       {ArtifactFile{"b/x", bytes("#!/bin/sh\necho x\n"), true}, ArtifactFile{"a", bytes("plain"), false}}};
}

mode_t mode_of(const std::filesystem::path& path) {
  // lstat reports on a link itself and not on its target. The zeroed struct makes the result 0 if
  // the call fails, and the mask drops the file type bits.
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0);
  return info.st_mode & 07777;
}

bool empty_directory(const std::filesystem::path& path) {
  // The folder test has to come first: is_empty is also true for an empty regular file and throws
  // when the path is missing.
  return std::filesystem::is_directory(path) && std::filesystem::is_empty(path);
}

class ArtifactStore : public TemporaryHome {
protected:
  // Must stay above store_, because members are initialised in the order they are declared and
  // store_ is built from this path.
  std::filesystem::path root_ = at("data/content");
  state::FileArtifactStore store_{root_};

  // Turning a result into text lets a failed assertion print the store's own message instead of
  // just false.
  std::string message_of(const base::Result<void, state::LibraryError>& result) {
    return result ? "ok" : std::string(result.error().message());
  }
};

// Compared byte for byte, so key order, two-space indentation and the final newline are all part
// of the expected record.
constexpr const char* expected_modes = "{\n  \"formatVersion\": 1,\n  \"executableFiles\": [\n    \"b/x\"\n  ]\n}\n";

TEST_F(ArtifactStore, StagesAndCommitsABundleWithItsModes) {
  const ContentBundle bundle = unsorted_sample_bundle();
  auto step = store_.stage("op-1", bundle);
  ASSERT_TRUE(step) << step.error().message();
  EXPECT_EQ(step->artifact_hash, bundle.content_hash());
  EXPECT_EQ(step->staged_path, root_ / ".staging/op-1");
  // "c" holds no file, so it exists in the staged tree only because the bundle lists it.
  EXPECT_TRUE(empty_directory(step->staged_path / "c"));
  // All three execute bits must be set for the executable file, and none for the plain one.
  EXPECT_EQ(mode_of(step->staged_path / "b/x") & 0111, 0111u);
  EXPECT_EQ(mode_of(step->staged_path / "a") & 0111, 0u);
  EXPECT_EQ(read_file(root_ / ".file-modes/.staging/op-1/modes.json"), expected_modes);
  EXPECT_EQ(*store_.state(*step), state::ArtifactState::Staged);

  ASSERT_EQ(message_of(store_.commit(*step)), "ok");
  const auto final_directory = root_ / "sha256" / bundle.content_hash();
  EXPECT_EQ(step->final_path, final_directory);
  EXPECT_TRUE(std::regex_match(final_directory.filename().string(), std::regex("v2-[0-9a-f]{64}")))
      << final_directory;
  EXPECT_EQ(read_file(final_directory / "a"), "plain");
  EXPECT_TRUE(empty_directory(final_directory / "c"));
  EXPECT_EQ(read_file(root_ / ".file-modes" / bundle.content_hash() / "modes.json"), expected_modes);
  // Commit empties both staging areas but keeps the folders themselves.
  EXPECT_TRUE(empty_directory(root_ / ".staging"));
  EXPECT_TRUE(empty_directory(root_ / ".file-modes/.staging"));
  EXPECT_EQ(*store_.state(*step), state::ArtifactState::Committed);
  ASSERT_EQ(message_of(store_.commit(*step)), "ok");  // a repeated commit changes nothing

  auto read = store_.read_bundle(bundle.content_hash(), "review", "item-1");
  ASSERT_TRUE(read && *read);
  EXPECT_EQ((*read)->content_hash(), bundle.content_hash());
  // The bundle was given {"c", "b"}, and reading it back yields the folders sorted.
  EXPECT_EQ((*read)->directories, (std::vector<std::string>{"b", "c"}));
}

TEST_F(ArtifactStore, EmptyModesRecordAndNestedDirectories) {
  // A doubled slash, an inner "." and a trailing slash are reduced, so this path becomes a/b/c. A
  // leading "./" is treated differently and refused as unsafe.
  ContentBundle bundle{"item", "n", {"a//b/./c/"}, {ArtifactFile{"SKILL.md", bytes("x"), false}}};
  auto step = store_.stage("op", bundle);
  ASSERT_TRUE(step) << step.error().message();
  EXPECT_TRUE(std::filesystem::is_directory(step->staged_path / "a/b/c"));
  // A bundle without executables still gets a record, with an empty list, so that "none" can be
  // told from a missing record.
  EXPECT_EQ(read_file(root_ / ".file-modes/.staging/op/modes.json"),
            "{\n  \"formatVersion\": 1,\n  \"executableFiles\": []\n}\n");
}

TEST_F(ArtifactStore, StagingTwiceWithOneOperationIdLeavesTheFirstAlone) {
  ASSERT_TRUE(store_.stage("op", unsorted_sample_bundle()));
  // The second bundle has different content, which would show if it had been merged in. Cleaning
  // up after this failure must not delete the folder that the first call made.
  auto again = store_.stage("op", ContentBundle{"i", "n", {}, {ArtifactFile{"other", bytes("y"), false}}});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code(), "io");
  EXPECT_EQ(read_file(root_ / ".staging/op/a"), "plain");
  EXPECT_FALSE(present(root_ / ".staging/op/other"));
}

TEST_F(ArtifactStore, UnsafeBundlePathsLeaveNothingStaged) {
  // These are a parent step, an absolute path, a leading dot, a backslash and an empty path.
  // Reusing "op" each round also relies on the refused stage leaving nothing, since a leftover
  // folder would cause an io error instead.
  for (const std::string path : {"../x", "/x", "./x", "a\\b", ""}) {
    ContentBundle as_file{"i", "n", {}, {ArtifactFile{path, bytes("x"), false}}};
    auto step = store_.stage("op", as_file);
    ASSERT_FALSE(step) << path;
    EXPECT_EQ(step.error().message(), "artifact operation failed: unsafe artifact path " + path);
    EXPECT_FALSE(present(root_ / ".staging/op"));
    EXPECT_FALSE(present(root_ / ".file-modes/.staging/op"));

    // The same path is now tried as a folder entry beside a valid file, because folders need the
    // same check as files.
    ContentBundle as_directory{"i", "n", {path}, {ArtifactFile{"SKILL.md", bytes("x"), false}}};
    step = store_.stage("op", as_directory);
    ASSERT_FALSE(step) << path;
    EXPECT_EQ(step.error().message(), "artifact operation failed: unsafe artifact path " + path);
    EXPECT_FALSE(present(root_ / ".staging/op"));
  }
  EXPECT_EQ(store_.stage("op/../x", unsorted_sample_bundle()).error().message(),
            "artifact operation failed: unsafe operation identifier");
}

TEST_F(ArtifactStore, SecondPublicationMustAgreeOnModes) {
  auto first = store_.stage("first", unsorted_sample_bundle());
  ASSERT_TRUE(first && store_.commit(*first));
  auto second = store_.stage("second", unsorted_sample_bundle());
  ASSERT_TRUE(second);
  // The content is already published with equal modes, so the commit succeeds and merely discards
  // its staged copy.
  ASSERT_EQ(message_of(store_.commit(*second)), "ok");
  EXPECT_FALSE(present(root_ / ".staging/second"));
  EXPECT_FALSE(present(root_ / ".file-modes/.staging/second"));

  auto third = store_.stage("third", unsorted_sample_bundle());
  ASSERT_TRUE(third);
  const std::string published = read_file(root_ / ".file-modes" / third->artifact_hash / "modes.json");
  // The record is changed after staging, so the hash is the same while "a" is now listed as
  // executable instead of "b/x". The commit must refuse this rather than choose one of the two
  // records.
  std::ofstream(root_ / ".file-modes/.staging/third/modes.json", std::ios::trunc)
      << "{\"formatVersion\":1,\"executableFiles\":[\"a\"]}";
  EXPECT_EQ(message_of(store_.commit(*third)),
            "artifact operation failed: logical artifact modes are missing or inconsistent");
  // A refused commit keeps the staged content and leaves the published record as it was.
  EXPECT_TRUE(present(root_ / ".staging/third/a"));
  EXPECT_EQ(read_file(root_ / ".file-modes" / third->artifact_hash / "modes.json"), published);
}

// Owner-only is no part of the hash: the same bytes published again follow the latest
// publication's privacy, executable or not.
TEST_F(ArtifactStore, TheSameContentPublishedAgainTakesItsPrivacy) {
  auto with_privacy = [](bool owner_only) {
    ContentBundle bundle = unsorted_sample_bundle();
    for (auto& file : bundle.files) file.owner_only = owner_only;
    return bundle;
  };
  const auto published = root_ / "sha256" / unsorted_sample_bundle().content_hash();
  int operation = 0;
  // The rounds go from open to private and back to open, so permissions have to be both tightened
  // and widened on a folder that is already published. For "a" that means 0444, then 0400, then
  // 0444 again.
  for (const auto& [owner_only, plain, executable] :
       {std::tuple{false, 0444u, 0555u}, std::tuple{true, 0400u, 0500u}, std::tuple{false, 0444u, 0555u}}) {
    SCOPED_TRACE(owner_only);
    auto step = store_.stage("op-" + std::to_string(++operation), with_privacy(owner_only));
    ASSERT_TRUE(step) << step.error().message();
    ASSERT_EQ(message_of(store_.commit(*step)), "ok");
    EXPECT_EQ(mode_of(published / "a"), plain);
    EXPECT_EQ(mode_of(published / "b/x"), executable);
    auto read = store_.read_bundle(step->artifact_hash, "review", "item-1");
    ASSERT_TRUE(read && *read);
    for (const auto& file : (*read)->files) EXPECT_EQ(file.owner_only, owner_only) << file.path;
  }
}

TEST_F(ArtifactStore, ModesWithoutArtifactAreNotCompletedByCommitButRolledBack) {
  auto step = store_.stage("op", unsorted_sample_bundle());
  ASSERT_TRUE(step);
  // A crash after the modes record was published and before the rename.
  std::filesystem::create_directories(root_ / ".file-modes");
  // Moving the record by hand leaves modes under the hash while the content is still staged.
  std::filesystem::rename(root_ / ".file-modes/.staging/op", root_ / ".file-modes" / step->artifact_hash);
  EXPECT_EQ(message_of(store_.commit(*step)),
            "artifact operation failed: logical artifact modes are missing or inconsistent");
  // Rollback has to clear the record already moved to its published place as well as the staged
  // content, or the orphan would remain under that hash.
  ASSERT_EQ(message_of(store_.rollback(*step)), "ok");
  EXPECT_FALSE(present(root_ / ".file-modes" / step->artifact_hash));
  EXPECT_FALSE(present(root_ / ".staging/op"));
  EXPECT_EQ(*store_.state(*step), state::ArtifactState::Missing);
}

TEST_F(ArtifactStore, CommitWithoutAnyModesNeedsAnExistingArtifact) {
  auto step = store_.stage("op", unsorted_sample_bundle());
  ASSERT_TRUE(step);
  // With neither a staged nor a published record, commit has no modes to publish and refuses as
  // long as the final folder is absent.
  std::filesystem::remove_all(root_ / ".file-modes/.staging/op");
  EXPECT_EQ(message_of(store_.commit(*step)),
            "artifact operation failed: logical artifact modes are missing or inconsistent");
  std::filesystem::create_directories(step->final_path);  // published before modes were kept
  // An existing final folder is enough for the commit to succeed without any record, and the
  // staged copy is then dropped.
  EXPECT_EQ(message_of(store_.commit(*step)), "ok");
  EXPECT_FALSE(present(root_ / ".staging/op"));
}

TEST_F(ArtifactStore, HashForms) {
  const std::string digits(64, 'a');
  const std::string upper(64, 'A');
  struct Case {
    std::string hash;
    bool accepted;
  };
  // Accepted are 64 hex digits of either case, bare or after a lowercase "v2-". Refused are 63 or
  // 65 digits, another version, a capital "V" and a digit outside hex.
  const std::vector<Case> cases = {
      {"v2-" + digits, true},      {"v2-" + upper, true},          {digits, true},
      {"v2-" + digits.substr(1), false}, {"v2-" + digits + "a", false}, {"v3-" + digits, false},
      {"V2-" + digits, false},     {"v2-" + std::string(63, 'a') + "g", false},
  };
  for (const auto& c : cases) {
    // No artifact was published in this test, so planning a removal checks the form of the hash
    // and not whether the artifact exists.
    auto planned = store_.plan_removal("op", c.hash);
    EXPECT_EQ(planned.has_value(), c.accepted) << c.hash;
    if (!c.accepted) {
      EXPECT_EQ(planned.error().message(), "artifact operation failed: invalid artifact hash");
    }
  }
  // An upper-case hash names the same, lowercase folder.
  EXPECT_EQ(store_.final_path("v2-" + upper), root_ / "sha256" / ("v2-" + digits));
  EXPECT_EQ(store_.read_bundle("nope", "n", "o").error().message(), "artifact operation failed: invalid artifact hash");
}

TEST_F(ArtifactStore, UpperCaseHashRemovesTheLowercaseArtifact) {
  auto step = store_.stage("op", unsorted_sample_bundle());
  ASSERT_TRUE(step && store_.commit(*step));
  std::string upper = step->artifact_hash;
  // The first three characters are skipped because the "v2-" prefix itself must stay lowercase to
  // be accepted.
  std::transform(upper.begin() + 3, upper.end(), upper.begin() + 3, ::toupper);
  auto read = store_.read_bundle(upper, "n", "o");
  ASSERT_TRUE(read && *read);
  ASSERT_EQ(message_of(store_.remove(upper)), "ok");
  EXPECT_FALSE(present(step->final_path));
  EXPECT_FALSE(present(root_ / ".file-modes" / step->artifact_hash));
}

TEST_F(ArtifactStore, StepsOutsidePrivateStorageAreRefusedWithNothingTouched) {
  auto step = store_.stage("op", unsorted_sample_bundle());
  ASSERT_TRUE(step);
  auto victim = file("victim/keep.txt", "keep").parent_path();

  // Each forgery starts from a valid step and changes as little as needed, so the refusal can be
  // traced to that change.
  state::StagedArtifact forged = *step;
  forged.staged_path = victim;
  // All three calls run, in this order, while the list is built and before the first message is
  // checked.
  for (auto result : {store_.commit(forged), store_.rollback(forged), store_.cleanup_committed(forged)}) {
    EXPECT_EQ(message_of(result), "artifact operation failed: artifact operation escapes private storage");
  }
  forged = *step;
  // This path lies inside the staging area but belongs to another operation id. Being somewhere
  // under the root is not enough: it must be the path that goes with the step's own id.
  forged.staged_path = root_ / ".staging/other";
  EXPECT_EQ(message_of(store_.rollback(forged)), "artifact operation failed: artifact operation escapes private storage");
  forged = *step;
  forged.final_path = victim;
  EXPECT_EQ(message_of(store_.cleanup_committed(forged)),
            "artifact operation failed: artifact operation escapes private storage");
  forged = *step;
  // Here the id and the path agree with each other, so comparing them would not reveal the escape.
  // The id itself has to be checked.
  forged.operation_id = "../victim";
  forged.staged_path = root_ / ".staging/../victim";
  EXPECT_EQ(message_of(store_.rollback(forged)), "artifact operation failed: unsafe operation identifier");

  auto removal = store_.plan_removal("rm", step->artifact_hash);
  ASSERT_TRUE(removal);
  removal->staged_path = victim;
  EXPECT_EQ(message_of(store_.finish_removal(*removal)),
            "artifact operation failed: artifact removal escapes private storage");
  // A publication step has its staged path under .staging and not under .removals, so it cannot be
  // used as a removal.
  EXPECT_EQ(message_of(store_.stage_removal(*step)), "artifact operation failed: artifact removal escapes private storage");

  EXPECT_EQ(read_file(victim / "keep.txt"), "keep");
  EXPECT_TRUE(present(root_ / ".staging/op/a"));
  EXPECT_TRUE(present(root_ / ".file-modes/.staging/op/modes.json"));
}

TEST_F(ArtifactStore, RemovalStepsRepeatAndRestore) {
  auto step = store_.stage("op", unsorted_sample_bundle());
  ASSERT_TRUE(step && store_.commit(*step));
  auto removal = store_.plan_removal("rm", step->artifact_hash);
  ASSERT_TRUE(removal);
  EXPECT_EQ(removal->staged_path, root_ / ".removals/rm");
  ASSERT_EQ(message_of(store_.stage_removal(*removal)), "ok");
  // Repeating the step after the content has been moved aside succeeds, so an interrupted removal
  // can be run again.
  ASSERT_EQ(message_of(store_.stage_removal(*removal)), "ok");
  EXPECT_FALSE(present(step->final_path));
  ASSERT_EQ(message_of(store_.restore_removal(*removal)), "ok");
  EXPECT_TRUE(present(step->final_path / "a"));
  EXPECT_FALSE(present(removal->staged_path));

  ASSERT_EQ(message_of(store_.stage_removal(*removal)), "ok");
  auto again = store_.stage("again", unsorted_sample_bundle());  // the same content published meanwhile
  ASSERT_TRUE(again && store_.commit(*again));
  // The set-aside copy and the new publication share one hash and so one modes record. Finishing
  // may delete the copy but must keep that record, because the new content still depends on it.
  ASSERT_EQ(message_of(store_.finish_removal(*removal)), "ok");
  EXPECT_TRUE(present(step->final_path / "a"));
  EXPECT_TRUE(present(root_ / ".file-modes" / step->artifact_hash / "modes.json"));

  // This time nothing is published in between, so finishing deletes the modes record too, and a
  // second finish has nothing to do and succeeds.
  ASSERT_EQ(message_of(store_.stage_removal(*removal)), "ok");
  ASSERT_EQ(message_of(store_.finish_removal(*removal)), "ok");
  ASSERT_EQ(message_of(store_.finish_removal(*removal)), "ok");
  EXPECT_FALSE(present(root_ / ".file-modes" / step->artifact_hash));
  // After finishing there is no set-aside copy to bring back, and no published one to stage again.
  // Both are errors, while reading the artifact just gives an empty value.
  EXPECT_EQ(message_of(store_.restore_removal(*removal)), "artifact operation failed: managed artifact cannot be restored");
  EXPECT_EQ(message_of(store_.stage_removal(*removal)), "artifact operation failed: managed artifact is missing");
  EXPECT_FALSE(*store_.read_bundle(step->artifact_hash, "n", "o"));
}

TEST_F(ArtifactStore, ReferencedArtifactsAreNeverDeleted) {
  auto step = store_.stage("op", unsorted_sample_bundle());
  ASSERT_TRUE(step && store_.commit(*step));
  bool referenced = true;
  // The flag is captured by reference, so changing it later alters the answer of this same check.
  lifecycle::ArtifactReferenceCheck check = [&](std::string_view) -> base::Result<bool, state::LibraryError> {
    return referenced;
  };

  // A referenced artifact is kept without an error: the call reports success and leaves the
  // content in place.
  ASSERT_EQ(message_of(lifecycle::remove_unreferenced(store_, step->artifact_hash, check)), "ok");
  EXPECT_TRUE(present(step->final_path));
  ASSERT_EQ(message_of(lifecycle::rollback_committed(store_, *step, check)), "ok");
  EXPECT_TRUE(present(step->final_path));
  EXPECT_TRUE(present(root_ / ".file-modes" / step->artifact_hash));
  // With nothing left to clean up, a forged step is still refused.
  state::StagedArtifact forged = *step;
  forged.final_path = file("victim/keep.txt", "keep").parent_path();
  EXPECT_EQ(message_of(lifecycle::rollback_committed(store_, forged, check)),
            "artifact operation failed: artifact operation escapes private storage");

  referenced = false;
  ASSERT_EQ(message_of(lifecycle::rollback_committed(store_, *step, check)), "ok");
  EXPECT_FALSE(present(step->final_path));
  EXPECT_FALSE(present(root_ / ".file-modes" / step->artifact_hash));

  lifecycle::ArtifactReferenceCheck failing = [](std::string_view) -> base::Result<bool, state::LibraryError> {
    return std::unexpected(state::LibraryError::repository("database is gone"));
  };
  // A check that cannot answer must not be taken as "not referenced", so its error is passed on.
  EXPECT_FALSE(lifecycle::remove_unreferenced(store_, step->artifact_hash, failing));
}

TEST(LogicalModes, ReaderRefusesWhatIsNotExactlyTheRecord) {
  // Key order and compact layout do not matter to the reader. The refused texts have a missing
  // key, an extra key, a repeated key, a second value after the record, and an array in place of
  // the object.
  EXPECT_TRUE(state::parse_logical_modes(R"({"executableFiles":["b"],"formatVersion":1})"));
  for (const char* text : {R"({"formatVersion":1})", R"({"formatVersion":1,"executableFiles":[],"x":1})",
                           R"({"formatVersion":1,"formatVersion":1,"executableFiles":[]})",
                           R"({"formatVersion":1,"executableFiles":[]} {})", R"([])"}) {
    EXPECT_FALSE(state::parse_logical_modes(text)) << text;
  }
}

TEST_F(ArtifactStore, ModesOfAnotherVersionOrWithUnsafePathsAreRefused) {
  auto step = store_.stage("op", unsorted_sample_bundle());
  ASSERT_TRUE(step);
  std::ofstream(root_ / ".file-modes/.staging/op/modes.json", std::ios::trunc)
      << R"({"formatVersion":2,"executableFiles":[]})";
  EXPECT_EQ(message_of(store_.commit(*step)), "artifact operation failed: unsupported logical artifact modes");
  std::ofstream(root_ / ".file-modes/.staging/op/modes.json", std::ios::trunc)
      << R"({"formatVersion":1,"executableFiles":["../x"]})";
  // The prefix appears twice because the path check's complete message is carried inside another
  // artifact error.
  EXPECT_EQ(message_of(store_.commit(*step)),
            "artifact operation failed: artifact operation failed: unsafe artifact path ../x");
}

// A modes record that is missing or not a file is the store's own inconsistency; a record the
// disk fails to give is an I/O failure and says so.
TEST_F(ArtifactStore, AModesRecordThatCannotBeReadIsAnArtifactFaultUnlessTheDiskFailed) {
  auto step = store_.stage("op", unsorted_sample_bundle());
  ASSERT_TRUE(step);
  const auto record = root_ / ".file-modes/.staging/op/modes.json";
  const std::string kept = read_file(record);

  auto faulty = std::make_shared<base::FaultyFileSystem>();
  faulty->fail_call(0, EIO, base::FsCall::Read);
  // A second store on the same root gets the failing file system, so store_ keeps working normally
  // on the same staged step.
  auto failed = state::FileArtifactStore(root_, faulty).commit(*step);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), state::LibraryError::Kind::Io);
  EXPECT_EQ(failed.error().message(), "library I/O failed: Input/output error (os error 5)");

  std::filesystem::remove(record);
  EXPECT_EQ(store_.commit(*step).error().kind(), state::LibraryError::Kind::Artifact);
  EXPECT_EQ(message_of(store_.commit(*step)), "artifact operation failed: No such file or directory (os error 2)");
  // A folder in the record's place exists but is no regular file, so it gets its own message
  // instead of the one for a missing file.
  std::filesystem::create_directory(record);
  EXPECT_EQ(message_of(store_.commit(*step)), "artifact operation failed: saved metadata is not a regular file");
  std::filesystem::remove(record);

  // Putting back the original bytes lets the same step commit, which shows that the failed
  // attempts used up nothing of it.
  std::ofstream(record) << kept;
  EXPECT_EQ(message_of(store_.commit(*step)), "ok");
}

}  // namespace
}  // namespace orvane::persistence
