// The source removal commit: the plan is checked against the stored links, then the source
// goes with everything that depends on it.

#include <gtest/gtest.h>

#include "orvane/persistence/state/source_removal.hpp"
#include "repositories_fixture.hpp"

namespace orvane::persistence::testing {
namespace {

using content_contracts::ContentSourceAssociation;
using content_contracts::SourceDetachPlan;
using state::source_removal::SourceRemovalStore;

// Seeds two sources into one database, so that a removal of s1 can be checked both for what it
// takes away and for what it must leave to s2.
class SourceRemovalTest : public RepositoryTest {
protected:
  SourceRemovalTest() {
    add_source("s1");
    add_source("s2");
    add_item("i1", "s1", "managed");
    add_item("i2", "s1", "managed", false);
    add_item("i3", "s1", "ignored");
    add_item("other", "s2", "managed");
    add_center("c1", "One", "v2-1");
    add_center("c2", "Two", "v2-2");
    // These links decide what a valid plan holds. i1 and i2 belong to s1, i3 has no origin at all,
    // and c2 has a second origin in s2's item, which must outlive the removal.
    add_origin("c1", "i1");
    add_origin("c2", "i2");
    add_origin("c2", "other");
    confirm_translation("i3", "text");
    execute(storage, "INSERT INTO source_description_inputs (source_id, input_text, source_revision) VALUES ('s1', "
                     "'readme', 'r1')");
    // The row is keyed by the source's id, although the column is called item_id.
    execute(storage, "INSERT INTO source_descriptions (item_id, confirmed_text, revision) VALUES ('s1', 'A source', 1)");
  }

  // Lists the links of s1's items in the order the stored ones are compared in. The link from c2
  // to other is left out because that item belongs to s2.
  static SourceDetachPlan full_plan() {
    return SourceDetachPlan{{{"c1", "i1"}, {"c2", "i2"}}};
  }

  SourceRemovalStore removal{storage};
};

TEST_F(SourceRemovalTest, ACleanRemovalDeletesTheSourceWithItsRecordsAndKeepsTheLibrary) {
  ASSERT_TRUE(removal.commit_source_removal("s1", full_plan()).has_value());
  EXPECT_EQ(single("SELECT group_concat(id) FROM sources"), "s2");
  EXPECT_EQ(single("SELECT group_concat(id) FROM items"), "other");
  EXPECT_EQ(single("SELECT group_concat(item_id) FROM decisions"), "other");
  EXPECT_EQ(single("SELECT COUNT(*) FROM candidate_description_translations"), "0");
  EXPECT_EQ(single("SELECT COUNT(*) FROM source_description_inputs"), "0");
  EXPECT_EQ(single("SELECT COUNT(*) FROM source_descriptions"), "0");
  // c2 loses i2 but keeps other, and c1 stays in the library even though its last origin is gone.
  EXPECT_EQ(single("SELECT group_concat(center_id || '/' || item_id) FROM origins"), "c2/other");
  EXPECT_EQ(single("SELECT group_concat(id) FROM (SELECT id FROM centers ORDER BY id)"), "c1,c2");
}

TEST_F(SourceRemovalTest, AStalePlanDeletesNothing) {
  // In turn: a link left out, a link that is not stored, the right links in the wrong order, and
  // no links at all. The third shows that the lists are compared in order, not as sets.
  const std::vector<SourceDetachPlan> stale = {
      SourceDetachPlan{{{"c1", "i1"}}},
      SourceDetachPlan{{{"c1", "i1"}, {"c2", "i2"}, {"c2", "i3"}}},
      SourceDetachPlan{{{"c2", "i2"}, {"c1", "i1"}}},
      SourceDetachPlan{},
  };
  auto before = dump_tables(storage);
  for (const auto& plan : stale) {
    auto refused = removal.commit_source_removal("s1", plan);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "source removal plan is stale for source: s1");
  }
  EXPECT_EQ(dump_tables(storage), before);
}

TEST_F(SourceRemovalTest, CommittingTheSameRemovalTwiceFails) {
  ASSERT_TRUE(removal.commit_source_removal("s1", full_plan()).has_value());
  // With s1 gone, an empty plan matches the empty list of stored links, so the missing source is
  // what gets reported. The full plan names links that no longer exist and is refused as stale
  // before that.
  EXPECT_EQ(removal.commit_source_removal("s1", SourceDetachPlan{}).error(), "source was not found: s1");
  EXPECT_EQ(removal.commit_source_removal("s1", full_plan()).error(), "source removal plan is stale for source: s1");
}

}  // namespace
}  // namespace orvane::persistence::testing
