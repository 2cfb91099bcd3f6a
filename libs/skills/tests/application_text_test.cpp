// An application's text for the revisions, written without its record, is the record's compact
// text byte for byte, and is refused where the record's writer refuses it, with the same words.

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "applications.hpp"

namespace orvane::skills {
namespace {

using agent_applications::ApplicationAction;
using agent_applications::ApplicationState;
using model::SkillApplicationSnapshot;

// The byte 0xC3 opens a two-byte UTF-8 sequence, and the "(" after it is 0x28, outside the
// continuation range 0x80 to 0xBF, so the string is malformed in the middle and not merely cut
// short.
const std::string not_utf8 = "caf\xc3(";

// Sets the optional members too, so a case can damage a field inside extension_failure without
// first having to create it.
SkillApplicationSnapshot full() {
  SkillApplicationSnapshot shown;
  shown.state = ApplicationState::Unavailable;
  shown.relation_exists = true;
  shown.reason_code = "extension_trapped";
  shown.actions = {ApplicationAction::Enable, ApplicationAction::Disable, ApplicationAction::Reveal};
  // The quote, backslash, newline, tab and 0x01 must be escaped in JSON. 0x7F and the three-byte
  // snowman need no escape, so a writer that escapes too much would differ here as well.
  shown.entry_path = "/home/u/.claude/skills/a \"quoted\" \\ skill\n\t\x01\x7f snow \xe2\x98\x83";
  shown.content_relation = content_contracts::SkillContentRelation::Same;
  // The message adds \b, \f and \r, the short escapes that the entry path does not hold.
  shown.extension_failure = agent_contracts::ExtensionCallFailure{"ext.one", "skill-target", "trap", "it\b\f\r trapped"};
  return shown;
}

TEST(ApplicationText, IsTheRecordsCompactText) {
  SkillApplicationSnapshot enabled;
  enabled.state = ApplicationState::Enabled;
  enabled.actions = {ApplicationAction::Disable};
  enabled.entry_path = "/home/u/.codex/skills/x";
  // The copy keeps the action and entry path of the enabled case, so the two differ just in state
  // and content relation.
  SkillApplicationSnapshot different = enabled;
  different.state = ApplicationState::NeedsAttention;
  different.content_relation = content_contracts::SkillContentRelation::Different;
  const std::vector<std::pair<std::string, SkillApplicationSnapshot>> cases = {
      {"nothing set", SkillApplicationSnapshot{}},
      {"enabled with its entry", enabled},
      {"a different folder", different},
      {"every member, every escape", full()},
  };
  for (const auto& [name, shown] : cases) {
    SCOPED_TRACE(name);
    // The expected text comes from the record on each run, so member order, omitted members and
    // escapes are compared without a literal that would need updating.
    const auto expected = applications::compact_text(model::to_json(shown));
    ASSERT_TRUE(expected.has_value());
    const auto written = applications::application_text(shown);
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(*written, *expected);
  }
}

TEST(ApplicationText, IsRefusedAsTheRecordIs) {
  struct Case {
    std::string name;
    // A plain function pointer is enough because the lambdas capture nothing: not_utf8 lives at
    // namespace scope.
    void (*damage)(SkillApplicationSnapshot&);
  };
  const Case cases[] = {
      {"entry path", [](SkillApplicationSnapshot& s) { s.entry_path = "/home/" + not_utf8; }},
      {"reason code", [](SkillApplicationSnapshot& s) { s.reason_code = not_utf8; }},
      {"extension's message", [](SkillApplicationSnapshot& s) { s.extension_failure->message = not_utf8; }},
  };
  for (const Case& scenario : cases) {
    SCOPED_TRACE(scenario.name);
    // Each case starts from a fresh full snapshot, so exactly one string is malformed and the
    // error can come from no other field.
    SkillApplicationSnapshot shown = full();
    scenario.damage(shown);
    const auto expected = applications::compact_text(model::to_json(shown));
    ASSERT_FALSE(expected.has_value());
    const auto written = applications::application_text(shown);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().code(), expected.error().code());
    EXPECT_EQ(written.error().message(), expected.error().message());
  }
}

TEST(SkillText, IsTheRecordsCompactTextOrRefusedAlike) {
  model::CenterSnapshot plain{"c1", content_contracts::ContentKind::Skill, "pdf", "v2-abc", std::nullopt};
  model::CenterSnapshot escaped = plain;
  escaped.name = "a \"quoted\" \\ skill\n\t\x01\x7f snow \xe2\x98\x83";
  escaped.origin_item_id = "item/\"one\"";
  model::CenterSnapshot broken_name = plain;
  broken_name.name = not_utf8;
  model::CenterSnapshot broken_origin = plain;
  broken_origin.origin_item_id = not_utf8;
  const std::vector<std::pair<std::string, model::CenterSnapshot>> cases = {
      {"no origin", plain},
      {"an origin, every escape", escaped},
      {"a name that is not UTF-8", broken_name},
      {"an origin that is not UTF-8", broken_origin},
  };
  for (const auto& [name, skill] : cases) {
    SCOPED_TRACE(name);
    const auto expected = applications::compact_text(content_contracts::to_json(skill));
    const auto written = applications::skill_text(skill);
    // Both writers must agree on success before either result is read; the branch below then
    // depends on expected alone.
    ASSERT_EQ(written.has_value(), expected.has_value());
    if (expected) {
      EXPECT_EQ(*written, *expected);
    } else {
      EXPECT_EQ(written.error().code(), expected.error().code());
      EXPECT_EQ(written.error().message(), expected.error().message());
    }
  }
}

}  // namespace
}  // namespace orvane::skills
