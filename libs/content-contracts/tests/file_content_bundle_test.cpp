/*
 * Checks that a `FileContentBundle`, which carries digests where a `ContentBundle` carries bytes,
 * behaves as its counterpart. `named` turns one into the other, and the tests then compare the two
 * sides' hashes and validation results instead of fixed values.
 */
#include <gtest/gtest.h>

#include "bundle_fixture.hpp"
#include "orvane/content-contracts/file_content_bundle.hpp"

namespace orvane::content_contracts {
namespace {

using testing::bundle;
using testing::file;

// The same content named by files: digests in place of bytes, the order kept.
FileContentBundle named(const ContentBundle& content) {
  // The root is a made-up path and the last member of each `NamedFile` stays empty, so the hash
  // has to come from the recorded paths, flags and digests.
  FileContentBundle result{content.origin, content.name, "/nowhere", content.directories, {}};
  for (const ArtifactFile& f : content.files) {
    result.files.push_back(NamedFile{f.path, f.executable, base::sha256(f.bytes), {}});
  }
  return result;
}

TEST(FileContentBundle, HashesAsTheBundleOfTheSameContent) {
  std::string large(300'000, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 17 % 253);
  const ContentBundle cases[] = {
      bundle({}, {file("SKILL.md", "abc")}),
      // Unsorted entries, an empty file, an empty folder, an executable, a large file.
      bundle({"scripts", "empty", "docs"}, {file("scripts/run.sh", "#!/bin/sh\n", true), file("docs/large.bin", large),
                                            file("SKILL.md", "---\nname: x\n---\n"), file("docs/empty.md", "")}),
  };
  for (const ContentBundle& content : cases) {
    EXPECT_EQ(named(content).content_hash(), content.content_hash()) << content.files.size() << " files";
  }
  // Equal hashes alone would not show that the execute flag counts on this side, so
  // `scripts/run.sh` loses its flag and the hash must change.
  ContentBundle flipped = cases[1];
  flipped.files[0].executable = false;
  EXPECT_NE(named(flipped).content_hash(), named(cases[1]).content_hash());
}

TEST(FileContentBundle, RefusesWhatTheBundleRefusesWithTheSameText) {
  const ContentBundle cases[] = {
      bundle({}, {file("SKILL.md", "x")}),
      bundle({}, {}),
      bundle({"docs", "DOCS"}, {file("SKILL.md", "x")}),
      bundle({}, {file("SKILL.md", "x"), file("skill.md", "y")}),
      bundle({}, {file("a", "x"), file("a/b", "y")}),
      bundle({"../up"}, {file("SKILL.md", "x")}),
  };
  for (const ContentBundle& content : cases) {
    const auto expected = content.validate();
    const auto actual = named(content).validate();
    // Stops here on a mismatch, because the `error()` calls below need both sides to have been
    // refused.
    ASSERT_EQ(actual.has_value(), expected.has_value());
    if (!expected) {
      // The full message is compared, so both sides must also pick the same offending path, such
      // as `DOCS` or `skill.md`.
      EXPECT_EQ(actual.error().message(), expected.error().message());
    }
  }
}

}  // namespace
}  // namespace orvane::content_contracts
