/*
 * Pins the content hash of a bundle to fixed values and checks what it does and does not depend
 * on. The hash is reached in two ways: in one call through `content_hash()`, and piece by piece
 * through `ContentHashBuilder`, which `streamed_hash` feeds from the bundle's `sorted_entries()`,
 * folders before files. Both ways must agree. The two constants for `abc_skill()` tie the first
 * and last tests together: one proves them against the hash functions, the other uses them as the
 * forms that `matches_artifact_hash` accepts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "bundle_fixture.hpp"
#include "legacy_artifact_hash.hpp"
#include "orvane/content-contracts/content_hash_builder.hpp"

namespace orvane::content_contracts {
namespace {

using testing::abc_skill;
using testing::bundle;
using testing::file;

// The current form is `v2-` and 64 lower-case hex digits; the legacy form below is 64 digits with
// no prefix. Both are literals, so a changed encoding or a changed `abc_skill()` fails the tests
// instead of moving the expectation along.
constexpr std::string_view abc_hash = "v2-88365860bb87864ffeb958d7a9f580818a9d0526e7926e33e4d3c3cac786bf50";
constexpr std::string_view abc_legacy_hash = "9c40ed57080601ef7fa10380004eb92cde36736839fc7271d65c54da6588922c";

std::string upper(std::string_view text) {
  std::string out(text);
  // The parameter is `unsigned char` because `std::toupper` is undefined for negative values other
  // than EOF, which a plain `char` may hold.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::toupper(c); });
  return out;
}

TEST(ContentHash, MatchesTheKnownHashes) {
  EXPECT_EQ(abc_skill().content_hash(), abc_hash);
  EXPECT_EQ(detail::legacy_artifact_hash(abc_skill()), abc_legacy_hash);

  ContentBundle with_script = abc_skill();
  with_script.directories.push_back("scripts");
  with_script.files.push_back(file("scripts/run.sh", "abc", /*executable=*/true));
  EXPECT_EQ(with_script.content_hash(), "v2-b2b4ee9082c63be87f5d1a97678ea6db9939189e2c4a29d08fb32edaed489cf6");
  EXPECT_TRUE(is_content_hash(with_script.content_hash()));
}

TEST(ContentHash, IgnoresTheOrderOfEntriesOriginAndName) {
  const ContentBundle sorted = bundle({"a", "b", "b/c"}, {file("SKILL.md", "x"), file("a/one", "1"), file("b/c/two", "2")});
  ContentBundle shuffled = bundle({"b/c", "a", "b"}, {file("b/c/two", "2"), file("SKILL.md", "x"), file("a/one", "1")});
  shuffled.origin = "another-item";
  shuffled.name = "Another Name";
  EXPECT_EQ(sorted.content_hash(), shuffled.content_hash());
}

TEST(ContentHash, ChangesWithEveryPartOfTheContent) {
  const ContentBundle base = bundle({"docs", "more"}, {file("SKILL.md", "abc"), file("docs/a.md", "text")});
  const std::string base_hash = base.content_hash();

  // Each copy gets a single change, and `files[1]` is `docs/a.md`. The base already declares
  // `more`, so variant 0 alters only the file's path. `more` is also the folder variant 5 drops;
  // no file lies in it, so nothing but the folder list differs.
  std::vector<ContentBundle> variants(6, base);
  variants[0].files[1].path = "more/a.md";      // moved to another folder
  variants[1].files[1].path = "docs/b.md";      // renamed
  variants[2].files[1].executable = true;       // execute flag
  variants[3].files[1].bytes.back() = 'T';      // one byte
  variants[4].directories.push_back("empty");   // an empty folder
  variants[5].directories.pop_back();           // a folder fewer
  for (std::size_t i = 0; i < variants.size(); ++i) {
    EXPECT_NE(variants[i].content_hash(), base_hash) << "variant " << i;
  }
}

TEST(ContentHash, SortedEntriesAreViewsInByteOrderKeepingDuplicates) {
  const ContentBundle content = bundle({"b", "B", "a"}, {file("b", "1"), file("a", "first"), file("a", "second")});
  const SortedEntries entries = content.sorted_entries();
  // Bytes decide, not the alphabet: `B` is 0x42, `a` 0x61 and `b` 0x62, so the capital comes
  // first.
  EXPECT_EQ(entries.directories, (std::vector<std::string_view>{"B", "a", "b"}));
  ASSERT_EQ(entries.files.size(), 3u);
  // Equal paths keep their order; entries point into the bundle instead of copying it.
  EXPECT_EQ(entries.files[0], &content.files[1]);
  // The second `a` must follow the first, which an unstable sort would not guarantee.
  EXPECT_EQ(entries.files[1], &content.files[2]);
  EXPECT_EQ(entries.files[2], &content.files[0]);
  EXPECT_EQ(entries.directories[0].data(), content.directories[1].data());
}

// Hashes a bundle through the builder in pieces of at most `chunk` bytes. `chunk` must be above
// zero, or the inner loop would not advance. The entries point into `content`, which has to
// outlive them.
std::string streamed_hash(const ContentBundle& content, std::size_t chunk) {
  const SortedEntries entries = content.sorted_entries();
  ContentHashBuilder builder;
  for (std::string_view directory : entries.directories) builder.add_directory(directory);
  for (const ArtifactFile* f : entries.files) {
    builder.begin_file(f->path, f->executable);
    const std::span<const std::uint8_t> bytes = f->bytes;
    for (std::size_t at = 0; at < bytes.size(); at += chunk) {
      // The last piece may be shorter: 200,000 bytes in pieces of 7 end with one of 3. An empty
      // file skips the loop, so `end_file` directly follows `begin_file`.
      builder.update_file(bytes.subspan(at, std::min(chunk, bytes.size() - at)));
    }
    builder.end_file();
  }
  return std::move(builder).finish();
}

TEST(ContentHashBuilder, GivesTheBundleHashWhateverTheChunkSize) {
  std::string large(200'000, '\0');
  // The values repeat every 251 bytes, which divides neither 7 nor 64 KiB, so a piece that is lost
  // or fed twice changes the data.
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 31 % 251);
  const ContentBundle content = bundle({"scripts", "docs"}, {file("scripts/run.sh", "#!/bin/sh\n", true),
                                                           file("SKILL.md", "---\nname: x\n---\n"),
                                                           file("docs/empty.md", ""), file("docs/large.bin", large)});
  const std::string expected = content.content_hash();
  EXPECT_EQ(streamed_hash(content, 1), expected);
  EXPECT_EQ(streamed_hash(content, 64 * 1024), expected);
  EXPECT_EQ(streamed_hash(content, 7), expected);
}

TEST(ContentHashBuilder, EmptyBuilderHashesTheTagAlone) {
  EXPECT_EQ(ContentHashBuilder().finish(), ContentBundle{}.content_hash());
}

TEST(MatchesArtifactHash, AcceptsOnlyTheExactCurrentOrLegacyForm) {
  const ContentBundle content = abc_skill();
  EXPECT_TRUE(content.matches_artifact_hash(abc_hash));
  EXPECT_TRUE(content.matches_artifact_hash(abc_legacy_hash));

  // Only the digits are raised; the prefix stays `v2-`, so the refusal must come from the case of
  // the digits.
  const std::string upper_current = "v2-" + upper(abc_hash.substr(3));
  const struct {
    std::string hash;
    const char* why;
  } refused[] = {
      {upper_current, "current form in upper case"},
      {upper(abc_legacy_hash), "legacy form in upper case"},
      {std::string(abc_legacy_hash.substr(0, 63)), "63 digits"},
      {std::string(abc_legacy_hash) + "0", "65 digits"},
      {std::string(abc_hash) + "0", "current form too long"},
      {"v2", "shorter than the prefix"},
      {"", "empty"},
      {"v2-" + std::string(abc_legacy_hash), "legacy digits behind the prefix"},
      {std::string(abc_hash.substr(3)), "current digits without the prefix"},
      {"g" + std::string(abc_legacy_hash.substr(1)), "not hexadecimal"},
  };
  for (const auto& [hash, why] : refused) EXPECT_FALSE(content.matches_artifact_hash(hash)) << why;
}

}  // namespace
}  // namespace orvane::content_contracts
