/*
 * Checks how snapshot conflicts are read, answered and shown. Conflicts, choices and requests come
 * in as JSON under key rules that depend on the variant, and some are written back for comparison.
 * The view tests then turn stored values into display records, where a file becomes text or just
 * its size and hash, and an absent value stays distinct from a JSON null. The error test fixes the
 * code strings and how a code from a lower layer is passed on.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "orvane/base/sha256.hpp"
#include "orvane/sync-contracts/conflict.hpp"
#include "orvane/sync-contracts/resolution.hpp"
#include "orvane/sync-contracts/synchronization/conflicts.hpp"
#include "sync_fixture.hpp"

namespace orvane::sync_contracts {
namespace {

using namespace testing;

// Used as a JSON fragment for both a conflict and an edit's location. Its keys are in the order in
// which they are written, so it can also be compared with output.
const std::string field_conflict = R"({"path":"settings/preferences.json","pointer":"/theme","kind":"field"})";

// Variants without a payload, such as local and base, ignore extra keys, and so does a remove
// change; json refuses them. The tag need not come first in the object, as the second case shows.
TEST(SnapshotConflictResolution, ReadsChoicesByTheirKeyRules) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"type":"local","extra":1})", "ok"},
      {R"({"extra":1,"type":"base"})", "ok"},
      {R"({"type":"delete"})", "ok"},
      {R"({"type":"json","value":null})", "ok"},
      {R"({"type":"json"})", "missing field `value`"},
      {R"({"type":"json","value":1,"extra":1})", "unknown field `extra`"},
      {R"({"type":"text","value":"a\r\nb","executable":true})", "ok"},
      {R"({"type":"text","value":"a"})", "missing field `executable`"},
      {R"({"type":"fields","edits":[]})", "ok"},
      {R"({"type":"fields","edits":[{"location":)" + field_conflict + R"(,"change":{"type":"remove","x":1}}]})", "ok"},
      {R"({"type":"fields","edits":[{"location":)" + field_conflict + R"(,"change":{"type":"set"}}]})",
       "missing field `value`"},
      {R"({"type":"fields","edits":{}})", "invalid type for `edits`: expected an array"},
      {R"({"type":"Local"})",
       "unknown variant `Local` for `type`, expected one of `base`, `local`, `remote`, `json`, `delete`, `text`, `fields`"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(outcome(snapshot_conflict_choice_from_json(parse(text))), expected) << text;
  }
  // Choosing the JSON value null is not the same as deleting, so the two must stay distinct after
  // reading. A reader that took null for a missing value would lose that choice.
  auto null_value = snapshot_conflict_choice_from_json(parse(R"({"type":"json","value":null})"));
  EXPECT_EQ(*null_value, SnapshotConflictChoice{SnapshotConflictChoice::Json{nullptr}});
  EXPECT_NE(*null_value, SnapshotConflictChoice{SnapshotConflictChoice::Delete{}});

  // The pointer has to be present even when it is empty, as it is for a conflict that concerns a
  // whole file or object.
  const std::pair<std::string, std::string> conflicts[] = {
      {field_conflict, "ok"},
      {R"({"path":"a","pointer":"","kind":"object_deleted_and_edited"})", "ok"},
      {R"({"path":"a","kind":"file"})", "missing field `pointer`"},
      {R"({"path":"a","pointer":"","kind":"file","related":[]})", "unknown field `related`"},
      {R"({"path":"a","pointer":"","kind":"folder"})",
       "unknown variant `folder` for `kind`, expected one of `field`, `file`, `object_deleted_and_edited`, "
       "`invalid_references`"},
  };
  for (const auto& [text, expected] : conflicts) {
    EXPECT_EQ(outcome(snapshot_conflict_from_json(parse(text))), expected) << text;
  }
}

// Despite the round trip, the text does not come back unchanged: the free-form value is normalized
// while the record keys keep their order.
TEST(SnapshotConflictResolution, RequestsRoundTripThroughTheirJsonForm) {
  std::string text = R"({"confirmation":"t","mappings":{"k":"/src"},"resolutions":[{"conflict":)" + field_conflict +
                     R"(,"choice":{"type":"fields","edits":[{"location":)" + field_conflict +
                     R"(,"change":{"type":"set","value":{"b":[1,2.5],"a":"x"}}}]}}]})";
  auto request = snapshot_sync_conflict_request_from_json(parse(text));
  ASSERT_TRUE(request.has_value()) << outcome(request);
  // The value goes in as "b", "a" and comes out as "a", "b", because nlohmann::json stores object
  // members sorted by key. The array keeps its order.
  EXPECT_EQ(compact(to_json(request->resolutions[0])),
            "{\"conflict\":" + field_conflict + ",\"choice\":{\"type\":\"fields\",\"edits\":[{\"location\":" +
                field_conflict + ",\"change\":{\"type\":\"set\",\"value\":{\"a\":\"x\",\"b\":[1,2.5]}}}]}}");
  // Covers the request level and, in the last case, a resolution nested in the list, whose missing
  // choice is reported by its own key.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"confirmation":"t","mappings":{}})", "missing field `resolutions`"},
      {R"({"confirmation":"t","mappings":{"k":1},"resolutions":[]})", "invalid type for `k`: expected a string"},
      {R"({"confirmation":"t","mappings":{},"resolutions":[],"x":1})", "unknown field `x`"},
      {R"({"confirmation":"t","mappings":{},"resolutions":[{"conflict":)" + field_conflict + "}]}",
       "missing field `choice`"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(outcome(snapshot_sync_conflict_request_from_json(parse(input))), expected) << input;
  }
  // The carriage return has to survive, since the text is written as chosen, with no line-ending
  // conversion.
  EXPECT_EQ(compact(to_json(SnapshotConflictChoice{SnapshotConflictChoice::Text{"a\r\n", true}})),
            "{\"type\":\"text\",\"value\":\"a\\r\\n\",\"executable\":true}");
}

TEST(SnapshotResolutionError, CodesInDeclarationOrder) {
  using Kind = SnapshotResolutionError::Kind;
  const std::pair<Kind, const char*> codes[] = {
      {Kind::UnknownConflict, "snapshot_resolution_unknown_conflict"},
      {Kind::Duplicate, "snapshot_resolution_duplicate"},
      {Kind::InvalidChoice, "snapshot_resolution_invalid_choice"},
      {Kind::UnresolvedMarkers, "snapshot_resolution_unresolved_markers"},
      {Kind::IncompatibleChoices, "snapshot_resolution_incompatible_choices"},
  };
  for (auto [kind, code] : codes) EXPECT_EQ(SnapshotResolutionError(kind).message(), code);
  // An error carried up from the snapshot format takes the kind Snapshot but keeps its original
  // code, so callers see "metadata_too_large" and not a resolution code.
  SnapshotResolutionError carried(snapshot_format::SnapshotError::carried("metadata_too_large"));
  EXPECT_EQ(carried.kind(), Kind::Snapshot);
  EXPECT_EQ(carried.code(), "metadata_too_large");
}

// Copies the bytes unchanged, including NUL and invalid UTF-8, as the view carries its length. A
// plain literal is still cut at its first NUL on the way in.
SnapshotFile file_of(std::string_view text, bool executable = false) {
  return {std::vector<std::uint8_t>(text.begin(), text.end()), executable};
}

// Text views carry the content; binary views leave it out and give size, hash and the executable
// flag. Both kinds hash the raw bytes.
TEST(SnapshotConflictViews, ShowFilesAsTextOnlyWhenUtf8WithoutNul) {
  // An empty file is text with empty content and 0 bytes, neither binary nor missing.
  const std::string empty_sha = base::sha256_hex(std::string_view());
  EXPECT_EQ(compact(to_json(file_view(file_of("")))),
            "{\"type\":\"text\",\"content\":\"\",\"executable\":false,\"bytes\":0,\"sha256\":\"" + empty_sha + "\"}");
  // The explicit length of 3 is needed, since the constructor without it would stop at the NUL and
  // leave just "a". A NUL is valid UTF-8, so it needs a rule of its own to count as binary.
  const std::string with_nul("a\0b", 3);
  EXPECT_EQ(compact(to_json(file_view(file_of(with_nul, true)))),
            "{\"type\":\"binary\",\"executable\":true,\"bytes\":3,\"sha256\":\"" + base::sha256_hex(with_nul) + "\"}");
  // Four bytes, the last a lone 0xE9, which is not valid UTF-8. The same letter in proper encoding
  // is shown as text below.
  const std::string latin1 = "caf\xe9";
  EXPECT_EQ(compact(to_json(file_view(file_of(latin1)))),
            "{\"type\":\"binary\",\"executable\":false,\"bytes\":4,\"sha256\":\"" + base::sha256_hex(latin1) + "\"}");
  EXPECT_EQ(to_json(file_view(file_of("caf\u00e9\n")))["content"], "caf\u00e9\n");
}

TEST(SnapshotConflictViews, ConvertReviewedAndResolvedConflicts) {
  using Value = SnapshotConflictValue;
  SnapshotConflict field{"settings/preferences.json", "/theme", SnapshotConflictKind::Field};
  // The base holds no value at all and the local side holds a JSON null. The view must keep them
  // apart: the first becomes "missing", the second "json" with the value null.
  SnapshotReviewedConflict reviewed{field, {Value::JsonValue{std::nullopt}}, {Value::JsonValue{nullptr}},
                                    {Value::JsonValue{"dark"}}, {}};
  EXPECT_EQ(compact(to_json(conflict_view(reviewed))),
            "{\"conflict\":" + compact(to_json(field)) +
                ",\"base\":{\"type\":\"missing\"},\"local\":{\"type\":\"json\",\"value\":null},\"remote\":"
                "{\"type\":\"json\",\"value\":\"dark\"},\"related\":[]}");

  SnapshotConflict folder{"library/skills/demo/", "", SnapshotConflictKind::InvalidReferences};
  SnapshotConflict related{"library/subagents/helper/object.json", "/skills", SnapshotConflictKind::InvalidReferences};
  // The files are given with b.txt first, but the view lists SKILL.md first: in byte order "S"
  // (0x53) comes before "b" (0x62).
  SnapshotResolvedConflict resolved{
      folder,
      {Value::ObjectValue{{{"library/skills/demo/b.txt", file_of("b")}, {"library/skills/demo/SKILL.md", file_of("s")}}}},
      {{related, {Value::JsonValue{nlohmann::json::array()}}}}};
  auto view = decision_view(resolved);
  // A reference into view, so view has to outlive it. If the view held another alternative,
  // std::get would throw and fail the test.
  auto& files = std::get<SnapshotConflictValueView::Object>(view.value.value).files;
  // An ASSERT and not an EXPECT, because the next line indexes the list and must not run on an
  // empty one.
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].path, "library/skills/demo/SKILL.md");
  EXPECT_EQ(compact(to_json(view.related[0])),
            "{\"location\":" + compact(to_json(related)) + ",\"value\":{\"type\":\"json\",\"value\":[]}}");
  // An absent file is shown as "missing", just like an absent JSON value, whereas an object with
  // no files remains an object with an empty list.
  EXPECT_EQ(compact(to_json(value_view({Value::FileValue{std::nullopt}}))), "{\"type\":\"missing\"}");
  EXPECT_EQ(compact(to_json(value_view({Value::ObjectValue{}}))), "{\"type\":\"object\",\"files\":[]}");

  // The empty conflict list is still written as [] and the absent impact as null, so both keys are
  // present for readers.
  SnapshotSyncConflictPreview preview{{decision_view({field, {Value::JsonValue{"light"}}, {}})}, "token", acceptance(), {},
                                      std::nullopt};
  EXPECT_EQ(compact(to_json(preview)),
            "{\"decisions\":[{\"conflict\":" + compact(to_json(field)) +
                ",\"value\":{\"type\":\"json\",\"value\":\"light\"},\"related\":[]}],\"confirmation\":\"token\","
                "\"remote\":" + compact(to_json(acceptance())) + ",\"conflicts\":[],\"impact\":null}");
}

}  // namespace
}  // namespace orvane::sync_contracts
