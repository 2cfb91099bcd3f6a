/*
 * Checks the JSON form of source objects and portable configurations: exact key order on writing,
 * equality after a round trip, and refusal of malformed input. Most tests start from git_source or
 * from a JSON text with one thing wrong. The expected strings are compared byte for byte, so a
 * change in key order or spacing fails them.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "orvane/source-contracts/portable_source_configuration.hpp"

namespace orvane::source_contracts {
namespace {

// The configuration lists subPath before reference, the reverse of the sorted order the writer
// test expects. The locator is the caller's choice, so one source can carry each locator type.
SourceObject git_source(PortableLocator locator) {
  SourceObject source;
  source.provider_id = "github";
  source.name = "Team skills";
  source.configuration_version = 3;
  source.locator = std::move(locator);
  source.configuration = nlohmann::json::parse(R"({"subPath":"skills","reference":"main"})");
  return source;
}

TEST(PortableSourceConfiguration, WritesKeysInOrderAndConfigurationKeysSorted) {
  auto source = git_source(PortableLocator::Remote{"https://example.invalid/team/skills.git"});
  EXPECT_EQ(write_source_object(source),
            R"({"providerId":"github","name":"Team skills","configurationVersion":3,)"
            R"("locator":{"type":"remote","address":"https://example.invalid/team/skills.git"},)"
            R"("configuration":{"reference":"main","subPath":"skills"}})");
  // The portable configuration leaves out the provider id and the name; the rest matches the
  // source object's output.
  EXPECT_EQ(write_portable_source_configuration(source.portable_configuration()),
            R"({"configurationVersion":3,"locator":{"type":"remote","address":"https://example.invalid/team/skills.git"},)"
            R"("configuration":{"reference":"main","subPath":"skills"}})");
  EXPECT_EQ(write_portable_locator(PortableLocator::OriginalAbsolute{"linux", "/srv/skills"}),
            R"({"type":"originalAbsolute","platform":"linux","path":"/srv/skills"})");
}

TEST(PortableSourceConfiguration, EveryLocatorRoundTripsInBothForms) {
  // The list covers the four locator types, with the home-relative one given twice because an
  // empty path stands for the home itself and must survive the trip.
  for (const PortableLocator& locator : {PortableLocator(PortableLocator::HomeRelative{""}),
                                         PortableLocator(PortableLocator::HomeRelative{"work/skills"}),
                                         PortableLocator(PortableLocator::OriginalAbsolute{"macos", "/Volumes/x"}),
                                         PortableLocator(PortableLocator::Remote{"git@host:a/b.git"}),
                                         PortableLocator(PortableLocator::ProviderResource{"bundle:1"})}) {
    auto source = git_source(locator);
    auto from_text = read_source_object(write_source_object(source));
    ASSERT_TRUE(from_text.has_value()) << from_text.error().message();
    EXPECT_EQ(*from_text, source);
    // The second route goes through a parsed JSON value instead of text, so both reader entry
    // points are compared with the same source.
    auto from_value = source_object_from_json(nlohmann::json::parse(to_json(source).dump()));
    ASSERT_TRUE(from_value.has_value());
    EXPECT_EQ(*from_value, source);
    auto configuration = read_portable_source_configuration(write_portable_source_configuration(source.portable_configuration()));
    ASSERT_TRUE(configuration.has_value());
    // The configuration does not hold the provider id or name, so they are handed back in here;
    // with the same two values the original source must result.
    EXPECT_EQ(configuration->source_object("github", "Team skills"), source);
  }
}

TEST(PortableSourceConfiguration, ReaderRefusesBrokenDocuments) {
  // A valid locator shared by the cases below, so that where it is used the refusal must come from
  // another part of the document.
  const std::string locator = R"("locator":{"type":"homeRelative","path":"a"})";
  // The element type is spelled out because the list mixes string literals with concatenated
  // std::string values, from which no single type could be deduced. The cases cover a wrong
  // top-level type, missing keys, an unknown key, a repeated key, bad versions, a configuration
  // that is not an object, and locators whose keys do not fit their type.
  for (const std::string& text : std::initializer_list<std::string>{
           R"([])",
           R"({"configurationVersion":1,"configuration":{}})",
           R"({"configurationVersion":1,)" + locator + R"(})",
           R"({"configurationVersion":1,)" + locator + R"(,"configuration":{},"extra":true})",
           R"({"configurationVersion":1,"configurationVersion":2,)" + locator + R"(,"configuration":{}})",
           R"({"configurationVersion":-1,)" + locator + R"(,"configuration":{}})",
           R"({"configurationVersion":4294967296,)" + locator + R"(,"configuration":{}})",
           R"({"configurationVersion":1.5,)" + locator + R"(,"configuration":{}})",
           R"({"configurationVersion":"1",)" + locator + R"(,"configuration":{}})",
           R"({"configurationVersion":1,)" + locator + R"(,"configuration":[]})",
           R"({"configurationVersion":1,"locator":{"type":"remote","address":"x","path":"y"},"configuration":{}})",
           R"({"configurationVersion":1,"locator":{"type":"homeRelative","address":"x"},"configuration":{}})",
           R"({"configurationVersion":1,"locator":{"type":"HomeRelative","path":"x"},"configuration":{}})",
           R"({"configurationVersion":1,"locator":{"path":"x"},"configuration":{}})",
           R"({"configurationVersion":1,"locator":{"type":"originalAbsolute","path":"/x"},"configuration":{}})",
           R"({"configurationVersion":1,"locator":{"type":"remote","address":7},"configuration":{}})",
       }) {
    EXPECT_FALSE(read_portable_source_configuration(text).has_value()) << text;
  }
  // The two ends of the accepted range: 0 and 4294967295, the largest unsigned 32-bit value. The
  // list above holds the neighbours just outside, -1 and 4294967296.
  EXPECT_TRUE(read_portable_source_configuration(R"({"configurationVersion":0,)" + locator + R"(,"configuration":{}})")
                  .has_value());
  EXPECT_TRUE(read_portable_source_configuration(R"({"configurationVersion":4294967295,)" + locator +
                                                 R"(,"configuration":{}})")
                  .has_value());
}

TEST(SourceObject, ReaderRefusesOutOfRangeVersionsAndMissingNames) {
  // The valid tail of each document, so the cases differ only in the provider id, name and
  // version.
  const std::string rest = R"("locator":{"type":"remote","address":"x"},"configuration":{})";
  EXPECT_FALSE(read_source_object(R"({"providerId":"p","name":"n","configurationVersion":-1,)" + rest + "}").has_value());
  EXPECT_FALSE(
      read_source_object(R"({"providerId":"p","name":"n","configurationVersion":4294967296,)" + rest + "}").has_value());
  // Here the name is missing; the next two cases have a provider id of the wrong type and a name
  // given twice.
  EXPECT_FALSE(read_source_object(R"({"providerId":"p","configurationVersion":0,)" + rest + "}").has_value());
  EXPECT_FALSE(read_source_object(R"({"providerId":1,"name":"n","configurationVersion":0,)" + rest + "}").has_value());
  EXPECT_FALSE(read_source_object(R"({"providerId":"p","name":"n","name":"m","configurationVersion":0,)" + rest + "}")
                   .has_value());
  // The same document with nothing wrong. It shows that the refusals above do not come from the
  // shared tail, and that version 0 is a real value, not a sign of absence.
  auto read = read_source_object(R"({"providerId":"p","name":"n","configurationVersion":0,)" + rest + "}");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->configuration_version, 0u);
}

// The byte 0xFF cannot occur in UTF-8. The writer puts U+FFFD in its place, which is the bytes EF
// BF BD, rather than failing. The text can then be read, but the original byte is lost, so this
// source would not compare equal after a round trip.
TEST(PortableSourceConfiguration, TextThatIsNotUtf8IsWrittenWithReplacementCharacters) {
  auto source = git_source(PortableLocator::HomeRelative{"bad\xffname"});
  const std::string text = write_source_object(source);
  EXPECT_NE(text.find("bad\xEF\xBF\xBDname"), std::string::npos) << text;
  EXPECT_TRUE(read_source_object(text).has_value());
}

// Written locators name linux, yet macos is accepted as well. The names are matched exactly, so a
// capital letter is enough to be refused.
TEST(PortablePlatform, WritesLinuxAndAcceptsBothPlatforms) {
  EXPECT_EQ(portable_platform, "linux");
  EXPECT_TRUE(is_local_platform("linux"));
  EXPECT_TRUE(is_local_platform("macos"));
  EXPECT_FALSE(is_local_platform("windows"));
  EXPECT_FALSE(is_local_platform("Linux"));
}

}  // namespace
}  // namespace orvane::source_contracts
