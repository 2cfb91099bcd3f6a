// The journal records' stored forms: key order, absent values, and what readers refuse.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orvane/catalog/model.hpp"

namespace orvane::catalog::model {
namespace {

// The "v2-" prefix and 64 lowercase hex digits give the fixtures the shape of a current content
// hash.
const std::string hash = "v2-" + std::string(64, 'a');

// An ingest whose two version fields are still empty. The skill, the staged artifact and its final
// path all carry the same hash, so the record is consistent in itself.
PreparedIngest ingest_before_version() {
  return PreparedIngest{
      .operation_id = "op-1",
      .center = CenterSnapshot{.id = "c1", .name = "Writer", .artifact_hash = hash, .origin_item_id = "i1"},
      .origin_item_id = "i1",
      .artifact = StagedArtifact{"op-1", hash, "/data/content/.staging/op-1", "/data/content/sha256/" + hash},
      .git_executable = std::filesystem::path("/usr/bin/git"),
      .previous_version_ref = std::nullopt,
      .version = std::nullopt,
  };
}

TEST(CatalogRecords, AnIngestIsWrittenInFieldOrderWithNullsAndReadsBack) {
  const PreparedIngest ingest = ingest_before_version();
  auto text = write_prepared_ingest(ingest);
  ASSERT_TRUE(text.has_value()) << text.error();
  // Comparing the whole text pins the key order as well as the values. The nested skill uses
  // camelCase keys and a "kind" the fixture never sets, while the record around it uses
  // snake_case; the two empty version fields are written as null, not left out.
  EXPECT_EQ(*text,
            "{\"operation_id\":\"op-1\",\"center\":{\"id\":\"c1\",\"kind\":\"skill\",\"name\":\"Writer\","
            "\"artifactHash\":\"" + hash + "\",\"originItemId\":\"i1\"},\"origin_item_id\":\"i1\",\"artifact\":"
            "{\"operation_id\":\"op-1\",\"artifact_hash\":\"" + hash + "\",\"staged_path\":\"/data/content/.staging/op-1\","
            "\"final_path\":\"/data/content/sha256/" + hash + "\"},\"git_executable\":\"/usr/bin/git\","
            "\"previous_version_ref\":null,\"version\":null}");
  auto read = read_prepared_ingest(*text);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(*read, ingest);
  EXPECT_EQ(read->version, std::nullopt);

  // The same record with both optional fields filled, so the nested version also has to survive a
  // write and a read.
  PreparedIngest versioned = ingest;
  versioned.previous_version_ref = "1111";
  versioned.version = PreparedIngestVersion{"v1", "c1", hash, "2222", "baseline", 1700000000};
  auto again = read_prepared_ingest(write_prepared_ingest(versioned).value());
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(*again, versioned);
}

TEST(CatalogRecords, ARemovalIgnoresTheRepositoryKeyAndReadsAbsentValues) {
  // Covers two ways to be absent: "center" is null and "artifact" is not there at all, and both
  // read as nullopt. The extra "skill_intents" key does not make the read fail.
  auto removal = read_prepared_removal(
      "{\"operation_id\":\"op-2\",\"item_id\":\"i1\",\"decision\":\"ignored\",\"center\":null,"
      "\"skill_intents\":{\"codex\":true}}");
  ASSERT_TRUE(removal.has_value()) << removal.error();
  EXPECT_EQ(removal->decision, UnmanagedDecision::Ignored);
  EXPECT_EQ(removal->center, std::nullopt);
  EXPECT_EQ(removal->artifact, std::nullopt);

  // Both optional parts are present here, so the round trip covers the nested skill and artifact
  // that the first payload lacks.
  const PreparedRemoval full{"op-3", "i2", UnmanagedDecision::Pending, ingest_before_version().center,
                             StagedArtifact{"op-3", hash, "/data/content/.removals/op-3", "/data/content/sha256/" + hash}};
  auto text = dump_compact(to_json(full));
  ASSERT_TRUE(text.has_value());
  EXPECT_NE(text->find("\"artifactHash\""), std::string::npos) << "the nested skill keeps its camelCase keys";
  EXPECT_EQ(read_prepared_removal(*text).value(), full);
}

TEST(CatalogRecords, ReadersRefuseMalformedPayloads) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Each text pairs with the exact error expected. The last one fails inside the nested artifact,
  // so the error names StagedArtifact rather than the removal around it.
  const std::vector<Case> removals = {
      {"{\"item_id\":\"i1\",\"decision\":\"pending\"}", "missing field `operation_id` in struct PreparedRemoval"},
      {"{\"operation_id\":\"a\",\"item_id\":\"i1\",\"decision\":\"managed\"}",
       "unknown variant `managed`, expected `pending` or `ignored`"},
      {"[]", "invalid type: expected struct PreparedRemoval"},
      {"{\"operation_id\":\"a\",\"item_id\":\"i1\",\"decision\":\"pending\",\"artifact\":{\"operation_id\":\"a\"}}",
       "missing field `artifact_hash` in struct StagedArtifact"},
  };
  for (const auto& [text, error] : removals) {
    auto read = read_prepared_removal(text);
    ASSERT_FALSE(read.has_value()) << text;
    EXPECT_EQ(read.error(), error) << text;
  }

  EXPECT_FALSE(read_prepared_ingest("{\"operation_id\":\"a\",\"operation_id\":\"b\"}").has_value())
      << "a repeated key is refused";
  // Several fields are missing here; the error names "center", the first one after "operation_id"
  // in the written field order.
  auto no_center = read_prepared_ingest("{\"operation_id\":\"a\"}");
  ASSERT_FALSE(no_center.has_value());
  EXPECT_EQ(no_center.error(), "missing field `center` in struct PreparedIngest");

  // Starting from a complete record leaves the version as the only fault. The doubled braces make
  // a JSON object with the one key "id", so "center_id" is the first field found missing.
  nlohmann::ordered_json bad_version = to_json(ingest_before_version());
  bad_version["version"] = {{"id", "v1"}};
  auto version = read_prepared_ingest(bad_version.dump());
  ASSERT_FALSE(version.has_value());
  EXPECT_EQ(version.error(), "missing field `center_id` in struct PreparedIngestVersion");
}

}  // namespace
}  // namespace orvane::catalog::model
