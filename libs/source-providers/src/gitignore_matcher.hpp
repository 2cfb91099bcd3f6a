#pragma once
// The patterns of one `.gitignore` file, matched by git's rules (case-sensitive, as git on
// Linux): a NUL ends a line's pattern, blank lines and "#" comments are skipped, unescaped
// trailing spaces dropped, "!" negates, a trailing "/" matches directories only, a pattern with
// a "/" before its end is anchored to the file's directory while one without matches a name at
// any depth, and "*", "?", "[...]", "**" are git's wildmatch with path-name semantics (an
// anchored pattern's plain text before its first wildcard is compared apart, as git does, and
// "[:space:]" is git's space, tab, line feed and carriage return). The last matching pattern
// of a file wins; callers ask the deepest file first. Parent directories that are ignored are
// pruned by the caller, which is why a file inside one is never re-included.
//
// A pattern that git can never match (an unclosed "[" class, an unknown "[:name:]" class, a
// dangling "\") is dropped and reported as a problem, so that the caller can warn about it.
//
// The matcher is our own because Debian's libraries answer ignore questions only inside a git
// repository, and scanned folders need not be one; the tests hold it to `git check-ignore`.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::source_providers::detail {

struct GitignoreProblem {
  std::size_t line = 0;  // 1-based
  std::string pattern;
  std::string reason;
};

enum class GitignoreVerdict { NoMatch, Ignored, Included };

class GitignoreMatcher {
public:
  static GitignoreMatcher parse(std::string_view text, std::vector<GitignoreProblem>& problems);

  // `relative_path` is below the file's directory, "/"-joined, without a leading "/".
  GitignoreVerdict match(std::string_view relative_path, bool is_directory) const;
  bool empty() const { return patterns_.empty(); }

private:
  struct Pattern {
    std::string glob;      // without "!", the leading "/" and the trailing "/"
    bool negated = false;
    bool directory_only = false;
    bool basename_only = false;  // no "/" in the pattern: matched against the last component
    std::size_t literal_prefix = 0;  // leading characters without wildcards
  };
  static bool matches_path(const Pattern& pattern, const std::string& path);
  std::vector<Pattern> patterns_;
};

// git's wildmatch with WM_PATHNAME: "*" and "?" do not cross "/", "**" between slashes spans
// directories. True on a match.
bool wildmatch_pathname(std::string_view pattern, std::string_view text);

}  // namespace orvane::source_providers::detail
