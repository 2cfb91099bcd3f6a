/*
 * Checks the digests that name a snapshot file tree: the plain one, the checked one that reports
 * which stored file went wrong, and the projection one that looks at meaning instead of bytes.
 * WindowedTree builds the same large tree with a chosen part of its files on disk, so one known
 * digest serves for all mixes. The failure test then alters single stored files of such a tree.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "orvane/base/sha256.hpp"
#include "orvane/base/testing/temporary_directory.hpp"
#include "orvane/content-contracts/file_stamp.hpp"
#include "orvane/snapshot-format/codec.hpp"
#include "orvane/snapshot-format/digest.hpp"
#include "snapshot_fixture.hpp"

namespace orvane::snapshot_format {
namespace {

using testing::bytes;

// Comparing with written-out values catches a change of the digest's definition that comparing two
// computed digests would let through. The last two trees differ in the executable flag alone.
TEST(SnapshotDigest, MatchesTheKnownDigests) {
  EXPECT_EQ(snapshot_digest({}), "c1b390a30a8132d109b01c45dda26af97572ddcd28447956f8b82ec84024aa31");
  EXPECT_EQ(snapshot_digest({{"a", {bytes("abc"), false}}}),
            "c0278f1e386da996010170f7986a76a17d4bbbd5a39830511bcd0da3b3513628");
  EXPECT_EQ(snapshot_digest({{"a", {bytes("abc"), true}}}),
            "3281283624676c7ed8efe985fe71ba5e2d45a3edf666c9d7681cdc99e739fa93");
}

// Path and content simply joined would read "abc" in both trees.
TEST(SnapshotDigest, LengthsKeepPathAndContentApart) {
  EXPECT_NE(snapshot_digest({{"ab", {bytes("c"), false}}}), snapshot_digest({{"a", {bytes("bc"), false}}}));
}

// A tree of a few read windows (1,300 files, one of them too large to be read ahead), each file
// held or stored in a real file as `stored(index)` says. Its digest is known whichever are stored.
class WindowedTree {
public:
  static constexpr int file_count = 1'300;
  static constexpr int large_file = 700;
  static constexpr std::string_view digest = "cbc6b4aab2be446e58a24108d435e3f7760fe0a23730524f22a0c1c640dbb2ff";

  template <typename Stored>
  explicit WindowedTree(Stored stored) {
    for (int index = 0; index < file_count; ++index) {
      SnapshotFile file{content(index), index % 3 == 0, nullptr};
      // Storing has to come before the move below, as it takes the content from file and empties
      // it.
      if (stored(index)) store(path(index), file);
      tree[path(index)] = std::move(file);
    }
  }

  // Padding to four digits keeps the order of the texts the order of the indices: f/0099 comes
  // before f/0100, where f/99 would come after f/100.
  static std::string path(int index) {
    char name[16];
    std::snprintf(name, sizeof name, "f/%04d", index);
    return name;
  }

  // Writes one more byte where the file is stored, so that its stamp is not the one it was named with.
  void grow(int index) { std::ofstream(folder.path() / path(index), std::ios::binary | std::ios::app) << '?'; }

  SnapshotFileTree tree;

private:
  static std::vector<std::uint8_t> content(int index) {
    if (index == large_file) return std::vector<std::uint8_t>(1'536 * 1'024, 'b');
    std::string text;
    // Gives one to five lines, so sizes vary and no file is empty: index 7 has 7 % 5 = 2 and gets
    // three copies of "file 7", 21 bytes.
    for (int copy = 0; copy <= index % 5; ++copy) text += "file " + std::to_string(index) + "\n";
    return bytes(text);
  }

  void store(const std::string& member, SnapshotFile& file) {
    const std::filesystem::path place = folder.path() / member;
    std::filesystem::create_directories(place.parent_path());
    // The stream is a temporary, closed at the end of this statement, so the bytes are written out
    // before stat takes the stamp.
    std::ofstream(place, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.bytes.data()), static_cast<std::streamsize>(file.bytes.size()));
    struct stat seen {};
    if (::stat(place.c_str(), &seen) != 0) throw std::runtime_error("cannot look at " + place.string());
    const auto digest = base::sha256(std::span<const std::uint8_t>(file.bytes));
    file.stored = std::make_shared<const StoredBytes>(StoredBytes{place, digest, content_contracts::file_stamp(seen)});
    // Comes last because the digest above is made from these bytes; from here on the file's
    // content is on disk alone.
    file.bytes.clear();
  }

  // Members are set up before the constructor's body runs, so store can already use the folder.
  base::TemporaryDirectory folder = base::testing::temporary_directory("orvane-digest-");
};

TEST(SnapshotDigest, NamesATreeOfManyWindowsByItsContentWhereverItLies) {
  const struct {
    const char* name;
    bool (*stored)(int);
  } cases[] = {
      {"every file held", [](int) { return false; }},
      {"every file stored", [](int) { return true; }},
      {"every third file stored", [](int index) { return index % 3 == 1; }},
      {"one stored file in the third window", [](int index) { return index == 1'100; }},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    WindowedTree windowed(each.stored);
    EXPECT_EQ(snapshot_digest(windowed.tree), WindowedTree::digest);
    auto checked = checked_snapshot_digest(windowed.tree);
    // Stops the test here on failure, as the next line reads a value that would not exist.
    ASSERT_TRUE(checked) << checked.error().path << ": " << checked.error().error.message();
    EXPECT_EQ(*checked, WindowedTree::digest);
  }
}

TEST(CheckedSnapshotDigest, NamesTheStoredFileThatIsNotAsItsReaderSawIt) {
  // Every third file stored, so that a file's place in its window differs from its place among
  // the window's stored files.
  WindowedTree windowed([](int index) { return index % 3 == 1; });
  // The stored record is const and shared, so a copy is altered and put in its place. The file on
  // disk stays as it was: its stamp still matches and only the digest is wrong.
  auto claimed = *windowed.tree.at(WindowedTree::path(1'030)).stored;
  claimed.digest[0] ^= 1;
  windowed.tree[WindowedTree::path(1'030)].stored = std::make_shared<const StoredBytes>(claimed);
  // Index 1,201 is a stored one, as 1,201 % 3 = 1; for a held file grow would write a file that
  // the tree does not refer to.
  windowed.grow(1'201);

  auto checked = checked_snapshot_digest(windowed.tree);
  ASSERT_FALSE(checked);
  // Two files are wrong now, and the one earlier in the tree has to be named. Removing it below
  // brings out the second, with its own error.
  EXPECT_EQ(checked.error().path, WindowedTree::path(1'030));
  EXPECT_EQ(checked.error().error, std::errc::bad_message);

  windowed.tree.erase(WindowedTree::path(1'030));
  checked = checked_snapshot_digest(windowed.tree);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().path, WindowedTree::path(1'201));
  EXPECT_EQ(checked.error().error, std::errc::resource_unavailable_try_again);
  // The plain digest has no error to return, so an unreadable tree gives empty text.
  EXPECT_EQ(snapshot_digest(windowed.tree), "");
}

TEST(SnapshotProjectionDigest, NamesWhatATreeMeans) {
  auto tree = encode_snapshot(testing::sample_snapshot()).value();
  EXPECT_EQ(snapshot_projection_digest(tree).value(), snapshot_digest(tree));

  auto respaced = tree;
  // The same settings as JSON with other spacing and key order: the plain digest changes with the
  // bytes, the projection does not.
  respaced["settings/preferences.json"].bytes =
      bytes(R"({"theme":"dark","sourceScanConcurrency":3,"defaultInvocationAgentId":"claude-code","agentArgumentsConfigured":true})");
  EXPECT_NE(snapshot_digest(respaced), snapshot_digest(tree));
  EXPECT_EQ(snapshot_projection_digest(respaced).value(), snapshot_digest(tree));
  EXPECT_EQ(respaced["settings/preferences.json"].bytes.front(), '{');  // the caller's tree is untouched

  // A file the format does not know makes the projection fail; it is not passed over.
  auto stray = tree;
  stray["stray.txt"] = {bytes("x"), false};
  EXPECT_EQ(snapshot_projection_digest(stray).error().code(), "unknown_snapshot_file");
}

}  // namespace
}  // namespace orvane::snapshot_format
