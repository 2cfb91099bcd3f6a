/*
 * Holds the local content reader to one account of a skill folder: the streamed hash, the whole
 * read, the read that names files and the look at the entries have to agree on results and
 * refusals. The fixture tests start from a project with one readable skill, put altered folders
 * beside it, and go in by content path or by a request that carries a read token. Hooks change
 * files or cancel between reads, to reach moments a plain call cannot. The closing tests touch no
 * files and follow an access failure into the provider error a caller sees.
 */
#include "orvane/source-providers/local_content.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "content_hooks.hpp"
#include "orvane/base/testing/temporary_directory.hpp"
#include "tree_fixture.hpp"

namespace orvane::source_providers {
namespace {

namespace fs = std::filesystem;
using testing::make_skill;
using testing::write_file;

// GoogleTest builds a new fixture object for each test, so one test may cancel the token, break
// `tool` or remove it without touching the next. Tests add their own folders under `root` and
// leave `tool` as the readable case.
class SkillContent : public ::testing::Test {
protected:
  void SetUp() override {
    root = temp.path() / "project";
    make_skill(root / "tool");
    write_file(root / "tool" / "scripts" / "run.sh", "#!/bin/sh\necho hi\n");
    // The add option keeps the permission bits the file already has; without it the call would
    // replace the mode with execute alone and the owner could no longer read the script.
    fs::permissions(root / "tool" / "scripts" / "run.sh", fs::perms::owner_exec, fs::perm_options::add);
    // Three chunks and 17 bytes more: the file cannot fit in one read of content_read_chunk bytes,
    // and its length is no multiple of that size, so the hash has to cope with a short last piece.
    write_file(root / "tool" / "big.bin", std::string(3 * content_read_chunk + 17, 'b'));
    // An empty directory has no file to stand for it, so it reaches the bundle only if directories
    // are recorded in their own right.
    fs::create_directories(root / "tool" / "empty");
  }

  // Returns the text of an expected refusal. If the hash succeeds after all, the failure is
  // recorded and an empty text returned, because calling error() on an expected that holds a value
  // is undefined.
  std::string error_message(std::string_view content_path) {
    auto hash = hash_local_bundle(root, content_path, token);
    EXPECT_FALSE(hash.has_value());
    return hash ? std::string() : hash.error().message();
  }

  base::TemporaryDirectory temp = base::testing::temporary_directory();
  fs::path root;
  // Shared by the calls of one test. Nothing resets it, so a test cancels it only when the calls
  // that follow are meant to run cancelled.
  source_contracts::SourceCancellationToken token;
};

// Compares two routes to one hash: streaming the files, and loading them into parts that are then
// turned into a bundle. A read request compares its expected hash with the folder's, so a
// difference between the routes would make unchanged skills look stale.
TEST_F(SkillContent, StreamedHashEqualsTheBundleHash) {
  auto hash = hash_local_bundle(root, "tool", token);
  ASSERT_TRUE(hash.has_value()) << hash.error().message();
  auto parts = read_local_bundle(root, "origin", "tool", "tool");
  ASSERT_TRUE(parts.has_value()) << parts.error().message();
  EXPECT_EQ(parts->directories, (std::vector<std::string>{"empty", "scripts"}));
  // The three are the manifest, big.bin and scripts/run.sh. The indexes below rely on path order,
  // in which scripts/run.sh comes last.
  ASSERT_EQ(parts->files.size(), 3u);
  EXPECT_EQ(parts->files[2].path, "scripts/run.sh");
  EXPECT_TRUE(parts->files[2].executable);
  EXPECT_FALSE(parts->files[0].executable);
  // into_bundle() consumes the parts, so this check has to stay after those that look into them.
  EXPECT_EQ(std::move(*parts).into_bundle().content_hash(), *hash);
}

// Covers two moments of change: a file that grows while its chunks are being read, and an entry
// that appears once the reads are done but before the folder is observed for the last time.
TEST_F(SkillContent, ChangeWhileHashingIsRetryableContentChanged) {
  bool appended = false;
  detail::ContentReadHooks grow;
  grow.after_chunk = [&](const std::string& file) {
    // The hook runs after each chunk of whichever file is being read, so the name picks big.bin
    // and the flag limits the test to one append.
    if (appended || !file.ends_with("big.bin")) return;
    appended = true;
    // The stream is a temporary, closed at the end of this statement, so the added bytes are in
    // the file before hashing goes on.
    std::ofstream(file, std::ios::app) << "more";
  };
  auto hash = detail::hash_local_bundle_with_hooks(root, "tool", token, grow);
  ASSERT_FALSE(hash.has_value());
  EXPECT_EQ(hash.error().kind(), SourceAccessError::Kind::ContentChanged);
  const auto error = provider_error(hash.error());
  EXPECT_EQ(error.code(), "source_content_changed");
  EXPECT_EQ(error.message(), "Source content changed during observation; retry the operation");
  EXPECT_TRUE(error.retryable);

  detail::ContentReadHooks create;
  // A new file alters none of the bytes already hashed; it shows only when the final observation
  // is compared with the first.
  create.before_final_observation = [&] { write_file(root / "tool" / "new.md", "new"); };
  auto created = detail::hash_local_bundle_with_hooks(root, "tool", token, create);
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error().kind(), SourceAccessError::Kind::ContentChanged);
}

TEST_F(SkillContent, CancellationStopsHashing) {
  detail::ContentReadHooks cancel;
  // Cancels from inside the read, after a chunk has been taken, so the test shows that the token
  // is looked at during the work and not just before it.
  cancel.after_chunk = [&](const std::string&) { token.cancel(); };
  auto hash = detail::hash_local_bundle_with_hooks(root, "tool", token, cancel);
  ASSERT_FALSE(hash.has_value());
  EXPECT_EQ(hash.error().kind(), SourceAccessError::Kind::Cancelled);
}

// Result i has to belong to path i and equal what a single call gives for that path, whether that
// is a hash or an error text.
TEST_F(SkillContent, ManySkillsHashInTheirOwnOrderEachAsAlone) {
  std::vector<std::string> paths;
  for (int i = 0; i < 12; ++i) {
    const std::string name = "skill-" + std::to_string(i);
    make_skill(root / name);
    // Sizes run from 0 to 11000 bytes, so these skills differ in content and two swapped results
    // would show as a hash mismatch.
    write_file(root / name / "notes.md", std::string(static_cast<std::size_t>(i) * 1000, 'n'));
    paths.push_back(name);
  }
  make_skill(root / "linked");
  fs::create_symlink(root / "tool" / "big.bin", root / "linked" / "link.bin");
  // Puts the failing folder at index 5, between skill-4 and skill-5, so the loop shows that one
  // refusal neither stops nor shifts the results after it.
  paths.insert(paths.begin() + 5, "linked");
  paths.push_back("tool");

  const auto hashes = hash_local_bundles(root, paths, token, 4);
  ASSERT_EQ(hashes.size(), paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const auto alone = hash_local_bundle(root, paths[i], token);
    ASSERT_EQ(hashes[i].has_value(), alone.has_value()) << paths[i];
    if (alone) EXPECT_EQ(*hashes[i], *alone) << paths[i];
    else EXPECT_EQ(hashes[i].error().message(), alone.error().message()) << paths[i];
  }
  EXPECT_FALSE(hashes[5].has_value());

  // With the token already cancelled, the results are Cancelled errors, and the refusal `linked`
  // would otherwise get does not show through.
  token.cancel();
  for (const auto& hash : hash_local_bundles(root, paths, token, 4)) {
    ASSERT_FALSE(hash.has_value());
    EXPECT_EQ(hash.error().kind(), SourceAccessError::Kind::Cancelled);
  }
  // No paths give no results, even under the cancelled token: there is no entry that could carry
  // the error.
  EXPECT_TRUE(hash_local_bundles(root, {}, token, 4).empty());
}

TEST_F(SkillContent, RefusesWhatCannotBeReadSafely) {
  // Both names have to exist side by side, so this needs a case-sensitive file system; elsewhere
  // the second write would land in the first file.
  write_file(root / "cased" / "a.md", "1");
  write_file(root / "cased" / "A.md", "2");
  make_skill(root / "cased");
  // The file names differ here and only the folders Docs and docs clash, so directories must be
  // compared as well as files.
  write_file(root / "dircase" / "Docs" / "one.md", "1");
  write_file(root / "dircase" / "docs" / "two.md", "2");
  make_skill(root / "dircase");
  make_skill(root / "nested");
  make_skill(root / "nested" / "child");
  make_skill(root / "linked");
  fs::create_symlink(root / "tool" / "big.bin", root / "linked" / "link.bin");
  fs::create_directory_symlink(root / "tool", root / "alias");
  fs::create_directories(root / "nomanifest");
  fs::create_directories(root / "dirmanifest" / "SKILL.md");
  write_file(root / "file.txt", "x");
  make_skill(root / "binary-name");
  // The byte 0xFE cannot occur in UTF-8, so the name has no valid text form; the error shows it
  // escaped as \xfe.
  write_file(root / "binary-name" / "bad\xfe.md", "x");
  make_skill(temp.path() / "outside" / "inner");
  // The path escape-parent/inner looks harmless as text, with no ".." in it. Only following the
  // link shows that it ends outside the project.
  fs::create_directory_symlink(temp.path() / "outside", root / "escape-parent");

  EXPECT_EQ(error_message("cased"), "Skill contains case-conflicting paths");
  EXPECT_EQ(error_message("dircase"), "Skill contains case-conflicting paths");
  EXPECT_EQ(error_message("nested"), "Skill contains a nested Skill");
  // The entry that blocks the skill is named with its kind and path.
  EXPECT_TRUE(error_message("linked").starts_with("Skill contains an unsupported entry (a symbolic link): "));
  EXPECT_TRUE(error_message("linked").ends_with("/linked/link.bin")) << error_message("linked");
  EXPECT_EQ(error_message("alias"), "candidate is a symbolic link");
  EXPECT_EQ(error_message("escape-parent/inner"), "candidate escapes project");
  EXPECT_EQ(error_message("file.txt"), "candidate kind does not match source");
  EXPECT_EQ(error_message("dirmanifest"), "Skill manifest is not a regular file");
  EXPECT_TRUE(error_message("binary-name").starts_with("path is not UTF-8: ")) << error_message("binary-name");
  EXPECT_TRUE(error_message("binary-name").ends_with("/binary-name/bad\\xfe.md")) << error_message("binary-name");
  // These are refused for their spelling, not for what lies there: "./tool" and "../project/tool"
  // would both lead to the readable skill. The message repeats the path exactly as given.
  for (std::string_view refused : {"./tool", "../project/tool", "/tool", "a\\b"}) {
    auto hash = hash_local_bundle(root, refused, token);
    ASSERT_FALSE(hash.has_value());
    EXPECT_EQ(hash.error().kind(), SourceAccessError::Kind::InvalidInput);
    EXPECT_EQ(hash.error().message(), refused);
  }
  // A missing manifest counts as not found, unlike a directory in the manifest's place, which is
  // refused above with a text of its own.
  auto missing = hash_local_bundle(root, "nomanifest", token);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().is_not_found());
  // A folder on the way that links within the project is followed: the candidate is read where it lies.
  make_skill(root / "shelf" / "inner");
  fs::create_directory_symlink(root / "shelf", root / "shelf-alias");
  auto through_link = hash_local_bundle(root, "shelf-alias/inner", token);
  ASSERT_TRUE(through_link.has_value()) << through_link.error().message();
  // Equal hashes show that the route taken to the folder does not enter the hash.
  EXPECT_EQ(*through_link, hash_local_bundle(root, "shelf/inner", token).value());
  // An inner "." segment is dropped; the empty path is the root itself.
  EXPECT_TRUE(hash_local_bundle(root, "tool/.", token).has_value());
  EXPECT_TRUE(hash_local_bundle(root / "tool", "", token).has_value());
}

// Takes the path and the token separately so that a test can make them disagree. The expected hash
// stays unset, and a read then passes without comparing one; `item_id` comes back as the bundle's
// origin.
source_contracts::ProviderReadRequest request_for(const fs::path& root, std::string relative, nlohmann::json token) {
  source_contracts::ProviderReadRequest request;
  request.source.locator = root.string();
  request.item_id = "item-1";
  request.name = "tool";
  request.relative_path = std::move(relative);
  request.read_token = std::move(token);
  return request;
}

TEST_F(SkillContent, ReadRequestChecksTokenHashAndPresence) {
  auto request = request_for(root, "tool", local_read_token("tool", "tool"));
  auto bundle = read_local_request(request, token);
  ASSERT_TRUE(bundle.has_value()) << bundle.error().message();
  EXPECT_EQ(bundle->origin, "item-1");
  const std::string hash = bundle->content_hash();

  request.expected_content_hash = hash;
  EXPECT_TRUE(read_local_request(request, token).has_value());
  request.expected_content_hash = "v2-" + std::string(64, '0');
  auto stale = read_local_request(request, token);
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(stale.error().code(), "stale_candidate");
  EXPECT_EQ(stale.error().message(), "source changed; refresh it before adding");
  EXPECT_TRUE(stale.error().retryable);

  // One token differs in version, one names another relativePath than the request, and one is a
  // plain string instead of an object. All three get the same answer, before any path is judged.
  for (const auto& bad : {nlohmann::json{{"contentPath", "tool"}, {"relativePath", "tool"}, {"version", 2}},
                          nlohmann::json{{"contentPath", "tool"}, {"relativePath", "other"}, {"version", 1}},
                          nlohmann::json("tool")}) {
    auto refused = read_local_request(request_for(root, "tool", bad), token);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code(), "unsafe_content");
    EXPECT_EQ(refused.error().message(), "source read token is invalid");
  }
  // This token is well formed and its relativePath matches the request, so it passes the token
  // check; the content path is then refused by the path rules, with another code.
  auto escaping = read_local_request(request_for(root, "tool", local_read_token("../tool", "tool")), token);
  ASSERT_FALSE(escaping.has_value());
  EXPECT_EQ(escaping.error().code(), "invalid_input");
  EXPECT_EQ(escaping.error().message(), "../tool");

  // Removes the folder the earlier steps read, so this step has to come last. The token is still
  // valid, and the answer is a missing candidate rather than a bad token.
  fs::remove_all(root / "tool");
  auto gone = read_local_request(request_for(root, "tool", local_read_token("tool", "tool")), token);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().code(), "candidate_missing");
  EXPECT_TRUE(gone.error().retryable);
}

TEST_F(SkillContent, NamingTheFilesAnswersAsReadingThemWhole) {
  write_file(root / "cased" / "a.md", "1");
  write_file(root / "cased" / "A.md", "2");
  make_skill(root / "cased");
  make_skill(root / "nested");
  make_skill(root / "nested" / "child");
  make_skill(root / "linked");
  fs::create_symlink(root / "tool" / "big.bin", root / "linked" / "link.bin");
  fs::create_directories(root / "nomanifest");
  write_file(root / "tool" / "private.md", "mine");
  // Without an option the permissions are replaced, giving mode 0600, so private.md must come back
  // as owner-only.
  fs::permissions(root / "tool" / "private.md", fs::perms::owner_read | fs::perms::owner_write);

  for (const std::string folder : {"tool", "cased", "nested", "linked", "nomanifest", "missing"}) {
    SCOPED_TRACE(folder);
    const auto request = request_for(root, folder, local_read_token(folder, folder));
    auto whole = read_local_request(request, token);
    auto named = read_local_request_files(request, token);
    // When the two disagree, exactly one holds an error, and the message is taken from that one.
    ASSERT_EQ(named.has_value(), whole.has_value()) << (named ? whole.error().message() : named.error().message());
    if (!whole) {
      EXPECT_EQ(named.error().code(), whole.error().code());
      EXPECT_EQ(named.error().message(), whole.error().message());
      EXPECT_EQ(named.error().retryable, whole.error().retryable);
      continue;
    }
    EXPECT_EQ(named->content_hash(), whole->content_hash());
    EXPECT_EQ(named->origin, whole->origin);
    EXPECT_EQ(named->name, whole->name);
    EXPECT_EQ(named->directories, whole->directories);
    ASSERT_EQ(named->files.size(), whole->files.size());
    for (std::size_t index = 0; index < whole->files.size(); ++index) {
      EXPECT_EQ(named->files[index].path, whole->files[index].path);
      EXPECT_EQ(named->files[index].executable, whole->files[index].executable);
      // 044 covers the read bits of group and others. Mode 0600 gives 0600 & 044 = 0, which means
      // owner-only; mode 0644 gives 044, which does not.
      EXPECT_EQ((named->files[index].stamp.mode & 044) == 0, whole->files[index].owner_only);
      EXPECT_EQ(named->files[index].stamp.size, whole->files[index].bytes.size());
    }
    // The named files are reported under the resolved folder, so the expected path is made
    // canonical too; a link in the temporary path would otherwise break the comparison.
    EXPECT_EQ(named->root, fs::canonical(root / folder));

    auto expected = request;
    expected.expected_content_hash = "v2-" + std::string(64, '0');
    auto stale = read_local_request_files(expected, token);
    ASSERT_FALSE(stale.has_value());
    EXPECT_EQ(stale.error().code(), "stale_candidate");
  }
}

// The look at a candidate's entries refuses what the read refuses of them, in the read's words,
// and leaves to the read a candidate it cannot reach without a link or that is not a folder.
TEST_F(SkillContent, InspectingTheEntriesRefusesWhatTheReadRefusesOfThem) {
  write_file(root / "cased" / "a.md", "1");
  write_file(root / "cased" / "A.md", "2");
  make_skill(root / "cased");
  write_file(root / "dircase" / "Docs" / "one.md", "1");
  write_file(root / "dircase" / "docs" / "two.md", "2");
  make_skill(root / "dircase");
  make_skill(root / "nested");
  make_skill(root / "nested" / "deeper" / "child");
  make_skill(root / "linked");
  fs::create_symlink(root / "tool" / "big.bin", root / "linked" / "scripts-link");
  make_skill(root / "deep" / "er" / "piped");
  fs::create_directories(root / "deep" / "er" / "piped" / "inner");
  // Opening a pipe to read can block until a writer appears, so the entry has to be refused by its
  // kind. It sits a level down, which makes the look go into subfolders.
  ASSERT_EQ(::mkfifo((root / "deep" / "er" / "piped" / "inner" / "pipe").c_str(), 0600), 0);
  make_skill(root / "binary-name");
  write_file(root / "binary-name" / "bad\xfe.md", "x");
  fs::create_directory_symlink(root / "linked", root / "alias");
  fs::create_directory_symlink(root / "deep", root / "deep-alias");
  write_file(root / "file.txt", "x");

  struct Case {
    fs::path root;
    std::string folder;
    // Tells whether the look itself refuses. False does not mean readable: "missing" and
    // "file.txt" pass here and are left for the read to answer.
    bool refused;
  } cases[] = {
      {root, "tool", false},           {root, "cased", true},           {root, "dircase", true},
      {root, "nested", true},          {root, "linked", true},          {root, "deep/er/piped", true},
      {root, "binary-name", true},     {root / "linked", "", true},     {root / "tool", "", false},
      {root, "missing", false},        {root, "file.txt", false},       {root, "alias", false},
      {root, "deep-alias/er/piped", false},
  };
  for (const auto& [source, folder, refused] : cases) {
    SCOPED_TRACE(source.string() + " " + folder);
    const auto request = request_for(source, folder, local_read_token(folder, folder));
    auto inspected = inspect_local_request(request, token);
    ASSERT_EQ(inspected.has_value(), !refused) << (inspected ? "" : inspected.error().message());
    if (!refused) continue;
    auto read = read_local_request(request, token);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(inspected.error().code(), "unsafe_content");
    EXPECT_EQ(inspected.error().code(), read.error().code());
    EXPECT_EQ(inspected.error().message(), read.error().message());
  }
}

// Permission denied has a code of its own, while the I/O error falls under source_io and keeps the
// text it was given. A clone made for progress keeps both the text and the system error.
TEST(SourceAccessErrorMapping, IoKindsAndTexts) {
  const auto denied = provider_error(SourceAccessError::io(std::make_error_code(std::errc::permission_denied)));
  EXPECT_EQ(denied.code(), "source_permission_denied");
  EXPECT_TRUE(denied.retryable);
  const auto other = provider_error(SourceAccessError::io(std::make_error_code(std::errc::io_error), "disk: failed"));
  EXPECT_EQ(other.code(), "source_io");
  EXPECT_EQ(other.message(), "disk: failed");
  EXPECT_EQ(provider_error(SourceAccessError::cancelled()), source_contracts::SourceProviderError::cancelled());
  const auto clone = clone_for_progress(SourceAccessError::io(std::make_error_code(std::errc::io_error), "x"));
  EXPECT_EQ(clone.message(), "x");
  EXPECT_EQ(clone.io_error(), std::make_error_code(std::errc::io_error));
}

// A provider error whose code is not the access failure's names what the failure began with.
TEST(SourceAccessErrorMapping, TheProviderErrorNamesTheCodeItReplaced) {
  struct Case {
    SourceAccessError error;
    std::string_view code;
    // Lower-case errno name for a system error, as "eio", or the access failure's own code where
    // the provider code differs. It is empty where the code passes through unchanged, as with
    // "network".
    std::string_view cause;
  };
  const Case cases[] = {
      {SourceAccessError::io(std::make_error_code(std::errc::io_error), "disk: failed"), "source_io", "eio"},
      {SourceAccessError::io(std::make_error_code(std::errc::permission_denied)), "source_permission_denied", "eacces"},
      {SourceAccessError::content_changed(), "source_content_changed", "content_changed"},
      {SourceAccessError::unsafe_content("link outside the source"), "unsafe_content", ""},
      {SourceAccessError::network("unreachable"), "network", ""},
  };
  for (const Case& c : cases) {
    const auto answered = provider_error(c.error);
    EXPECT_EQ(answered.code(), c.code);
    EXPECT_EQ(answered.cause(), c.cause) << c.code;
  }
  const auto clone = clone_for_progress(SourceAccessError::io(std::make_error_code(std::errc::io_error), "x"));
  EXPECT_EQ(clone.cause(), "eio");
}

}  // namespace
}  // namespace orvane::source_providers
