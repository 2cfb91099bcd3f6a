/*
 * Pins down how discovery records are counted, written and read. The writer tests compare whole
 * JSON texts, so a change of key name, key order or null handling shows up as a failure. They
 * share one sparsely filled item, to which single tests add the optional parts. The reader tests
 * go the other way, from JSON or plain text to decisions and resolutions, and check that near
 * misses are refused.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "orvane/sources/discovery_records.hpp"

namespace orvane::sources {
namespace {

using source_contracts::SourceMemberVersions;

// Both sides of a comparison get the same revision, so the counts can come only from the members.
SourceMemberVersions versions(std::map<std::string, std::string> members) { return {"rev", std::move(members)}; }

// Members are matched by key, and a differing value under the same key counts as updated, not as
// one deleted and one added.
TEST(SourceChangeCounts, CompareCountsAddedUpdatedAndDeletedMembers) {
  struct Case {
    std::map<std::string, std::string> previous;
    std::map<std::string, std::string> current;
    SourceChangeCounts expected;
  };
  // In the third case a is gone, b went from 2 to 3 and c is new, which gives {1, 1, 1}. In the
  // last one a and z are new on either side of x, and x itself changed, which gives {2, 1, 0}.
  const Case cases[] = {
      {{{"a", "1"}, {"b", "2"}}, {{"a", "1"}, {"b", "2"}}, {0, 0, 0}},
      {{}, {{"a", "1"}, {"b", "1"}, {"c", "1"}}, {3, 0, 0}},
      {{{"a", "1"}, {"b", "2"}}, {{"b", "3"}, {"c", "4"}}, {1, 1, 1}},
      {{{"a", "1"}, {"b", "2"}}, {}, {0, 0, 2}},
      {{}, {}, {0, 0, 0}},
      {{{"x", "1"}}, {{"a", "1"}, {"x", "2"}, {"z", "1"}}, {2, 1, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SourceChangeCounts::compare(versions(c.previous), versions(c.current)), c.expected);
  }
  EXPECT_EQ(write_json(SourceChangeCounts{1, 2, 3}), R"({"added":1,"updated":2,"deleted":3})");
}

// Sets only what an item without extras needs. Kind, decision and name_conflict keep their
// defaults, which the expected texts show as "skill", "pending" and false.
StoredItem bare_item() {
  StoredItem item;
  item.id = "c1";
  item.source_id = "s1";
  item.source_provider_id = "local-directory";
  item.source_provider_key = "/home/a/skills";
  item.source_name = "skills";
  item.source_locator = "/home/a/skills";
  item.source_revision = "r1";
  item.source_provider_state = nlohmann::json{{"version", 1}};
  item.source_metadata = nlohmann::json{{"version", 1}};
  item.name = "lint";
  item.relative_path = "lint";
  item.read_token = nlohmann::json{{"version", 1}};
  return item;
}

// Absence has two forms here: description, conflict and contentReadIssue vanish, while
// content_hash stays as null. Readers of this JSON can count on the content_hash key being there.
TEST(StoredItemJson, OptionalKeysAreLeftOutButContentHashIsNull) {
  EXPECT_EQ(write_json(bare_item()),
            R"({"id":"c1","source_id":"s1","source_provider_id":"local-directory","source_provider_key":"/home/a/skills",)"
            R"("source_name":"skills","source_locator":"/home/a/skills","source_revision":"r1",)"
            R"("source_provider_state":{"version":1},"source_metadata":{"version":1},"name":"lint","kind":"skill",)"
            R"("relative_path":"lint","content_hash":null,"read_token":{"version":1},"decision":"pending",)"
            R"("name_conflict":false})");
}

// Fills the parts that the bare item lacks and checks that each key lands at its fixed place
// instead of at the end.
TEST(StoredItemJson, ConflictAndReadIssueAreWrittenInPlace) {
  auto item = bare_item();
  item.description = "Lints";
  item.content_hash = "v2-x";
  item.decision = CandidateDecision::Ignored;
  // The two hashes differ, v2-x for the candidate and v2-y for the existing content under the same
  // name. The last nullopt is the relation, which is set further down.
  item.conflict = DiscoveryConflict{"c1", "lint", "v2-x",
                                    content_contracts::CenterSnapshot{"k1", content_contracts::ContentKind::Skill,
                                                                      "lint", "v2-y", std::nullopt},
                                    std::nullopt};
  item.name_conflict = true;
  item.content_read_issue = ContentReadIssue{"source_unavailable", true};
  const auto json = to_json(item);
  std::vector<std::string> keys;
  // Collected in iteration order, so the comparison below covers the order of the keys as well as
  // their names.
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "source_id", "source_provider_id", "source_provider_key",
                                            "source_name", "source_locator", "source_revision",
                                            "source_provider_state", "source_metadata", "name", "kind",
                                            "relative_path", "description", "content_hash", "read_token", "decision",
                                            "conflict", "name_conflict", "contentReadIssue"}));
  // Inside the conflict the keys are camel case, unlike those of the item. The missing
  // originItemId is written as null, but the missing relation is left out.
  EXPECT_EQ(json["conflict"].dump(),
            R"({"itemId":"c1","candidateName":"lint","candidateHash":"v2-x","existing":{"id":"k1","kind":"skill",)"
            R"("name":"lint","artifactHash":"v2-y","originItemId":null}})");
  EXPECT_EQ(json["contentReadIssue"].dump(), R"({"code":"source_unavailable","retryable":true})");
  // The JSON above was made before this change, so the item has to be written again for the
  // relation to appear.
  item.conflict->relation = content_contracts::SkillContentRelation::Different;
  EXPECT_EQ(to_json(item)["conflict"]["relation"], "different");
}

// All three keys are written in both cases; empty lists come out as [].
TEST(BatchProgressJson, WritesFailedAsNullOnlyWhenNoneFailed) {
  EXPECT_EQ(write_json(BatchProgress{{}, "a", {"b", "c"}}), R"({"completed":[],"failed":"a","notStarted":["b","c"]})");
  EXPECT_EQ(write_json(BatchProgress{{"a", "b"}, std::nullopt, {}}), R"({"completed":["a","b"],"failed":null,"notStarted":[]})");
}

// Without a portable configuration its key is missing, while the two last_error keys are written
// as null.
TEST(DiscoverySourceSnapshotJson, WritesPortableConfigurationOnlyWhenPresent) {
  DiscoverySourceSnapshot source;
  source.id = "s1";
  source.provider_id = "local-directory";
  source.provider_key = "/home/a/skills";
  source.name = "skills";
  source.locator = "/home/a/skills";
  source.revision = "r";
  // Set to empty objects so that {} is written; a default nlohmann value would be null.
  source.provider_state = nlohmann::json::object();
  source.metadata = nlohmann::json::object();
  source.status = SourceStatus::ProviderUnavailable;
  EXPECT_EQ(write_json(source),
            R"({"id":"s1","provider_id":"local-directory","provider_key":"/home/a/skills","name":"skills",)"
            R"("locator":"/home/a/skills","revision":"r","provider_state":{},"metadata":{},)"
            R"("status":"provider_unavailable","last_error_code":null,"last_error_message":null,"items":[]})");
  // The locator's kind becomes a "type" beside its path: HomeRelative{"skills"} gives
  // {"type":"homeRelative","path":"skills"}.
  source.portable_configuration = source_contracts::PortableSourceConfiguration{
      1, source_contracts::PortableLocator::HomeRelative{"skills"}, nlohmann::json::object()};
  source.items.push_back(bare_item());
  EXPECT_EQ(to_json(source)["portable_configuration"].dump(),
            R"({"configurationVersion":1,"locator":{"type":"homeRelative","path":"skills"},"configuration":{}})");
  EXPECT_EQ(to_json(DiscoveryStateSnapshot{{source}}).size(), 1u);
  EXPECT_EQ(write_json(SourceUpdateResult{"s1", "r2", SourceChangeCounts{1, 0, 0}}),
            R"({"sourceId":"s1","revision":"r2","counts":{"added":1,"updated":0,"deleted":0}})");
  // Missing counts are written as null, which keeps them apart from counts that are all zero.
  EXPECT_EQ(write_json(SourceUpdateResult{"s1", "r2", std::nullopt}), R"({"sourceId":"s1","revision":"r2","counts":null})");
}

// The order of the keys does not matter and the unknown "note" is skipped, but a repeated known
// key is an error.
TEST(DecisionChangeReader, ReadsExactDecisionsAndIgnoresOtherKeys) {
  auto change = read_decision_change(R"({"decision":"managed","item_id":"c1","note":"x"})");
  ASSERT_TRUE(change.has_value());
  EXPECT_EQ(*change, (DecisionChange{"c1", CandidateDecision::Managed}));
  // In turn: wrong letter case, no decision, no item_id, a number as item_id, item_id given twice,
  // and an array in place of an object.
  for (const char* text : {R"({"item_id":"c1","decision":"Managed"})", R"({"item_id":"c1"})",
                           R"({"decision":"pending"})", R"({"item_id":1,"decision":"pending"})",
                           R"({"item_id":"c1","decision":"pending","item_id":"c2"})", R"(["c1","pending"])"}) {
    EXPECT_FALSE(read_decision_change(text).has_value()) << text;
  }
  // This reader takes parsed JSON, whereas read_decision_change starts from text.
  auto list = decision_changes_from_json(nlohmann::json::parse(R"([{"item_id":"a","decision":"ignored"}])"));
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(list->at(0).decision, CandidateDecision::Ignored);
}

// Letter case counts: "rename" is read and "Rename" is refused, with no folding to the nearest
// match.
TEST(EnumerationReaders, AcceptExactTextsOnly) {
  EXPECT_EQ(conflict_resolution_from_json("use_current").value(), ConflictResolution::UseCurrent);
  EXPECT_EQ(conflict_resolution_from_json("rename").value(), ConflictResolution::Rename);
  EXPECT_FALSE(conflict_resolution_from_json("Rename").has_value());
  EXPECT_FALSE(candidate_decision_from_json("PENDING").has_value());
  EXPECT_EQ(candidate_decision_from_text("ignored"), CandidateDecision::Ignored);
}

}  // namespace
}  // namespace orvane::sources
