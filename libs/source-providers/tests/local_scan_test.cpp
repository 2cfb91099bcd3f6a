/*
 * Runs two walkers over real folder trees and compares what they list:
 * `LocalProjectScanner::scan`, which sends each item to a sink as it goes and obeys `.gitignore`,
 * and `scan_local_project`, which does neither and skips fewer names. Most of the larger cases
 * share the tree built by `ScanTree`, so a skill added there changes the expected lists of several
 * tests. The sink doubles as the control of a scan, since it can refuse an item or cancel the
 * token in the middle of the walk. The remaining tests cover path spelling, the size limit of a
 * manifest and how failures are reported.
 */
#include "orvane/source-providers/local_scan.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "orvane/base/testing/temporary_directory.hpp"
#include "orvane/host-services/host_process.hpp"
#include "orvane/host-services/host_process_command.hpp"
#include "tree_fixture.hpp"

namespace orvane::source_providers {
namespace {

namespace fs = std::filesystem;
using testing::make_skill;
using testing::write_file;

// Keeps what it is sent and can end the scan in two ways: by returning `refusal`, or by cancelling
// a token and still accepting the item.
class CollectingSink final : public ScanItemSink {
public:
  std::expected<void, source_contracts::SourceProviderError> send(const DiscoveredItem& item) override {
    // Stored before either way of stopping, so `items` also counts the item at which the scan was
    // stopped.
    items.push_back(item);
    if (refusal) return std::unexpected(*refusal);
    if (cancel_on_first) cancel_on_first->cancel();
    return {};
  }
  std::vector<DiscoveredItem> items;
  std::optional<source_contracts::SourceProviderError> refusal;
  // Not owned. It must be the token that was passed to the scan, or cancelling it has no effect on
  // the walk.
  const source_contracts::SourceCancellationToken* cancel_on_first = nullptr;
};

// Keeps the order of the items, so comparing the result with a list checks the order of the scan
// as well as its content.
std::vector<std::string> paths_of(const std::vector<DiscoveredItem>& items) {
  std::vector<std::string> paths;
  for (const auto& item : items) paths.push_back(item.relative_path);
  return paths;
}

// The shared fixture: skills at several depths, skills in pruned folders, one listed in
// .gitignore, a directory link, and a "SKILL.md" that is a link.
class ScanTree : public ::testing::Test {
protected:
  void SetUp() override {
    root = temp.path() / "project";
    make_skill(root / "alpha", "first skill");
    // Expected in neither walker's list: once `alpha` is found to be a skill, the walk does not
    // report skills below it.
    make_skill(root / "alpha" / "inner");
    make_skill(root / "group" / "beta");
    // Tests the sort order. Compared as text, `group-x` comes before `group/beta`, because `-`
    // (0x2D) is less than `/` (0x2F); comparing folder by folder would put `group` first.
    make_skill(root / "group-x");
    make_skill(root / "node_modules" / "pkg");
    make_skill(root / ".venv" / "lib");
    make_skill(root / ".hidden" / "gamma");
    make_skill(root / "ignored-skill");
    write_file(root / ".gitignore", "ignored-skill/\n");
    fs::create_directory_symlink(root / "group", root / "link");
    fs::create_directories(root / "fake");
    // A linked manifest does not make `fake` a skill, so the walk goes on into it and finds
    // `fake/delta`. Were the link accepted, `fake` would be listed and `delta` hidden.
    fs::create_symlink(root / "alpha" / "SKILL.md", root / "fake" / "SKILL.md");
    make_skill(root / "fake" / "delta");
  }

  base::TemporaryDirectory temp = base::testing::temporary_directory();
  fs::path root;
  source_contracts::SourceCancellationToken token;
};

TEST_F(ScanTree, ProgressiveWalkerHonoursIgnoreTableAndGitignore) {
  CollectingSink sink;
  auto scan = LocalProjectScanner::scan(root, token, sink);
  ASSERT_TRUE(scan.has_value()) << scan.error().message();
  // Five of the skills remain: `node_modules` and `.venv` are skipped by name, `ignored-skill` by
  // `.gitignore`, and `link` is not followed, or `beta` would appear twice. A leading dot alone is
  // no reason to skip, as `.hidden/gamma` shows.
  EXPECT_EQ(paths_of(scan->items),
            (std::vector<std::string>{".hidden/gamma", "alpha", "fake/delta", "group-x", "group/beta"}));
  EXPECT_TRUE(scan->problems.empty());
  EXPECT_EQ(scan->items[1].name, "alpha");
  EXPECT_EQ(scan->items[1].content_path, "alpha");
  EXPECT_EQ(scan->items[1].description, "first skill");
  // Every item went to the sink as it was found.
  EXPECT_EQ(sink.items.size(), scan->items.size());
}

TEST_F(ScanTree, PlainWalkerIgnoresGitignoreAndPrunesItsShorterList) {
  auto items = scan_local_project(root);
  ASSERT_TRUE(items.has_value()) << items.error().message();
  // The five items of the other walker plus `.venv/lib` and `ignored-skill`. `node_modules` is
  // skipped by both.
  EXPECT_EQ(paths_of(*items), (std::vector<std::string>{".hidden/gamma", ".venv/lib", "alpha", "fake/delta", "group-x",
                                                        "group/beta", "ignored-skill"}));
}

TEST_F(ScanTree, RootSkillIsTheOnlyItemOfBothWalkers) {
  // Turns the root itself into a skill on top of the full tree, so all the skills below it must
  // vanish from both lists.
  make_skill(root);
  CollectingSink sink;
  auto scan = LocalProjectScanner::scan(root, token, sink);
  ASSERT_TRUE(scan.has_value());
  ASSERT_EQ(scan->items.size(), 1u);
  EXPECT_EQ(scan->items[0].name, "project");
  EXPECT_EQ(scan->items[0].relative_path, "project");
  // The item is listed under the folder's name, yet its content is at the root, hence the empty
  // path. Joining the root with `relative_path` would give a folder that does not exist.
  EXPECT_EQ(scan->items[0].content_path, "");

  auto plain = scan_local_project(root);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(*plain, scan->items);
}

TEST_F(ScanTree, RootThatIsALinkIsRefused) {
  CollectingSink sink;
  // `link` leads to a real folder with a skill in it, so nothing but the link can be the cause.
  // Both walkers must give the same kind of error and the same text.
  for (const auto& failure : {LocalProjectScanner::scan(root / "link", token, sink).error(),
                              scan_local_project(root / "link").error()}) {
    EXPECT_EQ(failure.kind(), SourceAccessError::Kind::UnsafeContent);
    EXPECT_TRUE(failure.message().starts_with("project root must be a real directory: ")) << failure.message();
  }
  auto missing = scan_local_project(root / "missing");
  ASSERT_FALSE(missing.has_value());
  // A root that does not exist is told apart from one that is refused, so callers can treat a
  // vanished folder differently.
  EXPECT_TRUE(missing.error().is_not_found());
}

TEST_F(ScanTree, UnmatchableIgnorePatternIsAWarningOnly) {
  // The first pattern opens a bracket and never closes it. The second is valid but matches
  // nothing, so the five items of the plain fixture must all still be there.
  write_file(root / "group" / ".gitignore", "[broken\nbeta-not-here/\n");
  CollectingSink sink;
  auto scan = LocalProjectScanner::scan(root, token, sink);
  ASSERT_TRUE(scan.has_value());
  EXPECT_EQ(scan->items.size(), 5u);
  ASSERT_EQ(scan->problems.size(), 1u);
  const auto& warning = scan->problems[0];
  EXPECT_EQ(warning.code(), "invalid_ignore_rule");
  EXPECT_TRUE(warning.message().starts_with("an ignore rule was skipped: ")) << warning.message();
  EXPECT_TRUE(warning.warning_only);
  EXPECT_FALSE(warning.retryable);
  EXPECT_FALSE(warning.field.has_value());
}

TEST_F(ScanTree, CancellationAndRefusedItemsStopTheScan) {
  source_contracts::SourceCancellationToken cancelled;
  cancelled.cancel();
  CollectingSink sink;
  // Cancelled before the walk begins, so the scan must look at the token and not only at what the
  // sink returns.
  EXPECT_EQ(LocalProjectScanner::scan(root, cancelled, sink).error().kind(), SourceAccessError::Kind::Cancelled);

  CollectingSink cancelling;
  cancelling.cancel_on_first = &token;
  EXPECT_EQ(LocalProjectScanner::scan(root, token, cancelling).error().kind(), SourceAccessError::Kind::Cancelled);
  // One item out of five: the token is looked at again after an item is sent, and the walk does
  // not run to its end first.
  EXPECT_EQ(cancelling.items.size(), 1u);

  // The fixture's token was cancelled by the sink above, so the next scans need one of their own.
  source_contracts::SourceCancellationToken fresh;
  CollectingSink refusing;
  refusing.refusal = source_contracts::SourceProviderError("preview_closed", "the preview was closed", false);
  auto refused = LocalProjectScanner::scan(root, fresh, refusing);
  ASSERT_FALSE(refused.has_value());
  // The sink's own code, `preview_closed`, does not survive in the kind; a refusal becomes
  // UnsafeContent and keeps its message. A refusal that is itself a cancellation, tried below,
  // stays Cancelled.
  EXPECT_EQ(refused.error().kind(), SourceAccessError::Kind::UnsafeContent);
  EXPECT_EQ(refused.error().message(), "the preview was closed");

  refusing.refusal = source_contracts::SourceProviderError::cancelled();
  EXPECT_EQ(LocalProjectScanner::scan(root, fresh, refusing).error().kind(), SourceAccessError::Kind::Cancelled);
}

// Permission bits do not bind root, so as root the test runs again as user 65534. That user may
// not be able to enter the folders above the build (a private home, a mkdtemp folder): the program
// runs from a copy in a folder of its own, which is also its temporary folder and its working one.
void rerun_as_unprivileged_user(const std::string& test) {
  const fs::path setpriv = "/usr/bin/setpriv";
  // The skip returns from this helper only, which is why the test that calls it returns straight
  // afterwards.
  if (!fs::exists(setpriv)) GTEST_SKIP() << "permissions do not bind root, and " << setpriv << " is missing";
  constexpr unsigned unprivileged = 65534;
  auto place = base::testing::temporary_directory("orvane-unprivileged-", "/tmp");
  const fs::path program = place.path() / "tests";
  // `/proc/self/exe` is the link to the running test program, so the copy is the same build with
  // the same tests in it.
  fs::copy_file(fs::read_symlink("/proc/self/exe"), program);
  fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
  // Only the folder changes hands, so that the user can enter it and create files there. The
  // program still belongs to root, which is why it needs the read and execute bits for others set
  // above.
  ASSERT_EQ(::chown(place.path().c_str(), unprivileged, unprivileged), 0) << place.path();
  const host_services::HostProcess runner;
  const auto as_user = [&](const fs::path& executable, std::initializer_list<std::string_view> arguments) {
    const std::string user = std::to_string(unprivileged);
    // `--clear-groups` drops the supplementary groups of root, which could otherwise still grant
    // access to the folder under test.
    return runner.run(host_services::HostProcessCommand(setpriv)
                          .args({"--reuid=" + user, "--regid=" + user, "--clear-groups", executable.string()})
                          .args(arguments)
                          .env("TMPDIR", place.path().string())
                          .current_dir(place.path()));
  };
  // Asks as that user whether the copy can be executed, which may fail on a system that forbids
  // running programs from `/tmp`. That is a skip, not a failure of the scan.
  auto reachable = as_user("/usr/bin/test", {"-x", program.string()});
  ASSERT_TRUE(reachable.has_value());
  if (!reachable->success()) GTEST_SKIP() << "user " << unprivileged << " cannot run " << program;
  // The second run takes the other branch of the test, because its user id is no longer 0, so it
  // does not start a third.
  auto rerun = as_user(program, {"--gtest_filter=" + test});
  ASSERT_TRUE(rerun.has_value());
  const std::string output(rerun->stdout.begin(), rerun->stdout.end());
  EXPECT_TRUE(rerun->success()) << output;
  // A zero exit status is not enough: a filter that matches no test, or a test that was skipped,
  // also ends successfully. Only this line proves that the one test ran and passed.
  EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
}

TEST_F(ScanTree, UnreadableDirectoryEndsTheProgressiveScan) {
  if (::geteuid() == 0) {
    rerun_as_unprivileged_user("ScanTree.UnreadableDirectoryEndsTheProgressiveScan");
    return;
  }
  const auto scan_with = [&](fs::perms perms) {
    fs::permissions(root / "group", perms);
    CollectingSink sink;
    auto scan = LocalProjectScanner::scan(root, token, sink);
    auto plain = scan_local_project(root);
    // Restored before returning, so the next call starts from the same tree and the folder can be
    // cleaned up at the end. The results are kept until then and checked by the caller.
    fs::permissions(root / "group", fs::perms::owner_all);
    return std::pair{std::move(scan), std::move(plain)};
  };

  // Searchable but not listable: its manifest is looked up (absent), then listing it fails.
  auto [listing, plain_listing] = scan_with(fs::perms::owner_exec);
  ASSERT_FALSE(listing.has_value());
  EXPECT_EQ(listing.error().kind(), SourceAccessError::Kind::UnsafeContent);
  EXPECT_TRUE(listing.error().message().starts_with("cannot completely enumerate project: ")) << listing.error().message();
  ASSERT_FALSE(plain_listing.has_value());
  // The same failure has a different kind in each walker: UnsafeContent for an incomplete listing
  // in the progressive one, plain Io here.
  EXPECT_EQ(plain_listing.error().kind(), SourceAccessError::Kind::Io);

  // Not even searchable: looking up its manifest fails first, an I/O failure the user can mend.
  auto [lookup, plain_lookup] = scan_with(fs::perms::none);
  ASSERT_FALSE(lookup.has_value());
  // The code is checked after conversion by `provider_error`, where a denied permission gets a
  // code of its own, the same for both walkers.
  EXPECT_EQ(provider_error(lookup.error()).code(), "source_permission_denied");
  ASSERT_FALSE(plain_lookup.has_value());
  EXPECT_EQ(provider_error(plain_lookup.error()).code(), "source_permission_denied");
}

TEST(LocalScan, BackslashInANameBecomesASlash) {
  base::TemporaryDirectory temp = base::testing::temporary_directory();
  // One folder, not two: on Linux a backslash is an ordinary character in a name. The path is
  // rewritten with a slash while `name` keeps the backslash.
  make_skill(temp.path() / "odd\\name");
  auto items = scan_local_project(temp.path());
  ASSERT_TRUE(items.has_value());
  ASSERT_EQ(items->size(), 1u);
  EXPECT_EQ(items->front().relative_path, "odd/name");
  EXPECT_EQ(items->front().name, "odd\\name");
}

TEST(LocalScan, DescriptionIsReadUpToOneMebibyte) {
  base::TemporaryDirectory temp = base::testing::temporary_directory();
  const std::string head = "---\ndescription: big\n---\n";
  const std::size_t limit = 1'048'576;
  // `head` is 25 bytes, so 1,048,551 bytes of filler make a file of exactly the limit, and one
  // more byte in the next file goes over it. The size of the whole file counts, although the
  // description stands in its first lines.
  write_file(temp.path() / "fits" / "SKILL.md", head + std::string(limit - head.size(), 'x'));
  write_file(temp.path() / "over" / "SKILL.md", head + std::string(limit + 1 - head.size(), 'x'));
  EXPECT_EQ(read_local_skill_description(temp.path() / "fits" / "SKILL.md"), "big");
  EXPECT_EQ(read_local_skill_description(temp.path() / "over" / "SKILL.md"), std::nullopt);
  EXPECT_EQ(read_local_skill_description(temp.path() / "absent" / "SKILL.md"), std::nullopt);
}

TEST(LocalScan, NormalizeSourceSubpath) {
  struct Case {
    std::string_view input;
    std::optional<std::string_view> expected;
  };
  // Empty and `.` parts are dropped inside a path, so `a//b/./c/` becomes `a/b/c`, but a leading
  // `./` is refused. The empty path is valid and stays empty.
  const Case cases[] = {
      {"", ""},
      {"a//b/./c/", "a/b/c"},
      {"skills/one", "skills/one"},
      {"./a", std::nullopt},
      {"a/../b", std::nullopt},
      {"..", std::nullopt},
      {"/abs", std::nullopt},
      {"a\\b", std::nullopt},
      {"bad\xff", std::nullopt},
  };
  for (const auto& c : cases) {
    auto result = normalize_source_subpath(c.input);
    if (c.expected) {
      ASSERT_TRUE(result.has_value()) << c.input;
      EXPECT_EQ(*result, *c.expected);
    } else {
      ASSERT_FALSE(result.has_value()) << c.input;
      EXPECT_EQ(result.error().kind(), SourceAccessError::Kind::InvalidInput);
      EXPECT_EQ(result.error().message(), c.input);
    }
  }
}

}  // namespace
}  // namespace orvane::source_providers

namespace orvane::source_providers {
namespace {

TEST(LocalScan, IgnoreFilesAboveTheRootDoNotApply) {
  base::TemporaryDirectory temp = base::testing::temporary_directory();
  testing::make_skill(temp.path() / "project" / "kept");
  // Written beside the project and not in it. Were it read, `kept` would be ignored and the list
  // would come out empty.
  testing::write_file(temp.path() / ".gitignore", "kept/\n");
  source_contracts::SourceCancellationToken token;
  CollectingSink sink;
  auto scan = LocalProjectScanner::scan(temp.path() / "project", token, sink);
  ASSERT_TRUE(scan.has_value());
  EXPECT_EQ(paths_of(scan->items), std::vector<std::string>{"kept"});
}

TEST(LocalScan, NestedGitignoreCanReincludeWhatItsParentIgnores) {
  base::TemporaryDirectory temp = base::testing::temporary_directory();
  const auto root = temp.path();
  testing::make_skill(root / "tools" / "generated-one");
  testing::make_skill(root / "tools" / "generated-two");
  testing::make_skill(root / "other" / "generated-three");
  testing::write_file(root / ".gitignore", "generated-*/\n");
  // The root's pattern ignores all three folders. This file takes back one of them, and only below
  // `tools`, so `generated-one` and `generated-three` stay ignored.
  testing::write_file(root / "tools" / ".gitignore", "!generated-two/\n");
  source_contracts::SourceCancellationToken token;
  CollectingSink sink;
  auto scan = LocalProjectScanner::scan(root, token, sink);
  ASSERT_TRUE(scan.has_value());
  EXPECT_EQ(paths_of(scan->items), std::vector<std::string>{"tools/generated-two"});
}

}  // namespace
}  // namespace orvane::source_providers

namespace orvane::source_providers {
namespace {

TEST(LocalScan, NonUtf8SkillPathsAreRefusedWithTheEscapedPath) {
  base::TemporaryDirectory temp = base::testing::temporary_directory();
  // Links are resolved first, so the path in the expected message is the one on disk even if the
  // temporary folder is reached through a link.
  const auto root = fs::canonical(temp.path());
  testing::make_skill(root / "bad\xff");
  source_contracts::SourceCancellationToken token;
  CollectingSink sink;
  // The byte 0xFF, which never occurs in UTF-8, is printed as the four characters `\xff`, so the
  // message itself remains valid text.
  const std::string expected = "candidate path is not UTF-8: " + root.string() + "/bad\\xff";
  for (const auto& failure : {LocalProjectScanner::scan(root, token, sink).error(), scan_local_project(root).error()}) {
    EXPECT_EQ(failure.kind(), SourceAccessError::Kind::UnsafeContent);
    EXPECT_EQ(failure.message(), expected);
  }
}

}  // namespace
}  // namespace orvane::source_providers
