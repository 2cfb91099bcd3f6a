/*
 * Checks the readers and writers of the single JSON documents, without a tree around them. Readers
 * turn text into a model object or an error and are strict about keys and types, while writers
 * give one canonical text with sorted keys, two-space indentation and a final line feed. Most
 * tests read a text, look at the object and write it again, so that optional, null and repeated
 * input can be seen settling into one form. Ranges and links between documents are left to the
 * codec.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "orvane/snapshot-format/documents.hpp"
#include "snapshot_fixture.hpp"

namespace orvane::snapshot_format {
namespace {

using testing::code_of;

// Missing origins read as an empty set, yet the writer puts "origins": [] out, so reading and
// writing a short text can lengthen it once and then leaves it stable.
TEST(SnapshotDocuments, SkillObjectOriginsAreASet) {
  auto skill = read_skill_object(R"({"name":"Demo"})").value();
  EXPECT_TRUE(skill.origins.empty());
  EXPECT_EQ(write_document(skill).value(), "{\n  \"name\": \"Demo\",\n  \"origins\": []\n}\n");

  // The same origin appears twice with its keys in a different order. Comparison is by value, so
  // one entry remains. The null translation counts as absent and is not written back.
  auto twice = read_skill_object(
                   R"({"name":"Demo","origins":[{"sourceKey":"k","kind":"skill","relativePath":"a"},)"
                   R"({"relativePath":"a","kind":"skill","sourceKey":"k"}],"descriptionTranslation":null})")
                   .value();
  EXPECT_EQ(twice.origins.size(), 1u);
  EXPECT_FALSE(twice.description_translation);
  EXPECT_EQ(write_document(twice).value(),
            "{\n  \"name\": \"Demo\",\n  \"origins\": [\n    {\n      \"kind\": \"skill\",\n"
            "      \"relativePath\": \"a\",\n      \"sourceKey\": \"k\"\n    }\n  ]\n}\n");
}

// Null and a missing key mean the same for the description, so the writer drops it. That gives
// equal candidates equal bytes, whichever form was read.
TEST(SnapshotDocuments, CandidateOptionalTextsMayBeNull) {
  auto candidate = read_candidate_object(
                       R"({"kind":"skill","name":"N","description":null,"relativePath":"p","decision":"ignored"})")
                       .value();
  EXPECT_FALSE(candidate.description);
  EXPECT_EQ(candidate.decision, model::CandidateDisposition::Ignored);
  EXPECT_EQ(write_document(candidate).value(),
            "{\n  \"decision\": \"ignored\",\n  \"kind\": \"skill\",\n  \"name\": \"N\",\n  \"relativePath\": \"p\"\n}\n");
}

// The default agent has three states: key missing, key present with null, and key present with an
// id. The first two must survive a round trip as different values.
TEST(SnapshotDocuments, PreferencesKeepNotSetApartFromEveryValue) {
  auto nothing = read_preferences("{}").value();
  EXPECT_EQ(nothing, model::PortablePreferences{});
  EXPECT_EQ(write_document(nothing).value(), "{\n  \"agentArgumentsConfigured\": false\n}\n");

  auto no_agent = read_preferences(R"({"defaultInvocationAgentId":null})").value();
  // The outer optional says whether the key was there and the inner one holds its value. It has to
  // be asserted first because the next line dereferences it.
  ASSERT_TRUE(no_agent.default_invocation_agent_id);
  EXPECT_FALSE(*no_agent.default_invocation_agent_id);
  EXPECT_NE(no_agent, nothing);
  EXPECT_EQ(write_document(no_agent).value(),
            "{\n  \"agentArgumentsConfigured\": false,\n  \"defaultInvocationAgentId\": null\n}\n");

  // Nine passes here although decode_snapshot refuses it with invalid_concurrency. The reader
  // checks the form of the number; 300 is refused in the table below.
  auto nine = read_preferences(R"({"sourceScanConcurrency":9,"theme":"light","language":"zh-CN"})").value();
  EXPECT_EQ(nine.source_scan_concurrency, 9);
  EXPECT_EQ(nine.theme, model::Theme::Light);
  EXPECT_EQ(nine.language, model::Language::ZhCn);
}

// Lists inputs that must be refused outright, among them unknown keys, repeated keys, null where
// it is not allowed, fractions such as 2.0 and text after the document. 4294967296 is 2^32, one
// more than 32 bits can hold.
TEST(SnapshotDocuments, ReadersRefuseWhatTheirTablesDoNotAllow) {
  struct Case {
    std::string name;
    std::expected<void, SnapshotError> result;
  };
  // The readers return different types. Dropping the value and keeping the error lets their
  // results share one array.
  auto status = [](const auto& result) -> std::expected<void, SnapshotError> {
    if (!result) return std::unexpected(result.error());
    return {};
  };
  Case cases[] = {
      {"null theme", status(read_preferences(R"({"theme":null})"))},
      {"unknown theme", status(read_preferences(R"({"theme":"blue"})"))},
      {"concurrency 300", status(read_preferences(R"({"sourceScanConcurrency":300})"))},
      {"negative concurrency", status(read_preferences(R"({"agentInvocationConcurrency":-1})"))},
      {"fractional concurrency", status(read_preferences(R"({"agentInvocationConcurrency":2.0})"))},
      {"null configured", status(read_preferences(R"({"agentArgumentsConfigured":null})"))},
      {"capital decision",
       status(read_candidate_object(R"({"kind":"skill","name":"N","relativePath":"p","decision":"Managed"})"))},
      {"candidate without decision", status(read_candidate_object(R"({"kind":"skill","name":"N","relativePath":"p"})"))},
      {"skill with a fourth key", status(read_skill_object(R"({"name":"N","origins":[],"extra":1})"))},
      {"null origins", status(read_skill_object(R"({"name":"N","origins":null})"))},
      {"origin with a fourth key",
       status(read_skill_object(R"({"name":"N","origins":[{"sourceKey":"k","kind":"s","relativePath":"p","x":1}]})"))},
      {"subagent without description", status(read_subagent_object(R"({"name":"N"})"))},
      {"null skills", status(read_subagent_object(R"({"name":"N","description":"d","skills":null})"))},
      {"translation with a fourth key",
       status(read_skill_object(
           R"({"name":"N","descriptionTranslation":{"text":"t","targetLanguage":"en","sourceHash":"h","x":1}})"))},
      {"format with another key", status(read_repository_format(R"({"formatVersion":1,"x":1})"))},
      {"format above 32 bits", status(read_repository_format(R"({"formatVersion":4294967296})"))},
      {"invocation without arguments", status(read_invocation("{}"))},
      {"argument without flag", status(read_invocation(R"({"arguments":[{"value":"v"}]})"))},
      {"layout with a number", status(read_content_layout(R"({"emptyDirectories":[1]})"))},
      {"intent that is not a boolean", status(read_skill_intents(R"({"demo":1})"))},
      {"intents that are an array", status(read_skill_intents("[]"))},
      {"repeated key", status(read_skill_intents(R"({"a":true,"a":true})"))},
      {"source with an unknown key",
       status(read_source_object(R"({"providerId":"p","name":"n","configurationVersion":1,)"
                                 R"("locator":{"type":"remote","address":"a"},"configuration":{},"x":1})"))},
      {"source without configuration",
       status(read_source_object(
           R"({"providerId":"p","name":"n","configurationVersion":1,"locator":{"type":"remote","address":"a"}})"))},
      {"trailing text", status(read_skill_intents("{} x"))},
  };
  for (const auto& c : cases) EXPECT_EQ(code_of(c.result), "invalid_json") << c.name;
  // The text is one byte over 1 MiB (1,048,576). Blank text is not valid JSON either, so this code
  // shows that the size is checked before parsing.
  EXPECT_EQ(code_of(read_skill_intents(std::string(1'048'577, ' '))), "metadata_too_large");
}

// Argument elements are the lenient exception: an unknown key is skipped, where an origin with one
// is refused. The extra "note" is lost on writing, and a null value is left out like a missing
// one.
TEST(SnapshotDocuments, ArgumentElementsIgnoreKeysTheyDoNotKnow) {
  auto invocation = read_invocation(R"({"arguments":[{"flag":"-x","value":null,"note":1},{"flag":"-y","value":"1"}]})");
  ASSERT_TRUE(invocation);
  // Guards the indexing that follows, since reading past the end of the vector would be undefined.
  ASSERT_EQ(invocation->arguments.size(), 2u);
  EXPECT_FALSE(invocation->arguments[0].value);
  EXPECT_EQ(invocation->arguments[1].value, "1");
  EXPECT_EQ(write_document(*invocation).value(),
            "{\n  \"arguments\": [\n    {\n      \"flag\": \"-x\"\n    },\n    {\n      \"flag\": \"-y\",\n"
            "      \"value\": \"1\"\n    }\n  ]\n}\n");
}

// Pins the text of floating-point numbers, because another notation for the same value would
// change the digest. Plain notation is used at 1e15 and exponents at 1e16; on the small side
// 0.00001 stays plain and 1.5e-7 does not. Whole values keep ".0", and negative zero keeps its
// sign.
TEST(SnapshotDocuments, NonIntegerNumbersUseTheSharedNotation) {
  struct Case {
    double value;
    std::string_view text;
  } cases[] = {
      {1.0, "1.0"},        {0.00001, "0.00001"},      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},      {1.5e-7, "1.5e-7"},        {18446744073709551616.0, "1.8446744073709552e19"},
      {0.0, "0.0"},        {-0.0, "-0.0"},            {-2.5, "-2.5"},
  };
  for (const auto& c : cases) {
    auto source = testing::sample_source();
    // The configuration takes free-form JSON, which makes it the place to put an arbitrary number.
    source.configuration = {{"n", c.value}};
    auto document = write_document(source).value();
    // With a single key no comma follows, so the line feed marks the end of the number. Without it
    // "1.0" would also match a longer number that starts the same way.
    std::string expected = "\"n\": " + std::string(c.text) + "\n";
    EXPECT_NE(document.find(expected), std::string::npos) << document;
    // And it reads back to the same value and the same bytes.
    EXPECT_EQ(write_document(read_source_object(document).value()).value(), document);
  }
}

TEST(SnapshotDocuments, WritesOnlyWhatReadsBack) {
  // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 cannot continue one. The writer must report
  // this as an error and not emit text that its own reader would refuse.
  model::SkillObject skill{"\xC3\x28", {}, std::nullopt};
  EXPECT_EQ(code_of(write_document(skill)), "invalid_json");

  nlohmann::json deep = nlohmann::json::object();
  // The object is level 1 and each pass wraps it in one more array, giving 1 + 126 = 127 levels.
  // One further wrap makes 128, which is refused.
  for (int i = 0; i < 126; ++i) deep = nlohmann::json::array({deep});
  EXPECT_EQ(code_of(canonical_document(deep)), "ok");  // 127 levels
  EXPECT_EQ(code_of(canonical_document(nlohmann::json::array({deep}))), "invalid_json");
}

}  // namespace
}  // namespace orvane::snapshot_format
