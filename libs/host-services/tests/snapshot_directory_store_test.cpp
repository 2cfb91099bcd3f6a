// Backup folders: writing, reading back, and every way a folder can break its manifest.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "orvane/base/faulty_file_system.hpp"
#include "orvane/base/memory_backed_folder.hpp"
#include "orvane/base/sha256.hpp"
#include "orvane/base/testing/temporary_directory.hpp"
#include "orvane/host-services/snapshot_directory_store.hpp"
#include "orvane/snapshot-format/codec.hpp"
#include "orvane/snapshot-format/digest.hpp"
#include "hooked_file_system.hpp"
#include "snapshot_git_fixture.hpp"

namespace orvane::host_services {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using sync_contracts::SnapshotDirectoryError;
using sync_contracts::SnapshotFileTree;
using testing::HookedFileSystem;
using testing::snapshot_tree;

// "code" or "code/detail", and " at ENTRY" when it names the backup's entry at fault.
template <class T>
std::string directory_outcome(const std::expected<T, SnapshotDirectoryError>& result) {
  // Pieces are joined in a fixed order: code, detail, entry, then the nested snapshot error's
  // code. The nested code uses the same slash as the detail, so
  // "snapshot_backup_invalid/incomplete_snapshot" does not show which of the two supplied the
  // second half. Cases compare this whole string, so a new piece here changes their expected
  // texts.
  if (result) return "ok";
  std::string text(result.error().code());
  if (!result.error().detail().empty()) text += "/" + result.error().detail();
  if (!result.error().entry().empty()) text += " at " + result.error().entry();
  if (result.error().snapshot_error()) text += "/" + std::string(result.error().snapshot_error()->code());
  return text;
}

// The temporary stream closes at the end of the statement, so the bytes are in the file when this
// returns and the next read sees them. An existing file is truncated in place: it keeps its inode
// and mode but gets new times, which the between-walks test relies on.
void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A case's own copy of a written backup, to change as the case does.
struct BackupCopy {
  // The folder lies inside `scratch`, so keep the whole struct alive while using the path; a copy
  // of `folder` alone does not hold the directory.
  base::TemporaryDirectory scratch;
  fs::path folder;
};

// The copy sits one level below the scratch directory. That leaves the folder's parent free for
// cases that move a file out of the backup and link back to it, within the same temporary tree.
BackupCopy copy_of(const fs::path& pristine) {
  BackupCopy copy{base::testing::temporary_directory("orvane-backup-case-"), {}};
  copy.folder = copy.scratch.path() / "backup";
  fs::copy(pristine, copy.folder, fs::copy_options::recursive);
  return copy;
}

// Entries of `folder` whose names start with the staging prefix.
std::vector<std::string> staging_left(const fs::path& folder) {
  // Looks only at direct children, so pass the destination's parent, where staging would be left.
  // The folder must exist: the iterator throws otherwise.
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().filename().string().starts_with(export_staging_prefix)) left.push_back(entry.path().filename());
  return left;
}

// GoogleTest builds a fresh fixture for each test, so a test may replace `tree` or fill `home`
// without affecting another. `tree` must be set before `written()` or `path_ending()` is called,
// as both read it at the time of the call.
struct DirectoryStoreTest : ::testing::Test {
  base::TemporaryDirectory home = base::testing::temporary_directory("orvane-backup-test-");
  FileSnapshotDirectoryStore store;
  SnapshotFileTree tree = snapshot_tree(2, 3);

  // Gives the path only. Nothing is created here, because an export refuses a destination that
  // already exists.
  fs::path backup() { return home.path() / "backup"; }
  // The first tree path that ends with `suffix`.
  std::string path_ending(std::string_view suffix) {
    // Takes the first match in the tree's own order, so a short suffix such as "part-1.md" picks
    // one file out of several skills. A suffix that starts at the skill's name picks a certain
    // skill: "skill-9/content/SKILL.md" does not match skill-69, whose name has a 6 before the 9.
    for (const auto& [path, file] : tree)
      if (path.ends_with(suffix)) return path;
    // A failed lookup marks the test failed but does not stop it. The empty result joined to
    // "snapshot" then names that folder itself, so later messages may be about the wrong entry.
    ADD_FAILURE() << "no path ends with " << suffix;
    return {};
  }
  fs::path written() {
    // EXPECT is used because the ASSERT macros return without a value and cannot stand in a
    // function that returns a path. A failed write is therefore reported here, and the caller
    // still goes on with the path.
    EXPECT_EQ(directory_outcome(store.write_export(backup(), tree, {})), "ok");
    return backup();
  }
};

TEST_F(DirectoryStoreTest, WrittenFoldersReadBackWithTheirManifest) {
  // With a zero mask the system strips no permission bits, so the modes checked below come from
  // the store alone. The mask belongs to the whole process, hence it is put back before the first
  // ASSERT, which could leave the test early.
  const mode_t process_mask = ::umask(0);
  // Neither managed root exists or contains the destination. Being a sibling of a managed root is
  // allowed.
  auto receipt = store.write_export(backup(), tree, {home.path() / "data", home.path() / "agents"});
  ::umask(process_mask);
  ASSERT_EQ(directory_outcome(receipt), "ok");
  auto read = store.read_export(backup());
  ASSERT_EQ(directory_outcome(read), "ok");
  EXPECT_EQ(*read, tree);
  // The receipt is made again from the tree that was read back, so its digest and totals have to
  // describe what is on disk and not only what was handed in.
  EXPECT_EQ(*receipt, ExportManifest::from_tree(*read).receipt().value());
  EXPECT_EQ(receipt->files, tree.size());
  std::uint64_t bytes = 0;
  for (const auto& [path, file] : tree) {
    bytes += file.bytes.size();
    struct stat info {};
    ASSERT_EQ(::stat((backup() / "snapshot" / path).c_str(), &info), 0);
    // A backup keeps no file's read permissions, and some of its files were private: all are
    // owner-only, whatever the process's mask lets through.
    EXPECT_EQ(info.st_mode & 0777, file.executable ? 0700u : 0600u) << path;
  }
  struct stat folder {};
  ASSERT_EQ(::stat(backup().c_str(), &folder), 0);
  // 077 covers the group and other bits, so the check leaves the owner's own bits open.
  EXPECT_EQ(folder.st_mode & 077, 0u);
  EXPECT_EQ(receipt->bytes, bytes);
  EXPECT_TRUE(staging_left(home.path()).empty());

  // Pins the exact layout: two-space indentation, the version before the files, and "executable"
  // before "bytes". Other tests edit the manifest by searching for pieces of this text, so a
  // change of layout breaks their searches as well.
  const std::string manifest = read_text(backup() / "export.json");
  const std::string first = tree.begin()->first;
  EXPECT_TRUE(manifest.starts_with("{\n  \"formatVersion\": 1,\n  \"files\": {\n    \"" + first +
                                   "\": {\n      \"executable\": false,\n      \"bytes\": "))
      << manifest;
  // The three closing braces end the last file, the list of files and the document, followed by a
  // single newline.
  EXPECT_TRUE(manifest.ends_with("}\n  }\n}\n"));
}

// The manifest is read in one pass: what it takes and what it refuses are what a strict JSON
// reading of the whole document checked after would.
TEST(ExportManifestText, TakesTheWrittenShapeInAnyKeyOrderAndRefusesEveryOther) {
  // Parsing looks at the form of a hash only. This one has the 64 lower-case hex digits of a
  // SHA-256 but belongs to no content.
  const std::string hash(64, 'e');
  const std::string file = "{\"executable\":true,\"bytes\":3,\"sha256\":\"" + hash + "\"}";
  // Supplies a valid shell around the part under test, so that a refused text has one thing wrong
  // with it and the refusal can be put down to that.
  auto manifest = [&](const std::string& files, const std::string& version = "1") {
    return "{\"formatVersion\":" + version + ",\"files\":" + files + "}";
  };
  ExportManifest expected;
  expected.files["a/b.md"] = {true, 3, hash};
  expected.files["a.md"] = {false, 0, hash};
  // Departs from the written form in every way that is allowed: space before and after the
  // document, "files" ahead of the version, and a file's keys in reverse order.
  const std::string reordered = " {\"files\": {\"a/b.md\": " + file + ", \"a.md\": {\"sha256\":\"" + hash +
                                "\",\"bytes\":0,\"executable\":false}}, \"formatVersion\": 1}\n\t";
  EXPECT_EQ(ExportManifest::parse(reordered).value(), expected);
  // Parsing checks only that the version fits 32 bits; 4294967295 is the largest that does.
  // Whether a format is supported is a separate question with its own error, as the "format 2"
  // case of the folder test shows.
  EXPECT_EQ(ExportManifest::parse(manifest("{}", "4294967295")).value().format_version, 4294967295u);

  // The two number limits are passed by exactly one: 4294967296 is 2^32 and 18446744073709551616
  // is 2^64. "cut short" keeps 20 characters, {"formatVersion":1," and so ends just inside the
  // opening quote of the next key. In "bad UTF-8" the byte C3 announces a continuation byte but is
  // followed by a plain parenthesis.
  const std::vector<std::pair<std::string, std::string>> refused{
      {"not an object", "[" + manifest("{}") + "]"},
      {"no files", "{\"formatVersion\":1}"},
      {"no format version", "{\"files\":{}}"},
      {"a repeated top key", "{\"formatVersion\":1,\"formatVersion\":1,\"files\":{}}"},
      {"a version over 32 bits", manifest("{}", "4294967296")},
      {"a negative version", manifest("{}", "-1")},
      {"a fractional version", manifest("{}", "1.0")},
      {"files as a list", manifest("[]")},
      {"a file as a list", manifest("{\"a.md\":[]}")},
      {"a file without its hash", manifest("{\"a.md\":{\"executable\":true,\"bytes\":3}}")},
      {"a repeated file key", manifest("{\"a.md\":{\"executable\":true,\"executable\":true,\"bytes\":3,\"sha256\":\"" + hash + "\"}}")},
      {"a repeated path", manifest("{\"a.md\":" + file + ",\"a.md\":" + file + "}")},
      {"negative bytes", manifest("{\"a.md\":{\"executable\":true,\"bytes\":-3,\"sha256\":\"" + hash + "\"}}")},
      {"bytes past 64 bits", manifest("{\"a.md\":{\"executable\":true,\"bytes\":18446744073709551616,\"sha256\":\"" + hash + "\"}}")},
      {"a text for a flag", manifest("{\"a.md\":{\"executable\":\"yes\",\"bytes\":3,\"sha256\":\"" + hash + "\"}}")},
      {"a null hash", manifest("{\"a.md\":{\"executable\":true,\"bytes\":3,\"sha256\":null}}")},
      {"a nested value", manifest("{\"a.md\":{\"executable\":true,\"bytes\":3,\"sha256\":{}}}")},
      {"a byte-order mark", "\xEF\xBB\xBF" + manifest("{}")},
      {"trailing text", manifest("{}") + " {}"},
      {"bad UTF-8", manifest("{\"\xC3\x28.md\":" + file + "}")},
      {"cut short", manifest("{}").substr(0, 20)},
  };
  // All of these give one code and detail with no entry, so a caller cannot tell from the error
  // which rule was broken. The case's name is printed to make up for it.
  for (const auto& [name, text] : refused)
    EXPECT_EQ(directory_outcome(ExportManifest::parse(text)), "snapshot_backup_invalid/invalid_export_manifest") << name;
}

// A large library's manifest (hundreds of thousands of files, past any fixed size) is written
// and read back through its file a piece at a time.
TEST_F(DirectoryStoreTest, AManifestOfALargeLibraryIsWrittenAndReadAsAStream) {
  // Starting the numbers at 1,000,000 keeps them all seven digits long, up to 1,399,999, so text
  // order equals number order. Each new path then belongs at the end of the map, which makes the
  // end() hint right and the insertion cheap.
  ExportManifest manifest;
  for (int index = 0; index < 400'000; ++index)
    manifest.files.emplace_hint(manifest.files.end(),
                                "library/skills/s" + std::to_string(1'000'000 + index) + "/content/part.md",
                                ExportFile{index % 7 == 0, static_cast<std::uint64_t>(index), std::string(64, 'e')});
  const fs::path path = home.path() / "export.json";
  {
    // The inner scope ends the descriptor's life before the file is measured and opened again.
    // O_EXCL makes the open fail if the path already exists, so the bytes counted below come from
    // this write.
    base::UniqueFd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    ASSERT_TRUE(manifest.write(*base::real_file_system(), out.get()));
  }
  // 64 MiB is 67,108,864 bytes, about 168 for each of the 400,000 entries. An entry takes about
  // 189 with its 39-character path, 64-character hash, keys and indentation. A more compact layout
  // could fall under the limit without anything being wrong with streaming.
  EXPECT_GT(fs::file_size(path), 64u << 20);
  // The streamed writer and the in-memory one must give the same bytes, as the tests use
  // `written()` in place of a file.
  EXPECT_EQ(read_text(path), manifest.written().value());
  base::UniqueFd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_EQ(ExportManifest::read(*base::real_file_system(), in.get()).value(), manifest);
}

TEST_F(DirectoryStoreTest, TheReceiptDigestIsTheCompactManifest) {
  // The paths go in out of order on purpose. The compact text lists "a.md" before "a/b.md", since
  // a dot (2E) sorts just before a slash (2F).
  ExportManifest manifest;
  manifest.files["a/b.md"] = {true, 3, std::string(64, 'e')};
  manifest.files["a.md"] = {false, 0, base::sha256_hex("")};
  const std::string compact = "{\"formatVersion\":1,\"files\":{\"a.md\":{\"executable\":false,\"bytes\":0,\"sha256\":\"" +
                              base::sha256_hex("") + "\"},\"a/b.md\":{\"executable\":true,\"bytes\":3,\"sha256\":\"" +
                              std::string(64, 'e') + "\"}}}";
  auto receipt = manifest.receipt().value();
  // The digest is taken over the manifest without any whitespace, not over the bytes of
  // export.json. Changing the indentation of the file leaves it alone; changing the order of keys
  // or paths does not.
  EXPECT_EQ(receipt.tree_sha256, base::sha256_hex(compact));
  EXPECT_EQ(receipt.files, 2u);
  EXPECT_EQ(receipt.bytes, 3u);
  EXPECT_EQ(ExportManifest::parse(manifest.written().value()).value(), manifest);
  // With no files the braces stay together on one line, unlike a filled list.
  EXPECT_EQ(ExportManifest().written().value(), "{\n  \"formatVersion\": 1,\n  \"files\": {}\n}\n");

  // A path that is not UTF-8 could never be read back.
  ExportManifest unreadable;
  // The byte FF cannot occur in UTF-8. Both outputs refuse it, so no receipt can be given for a
  // manifest that could not be written.
  unreadable.files["a\xff.md"] = {false, 0, std::string(64, 'e')};
  EXPECT_EQ(directory_outcome(unreadable.written()), "snapshot_backup_invalid/invalid_export_manifest");
  EXPECT_EQ(directory_outcome(unreadable.receipt()), "snapshot_backup_invalid/invalid_export_manifest");

  // The manifest already counts 3 bytes. Adding 2^64 - 1 would wrap the total round to 2, so the
  // receipt has to be refused instead of reporting a tiny backup.
  manifest.files["c.md"] = {false, UINT64_MAX, std::string(64, 'e')};
  EXPECT_EQ(directory_outcome(manifest.receipt()), "snapshot_backup_invalid/export_size_overflow");
}

TEST_F(DirectoryStoreTest, FoldersThatBreakTheirManifestAreRefused) {
  // `change` is handed the fixture so that it can look up paths in the tree; `expected` is worked
  // out when the table is built, from the same tree that is written afterwards.
  struct Case {
    const char* name;
    std::function<void(DirectoryStoreTest&, const fs::path&)> change;
    std::string expected;
  };
  // Turns an edit of the manifest's text into a change of a folder. The edit is captured by copy
  // because the returned function runs long after this call has ended.
  auto edit_manifest = [](std::function<void(std::string&)> edit) {
    return [edit](DirectoryStoreTest&, const fs::path& folder) {
      std::string text = read_text(folder / "export.json");
      edit(text);
      write_text(folder / "export.json", text);
    };
  };
  // The ASSERT leaves only this lambda, not the test. If the text is not found the manifest stays
  // as it was, and the case then also fails on its expected outcome. Only the first match is
  // replaced: four spaces and a quote first occur at the first file's path, as the top-level keys
  // are indented by two.
  const auto replace_first = [](std::string& text, const std::string& from, const std::string& to) {
    auto at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
  };
  const std::vector<Case> cases = {
      {"third entry", [](auto&, auto& f) { write_text(f / "notes.txt", "x"); }, "snapshot_backup_invalid/invalid_export_root"},
      {"hidden entry", [](auto&, auto& f) { fs::create_directory(f / ".git"); }, "snapshot_backup_invalid/invalid_export_root"},
      {"unlisted file", [](auto&, auto& f) { write_text(f / "snapshot" / "extra.md", "x"); },
       "snapshot_backup_invalid/unlisted_export_file at snapshot/extra.md"},
      {"unlisted folder", [](auto&, auto& f) { fs::create_directory(f / "snapshot" / "extra"); },
       "snapshot_backup_invalid/unlisted_export_directory at snapshot/extra"},
      {"missing file", [](auto& t, auto& f) { fs::remove(f / "snapshot" / t.path_ending("part-2.md")); },
       "snapshot_backup_invalid/export_file_missing"},
      {"same-size change",
       [](auto& t, auto& f) {
         // Flipping one bit keeps the length, so the size listed in the manifest still fits and
         // only the checksum can give the change away.
         const auto path = f / "snapshot" / t.path_ending("part-2.md");
         std::string text = read_text(path);
         text[0] ^= 1;
         write_text(path, text);
       },
       "snapshot_backup_invalid/export_checksum_mismatch at snapshot/" + path_ending("part-2.md")},
      {"longer file", [](auto& t, auto& f) { std::ofstream(f / "snapshot" / t.path_ending("part-1.md"), std::ios::app) << "x"; },
       "snapshot_backup_invalid/export_checksum_mismatch at snapshot/" + path_ending("part-1.md")},
      {"format 2", edit_manifest([&](std::string& t) { replace_first(t, "\"formatVersion\": 1", "\"formatVersion\": 2"); }),
       "snapshot_backup_invalid/unsupported_export_format"},
      {"upper-case checksum",
       edit_manifest([&](std::string& t) {
         // The search text "sha256": " is 11 characters long, so this lands on the first of the 64
         // hex digits. The value stays the same number; it is the upper-case spelling that is
         // refused.
         auto at = t.find("\"sha256\": \"") + 11;
         for (auto i = at; i < at + 64; ++i) t[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(t[i])));
       }),
       "snapshot_backup_invalid/invalid_export_checksum"},
      {"extra key", edit_manifest([&](std::string& t) { replace_first(t, "{\n", "{\n  \"comment\": \"\",\n"); }),
       "snapshot_backup_invalid/invalid_export_manifest"},
      {"extra file key", edit_manifest([&](std::string& t) { replace_first(t, "\"executable\"", "\"mode\": 1, \"executable\""); }),
       "snapshot_backup_invalid/invalid_export_manifest"},
      {"repeated path",
       edit_manifest([&](std::string& t) {
         // Cuts out the first file's whole entry, from its indented path to the closing line,
         // which is 7 characters with its comma and newline. The copy goes in right before it. The
         // comma is there only because another file follows, so the tree needs at least two files.
         const auto start = t.find("    \"", t.find("\"files\""));
         const auto end = t.find("    },\n", start) + 7;
         t.insert(start, t.substr(start, end - start));
       }),
       "snapshot_backup_invalid/invalid_export_manifest"},
      {"trailing text", edit_manifest([](std::string& t) { t += "{}"; }), "snapshot_backup_invalid/invalid_export_manifest"},
      {"unsafe manifest path", edit_manifest([&](std::string& t) { replace_first(t, "    \"", "    \"../"); }),
       "snapshot_backup_invalid/unsafe_path"},
      {"manifest followed by zeros",
       [](auto&, auto& f) {
         // Sparse: the valid manifest, then zeros past the first buffer the reader fills.
         fs::resize_file(f / "export.json", fs::file_size(f / "export.json") + (1u << 20));
       },
       "snapshot_backup_invalid/invalid_export_manifest"},
      {"linked file",
       [](auto& t, auto& f) {
         // The link leads to the very bytes the manifest lists, so a reader that followed it would
         // find nothing wrong. The refusal is for the link itself.
         const auto path = f / "snapshot" / t.path_ending("part-1.md");
         fs::rename(path, f.parent_path() / "moved.md");
         fs::create_symlink(f.parent_path() / "moved.md", path);
       },
       "snapshot_backup_storage_unavailable"},
      {"linked folder",
       [](auto& t, auto& f) {
         // Here the link is a folder on the way to the listed files, not the last part of their
         // paths, so guarding only the opening of the files would let it through.
         const auto path = (f / "snapshot" / t.path_ending("part-1.md")).parent_path();
         fs::rename(path, f.parent_path() / "moved");
         fs::create_directory_symlink(f.parent_path() / "moved", path);
       },
       "snapshot_backup_storage_unavailable"},
      {"linked manifest",
       [](auto&, auto& f) {
         // The two top-level entries must not be links either. The targets are moved beside the
         // backup and not into it, as an additional entry there would be refused for another
         // reason.
         fs::rename(f / "export.json", f.parent_path() / "export.json");
         fs::create_symlink(f.parent_path() / "export.json", f / "export.json");
       },
       "snapshot_backup_storage_unavailable"},
      {"linked snapshot",
       [](auto&, auto& f) {
         fs::rename(f / "snapshot", f.parent_path() / "snapshot");
         fs::create_directory_symlink(f.parent_path() / "snapshot", f / "snapshot");
       },
       "snapshot_backup_storage_unavailable"},
      {"named pipe", [](auto&, auto& f) { ASSERT_EQ(::mkfifo((f / "snapshot" / "pipe").c_str(), 0600), 0); },
       "snapshot_backup_invalid/unsafe_export_entry at snapshot/pipe"},
      {"snapshot as a file",
       [](auto&, auto& f) {
         // The root keeps exactly its two expected names, so the check on names passes and the
         // kind of the entry is what gets refused.
         fs::remove_all(f / "snapshot");
         write_text(f / "snapshot", "");
       },
       "snapshot_backup_invalid/unsafe_export_entry"},
      {"manifest as a folder",
       [](auto&, auto& f) {
         fs::remove(f / "export.json");
         fs::create_directory(f / "export.json");
       },
       "snapshot_backup_invalid/unsafe_export_entry"},
  };
  // The backup is written once and each case changes a copy of its own, so one case's damage never
  // reaches the next.
  const fs::path pristine = written();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const BackupCopy copy = copy_of(pristine);
    const fs::path& folder = copy.folder;
    // Shows that the copy itself reads well, so the outcome after the change is owed to the change
    // and not to the copying.
    ASSERT_EQ(directory_outcome(store.read_export(folder)), "ok");
    c.change(*this, folder);
    EXPECT_EQ(directory_outcome(store.read_export(folder)), c.expected);
  }

  // The folder itself given as a link.
  fs::create_directory_symlink(pristine, home.path() / "link");
  // The link leads to an intact backup and the second path to nothing, yet both give the same bare
  // code: the error does not tell a linked folder from an absent one.
  EXPECT_EQ(directory_outcome(store.read_export(home.path() / "link")), "snapshot_backup_storage_unavailable");
  EXPECT_EQ(directory_outcome(store.read_export(home.path() / "absent")), "snapshot_backup_storage_unavailable");
}

// A backup of many skills has its skills folder read on a few threads. It reads back whole, and
// a broken entry is refused as in a small backup; of two, the one first by name is the answer.
TEST_F(DirectoryStoreTest, AManySkilledBackupReadTogetherIsRefusedAsItsFirstBrokenEntry) {
  // Replaced before `written()`, which exports whatever the fixture's tree is at that time.
  tree = snapshot_tree(70, 3);
  // Skill numbers are not padded, so order by name is not order by number: "skill-10" comes before
  // "skill-9". The pairs below use two digits on both sides, where the two orders agree.
  const auto file_of = [](int skill, std::string_view name) {
    return fs::path("snapshot/library/skills/skill-" + std::to_string(skill)) / "content" / name;
  };
  // The inner lambda copies `skill`, a parameter that is gone by the time the change is run.
  const auto unlisted = [&](int skill) {
    return [=](const fs::path& folder) { write_text(folder / file_of(skill, "docs/extra.md"), "x"); };
  };
  const auto at = [&](int skill, std::string_view name) { return " at " + file_of(skill, name).string(); };
  const auto changed = [&](int skill) {
    return [=](const fs::path& folder) {
      const fs::path path = folder / file_of(skill, "docs/part-2.md");
      std::string text = read_text(path);
      text[0] ^= 1;
      write_text(path, text);
    };
  };
  struct Case {
    std::string name;
    std::vector<std::function<void(const fs::path&)>> changes;
    std::string expected;
  };
  // The two cases with a pair of changes swap which kind of damage comes first by name. The answer
  // must follow the entry's place, not the kind of check or the thread that happens to finish
  // first.
  const std::vector<Case> cases = {
      {"untouched", {}, "ok"},
      {"unlisted file", {unlisted(40)}, "snapshot_backup_invalid/unlisted_export_file" + at(40, "docs/extra.md")},
      {"same-size change", {changed(65)}, "snapshot_backup_invalid/export_checksum_mismatch" + at(65, "docs/part-2.md")},
      {"linked file",
       {[&](const fs::path& folder) {
         const fs::path path = folder / file_of(33, "SKILL.md");
         fs::rename(path, folder.parent_path() / "moved.md");
         fs::create_symlink(folder.parent_path() / "moved.md", path);
       }},
       "snapshot_backup_storage_unavailable"},
      {"unlisted, then changed", {unlisted(10), changed(60)},
       "snapshot_backup_invalid/unlisted_export_file" + at(10, "docs/extra.md")},
      {"changed, then unlisted", {changed(15), unlisted(55)},
       "snapshot_backup_invalid/export_checksum_mismatch" + at(15, "docs/part-2.md")},
  };
  const fs::path pristine = written();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const BackupCopy copy = copy_of(pristine);
    const fs::path& folder = copy.folder;
    // All of a case's changes go into the same copy before the single read, so the read meets both
    // broken entries.
    for (const auto& change : c.changes) change(folder);
    auto read = store.read_export(folder);
    EXPECT_EQ(directory_outcome(read), c.expected);
    if (read) {
      EXPECT_EQ(*read, tree);
    }
  }
}

// The import's read checks each skill's file against the manifest in the one read that takes the
// tree's digest: it gives the tree the plain read gives with that tree's digest, and refuses a
// file that is not the one listed, read ahead or streamed (above 1 MiB), as the plain read does.
TEST_F(DirectoryStoreTest, ADigestedReadGivesTheTreeWithItsDigestAndRefusesWhatTheReadRefuses) {
  // The large file is added to the decoded snapshot, which is then encoded again, so the encoder
  // decides where it goes in the tree and the result is still a valid snapshot.
  auto snapshot = snapshot_format::decode_snapshot(snapshot_tree(70, 3)).value();
  // 3 MiB is well over the 1 MiB from which a file is streamed, so this one file takes the other
  // path through the reader.
  snapshot.skills["skill-1"].files["data/large.bin"] = {std::vector<std::uint8_t>(3 * 1024 * 1024, 7), false};
  tree = snapshot_format::encode_snapshot(snapshot).value();
  const auto rewritten = [&](std::string_view suffix) {
    // The path is looked up when the table is built and stored in the lambda, so running the
    // change does not search the tree again.
    return [path = path_ending(suffix)](const fs::path& folder) {
      const fs::path file = folder / "snapshot" / path;
      std::string text = read_text(file);
      // Changes the middle byte and keeps the length. In the 3 MiB file that is offset 1,572,864,
      // past the first 1 MiB, so a check that covered only the start of a streamed file would not
      // notice it.
      text[text.size() / 2] ^= 1;
      write_text(file, text);
    };
  };
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> change;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"untouched", [](const fs::path&) {}, "ok"},
      {"a small file changed", rewritten("skill-42/content/docs/part-2.md"),
       "snapshot_backup_invalid/export_checksum_mismatch at snapshot/" + path_ending("skill-42/content/docs/part-2.md")},
      {"a streamed file changed", rewritten("large.bin"),
       "snapshot_backup_invalid/export_checksum_mismatch at snapshot/" + path_ending("large.bin")},
      {"a file linked",
       [this](const fs::path& folder) {
         const fs::path file = folder / "snapshot" / path_ending("skill-33/content/SKILL.md");
         fs::rename(file, folder.parent_path() / "moved.md");
         fs::create_symlink(folder.parent_path() / "moved.md", file);
       },
       "snapshot_backup_storage_unavailable"},
      {"a file unlisted",
       [this](const fs::path& folder) {
         // The new file goes beside a listed one, in a folder the manifest does imply, so it is
         // the file and not its folder that is unlisted.
         write_text(folder / "snapshot" / fs::path(path_ending("skill-9/content/SKILL.md")).parent_path() / "extra.md",
                    "x");
       },
       "snapshot_backup_invalid/unlisted_export_file at snapshot/" +
           (fs::path(path_ending("skill-9/content/SKILL.md")).parent_path() / "extra.md").string()},
  };
  const fs::path pristine = written();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const BackupCopy copy = copy_of(pristine);
    const fs::path& folder = copy.folder;
    c.change(folder);
    auto read = store.read_digested_export(folder);
    EXPECT_EQ(directory_outcome(read), c.expected);
    // The plain read runs on the same folder and is held to the same text, which is what keeps the
    // two reads from drifting apart in what they refuse or how they name it.
    EXPECT_EQ(directory_outcome(store.read_export(folder)), c.expected);
    if (read) {
      EXPECT_EQ(read->tree, tree);
      // The expected digest is computed from the tree in memory, independently of the one gathered
      // while reading.
      EXPECT_EQ(read->digest, snapshot_format::snapshot_digest(tree));
    }
  }
}

// The skills of a large library are written side by side: a write refused in any of them, the
// first, one in the middle or the last, fails the export with the system's reason and leaves
// neither the backup nor its staging.
TEST_F(DirectoryStoreTest, AManySkilledExportRefusedOnTheWayLeavesNothing) {
  tree = snapshot_tree(70, 3);
  // The store works on this object by reference: counts and planned failures set later take effect
  // in it. The file system must therefore outlive the store, and is declared first.
  auto faulty = std::make_shared<base::FaultyFileSystem>();
  FileSnapshotDirectoryStore faulty_store(*faulty);
  // A trial run without failures, to learn how many writes an export of this tree makes. The
  // indexes below are chosen from that number.
  ASSERT_EQ(directory_outcome(faulty_store.write_export(home.path() / "count", tree, {})), "ok");
  const std::size_t writes = faulty->calls(base::FsCall::Write);
  ASSERT_GT(writes, 70U);
  // Indexes count from zero, so `writes - 1` is the last write. As skills are written side by
  // side, a given index need not hit the same file each run, and the checks do not name one.
  for (const std::size_t index : {std::size_t{0}, writes / 2, writes - 1}) {
    SCOPED_TRACE(index);
    base::TemporaryDirectory scratch = base::testing::temporary_directory("orvane-backup-many-");
    faulty->reset();
    faulty->fail_call(index, ENOSPC, base::FsCall::Write);
    auto result = faulty_store.write_export(scratch.path() / "backup", tree, {});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code(), "snapshot_backup_storage_unavailable");
    EXPECT_NE(result.error().detail().find(std::generic_category().message(ENOSPC)), std::string::npos)
        << result.error().detail();
    // symlink_status looks at the name itself, so even a dangling link left at the destination
    // would count as something left behind.
    EXPECT_FALSE(fs::exists(fs::symlink_status(scratch.path() / "backup")));
    EXPECT_TRUE(staging_left(scratch.path()).empty());
  }
}

TEST_F(DirectoryStoreTest, AFolderThatIsNotASnapshotIsRefused) {
  // The tree is well formed as files and paths but holds no snapshot. It is refused with nothing
  // left at the destination.
  SnapshotFileTree foreign = {{"notes/readme.md", {testing::bytes_of("hello\n"), false}}};
  EXPECT_EQ(directory_outcome(store.write_export(backup(), foreign, {})), "snapshot_backup_invalid/incomplete_snapshot");
  EXPECT_FALSE(fs::exists(backup()));

  // A foreign folder with a consistent manifest still reads as an invalid snapshot.
  fs::create_directories(backup() / "snapshot" / "notes");
  write_text(backup() / "snapshot" / "notes" / "readme.md", "hello\n");
  // The manifest is made from the same tree, so every size and checksum agrees with the files.
  // Only the check of the content as a snapshot remains to refuse the folder.
  write_text(backup() / "export.json", ExportManifest::from_tree(foreign).written().value());
  EXPECT_EQ(directory_outcome(store.read_export(backup())), "snapshot_backup_invalid/incomplete_snapshot");
}

TEST_F(DirectoryStoreTest, AFileRewrittenBetweenTheWalksIsNoticed) {
  const fs::path folder = written();
  const fs::path file = folder / "snapshot" / path_ending("part-1.md");
  HookedFileSystem hooked;
  // The reader walks the folder twice and opens "snapshot" once for each walk. The second open is
  // thus the moment when the first walk is done and the second has not begun.
  int snapshot_opens = 0;
  hooked.before_open = [&](int, const fs::path& path) {
    if (path == "snapshot" && ++snapshot_opens == 2) {
      std::string text = read_text(file);
      write_text(file, text);  // same bytes, new times
    }
  };
  FileSnapshotDirectoryStore hooked_store(hooked);
  EXPECT_EQ(directory_outcome(hooked_store.read_export(folder)), "snapshot_backup_invalid/export_changed_during_read");
  // Without this count, a reader that opened the folder a different number of times could move the
  // rewrite to another moment unnoticed.
  EXPECT_EQ(snapshot_opens, 2);
  // The rewrite left a valid backup. It was refused only because it happened during the read, and
  // a new read accepts it.
  EXPECT_EQ(directory_outcome(store.read_export(folder)), "ok");
}

TEST_F(DirectoryStoreTest, AFileReplacedBetweenTheWalksIsRefusedAsTheFirstWalkWouldRefuseIt) {
  struct Case {
    std::string name;
    std::function<void(const fs::path& file)> change;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"by a link",
       [](const fs::path& file) {
         // The kept file stays in the snapshot as an unlisted entry, yet the expected answer is
         // the one for a link.
         fs::rename(file, file.parent_path() / "kept.md");
         fs::create_symlink(file.parent_path() / "kept.md", file);
       },
       "snapshot_backup_storage_unavailable"},
      {"by nothing", [](const fs::path& file) { fs::remove(file); }, "snapshot_backup_invalid/export_changed_during_read"},
      {"by a folder",
       [](const fs::path& file) {
         fs::remove(file);
         fs::create_directory(file);
       },
       "snapshot_backup_invalid/export_changed_during_read"},
  };
  const fs::path pristine = written();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const BackupCopy copy = copy_of(pristine);
    const fs::path& folder = copy.folder;
    const fs::path file = folder / "snapshot" / path_ending("part-1.md");
    // A new hook and counter for each case, as the second open has to be counted from the start of
    // that case's read.
    HookedFileSystem hooked;
    int snapshot_opens = 0;
    hooked.before_open = [&](int, const fs::path& path) {
      if (path == "snapshot" && ++snapshot_opens == 2) c.change(file);
    };
    FileSnapshotDirectoryStore hooked_store(hooked);
    EXPECT_EQ(directory_outcome(hooked_store.read_export(folder)), c.expected);
    EXPECT_EQ(snapshot_opens, 2);
  }
}

TEST_F(DirectoryStoreTest, DestinationsThatMayNotBeWritten) {
  fs::create_directories(home.path() / "data" / "library");
  fs::create_directories(home.path() / "agents");
  fs::create_directory_symlink(home.path() / "data", home.path() / "data-link");
  fs::create_directory(home.path() / "empty");
  write_text(home.path() / "file", "x");
  // Nothing exists at the link's target, so a check that followed links would take the name for
  // free. The link itself occupies it.
  fs::create_symlink(home.path() / "nowhere", home.path() / "dangling");
  // The first root exists; of the second only "agents" does. The two must be compared in different
  // ways, by the resolved place and by the path as given.
  const std::vector<fs::path> managed = {home.path() / "data", home.path() / "agents" / "claude" / "skills"};
  struct Case {
    fs::path destination;
    std::string expected;
  };
  // The "data" folder both exists and is managed, and the answer is "managed", so that check takes
  // precedence over the one for an existing destination. "data-link" shows that the parent is
  // resolved first: its backup would land inside the managed folder. The last two have no usable
  // final name: one ends in a slash, the other in "..".
  const std::vector<Case> cases = {
      {home.path() / "empty", "snapshot_export_destination_exists"},
      {home.path() / "file", "snapshot_export_destination_exists"},
      {home.path() / "dangling", "snapshot_export_destination_exists"},
      {home.path() / "data" / "library" / "backup", "snapshot_export_destination_managed"},
      {home.path() / "data", "snapshot_export_destination_managed"},
      {home.path() / "data-link" / "backup", "snapshot_export_destination_managed"},
      // A root not made yet is compared by its path; the destination contains it.
      {home.path() / "agents" / "claude", "snapshot_export_destination_managed"},
      {home.path() / "missing" / "backup", "snapshot_backup_storage_unavailable"},
      {home.path() / "backup" / "", "snapshot_backup_invalid/invalid_export_destination"},
      {home.path() / "..", "snapshot_backup_invalid/invalid_export_destination"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.destination);
    EXPECT_EQ(directory_outcome(store.write_export(c.destination, tree, managed)), c.expected);
  }
  // Letter case does not matter.
  EXPECT_EQ(directory_outcome(store.write_export(home.path() / "data" / "backup", tree, {home.path() / "DATA"})),
            "snapshot_export_destination_managed");
  // After all the refusals nothing may have been touched: no staging is left, the link still
  // points where it did, and the file and the empty folder are as they were.
  EXPECT_TRUE(staging_left(home.path()).empty());
  EXPECT_EQ(fs::read_symlink(home.path() / "dangling"), home.path() / "nowhere");
  EXPECT_EQ(read_text(home.path() / "file"), "x");
  EXPECT_TRUE(fs::is_empty(home.path() / "empty"));
}

TEST_F(DirectoryStoreTest, ABareNameIsWrittenInTheCurrentFolder) {
  const fs::path previous = fs::current_path();
  fs::current_path(home.path());
  // A bare name has an empty parent path, which has to be taken as the current folder. That folder
  // belongs to the whole process, so it is restored before any check can leave the test.
  auto receipt = store.write_export("bare", tree, {});
  fs::current_path(previous);
  ASSERT_EQ(directory_outcome(receipt), "ok");
  EXPECT_EQ(store.read_export(home.path() / "bare").value(), tree);
}

TEST_F(DirectoryStoreTest, OfTwoRacingWritersOnePublishes) {
  HookedFileSystem hooked;
  FileSnapshotDirectoryStore first(hooked);
  std::string second_outcome;
  // Runs a complete second export just before the first one's rename, after the first has found
  // the destination free. It goes through the plain `store`, so it does not trigger the hook
  // again. Were the hook to run twice, the second run would find the destination taken and
  // overwrite the "ok" expected below.
  hooked.before_rename = [&] { second_outcome = directory_outcome(store.write_export(backup(), snapshot_tree(1, 1, "other"), {})); };
  // The early check passed, so it is the publishing step itself that must refuse to replace a
  // folder that has appeared since.
  EXPECT_EQ(directory_outcome(first.write_export(backup(), tree, {})), "snapshot_export_destination_exists");
  EXPECT_EQ(second_outcome, "ok");
  EXPECT_EQ(store.read_export(backup()).value(), snapshot_tree(1, 1, "other"));
  EXPECT_TRUE(staging_left(home.path()).empty());
}

TEST_F(DirectoryStoreTest, AParentReplacedDuringTheWriteIsNoticed) {
  const fs::path parent = home.path() / "parent";
  fs::create_directory(parent);
  HookedFileSystem hooked;
  int parent_opens = 0;
  hooked.before_open = [&](int directory, const fs::path& path) {
    // Counts only opens of the parent by its full path, not those relative to an open folder. At
    // the second one the path leads to a new, empty folder while the first descriptor still refers
    // to the moved one, so the two opens disagree.
    if (directory == AT_FDCWD && path == parent && ++parent_opens == 2) {
      fs::rename(parent, home.path() / "moved");
      fs::create_directory(parent);
    }
  };
  FileSnapshotDirectoryStore hooked_store(hooked);
  EXPECT_EQ(directory_outcome(hooked_store.write_export(parent / "backup", tree, {})),
            "snapshot_backup_invalid/export_parent_changed");
  EXPECT_TRUE(fs::is_empty(parent));
  // Cleaning up has to reach the folder the write began in, although its path has changed, and
  // must leave nothing in the new one either.
  EXPECT_TRUE(fs::is_empty(home.path() / "moved"));
}

TEST_F(DirectoryStoreTest, EveryFailedCallLeavesNoFolderBehind) {
  auto faulty = std::make_shared<base::FaultyFileSystem>();
  FileSnapshotDirectoryStore faulty_store(*faulty);
  const SnapshotFileTree small = snapshot_tree(1, 2);
  ASSERT_EQ(directory_outcome(faulty_store.write_export(home.path() / "count", small, {})), "ok");
  // Counts calls of all kinds, so the loop fails each step of the export once, whichever operation
  // it is.
  const std::size_t calls = faulty->calls();
  for (std::size_t index = 0; index < calls; ++index) {
    SCOPED_TRACE(index);
    base::TemporaryDirectory scratch =
        base::testing::temporary_directory("orvane-backup-fault-", base::memory_backed_folder());
    faulty->reset();
    faulty->fail_call(index, EIO);
    auto result = faulty_store.write_export(scratch.path() / "backup", small, {});
    // An export may succeed in spite of a failed call, but then the backup must be whole.
    // Otherwise the destination must not exist. In both cases no staging may remain.
    if (result) {
      EXPECT_EQ(store.read_export(scratch.path() / "backup").value(), small);
    } else {
      EXPECT_FALSE(fs::exists(fs::symlink_status(scratch.path() / "backup")));
    }
    EXPECT_TRUE(staging_left(scratch.path()).empty());
  }
}

// A backup folder on a full disk: each write refused with ENOSPC in turn names the folder and the
// system's words, which is all that tells the user which disk to free.
TEST_F(DirectoryStoreTest, AWriteOnAFullDiskNamesTheBackupFolderAndTheSystemsReason) {
  auto faulty = std::make_shared<base::FaultyFileSystem>();
  FileSnapshotDirectoryStore faulty_store(*faulty);
  const SnapshotFileTree small = snapshot_tree(1, 2);
  ASSERT_EQ(directory_outcome(faulty_store.write_export(home.path() / "count", small, {})), "ok");
  const std::size_t writes = faulty->calls(base::FsCall::Write);
  ASSERT_GT(writes, 0U);
  for (std::size_t index = 0; index < writes; ++index) {
    SCOPED_TRACE(index);
    // Each index gets a destination of its own, so the path looked for in the message cannot come
    // from an earlier round.
    const fs::path destination = home.path() / ("full-" + std::to_string(index));
    faulty->reset();
    faulty->fail_call(index, ENOSPC, base::FsCall::Write);
    auto result = faulty_store.write_export(destination, small, {});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code(), "snapshot_backup_storage_unavailable");
    EXPECT_NE(result.error().detail().find(destination.string()), std::string::npos) << result.error().detail();
    EXPECT_NE(result.error().detail().find(std::generic_category().message(ENOSPC)), std::string::npos)
        << result.error().detail();
  }
}

TEST_F(DirectoryStoreTest, DroppedFlushesAndCrashesLoseNoBackup) {
  auto faulty = std::make_shared<base::FaultyFileSystem>();
  FileSnapshotDirectoryStore faulty_store(*faulty);
  const SnapshotFileTree small = snapshot_tree(1, 2);

  // The snapshot's files and folders are flushed one by one before the manifest (each file's
  // data, never the whole file system); then the backup folder and its parent, last.
  ASSERT_EQ(directory_outcome(faulty_store.write_export(backup(), small, {})), "ok");
  // At least one data flush for each file. It is a lower bound, since the manifest is not part of
  // `small`.
  EXPECT_GE(faulty->calls(base::FsCall::Fdatasync), small.size());
  const auto flushed = faulty->flushed_directories();
  ASSERT_GT(flushed.size(), 2U);
  // The parent's flush makes the backup's new name durable. Done any earlier than the rename it
  // would not cover that name, so it has to come last.
  EXPECT_EQ(flushed.back(), home.path());
  // Whatever was not flushed may be lost at this point. The backup must still read back whole,
  // since the export had already reported success.
  faulty->crash();
  EXPECT_EQ(store.read_export(backup()).value(), small);

  // Both kinds of flush are counted together, as `drop_flush` takes one index over the two. In
  // contrast to the test that fails each call, no round may succeed here: an export must report
  // each flush that fails.
  const std::size_t flushes = faulty->calls(base::FsCall::Fsync) + faulty->calls(base::FsCall::Fdatasync);
  for (std::size_t index = 0; index < flushes; ++index) {
    SCOPED_TRACE(index);
    base::TemporaryDirectory scratch =
        base::testing::temporary_directory("orvane-backup-flush-", base::memory_backed_folder());
    faulty->reset();
    faulty->drop_flush(index);
    // The refused flush is named with the folder it was for.
    EXPECT_EQ(directory_outcome(faulty_store.write_export(scratch.path() / "backup", small, {})),
              "snapshot_backup_storage_unavailable/" + (scratch.path() / "backup").string() + ": " +
                  std::generic_category().message(EIO) + " (os error 5)");
    // The crash comes after the refused export, so the removal of its leftovers must hold as well:
    // neither the backup nor its staging may come back.
    faulty->crash();
    EXPECT_FALSE(fs::exists(fs::symlink_status(scratch.path() / "backup")));
    EXPECT_TRUE(staging_left(scratch.path()).empty());
  }
}

}  // namespace
}  // namespace orvane::host_services
