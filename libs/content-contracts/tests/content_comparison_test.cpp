/*
 * Tests the comparison of a library bundle with an incoming one, and the summary made of each
 * side. They pin the order and cap of the change list, the order in which errors are reported, the
 * cutting of long manifests and the exact JSON. Bundles come from the fixture builders, and
 * changes are flattened to pairs of path and word for comparing.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>

#include "bundle_fixture.hpp"
#include "orvane/content-contracts/content_comparison.hpp"

namespace orvane::content_contracts {
namespace {

using testing::bundle;
using testing::file;

// Keeps the order of the changes, so comparing with an expected list also checks their sorting.
std::vector<std::pair<std::string, std::string>> listed(const ContentComparison& comparison) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const ContentChange& change : comparison.changes) out.emplace_back(change.path, to_string(change.change));
  return out;
}

TEST(ContentComparison, IdenticalBundlesHaveNoChanges) {
  const ContentBundle content = bundle({"docs"}, {file("SKILL.md", "---\ndescription: d\n---\nbody"), file("docs/a", "a")});
  const auto comparison = ContentComparison::between(content, content);
  ASSERT_TRUE(comparison);
  EXPECT_TRUE(comparison->changes.empty());
  EXPECT_EQ(comparison->total_changes, 0u);
  EXPECT_EQ(comparison->library, comparison->incoming);
  EXPECT_EQ(comparison->library.content_hash, content.content_hash());
  EXPECT_EQ(comparison->library.description, "d");
  // The body is the whole manifest, front matter included, even though the description is also
  // taken out of it.
  EXPECT_EQ(comparison->library.body, "---\ndescription: d\n---\nbody");
  EXPECT_FALSE(comparison->library.body_truncated);
}

// Each path shows one case: run.sh differs only in its executable flag, and kind turns from a file
// into a directory, which counts as one modification and not as a removal plus an addition. The
// unchanged SKILL.md and same must not appear.
TEST(ContentComparison, ListsEveryKindOfChangeInPathOrder) {
  const ContentBundle library = bundle({"old", "same"}, {file("SKILL.md", "m"), file("run.sh", "x"), file("kind", "f"),
                                                        file("edited", "1"), file("gone", "g")});
  const ContentBundle incoming = bundle({"kind", "new", "same"}, {file("SKILL.md", "m"), file("run.sh", "x", true),
                                                                 file("edited", "2"), file("added", "a")});
  const auto comparison = ContentComparison::between(library, incoming);
  ASSERT_TRUE(comparison);
  // Directories and files share one list sorted by path; new and old are directories standing
  // among files.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"added", "added"},  {"edited", "modified"}, {"gone", "removed"},   {"kind", "modified"},
      {"new", "added"},    {"old", "removed"},     {"run.sh", "modified"},
  };
  EXPECT_EQ(listed(*comparison), expected);
  EXPECT_EQ(comparison->total_changes, expected.size());
  EXPECT_NE(comparison->library.content_hash, comparison->incoming.content_hash);
}

TEST(ContentComparison, KeepsTheFirst500ChangesAndCountsAll) {
  ContentBundle library = bundle({}, {file("SKILL.md", "m")});
  ContentBundle incoming = library;
  // Adds 501 files in descending order, f500 down to f000. The cap must therefore apply after
  // sorting: f000 to f499 are kept and f500 is dropped, although it was added first.
  for (int i = 500; i >= 0; --i) {
    char path[16];
    std::snprintf(path, sizeof path, "f%03d", i);
    incoming.files.push_back(file(path, "x"));
  }
  const auto comparison = ContentComparison::between(library, incoming);
  ASSERT_TRUE(comparison);
  EXPECT_EQ(comparison->total_changes, 501u);
  ASSERT_EQ(comparison->changes.size(), 500u);
  EXPECT_EQ(comparison->changes.front().path, "f000");
  EXPECT_EQ(comparison->changes.back().path, "f499");
}

TEST(ContentComparison, RefusesInvalidBundlesAndMissingManifests) {
  const ContentBundle valid = bundle({}, {file("SKILL.md", "m")});
  const ContentBundle lower_manifest = bundle({}, {file("skill.md", "m")});
  const ContentBundle nested_manifest = bundle({"docs"}, {file("docs/SKILL.md", "m")});
  const ContentBundle invalid = bundle({}, {file("SKILL.md", "m"), file("../x", "m")});
  // Shows that the bundle itself is valid, so the refusal below comes from the manifest check,
  // which wants the exact name SKILL.md at the top level.
  ASSERT_TRUE(lower_manifest.validate());

  EXPECT_EQ(ContentComparison::between(valid, lower_manifest).error().message(),
            "invalid content bundle: Skill manifest is missing");
  EXPECT_EQ(ContentComparison::between(nested_manifest, valid).error().message(),
            "invalid content bundle: Skill manifest is missing");
  // An invalid side is reported before any missing manifest, the library side first.
  EXPECT_EQ(ContentComparison::between(lower_manifest, invalid).error().message(),
            "invalid content bundle: unsafe artifact path ../x");
  // Both sides are now invalid with different paths, so the message tells which side was checked
  // first.
  ContentBundle invalid_library = invalid;
  invalid_library.files[1].path = "/y";
  EXPECT_EQ(ContentComparison::between(invalid_library, invalid).error().message(),
            "invalid content bundle: unsafe artifact path /y");
}

TEST(Summarize, CutsTheBodyOnACharacterBoundary) {
  const std::string front = "---\ndescription: from the whole manifest\n---\n";
  // Pads the manifest to exactly the limit, which must still count as whole.
  const std::string exact = front + std::string(max_compared_manifest_bytes - front.size(), 'a');
  const ComparedContent whole = summarize(bundle({}, {file("SKILL.md", exact)}));
  EXPECT_EQ(whole.body, exact);
  EXPECT_FALSE(whole.body_truncated);

  // One byte over the limit: only the final b is lost, and the flag is set.
  const ComparedContent cut = summarize(bundle({}, {file("SKILL.md", exact + "b")}));
  EXPECT_EQ(cut.body, exact);
  EXPECT_TRUE(cut.body_truncated);
  EXPECT_EQ(cut.description, "from the whole manifest");

  // "é" takes two bytes and would straddle the limit: the body ends before it.
  const std::string split = exact.substr(0, exact.size() - 1) + "\u00e9";
  const ComparedContent before = summarize(bundle({}, {file("SKILL.md", split)}));
  EXPECT_EQ(before.body, exact.substr(0, exact.size() - 1));
  EXPECT_TRUE(before.body_truncated);
}

// The byte 0xff never occurs in UTF-8. Although the front matter before it is readable, the
// description is withheld along with the body, and the flag stays false because nothing was cut.
TEST(Summarize, ShowsNothingOfAManifestThatIsNotUtf8) {
  const ComparedContent content = summarize(bundle({}, {file("SKILL.md", "---\ndescription: d\n---\n\xff")}));
  EXPECT_EQ(content.description, std::nullopt);
  EXPECT_EQ(content.body, std::nullopt);
  EXPECT_FALSE(content.body_truncated);
}

TEST(ContentComparison, WritesItsJsonKeysInOrder) {
  const ContentBundle library = bundle({}, {file("SKILL.md", "m")});
  ContentBundle incoming = library;
  incoming.files.push_back(file("new", "n"));
  const auto comparison = ContentComparison::between(library, incoming);
  ASSERT_TRUE(comparison);
  const std::string hash_left = library.content_hash();
  const std::string hash_right = incoming.content_hash();
  // Compares the dumped text and not parsed JSON, since parsing would hide a change in key order.
  // The hashes are taken from the bundles, and a manifest without front matter gives a null
  // description instead of a missing key.
  EXPECT_EQ(to_json(*comparison).dump(),
            R"({"library":{"contentHash":")" + hash_left +
                R"(","description":null,"body":"m","bodyTruncated":false},"incoming":{"contentHash":")" + hash_right +
                R"(","description":null,"body":"m","bodyTruncated":false},"changes":[{"path":"new","change":"added"}],"totalChanges":1})");
}

}  // namespace
}  // namespace orvane::content_contracts
