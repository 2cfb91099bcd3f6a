/*
 * Checks the projection rules, the disable plan, the entry name rules and the JSON forms of the
 * records, using values built in memory without touching a file system. The first three tests walk
 * tables of cases; the last uses single records. In the projection test the view made by `project`
 * is passed straight to `plan_disable`, so one wrong view can fail both checks of its row.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orvane/agent-applications/application_projection.hpp"

namespace orvane::agent_applications {
namespace {

using Action = ApplicationAction;
using State = ApplicationState;

// One row holds the inputs of `project`, the whole view expected from it, and the result of
// disabling from that view.
struct ProjectionCase {
  const char* name;
  bool relation;
  EntryObservation observation;
  // Same order as the last three parameters of `project`. The first row sets false, false, true,
  // so three rules apply at once and only the earliest may show.
  bool available, safe, conflict;
  ApplicationProjection expected;
  ApplicationPlan disable_plan;  // what plan_disable makes of it (unused when refused)
  // True only in the first row, where a relation exists and the agent is unavailable; without a
  // relation the same reason yields `Noop`.
  bool disable_refused;
};

TEST(Project, TheFirstMatchingRuleDecides) {
  using O = EntryObservation;
  // `project` does not look at what occupies the entry, so a link here and a directory in the last
  // row are treated by the same rule.
  const auto occupied = O::occupied(O::Found::Link);
  // The number in each name is the rule that should decide. Row 2 also sets the conflict flag and
  // a `Current` entry, showing that the unsafe name wins and that the entry is still not
  // removable. The first row numbered 10 pairs a `Current` entry with no relation and expects
  // "target_occupied".
  const ProjectionCase cases[] = {
      {"1 agent unavailable", true, O::current(), false, false, true,
       {State::Unavailable, "agent_unavailable", {}, true, false}, {}, true},
      {"1 agent unavailable, no relation", false, O::missing(), false, true, false,
       {State::Unavailable, "agent_unavailable", {}, false, false}, ApplicationPlan::noop(), false},
      {"2 unsafe name", true, O::current(), true, false, true,
       {State::Unavailable, "unsafe_skill_name", {}, true, false}, ApplicationPlan::disable(false), false},
      {"3 name conflict", false, O::missing(), true, true, true,
       {State::Unavailable, "skill_name_conflict", {}, false, false}, ApplicationPlan::noop(), false},
      {"4 entry missing", true, O::missing(), true, true, false,
       {State::NeedsAttention, "entry_missing", {Action::Enable, Action::Disable}, true, false},
       ApplicationPlan::disable(false), false},
      {"5 current", true, O::current(), true, true, false,
       {State::Enabled, std::nullopt, {Action::Disable}, true, true}, ApplicationPlan::disable(true), false},
      {"6 outdated", true, O::outdated(), true, true, false,
       {State::NeedsAttention, "entry_outdated", {Action::Enable, Action::Disable}, true, true},
       ApplicationPlan::disable(true), false},
      {"7 target missing", true, O::target_missing(), true, true, false,
       {State::NeedsAttention, "entry_target_missing", {Action::Enable, Action::Disable}, true, true},
       ApplicationPlan::disable(true), false},
      {"8 occupied with relation", true, occupied, true, true, false,
       {State::Unavailable, "target_occupied", {Action::Disable, Action::Reveal}, true, false},
       ApplicationPlan::disable(false), false},
      {"9 free entry", false, O::missing(), true, true, false,
       {State::Disabled, std::nullopt, {Action::Enable}, false, false}, ApplicationPlan::noop(), false},
      {"10 link to this skill without relation", false, O::current(), true, true, false,
       {State::Unavailable, "target_occupied", {Action::Reveal}, false, false}, ApplicationPlan::noop(), false},
      {"10 foreign directory", false, O::occupied(O::Found::Directory), true, true, false,
       {State::Unavailable, "target_occupied", {Action::Reveal}, false, false}, ApplicationPlan::noop(), false},
  };
  for (const auto& c : cases) {
    std::optional<AppliedSkillRelation> relation;
    // The field values are arbitrary, because `project` asks only whether a relation is present.
    if (c.relation) relation = AppliedSkillRelation{"center", "codex", "hash"};
    const auto view = project(relation, c.observation, c.available, c.safe, c.conflict);
    EXPECT_EQ(view, c.expected) << c.name;
    const auto plan = plan_disable(view);
    if (c.disable_refused) {
      // `ASSERT` rather than `EXPECT`, because calling `error()` on a result that holds a plan is
      // undefined; it ends the test, so later rows do not run.
      ASSERT_FALSE(plan) << c.name;
      EXPECT_EQ(plan.error().message(), "application action is unavailable: agent_unavailable");
    } else {
      ASSERT_TRUE(plan) << c.name;
      EXPECT_EQ(*plan, c.disable_plan) << c.name;
    }
  }
}

TEST(IsSafeEntryName, FollowsTheNameRules) {
  // "a\xC2\x85" is split from "b" because a hex escape would otherwise take the b as another
  // digit; the two bytes encode U+0085, a control character. "\xEF\xBC\xA3on" starts with a
  // full-width C, which is not folded to ASCII, so it is no device name. "a\xff" is not valid
  // UTF-8. "aux." already fails on its final dot, before the device name check.
  const std::pair<std::string, bool> cases[] = {
      {"my-skill", true},   {".hidden", true},        {"con", false},        {"CON.md", false},
      {"Lpt9", false},      {"com1.txt", false},      {"COM0", true},        {"LPT10", true},
      {"console", true},    {"a:b", false},           {"a/b", false},        {"a?", false},
      {"a\tb", false},      {"skill.", false},        {"skill ", false},     {"", false},
      {".", false},         {"..", false},            {"a\xC2\x85" "b", false}, {"\xEF\xBC\xA3on", true},
      {"a\\b", false},      {"a<b", false},           {"a>b", false},        {"a\"b", false},
      {"a|b", false},       {"a*b", false},           {"a\x7f", false},      {"nul.tar.gz", false},
      {"技能", true},       {"a\xff", false},         {"aux.", false},       {" lead", true},
  };
  for (const auto& [name, safe] : cases) EXPECT_EQ(is_safe_entry_name(name), safe) << name;
}

TEST(ApplicationPlanJson, WritesAndReadsEveryCase) {
  // `Disable` appears with both flag values because the flag is part of its text.
  const std::pair<ApplicationPlan, const char*> cases[] = {
      {ApplicationPlan::noop(), R"("Noop")"},
      {ApplicationPlan::enable(), R"("Enable")"},
      {ApplicationPlan::disable(true), R"({"Disable":{"remove_entry":true}})"},
      {ApplicationPlan::disable(false), R"({"Disable":{"remove_entry":false}})"},
      {ApplicationPlan::repair_missing(), R"("RepairMissing")"},
      {ApplicationPlan::retarget_managed(), R"("RetargetManaged")"},
      {ApplicationPlan::adopt_same_content(), R"("AdoptSameContent")"},
  };
  for (const auto& [plan, text] : cases) {
    EXPECT_EQ(to_json(plan).dump(), text);
    // A result holding an error compares unequal to any plan, so a failed read fails the check
    // without being dereferenced.
    EXPECT_EQ(application_plan_from_json(nlohmann::ordered_json::parse(text)), plan) << text;
  }
  // In order: an unknown name, `Disable` without its flag, the object form for another kind, an
  // object lacking the field, and a value that is neither string nor object.
  for (const char* bad : {R"("Remove")", R"("Disable")", R"({"Enable":{}})", R"({"Disable":{}})", "1"}) {
    EXPECT_FALSE(application_plan_from_json(nlohmann::ordered_json::parse(bad))) << bad;
  }
}

TEST(ApplicationRecords, OperationAndAdoptionForms) {
  // `RolledBack` is the last enumerator, so its text also shows that the name array reaches index
  // 3.
  ApplicationOperation operation{"op", "center", {"codex", "claude-code"}, ApplicationOperationState::RolledBack};
  // Comparing dumped text, not parsed values, pins the key order as well.
  EXPECT_EQ(to_json(operation).dump(),
            R"({"operationId":"op","centerId":"center","agentIds":["codex","claude-code"],"state":"rolled_back"})");
  // The keys come in reverse order with an extra one; writing the record back restores the fixed
  // order and drops the extra.
  auto adoption = same_content_adoption_from_json(
      nlohmann::ordered_json::parse(R"({"content_hash":"h","entry_identity":"dev:ino","extra":true})"));
  ASSERT_TRUE(adoption);
  EXPECT_EQ(to_json(*adoption).dump(), R"({"entry_identity":"dev:ino","content_hash":"h"})");
  // One of the two keys is not enough: a missing "content_hash" is refused, not read as empty
  // text.
  EXPECT_FALSE(same_content_adoption_from_json(nlohmann::ordered_json::parse(R"({"entry_identity":"x"})")));
}

}  // namespace
}  // namespace orvane::agent_applications
