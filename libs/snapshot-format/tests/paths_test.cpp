/*
 * Tests the path, segment, key and locator rules of the snapshot tree, mostly through tables of
 * inputs with the segment or refusal code each must give. Where several steps could refuse an
 * input, the expected code shows which of them did. Many accepted entries sit right beside a limit
 * or a refused form, so that a rule made too strict fails as well as one made too loose. The last
 * test covers how an error shows its code.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "orvane/base/sha256.hpp"
#include "orvane/snapshot-format/paths.hpp"
#include "snapshot_fixture.hpp"

namespace orvane::snapshot_format {
namespace {

using source_contracts::PortableLocator;

using testing::code_of;

// "aux.x" is reserved by what stands before its dot, so its first letter is escaped as in "con",
// while "console" merely begins like a reserved name and stays as it is.
TEST(SnapshotEncodeSegment, EscapesEverythingButTheSafeBytes) {
  struct Case {
    std::string_view text, segment;
  } cases[] = {
      {"my-skill_2", "my-skill_2"}, {"My Skill", "%4Dy%20%53kill"}, {"con", "%63on"},
      {"console", "console"},       {"aux.x", "%61ux%2Ex"},          {"a.b", "a%2Eb"},
      {"\xC3\xA9", "%C3%A9"},       {"", ""},                        {"com\xC2\xB9", "%63om%C2%B9"},
  };
  for (const auto& c : cases) EXPECT_EQ(paths::encode_segment(c.text).value(), c.segment) << c.text;
}

TEST(SnapshotEncodeSegment, StopsAt240Bytes) {
  // Each 0xE9 byte takes three bytes as "%E9", so 80 of them fill the limit exactly and the 81st
  // goes over. The bytes need not be valid UTF-8 at this level.
  std::string eighty(80, '\xE9');
  EXPECT_EQ(paths::encode_segment(eighty).value().size(), 240u);
  EXPECT_EQ(code_of(paths::encode_segment(eighty + "\xE9")), "name_segment_too_long");
}

TEST(SnapshotWindowsReserved, NamesBeforeTheFirstDot) {
  for (std::string_view name : {"CON", "con.txt", "Aux", "lpt1.tar.gz", "NUL", "com9", "LPT\xC2\xB3"}) {
    EXPECT_TRUE(paths::windows_reserved(name)) << name;
  }
  // "COM10" and "LPT" with C2 B4 pass the length test with five bytes and fail on what follows the
  // stem; C2 B4 is the character right after superscript three.
  for (std::string_view name : {"COM0", "COM10", "CONSOLE", "", "xcon", "LPT\xC2\xB4"}) {
    EXPECT_FALSE(paths::windows_reserved(name)) << name;
  }
}

TEST(SnapshotNameSegment, UsesTheNameKey) {
  // Names that differ in case alone have one key, so they get one segment.
  EXPECT_EQ(paths::name_segment("R\xC3\xA9sum\xC3\xA9 Writer").value(), paths::name_segment("r\xC3\xA9sum\xC3\xA9 writer").value());
  EXPECT_EQ(paths::name_segment("Demo Skill").value(), "demo%20skill");
  // A full-width "con" is not reserved itself but its key is.
  EXPECT_EQ(paths::name_segment("\xEF\xBD\x83\xEF\xBD\x8F\xEF\xBD\x8E").value(), "%63on");
}

// The codes follow the order of the checks. "notes." and "nul" are in normal form and fail at the
// path rule; 241 letters pass that rule, whose segments may have 255 bytes, and fail in the
// encoding.
TEST(SnapshotNameSegment, RefusesNamesThatAreNotReady) {
  struct Case {
    std::string name, code;
  } cases[] = {
      {" skill", "invalid_name"},
      {"a/b", "invalid_name"},
      {"notes.", "unsafe_path"},
      {"nul", "unsafe_path"},
      {"   ", "invalid_name"},
      {"e\xCC\x81", "invalid_name"},  // decomposed, not in normal form
      {"\xFF", "invalid_name"},
      {std::string(241, 'a'), "name_segment_too_long"},
  };
  for (const auto& c : cases) EXPECT_EQ(code_of(paths::name_segment(c.name)), c.code) << c.name;
}

TEST(SnapshotAgentIdentifier, LabelsOfSafeBytes) {
  // 128 bytes is the longest identifier taken. Hyphens may stand at a label's edge, but "a_b" is
  // refused although an underscore is a plain byte in segments.
  for (const std::string& id : std::vector<std::string>{"claude-code", "a.b-c", "-x-", std::string(128, 'a')}) {
    EXPECT_TRUE(paths::agent_identifier(id)) << id;
  }
  for (const std::string& id : std::vector<std::string>{"", "Claude", "a..b", ".a", "a.", "a_b", std::string(129, 'a')}) {
    EXPECT_EQ(code_of(paths::agent_identifier(id)), "invalid_agent_identifier") << id;
  }
}

TEST(SnapshotAgentSegment, ManyLabelsOutgrowTheSegment) {
  // Each round adds two bytes, from 1 up to 127, so the identifier itself stays within its 128
  // bytes and only its encoded form is too long.
  std::string id = "a";
  while (id.size() < 127) id += ".a";  // 127 bytes, 63 dots: 64 + 63 * 3 = 253 bytes encoded
  EXPECT_TRUE(paths::agent_identifier(id));
  EXPECT_EQ(code_of(paths::agent_segment(id)), "name_segment_too_long");
}

// Refused segments fall into three groups: broken escapes such as "%4" and "%zz", readable ones
// spelled in another way such as "a%2eb" and "%61", and those whose decoded text is no identifier,
// such as "a..b".
TEST(SnapshotAgentFromSegment, AcceptsOnlyTheCanonicalForm) {
  EXPECT_EQ(paths::agent_from_segment("a%2Eb").value(), "a.b");
  EXPECT_EQ(paths::agent_from_segment("claude-code").value(), "claude-code");
  struct Case {
    std::string_view segment, code;
  } cases[] = {
      {"a%2eb", "invalid_agent_segment"},     {"%61", "invalid_agent_segment"},
      {"%FF", "invalid_agent_segment"},       {"%C3%A9", "invalid_agent_identifier"},
      {"%4", "invalid_agent_segment"},        {"a%", "invalid_agent_segment"},
      {"%zz", "invalid_agent_segment"},       {"a%2E%2Eb", "invalid_agent_identifier"},
  };
  for (const auto& c : cases) EXPECT_EQ(code_of(paths::agent_from_segment(c.segment)), c.code) << c.segment;
}

TEST(SnapshotKeys, CandidateKeySeparatesItsParts) {
  // Without a separator both pairs would hash the same text, "skillskills/demo".
  EXPECT_NE(paths::candidate_key("skill", "skills/demo"), paths::candidate_key("skil", "lskills/demo"));
  // The 23 bytes are 12 for the tag, 5 for the kind, 4 for the path and the two zero bytes between
  // them.
  EXPECT_EQ(paths::candidate_key("skill", "demo"),
            base::sha256_hex(std::string_view("candidate-v1\0skill\0demo", 23)));
}

TEST(SnapshotKeys, SourceKeyCoversProviderAndLocatorOnly) {
  auto source = testing::sample_source();
  // The copy differs in name, configuration and configuration version, none of which may reach the
  // key.
  auto renamed = source;
  renamed.name = "Renamed";
  renamed.configuration = {{"other", true}};
  renamed.configuration_version = 7;
  EXPECT_EQ(paths::source_key(source).value(), paths::source_key(renamed).value());

  // The canonical JSON of [provider id, locator], final line feed included.
  std::string expected = "[\n  \"local-directory\",\n  {\n    \"path\": \"projects/skills\",\n    \"type\": \"homeRelative\"\n  }\n]\n";
  // Spelling out the hashed bytes ties the key to the exact layout of the canonical JSON,
  // indentation and key order included.
  EXPECT_EQ(paths::source_key(source).value(), base::sha256_hex(expected));

  auto moved = source;
  moved.locator = PortableLocator::HomeRelative{"elsewhere"};
  EXPECT_NE(paths::source_key(source).value(), paths::source_key(moved).value());
}

TEST(SnapshotPathRule, RefusesWhatSomeDeviceCannotHold) {
  // One byte over the longest segment taken; the accepted list below has one of exactly 255.
  std::string long_segment(256, 'a');
  for (const std::string& path : std::vector<std::string>{"", "a//b", "/a", "a/", "a\\b", "a/./b", "a/../b", "a/b.", "a/b ", "a/CON.md", "a/x:y",
                           "a/.GIT/config", ".git", "a/ .Git/x", ".\xEF\xBD\x87it", "a/\x01", "a/\xC2\x85", "a/b\x7F", "a/q?", "a/<b", "a/b>", "a/\"b", "a/b|c", "a/b*", "\xFF",
                           "a/" + long_segment}) {
    EXPECT_EQ(code_of(paths::path(path)), "unsafe_path") << path;
  }
  // Near misses of the refused forms: "a/ .gi" has three bytes left once trimmed, ".gitignore" is
  // longer than ".git", a space inside a segment is allowed, and C2 A0 lies just above the control
  // characters.
  for (const std::string& path : std::vector<std::string>{"a/.gitignore", "a/.github/x", "a/x.git", "a/ .gi", "a/caf\xC3\xA9/\xC2\xA0x", "a/b c/d", "SKILL.md", std::string(255, 'a')}) {
    EXPECT_TRUE(paths::path(path)) << path;
  }
}

TEST(SnapshotSourceRelativePath, MustAlreadyBeNormal) {
  for (std::string_view path : {"a", "a/b", "skills/demo"}) EXPECT_TRUE(paths::source_relative_path(path)) << path;
  // The empty path is refused here, yet the locator test below accepts it for a home-relative
  // locator, which handles it before this rule.
  for (std::string_view path : {"", "a//b", "a/", "./a", "a/./b", "a/../b", "/a", "a\\b", "a\tb", "a/\xC2\x9F"}) {
    EXPECT_EQ(code_of(paths::source_relative_path(path)), "invalid_source_path") << path;
  }
}

// The last entries are forms Windows does not treat as absolute: "C:" and "C:x" lack the separator
// after the drive, "/x" has no drive, and \\server has no share. "c:/" is the shortest drive path
// accepted.
TEST(SnapshotLocator, EachKindHasItsRule) {
  using OA = PortableLocator::OriginalAbsolute;
  struct Case {
    PortableLocator locator;
    std::string code;
  } cases[] = {
      {PortableLocator::HomeRelative{""}, "ok"},
      {PortableLocator::HomeRelative{"a/b"}, "ok"},
      {PortableLocator::HomeRelative{"a/../b"}, "invalid_source_path"},
      {PortableLocator::Remote{"https://example.com/r.git"}, "ok"},
      {PortableLocator::Remote{""}, "invalid_remote_locator"},
      {PortableLocator::Remote{"https://x\n"}, "invalid_remote_locator"},
      {PortableLocator::ProviderResource{"key"}, "ok"},
      {PortableLocator::ProviderResource{"   "}, "invalid_provider_resource"},
      {PortableLocator::ProviderResource{"a\x1F"}, "invalid_provider_resource"},
      {OA{"linux", "/home/u/skills"}, "ok"},
      {OA{"macos", "/Users/u/skills"}, "ok"},
      {OA{"linux", "home/u"}, "invalid_original_path"},
      {OA{"linux", ""}, "invalid_original_path"},
      {OA{"linux", "/a\nb"}, "invalid_original_path"},
      {OA{"beos", "/a"}, "invalid_original_path"},
      {OA{"windows", "C:\\x"}, "ok"},
      {OA{"windows", "c:/"}, "ok"},
      {OA{"windows", "\\\\server\\share"}, "ok"},
      {OA{"windows", "//server/share/dir"}, "ok"},
      {OA{"windows", "\\\\?\\C:\\x"}, "ok"},
      {OA{"windows", "C:"}, "invalid_original_path"},
      {OA{"windows", "C:x"}, "invalid_original_path"},
      {OA{"windows", "\\\\server"}, "invalid_original_path"},
      {OA{"windows", "\\\\server\\"}, "invalid_original_path"},
      {OA{"windows", "\\\\.\\"}, "invalid_original_path"},
      {OA{"windows", "\\\\..\\share"}, "invalid_original_path"},
      {OA{"windows", "1:\\x"}, "invalid_original_path"},
      {OA{"windows", "/x"}, "invalid_original_path"},
  };
  for (const auto& c : cases) {
    // The locator is written out on failure, since many entries share one code and the code alone
    // would not tell which entry failed.
    EXPECT_EQ(code_of(paths::locator(c.locator)), c.code) << source_contracts::write_portable_locator(c.locator);
  }
}

TEST(SnapshotErrorDisplay, DisplaysItsCodeAlone) {
  auto carried = paths::invalid("unsafe_path");
  EXPECT_EQ(carried.code(), "unsafe_path");
  EXPECT_EQ(carried.message(), "unsafe_path");
  EXPECT_EQ(carried.kind(), SnapshotError::Kind::Carried);
  EXPECT_EQ(SnapshotError::unsupported_format().to_string(), "unsupported_snapshot_format");
  // A code given as text still finds its own kind: carried does not mark this one as Carried.
  EXPECT_EQ(SnapshotError::carried("unsupported_snapshot_format").kind(), SnapshotError::Kind::UnsupportedFormat);
  EXPECT_EQ(SnapshotError::text_merge_unavailable().code(), "snapshot_text_merge_unavailable");
  // The wrapped error's own wording, "too big", is dropped and its code becomes the message.
  EXPECT_EQ(SnapshotError::from(base::Error("metadata_too_large", "too big")).message(), "metadata_too_large");
  std::ostringstream out;
  out << json_error();
  EXPECT_EQ(out.str(), "invalid_json");
}

}  // namespace
}  // namespace orvane::snapshot_format
