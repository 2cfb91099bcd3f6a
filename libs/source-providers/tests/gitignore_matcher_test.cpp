// The ignore matcher against git itself: the same rules and the same tree must give the same
// verdicts as `git check-ignore`.

#include "gitignore_matcher.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>

#include "orvane/base/testing/temporary_directory.hpp"
#include "orvane/host-services/host_process.hpp"
#include "orvane/host-services/host_process_command.hpp"
#include "tree_fixture.hpp"

namespace orvane::source_providers::detail {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

using namespace std::string_view_literals;

// The sv suffix matters: one rule holds a NUL byte, and a view built from a plain char pointer
// would end there, silently dropping the rules after it. Order matters too, since `!keep.log` only
// has an effect after `*.log`.
constexpr std::string_view root_rules =
    "# a comment\n"
    "*.log\n"
    "!keep.log\n"
    "/root-only\n"
    "build-dir/\n"
    "docs/**/gen\n"
    "**/cache\n"
    "a?c\n"
    "[bc]x\n"
    "[!a]y\n"
    "\\#hash\n"
    "trail\\ \n"
    "foo/*\n"
    "abc/**\n"
    "q/**/leaf\n"
    "*.tmp   \n"
    "\\!bang\n"
    "[[:digit:]]*.num\n"
    "crlf\r\n"
    "  \n"
    "aa**/**\n"
    "/b_aa**/*\n"
    "nulfile\0/\n"
    "x[[:space:]]y\n"sv;

// Rules of the nested ignore file, read relative to `sub`. `!*.log` takes back what the root's
// `*.log` ignores, so `sub/app.log` is kept while `app.log` is not.
constexpr std::string_view sub_rules =
    "!*.log\n"
    "local\n"
    "/anchored\n"
    "deep/*/x\n";

// path, is directory
const std::vector<std::pair<std::string, bool>> fixture_paths = {
    {"app.log", false},        {"keep.log", false},       {"sub/app.log", false},     {"sub/local", false},
    {"sub/x/local", false},    {"sub/anchored", false},   {"sub/x/anchored", false},  {"root-only", false},
    {"sub/root-only", false},  {"build-dir", true},       {"x/build-dir", true},      {"other/build-dir", false},
    {"docs/gen", false},       {"docs/a/b/gen", false},   {"docsgen", false},         {"cache", true},
    {"x/y/cache", false},      {"azc", false},            {"a/c", true},              {"bx", false},
    {"dx", false},             {"ay", false},             {"by", false},              {"#hash", false},
    {"trail ", false},         {"trail", false},          {"foo/bar", false},         {"foo/sub/baz", false},
    {"foo", true},             {"abc/inner", false},      {"abc/d/e", false},         {"q/leaf", false},
    {"q/r/s/leaf", false},     {"note.tmp", false},       {"!bang", false},           {"7a.num", false},
    {"a7.num", false},         {"crlf", false},           {"sub/deep/a/x", false},    {"sub/deep/a/b/x", false},
    {"plain.txt", false},      {"sub/plain.txt", false},  {"aa", true},             {"aab", true},
    {"sub/aa", true},          {"b_aa", true},            {"b_aab/x", false},        {"nulfile", false},
    {"sub/nulfile", false},    {"x y", false},            {"x\ty", false},           {"x\vy", false},
    {"x\fy", false},
};

// Ignored as a walker that prunes ignored directories sees it: the path or any parent directory
// is ignored, deeper files deciding first.
bool ignored_by_matchers(const GitignoreMatcher& root, const GitignoreMatcher& sub, const std::string& path,
                         bool is_directory) {
  std::string prefix;
  std::istringstream parts(path);
  std::string part;
  std::vector<std::string> components;
  while (std::getline(parts, part, '/')) components.push_back(part);
  for (std::size_t i = 0; i < components.size(); ++i) {
    prefix = prefix.empty() ? components[i] : prefix + "/" + components[i];
    // Whatever has a component after it must be a directory; only the last one takes the caller's
    // flag. That keeps the file `other/build-dir` clear of the directory-only rule `build-dir/`.
    const bool directory = i + 1 < components.size() || is_directory;
    GitignoreVerdict verdict = GitignoreVerdict::NoMatch;
    // The nested rules see paths without the four characters of `sub/`, so `sub/x/local` is
    // matched as `x/local`. The directory `sub` itself has no slash after it and is left to the
    // root rules.
    if (prefix.starts_with("sub/")) verdict = sub.match(prefix.substr(4), directory);
    // The root is asked only when the nested rules have no opinion. A negated match is an opinion,
    // so it must not fall through to the root's `*.log`.
    if (verdict == GitignoreVerdict::NoMatch) verdict = root.match(prefix, directory);
    if (verdict == GitignoreVerdict::Ignored) return true;
  }
  return false;
}

TEST(GitignoreMatcher, AgreesWithGitCheckIgnore) {
  base::TemporaryDirectory temp = base::testing::temporary_directory();
  const fs::path repo = temp.path() / "repo";
  // The names sent to git carry no directory flag, so the tree on disk has to show which paths are
  // directories.
  for (const auto& [path, is_directory] : fixture_paths) {
    if (is_directory) {
      // `foo` comes after `foo/bar` in the list, so the directory may already exist;
      // create_directories accepts that.
      fs::create_directories(repo / path);
      write_file(repo / path / "file", "x");
    } else {
      write_file(repo / path, "x");
    }
  }
  write_file(repo / ".gitignore", root_rules);
  write_file(repo / "sub" / ".gitignore", sub_rules);

  const host_services::HostProcess runner;
  const auto git = [&](std::initializer_list<std::string_view> args, std::string_view input = {}) {
    auto command = host_services::HostProcessCommand("/usr/bin/git").args(args).current_dir(repo);
    // Keeps the machine's own git settings out of the run. A personal excludes file would add
    // rules that the matchers never see.
    command.env("GIT_CONFIG_NOSYSTEM", "1").env("GIT_CONFIG_GLOBAL", "/dev/null").env("HOME", temp.path().string());
    command.stdin_bytes(input);
    return runner.run(command);
  };
  auto init = git({"init", "-q"});
  ASSERT_TRUE(init.has_value() && init->success());

  // NUL-separated, so that paths with control characters are not quoted.
  std::string input;
  for (const auto& [path, _] : fixture_paths) input += path + '\0';
  auto checked = git({"check-ignore", "--stdin", "-z"}, input);
  ASSERT_TRUE(checked.has_value());
  std::set<std::string> git_ignored;
  // Building the string from the byte range keeps the NUL separators, on which the loop below
  // splits.
  std::istringstream lines(std::string(checked->stdout.begin(), checked->stdout.end()));
  for (std::string line; std::getline(lines, line, '\0');) git_ignored.insert(line);
  // An empty answer would mean that git did not do its work, and the comparison would then say
  // nothing about agreement.
  ASSERT_FALSE(git_ignored.empty());

  std::vector<GitignoreProblem> problems;
  const auto root = GitignoreMatcher::parse(root_rules, problems);
  const auto sub = GitignoreMatcher::parse(sub_rules, problems);
  // Comments, blank lines and the rule with the NUL byte must not count as problems.
  EXPECT_TRUE(problems.empty());
  for (const auto& [path, is_directory] : fixture_paths) {
    EXPECT_EQ(ignored_by_matchers(root, sub, path, is_directory), git_ignored.contains(path)) << path;
  }
}

// Of the four lines only `ok` survives. The last one ends in a lone backslash and is the third
// problem.
TEST(GitignoreMatcher, UnmatchablePatternsAreReportedAndDropped) {
  std::vector<GitignoreProblem> problems;
  const auto matcher = GitignoreMatcher::parse("ok\n[open\n[[:nope:]]\nend\\\n", problems);
  ASSERT_EQ(problems.size(), 3u);
  // Lines count from one: `[open` is the second.
  EXPECT_EQ(problems[0].line, 2u);
  EXPECT_EQ(problems[0].reason, "unclosed character class; missing ']'");
  EXPECT_EQ(problems[1].reason, "invalid character class name");
  EXPECT_EQ(matcher.match("ok", false), GitignoreVerdict::Ignored);
  // A dropped rule does not fall back to matching its own text literally.
  EXPECT_EQ(matcher.match("[open", false), GitignoreVerdict::NoMatch);
}

TEST(GitignoreMatcher, Wildmatch) {
  struct Case {
    std::string_view pattern;
    std::string_view text;
    bool matches;
  };
  const Case cases[] = {
      {"*.md", "a.md", true},        {"*.md", "a/b.md", false},   {"**/x", "a/b/x", true},  {"**/x", "x", true},
      {"a/**/b", "a/b", true},       {"a/**/b", "a/x/y/b", true}, {"a/**", "a/b/c", true},  {"a/**", "a", false},
      {"[]]", "]", true},            {"[a-c]", "b", true},        {"[!a-c]", "b", false},   {"\\*", "*", true},
      {"a?c", "a/c", false},         {"***/x", "a/x", true},      {"[[:upper:]]", "Q", true},
  };
  for (const auto& c : cases) EXPECT_EQ(wildmatch_pathname(c.pattern, c.text), c.matches) << c.pattern << " " << c.text;
}

}  // namespace
}  // namespace orvane::source_providers::detail
