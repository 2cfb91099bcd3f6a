/*
 * Checks which manifests yield a description and which yield none. `parse_skill_description` reads
 * the YAML front matter at the start of the text and answers with an optional string, so malformed
 * YAML, a value of another type and input over a size limit all end as `nullopt`. `manifest_with`
 * wraps front matter in its delimiters for most cases; the others spell out the whole text because
 * the delimiters are what they test.
 */
#include <gtest/gtest.h>

#include "orvane/content-contracts/skill_description.hpp"

namespace orvane::content_contracts {
namespace {

// The front matter must bring its own final newline, or the closing `---` would be glued to its
// last line.
std::string manifest_with(std::string_view front_matter) {
  return "---\n" + std::string(front_matter) + "---\n# Body\n";
}

TEST(ParseSkillDescription, ReadsTheDescriptionOfTheFirstBlock) {
  // The type of the YAML value decides: `42` counts as a string when quoted or tagged `!!str`,
  // while `1.2.3` and `yes` are strings as they stand. Text is not trimmed, so the quoted spaces
  // stay. `|` keeps its line breaks, including the last, and `>-` joins lines with a space and
  // drops the last break.
  const struct {
    std::string manifest;
    std::string description;
  } read[] = {
      {manifest_with("name: x\ndescription: Lint the code\n"), "Lint the code"},
      {"--- \ndescription: trailing space on the opening line\n---\n", "trailing space on the opening line"},
      {"\ufeff\ufeff---\ndescription: after byte-order marks\n---\n", "after byte-order marks"},
      {"---\r\ndescription: crlf lines\r\n---\r\n", "crlf lines"},
      {"---\ndescription: closed by dots\n...\nbody", "closed by dots"},
      {manifest_with("description: '  kept as written  '\n"), "  kept as written  "},
      {manifest_with("description: \"42\"\n"), "42"},
      {manifest_with("description: !!str 42\n"), "42"},
      {manifest_with("description: |\n  line one\n  line two\n"), "line one\nline two\n"},
      {manifest_with("description: 1.2.3\n"), "1.2.3"},
      {manifest_with("short: &text aliased\ndescription: *text\n"), "aliased"},
      {manifest_with("description: >-\n  folded\n  text\n"), "folded text"},
      {manifest_with("description: yes\n"), "yes"},
      {"---\ndescription: first\n---\n---\ndescription: second\n---\n", "first"},
  };
  for (const auto& [manifest, description] : read) {
    EXPECT_EQ(parse_skill_description(manifest), description) << manifest;
  }
}

TEST(ParseSkillDescription, IsAbsentUnlessAUsableStringIsThere) {
  // Several of these are sound YAML but not a usable string: plain numbers, `true`, null, lists,
  // mappings and pure white space. A repeated key voids the description rather than letting one of
  // the two win, and a block that is not at the start or is never closed does not count.
  const std::string absent[] = {
      "",
      "description: no front matter\n",
      "# Title\n---\ndescription: late block\n---\n",
      "---\ndescription: never closed\n",
      manifest_with("description: 42\n"),
      manifest_with("description: -1.5e3\n"),
      manifest_with("description: true\n"),
      manifest_with("description: ~\n"),
      manifest_with("description:\n"),
      manifest_with("description: [a, b]\n"),
      manifest_with("description: {a: b}\n"),
      manifest_with("description: '   '\n"),
      manifest_with("name: only a name\n"),
      manifest_with("- a list\n- not a mapping\n"),
      manifest_with("description: [unclosed\n"),
      manifest_with("description: one\ndescription: two\n"),
      manifest_with("description: !custom tagged\n"),
  };
  for (const std::string& manifest : absent) EXPECT_EQ(parse_skill_description(manifest), std::nullopt) << manifest;
}

TEST(ParseSkillDescription, KeepsDescriptionsUpTo64KiB) {
  const std::string longest(max_skill_description_bytes, 'd');
  EXPECT_EQ(parse_skill_description(manifest_with("description: " + longest + "\n")), longest);
  // One byte over the limit gives no description at all, not a shortened one.
  EXPECT_EQ(parse_skill_description(manifest_with("description: " + longest + "d\n")), std::nullopt);
}

TEST(ParseSkillDescription, StaysBoundedOnHostileYaml) {
  // Nine levels of ten aliases each would expand to a billion strings; none is expanded.
  std::string laughs = "a: &a [\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\"]\n";
  // Level `a` holds nine strings and each of `b` to `i` lists the one before it nine times,
  // starting with `b: &b [*a,*a,...]`. Full expansion of `i` would give 9^9, or 387,420,489
  // strings.
  for (char level = 'b'; level <= 'i'; ++level) {
    const char previous = static_cast<char>(level - 1);
    laughs += std::string(1, level) + ": &" + level + " [";
    for (int i = 0; i < 9; ++i) laughs += std::string(i ? "," : "") + "*" + previous;
    laughs += "]\n";
  }
  EXPECT_EQ(parse_skill_description(manifest_with(laughs + "description: still read\n")), "still read");

  // A parser that recurses once per bracket without a limit could run out of stack on this
  // nesting.
  const std::string deep(100'000, '[');
  EXPECT_EQ(parse_skill_description(manifest_with("description: " + deep + "\n")), std::nullopt);

  // The filler alone is as long as the limit, so the front matter as a whole exceeds it. The valid
  // description ahead of it is then not returned either.
  const std::string huge_line(max_front_matter_bytes, 'x');
  EXPECT_EQ(parse_skill_description(manifest_with("description: ok\nfiller: " + huge_line + "\n")), std::nullopt);
}

}  // namespace
}  // namespace orvane::content_contracts
