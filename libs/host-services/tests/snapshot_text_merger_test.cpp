// The text merger on real git, and on fake gits that fail.

#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "orvane/base/testing/temporary_directory.hpp"
#include "orvane/host-services/snapshot_text_merger.hpp"
#include "test_support.hpp"

namespace orvane::host_services {
namespace {

namespace fs = std::filesystem;

// Members are initialised in declaration order, so home has to stand before temporary, whose
// initialiser reads home.path().
struct TextMergerTest : ::testing::Test {
  base::TemporaryDirectory home = base::testing::temporary_directory("orvane-merge-test-");
  fs::path temporary = home.path() / "tmp";
  HostProcess process;

  // The folder starts empty for each test, so whatever is found in it afterwards was left by a
  // merge.
  void SetUp() override { fs::create_directory(temporary); }

  // Points the merger's working files at the folder that temporary_is_empty looks into; without
  // that call the emptiness checks would prove nothing. The version text is a fixed literal, since
  // no detection runs here.
  GitSnapshotTextMerger merger(fs::path git = "/usr/bin/git") {
    GitSnapshotTextMerger result({std::move(git), "git version"}, process);
    result.set_temporary_parent(temporary);
    return result;
  }
  bool temporary_is_empty() { return fs::is_empty(temporary); }
};

TEST_F(TextMergerTest, MergesCleanlyOrReportsConflict) {
  const std::string base = "one\ntwo\nthree\nfour\nfive\n";
  struct Case {
    std::string name;
    std::string base, local, remote;
    std::optional<std::string> result;
  };
  // The result is the fifth field. An empty string there still means a merged text, while
  // std::nullopt means a conflict, so "three empty texts" and "overlap" expect different things.
  std::vector<Case> cases{
      {"identical sides", base, "one\nTWO\nthree\nfour\nfive\n", "one\nTWO\nthree\nfour\nfive\n",
       "one\nTWO\nthree\nfour\nfive\n"},
      {"one side changed", base, base, "one\ntwo\nthree\nfour\nFIVE\n", "one\ntwo\nthree\nfour\nFIVE\n"},
      {"both sides, apart", base, "ONE\ntwo\nthree\nfour\nfive\n", "one\ntwo\nthree\nfour\nFIVE\n",
       "ONE\ntwo\nthree\nfour\nFIVE\n"},
      {"overlap", base, "one\nlocal\nthree\nfour\nfive\n", "one\nremote\nthree\nfour\nfive\n", std::nullopt},
      {"three empty texts", "", "", "", ""},
  };
  auto git = merger();
  for (const Case& c : cases) {
    auto merged = git.merge(testing::bytes_of(c.base), testing::bytes_of(c.local), testing::bytes_of(c.remote));
    // Two layers are checked in turn: the outer one tells whether git could do the merge at all,
    // the inner optional whether the sides fitted together. A conflict is therefore a success
    // without a text.
    ASSERT_TRUE(merged) << c.name << ": " << merged.error().code();
    if (c.result) {
      ASSERT_TRUE(merged->has_value()) << c.name;
      EXPECT_EQ(testing::text_of(**merged), *c.result) << c.name;
    } else {
      EXPECT_FALSE(merged->has_value()) << c.name;
    }
    // Checked within the loop because one merger serves all the cases, and a leftover is then
    // reported under the case that made it, conflicts included.
    EXPECT_TRUE(temporary_is_empty()) << c.name;
  }
}

TEST_F(TextMergerTest, FailingGitIsTheFailure) {
  struct Case {
    std::string name;
    std::string body;
  };
  // In the second body $$ is the script's own shell, so git ends by a signal and has no exit code.
  // All three endings must come back as an error, not as the empty optional of a conflict.
  for (const Case& c : std::vector<Case>{{"exit 128", "exit 128"}, {"killed", "kill -9 $$"}, {"exit 200", "exit 200"}}) {
    fs::path fake = testing::write_script(home.path() / "fake-git", c.body);
    auto merged = merger(fake).merge(testing::bytes_of("a\n"), testing::bytes_of("b\n"), testing::bytes_of("c\n"));
    ASSERT_FALSE(merged) << c.name;
    EXPECT_EQ(merged.error().code(), text_merge_failed_code) << c.name;
    EXPECT_TRUE(temporary_is_empty()) << c.name;
  }
  // Nothing was written at this path, so the program cannot even start. Only the failure is
  // asserted, not its code.
  auto missing = merger(home.path() / "no-git").merge(testing::bytes_of("a\n"), testing::bytes_of("b\n"), testing::bytes_of("c\n"));
  EXPECT_FALSE(missing);
  EXPECT_TRUE(temporary_is_empty());
}

}  // namespace
}  // namespace orvane::host_services
