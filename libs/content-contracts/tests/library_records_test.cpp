/*
 * Covers the records a library exchanges with its callers, and the behaviour an implementor
 * inherits. The first tests fix the texts and codes of `LibraryError`, the JSON form of
 * `CenterSnapshot`, the normal form of `SourceDetachPlan` and the comparison of hashes. The last
 * two run `LibraryCapability` through `MinimalLibrary`, a fake that leaves the optional methods
 * alone, so calls to those reach the base class. Its default batch removal calls back into the
 * fake's `remove_managed`, whose failures are set by the test.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>

#include "bundle_fixture.hpp"
#include "orvane/content-contracts/library_capability.hpp"
#include "orvane/content-contracts/skill_content_relation.hpp"

namespace orvane::content_contracts {
namespace {

TEST(LibraryError, DisplaysEachCase) {
  // Codes and texts are compared exactly. Agent ids are printed as a quoted list with quotes and
  // backslashes escaped, so the id `a"b\c` appears as `"a\"b\\c"`, and an empty list still prints
  // `[]`. The hash given to `name_conflict` does not show in its text.
  const struct {
    LibraryError error;
    std::string_view code;
    std::string_view text;
  } cases[] = {
      {LibraryError::frozen_agents({"codex", "opencode"}), "frozen_agents",
       R"(Inactive Agent extensions block this change: ["codex", "opencode"])"},
      {LibraryError::frozen_agents({"a\"b\\c"}), "frozen_agents",
       R"(Inactive Agent extensions block this change: ["a\"b\\c"])"},
      {LibraryError::frozen_agents({}), "frozen_agents", "Inactive Agent extensions block this change: []"},
      {LibraryError::busy(), "busy", "managed state is busy"},
      {LibraryError::content_conflict("c1", "differs"), "content_conflict", "managed content conflicts with c1: differs"},
      {LibraryError::name_conflict("c1", "Lint", "v2-00"), "name_conflict", "Skill name conflicts with c1: Lint"},
      {LibraryError::already_managed("i1", "c1"), "already_managed", "source item i1 is already managed as c1"},
      {LibraryError::invalid_content("Skill manifest is missing"), "invalid_content",
       "invalid content bundle: Skill manifest is missing"},
      {LibraryError::artifact("gone"), "artifact", "artifact operation failed: gone"},
      {LibraryError::repository("content comparison is unavailable"), "repository",
       "library repository failed: content comparison is unavailable"},
      {LibraryError::removal("c1", "busy"), "removal", "managed Skill removal failed [c1]: busy"},
      {LibraryError::io(std::make_error_code(std::errc::no_such_file_or_directory)), "io",
       "library I/O failed: No such file or directory"},
  };
  for (const auto& [error, code, text] : cases) {
    EXPECT_EQ(error.code(), code);
    EXPECT_EQ(error.message(), text);
  }
}

TEST(CenterSnapshot, WritesAllKeysAndReadsAnAbsentOrigin) {
  CenterSnapshot snapshot{"c1", ContentKind::Skill, "Lint", "v2-ab", std::nullopt};
  // Comparing the dumped text also fixes the key order. A default nlohmann object sorts its keys
  // and would put `artifactHash` first. An absent origin is written as null, not left out.
  EXPECT_EQ(to_json(snapshot).dump(),
            R"({"id":"c1","kind":"skill","name":"Lint","artifactHash":"v2-ab","originItemId":null})");
  // An `expected` that holds an error never equals a plain value, so a failed read cannot pass
  // here.
  EXPECT_EQ(read_center_snapshot(to_json(snapshot).dump()), snapshot);

  snapshot.origin_item_id = "i1";
  EXPECT_EQ(read_center_snapshot(to_json(snapshot).dump()), snapshot);

  // Reading is looser than writing: the keys come in another order, `extra` is ignored, and a
  // missing `originItemId` means the same as null.
  const auto without_key = read_center_snapshot(R"({"name":"Lint","artifactHash":"v2-ab","id":"c1","kind":"skill","extra":1})");
  ASSERT_TRUE(without_key);
  EXPECT_EQ(without_key->origin_item_id, std::nullopt);
}

// A repeated key is refused as `invalid_json`, while well-formed JSON with a missing or unusable
// field is `invalid_center_snapshot`. An empty `message` in the table means that the text is not
// checked.
TEST(CenterSnapshot, RefusesMissingRepeatedAndMistypedKeys) {
  const struct {
    const char* text;
    std::string_view code;
    std::string_view message;
  } refused[] = {
      {R"({"kind":"skill","name":"n","artifactHash":"h"})", "invalid_center_snapshot", "missing field `id`"},
      {R"({"id":"c","kind":"skill","name":"n"})", "invalid_center_snapshot", "missing field `artifactHash`"},
      {R"({"id":"c","kind":"agent","name":"n","artifactHash":"h"})", "invalid_center_snapshot", ""},
      {R"({"id":"c","kind":"skill","name":"n","artifactHash":"h","originItemId":3})", "invalid_center_snapshot", ""},
      {R"({"id":"c","id":"d","kind":"skill","name":"n","artifactHash":"h"})", "invalid_json", ""},
  };
  for (const auto& [text, code, message] : refused) {
    const auto read = read_center_snapshot(text);
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error().code(), code) << text;
    if (!message.empty()) {
      EXPECT_EQ(read.error().message(), message);
    }
  }
}

TEST(SourceDetachPlan, SortsAndDropsRepeats) {
  const SourceDetachPlan plan = SourceDetachPlan::from({{"c2", "i1"}, {"c1", "i2"}, {"c1", "i1"}, {"c1", "i1"}});
  // Order goes by the first id, then the second, so of four pairs three remain: the repeated
  // `c1`/`i1` collapses into one and `c2` moves to the end.
  EXPECT_EQ(plan.associations, (std::vector<ContentSourceAssociation>{{"c1", "i1"}, {"c1", "i2"}, {"c2", "i1"}}));
  EXPECT_TRUE(SourceDetachPlan::from({}).associations.empty());
}

TEST(SkillContentRelation, ComparesHashesByteForByte) {
  EXPECT_EQ(relation_from_hashes("v2-ab", "v2-ab"), SkillContentRelation::Same);
  // The hashes differ only in the case of their digits and still count as different content;
  // nothing is normalised before the comparison.
  EXPECT_EQ(relation_from_hashes("v2-ab", "v2-AB"), SkillContentRelation::Different);
  EXPECT_EQ(to_string(SkillContentRelation::Same), "same");
  EXPECT_EQ(parse_skill_content_relation("different"), SkillContentRelation::Different);
}

// Implements only what every implementor must; removal fails for item ids listed in `failing`.
class MinimalLibrary : public LibraryCapability {
public:
  // `std::less<>` lets `find` take a `string_view` without building a string first.
  std::map<std::string, std::string, std::less<>> entries_by_item;  // item id -> center id
  std::vector<std::string> failing;

  std::expected<std::optional<CenterSnapshot>, LibraryError> center_by_origin(std::string_view) override {
    return std::nullopt;
  }
  // Handles only the view that holds a `ContentBundle` pointer; `std::get` throws
  // `std::bad_variant_access` for another alternative.
  std::expected<void, LibraryError> preflight(LibraryContentView content) override {
    return std::get<const ContentBundle*>(content)->validate();
  }
  std::expected<std::optional<CenterSnapshot>, LibraryError> center_by_name(std::string_view) override {
    return std::nullopt;
  }
  std::expected<CenterSnapshot, LibraryError> ingest(ContentBundle) override {
    return std::unexpected(LibraryError::busy());
  }
  std::expected<void, LibraryError> associate_origin(std::string_view, std::string_view) override { return {}; }
  // The failure is decided before the map is touched, so a refused item keeps its entry. An item
  // that is to be removed must have one, since the result of `find` goes straight to `erase`.
  std::expected<void, LibraryError> remove_managed(std::string_view item_id, UnmanagedDecision) override {
    if (std::find(failing.begin(), failing.end(), item_id) != failing.end()) {
      return std::unexpected(LibraryError::removal(std::string(item_id), "locked"));
    }
    entries_by_item.erase(entries_by_item.find(item_id));
    return {};
  }
  std::expected<SourceDetachPlan, LibraryError> plan_source_detach(std::span<const std::string>) override {
    return SourceDetachPlan{};
  }
};

// None of the methods called here is overridden by the fake, so these are the base class's
// answers. Operations it cannot carry out report a repository error, `origin_count` gives 1 even
// for an unknown id, and an empty batch succeeds.
TEST(LibraryCapability, DefaultsAnswerWithoutChangingAnything) {
  MinimalLibrary library;
  const CenterSnapshot center{"c1", ContentKind::Skill, "Lint", "v2-ab", std::nullopt};
  EXPECT_EQ(library.content_bundle(center).error().message(), "library repository failed: content comparison is unavailable");
  EXPECT_EQ(library.measured_content_hash("v2-ab").error(), LibraryError::repository("measured center content is unsupported"));
  EXPECT_EQ(library.replace_content("c1", testing::abc_skill()).error(),
            LibraryError::repository("content replacement is unsupported"));
  EXPECT_EQ(library.origin_count("anything"), 1u);
  EXPECT_TRUE(library.remove_managed_batch({}));
}

TEST(LibraryCapability, DefaultBatchRemovalStopsAtTheFirstFailure) {
  MinimalLibrary library;
  // All three items have entries and only the middle one fails, which leaves one request on each
  // side of the failure.
  library.entries_by_item = {{"i1", "c1"}, {"i2", "c2"}, {"i3", "c3"}};
  library.failing = {"i2"};
  const std::vector<ManagedRemovalRequest> requests = {
      {"i1", UnmanagedDecision::Pending}, {"i2", UnmanagedDecision::Ignored}, {"i3", UnmanagedDecision::Pending}};
  const auto outcome = library.remove_managed_batch(requests);
  ASSERT_FALSE(outcome);
  // The outcome splits the requests into three parts: `i1` was removed, `i2` failed and `i3` was
  // not tried. A caller can tell from this what is left to do.
  EXPECT_EQ(outcome.error().removed, std::vector<std::string>{"i1"});
  EXPECT_EQ(outcome.error().failed, "i2");
  EXPECT_EQ(outcome.error().remaining, std::vector<std::string>{"i3"});
  // The error from `remove_managed` arrives unchanged inside the batch error.
  EXPECT_EQ(outcome.error().error, LibraryError::removal("i2", "locked"));
  // Nothing is rolled back: `i1` stays removed although the batch failed.
  EXPECT_FALSE(library.entries_by_item.contains("i1"));
  EXPECT_TRUE(library.entries_by_item.contains("i3"));
}

}  // namespace
}  // namespace orvane::content_contracts
