/*
 * Decides whether a path is ignored by the rules of a gitignore text. parse turns each usable line
 * into a Pattern with flags and a glob, and reports lines that could never match as problems;
 * match then tries the patterns from last to first, and the first hit gives the verdict. The
 * matching itself is dowild, a recursive byte matcher over NUL-terminated strings that hands
 * bracket sets to parse_class. unmatchable_reason uses parse_class too, so parsing and matching
 * agree on which sets are malformed.
 */
#include "gitignore_matcher.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace orvane::source_providers::detail {

namespace {

// NoMatch lets a star to the left try a longer span. AbortAll says that no longer span can help,
// AbortToStarStar that only a "**" able to cross slashes still could.
enum Outcome { Match, NoMatch, AbortAll, AbortToStarStar };

using Iter = const unsigned char*;

bool is_glob_special(unsigned char c) { return c == '*' || c == '?' || c == '[' || c == '\\'; }

bool class_matches(std::string_view name, unsigned char c) {
  if (name == "alnum") return std::isalnum(c);
  if (name == "alpha") return std::isalpha(c);
  if (name == "blank") return c == ' ' || c == '\t';
  if (name == "cntrl") return std::iscntrl(c);
  if (name == "digit") return std::isdigit(c);
  if (name == "graph") return std::isgraph(c);
  if (name == "lower") return std::islower(c);
  if (name == "print") return std::isprint(c);
  if (name == "punct") return std::ispunct(c);
  if (name == "space") return c == ' ' || c == '\t' || c == '\n' || c == '\r';  // git's table: no \v or \f
  if (name == "upper") return std::isupper(c);
  if (name == "xdigit") return std::isxdigit(c);
  return false;
}

bool known_class(std::string_view name) {
  // Must hold the same names as class_matches, which answers false for an unknown name and so
  // cannot tell it from a plain miss.
  static constexpr std::string_view names[] = {"alnum", "alpha", "blank", "cntrl", "digit", "graph",
                                               "lower", "print", "punct", "space", "upper", "xdigit"};
  for (std::string_view known : names) {
    if (known == name) return true;
  }
  return false;
}

// Parses the bracket expression whose "[" is at `p` (p[0] == '['), deciding whether `t` is in
// it. On success `p` is left on the closing "]". Returns false when the expression is malformed
// (which makes the whole pattern unmatchable, as in git).
bool parse_class(Iter& p, unsigned char t, bool& matched) {
  unsigned char p_ch = *++p;
  if (p_ch == '^') p_ch = '!';
  const bool negated = p_ch == '!';
  if (negated) p_ch = *++p;
  unsigned char prev_ch = 0;
  bool in = false;
  // The body runs before the test for "]", so a "]" in first place is a member: "[]a]" holds "]"
  // and "a".
  do {
    if (!p_ch) return false;
    if (p_ch == '\\') {
      p_ch = *++p;
      if (!p_ch) return false;
      if (t == p_ch) in = true;
    } else if (p_ch == '-' && prev_ch && p[1] && p[1] != ']') {
      p_ch = *++p;
      if (p_ch == '\\') {
        p_ch = *++p;
        if (!p_ch) return false;
      }
      if (t <= p_ch && t >= prev_ch) in = true;
      // Clears the previous character so that the end of a range cannot start another: in
      // "[a-c-e]" the second "-" is a plain member.
      p_ch = 0;
    } else if (p_ch == '[' && p[1] == ':') {
      Iter s = p += 2;
      while ((p_ch = *p) && p_ch != ']') ++p;
      if (!p_ch) return false;
      // p is on the "]" and the name ends one before it: for "[[:digit:]]" the scan passes
      // "digit:", six characters, and the length is 5.
      const std::ptrdiff_t length = p - s - 1;
      if (length < 0 || p[-1] != ':') {
        // No ":]": an ordinary "[" in the set.
        p = s - 2;
        p_ch = '[';
        if (t == p_ch) in = true;
        // In a do-while, continue still runs the loop condition, so "[" becomes the previous
        // character and p moves on.
        continue;
      }
      const std::string_view name(reinterpret_cast<const char*>(s), static_cast<std::size_t>(length));
      if (!known_class(name)) return false;
      if (class_matches(name, t)) in = true;
      p_ch = 0;
    } else if (t == p_ch) {
      in = true;
    }
  } while (prev_ch = p_ch, (p_ch = *++p) != ']');
  matched = in != negated;
  return true;
}

Outcome dowild(Iter p, Iter text) {
  const Iter pattern = p;
  unsigned char p_ch;
  for (; (p_ch = *p) != '\0'; ++text, ++p) {
    unsigned char t_ch = *text;
    // The text is used up, and only stars can match nothing. A star to the left taking more would
    // leave even less text, hence AbortAll.
    if (t_ch == '\0' && p_ch != '*') return AbortAll;
    switch (p_ch) {
      case '\\':
        p_ch = *++p;
        [[fallthrough]];
      default:
        if (t_ch != p_ch) return NoMatch;
        continue;
      case '?':
        if (t_ch == '/') return NoMatch;
        continue;
      case '*': {
        bool match_slash = false;
        if (*++p == '*') {
          const Iter prev_p = p - 2;
          while (*++p == '*') {
          }
          // A run of stars crosses slashes only when it fills a whole path part; "a**b" acts like
          // "a*b".
          if ((prev_p < pattern || *prev_p == '/') &&
              (*p == '\0' || *p == '/' || (p[0] == '\\' && p[1] == '/'))) {
            if (p[0] == '/' && dowild(p + 1, text) == Match) return Match;
            match_slash = true;
          }
        }
        if (*p == '\0') {
          if (!match_slash && std::strchr(reinterpret_cast<const char*>(text), '/')) return NoMatch;
          return Match;
        }
        if (!match_slash && *p == '/') {
          // A single star cannot pass a slash, so here it must end at the next one and no other
          // length needs trying.
          const char* slash = std::strchr(reinterpret_cast<const char*>(text), '/');
          if (!slash) return NoMatch;
          text = reinterpret_cast<Iter>(slash);
          break;  // the slash is consumed by the loop
        }
        while (true) {
          if (t_ch == '\0') break;
          // Skips to the next place where the plain character after the star occurs, saving a
          // recursive call for each position before it: with "*.c" on "main.c" the first call
          // starts at the dot.
          if (!is_glob_special(*p)) {
            p_ch = *p;
            while ((t_ch = *text) != '\0' && (match_slash || t_ch != '/')) {
              if (t_ch == p_ch) break;
              ++text;
            }
            if (t_ch != p_ch) return match_slash ? AbortAll : AbortToStarStar;
          }
          const Outcome matched = dowild(p, text);
          // Anything but NoMatch settles the result, except that a star crossing slashes goes on
          // after AbortToStarStar, the signal meant for it.
          if (matched != NoMatch) {
            if (!match_slash || matched != AbortToStarStar) return matched;
          } else if (!match_slash && t_ch == '/') {
            return AbortToStarStar;
          }
          t_ch = *++text;
        }
        return AbortAll;
      }
      case '[': {
        bool matched = false;
        if (!parse_class(p, t_ch, matched)) return AbortAll;
        // A slash is refused even when the set would hold it, as "[!a]" does.
        if (!matched || t_ch == '/') return NoMatch;
        continue;
      }
    }
  }
  return *text ? NoMatch : Match;
}

// Why git could never match this pattern, or empty when it can.
std::string unmatchable_reason(const std::string& glob) {
  Iter p = reinterpret_cast<Iter>(glob.c_str());
  for (; *p; ++p) {
    if (*p == '\\') {
      if (!p[1]) return "dangling '\\' at the end of the pattern";
      ++p;
    } else if (*p == '[') {
      bool matched = false;
      const Iter start = p;
      // The 'a' is only a probe: matched is not used, and whether a set parses does not depend on
      // the tested character.
      if (!parse_class(p, 'a', matched)) {
        // Tell an unknown class name apart from a set that never closes.
        bool closes = false;
        for (Iter r = start + 1; *r; ++r) closes = closes || *r == ']';
        return closes ? "invalid character class name" : "unclosed character class; missing ']'";
      }
    }
  }
  return {};
}

// git's trim_trailing_spaces: unescaped trailing spaces go.
void trim_trailing_spaces(std::string& line) {
  // Marks the start of the current run of spaces. A backslash protects the character after it, so
  // when two spaces follow a backslash the first stays and the second goes.
  std::size_t last_space = std::string::npos;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == ' ') {
      if (last_space == std::string::npos) last_space = i;
    } else if (line[i] == '\\') {
      ++i;
      if (i >= line.size()) return;
      last_space = std::string::npos;
    } else {
      last_space = std::string::npos;
    }
  }
  if (last_space != std::string::npos) line.resize(last_space);
}

// How many leading characters of the glob are plain text.
std::size_t literal_length(std::string_view glob) {
  std::size_t length = 0;
  while (length < glob.size() && !is_glob_special(static_cast<unsigned char>(glob[length]))) ++length;
  return length;
}

}  // namespace

bool GitignoreMatcher::matches_path(const Pattern& pattern, const std::string& path) {
  // As git does: the plain text before the first wildcard is compared on its own and the rest
  // is matched from where it ends, so a "**" right after that text starts the rest and may span
  // directories ("aa**/**" ignores the folder "aa").
  const std::size_t prefix = pattern.literal_prefix;
  if (path.size() < prefix || path.compare(0, prefix, pattern.glob, 0, prefix) != 0) return false;
  if (prefix == pattern.glob.size() && prefix == path.size()) return true;
  return dowild(reinterpret_cast<Iter>(pattern.glob.c_str() + prefix), reinterpret_cast<Iter>(path.c_str() + prefix)) ==
         Match;
}

bool wildmatch_pathname(std::string_view pattern, std::string_view text) {
  // dowild reads up to a NUL, which a string_view need not have, so both texts are copied.
  const std::string p(pattern);
  const std::string t(text);
  return dowild(reinterpret_cast<Iter>(p.c_str()), reinterpret_cast<Iter>(t.c_str())) == Match;
}

GitignoreMatcher GitignoreMatcher::parse(std::string_view text, std::vector<GitignoreProblem>& problems) {
  GitignoreMatcher matcher;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  // Counts blank and comment lines too, so a problem gives the line's place in the whole text.
  std::size_t line_number = 0;
  while (!text.empty()) {
    ++line_number;
    const std::size_t end = text.find('\n');
    std::string line(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // git keeps patterns as C strings: a NUL ends the pattern.
    if (const std::size_t nul = line.find('\0'); nul != std::string::npos) line.resize(nul);
    if (line.empty() || line.front() == '#') continue;
    trim_trailing_spaces(line);
    Pattern pattern;
    std::string_view body = line;
    if (body.starts_with('!')) {
      pattern.negated = true;
      body.remove_prefix(1);
    }
    if (body.ends_with('/')) {
      pattern.directory_only = true;
      body.remove_suffix(1);
    }
    if (body.empty()) continue;
    // Decided after the trailing slash is gone but before the leading one is: "build/" matches
    // that name at any depth, "/build" only at the top.
    pattern.basename_only = body.find('/') == std::string_view::npos;
    if (body.starts_with('/')) body.remove_prefix(1);
    pattern.glob = std::string(body);
    pattern.literal_prefix = std::min(pattern.glob.size(), literal_length(pattern.glob));
    if (std::string reason = unmatchable_reason(pattern.glob); !reason.empty()) {
      problems.push_back({line_number, line, std::move(reason)});
      continue;
    }
    matcher.patterns_.push_back(std::move(pattern));
  }
  return matcher;
}

GitignoreVerdict GitignoreMatcher::match(std::string_view relative_path, bool is_directory) const {
  // One terminated copy of the path for every pattern; the globs are terminated already.
  const std::string path(relative_path);
  const Iter whole = reinterpret_cast<Iter>(path.c_str());
  Iter basename = whole;
  if (const std::size_t slash = path.rfind('/'); slash != std::string::npos) basename = whole + slash + 1;
  // Later rules win: with "*.log" and then "!keep.log", the path "keep.log" hits the second rule
  // first and is Included.
  for (auto it = patterns_.rbegin(); it != patterns_.rend(); ++it) {
    // Only the given path is tested, not its parents: the rule "build/" alone gives NoMatch for
    // the file "build/a.o", so a caller has to ask about the folder itself.
    if (it->directory_only && !is_directory) continue;
    const bool hit = it->basename_only ? dowild(reinterpret_cast<Iter>(it->glob.c_str()), basename) == Match
                                       : matches_path(*it, path);
    if (hit) return it->negated ? GitignoreVerdict::Included : GitignoreVerdict::Ignored;
  }
  return GitignoreVerdict::NoMatch;
}

}  // namespace orvane::source_providers::detail
