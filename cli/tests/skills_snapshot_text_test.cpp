// The skills snapshot written straight from the snapshot is byte for byte the sorted compact text
// of its record, fails as the record does, and prints indented as the record's sorted value.

#include <expected>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "output.hpp"
#include "skills_snapshot_text.hpp"
#include "sorted_writer.hpp"

namespace orvane::cli {
namespace {

namespace model = orvane::skills::model;
using agent_applications::ApplicationAction;
using agent_applications::ApplicationState;
using agent_contracts::AgentAvailability;
using agent_contracts::AgentDescriptor;

// Compares several ways of turning a skills snapshot into compact JSON text with one reference:
// the snapshot made into a record, then written sorted. A sample snapshot, grown to 600 rows where
// size matters, goes through the whole-text call, the parts call and row texts written by threads.
// One test compares the bytes, the other damages paths and compares the errors. Both use the text
// below: a 0xC3 lead byte followed by a bracket instead of a continuation byte, so not UTF-8.
const std::string not_utf8 = "caf\xc3(";

// The quotes in the display name force escaping: `codex` becomes `Agent "codex"`, with the key
// `agents.codex`. The id is copied, not moved, because three more members are built from it.
AgentDescriptor agent(std::string id, std::uint16_t order, std::string skills_path) {
  AgentDescriptor descriptor;
  descriptor.id = id;
  descriptor.display_name = "Agent \"" + id + "\"";
  descriptor.display_name_key = "agents." + id;
  descriptor.order = order;
  descriptor.user_skills_path = std::move(skills_path);
  descriptor.icon = id;
  return descriptor;
}

model::AgentApplicationDetail detail(const AgentDescriptor& on, model::SkillApplicationSnapshot shown) {
  return {on, std::move(shown), "rev-" + on.id};
}

// Every member the record can hold, each at least once present and once absent.
model::SkillsSnapshot full_snapshot() {
  AgentDescriptor plain = agent("claude-code", 10, "/home/u/.claude/skills");
  AgentDescriptor unavailable = agent("codex", 20, "/home/u/.codex/skills");
  // Drops the icon that agent() sets, so the list holds one agent with an icon and one without.
  // The message below adds a newline and a tab to escape.
  unavailable.icon.reset();
  unavailable.can_create_root = false;
  unavailable.availability = AgentAvailability::make_unavailable("agent_unsupported", "Not here\n\ttoday");
  // Shown in a row only: an agent the snapshot's list does not hold.
  const AgentDescriptor row_only = agent("opencode", 65535, "/home/u/.config/opencode/skills");

  model::SkillApplicationSnapshot enabled;
  enabled.state = ApplicationState::Enabled;
  enabled.relation_exists = true;
  enabled.actions = {ApplicationAction::Disable, ApplicationAction::Reveal};
  enabled.entry_path = "/home/u/.claude/skills/a \"quoted\" skill";
  model::SkillApplicationSnapshot differing;
  differing.state = ApplicationState::NeedsAttention;
  differing.reason_code = "entry_conflict";
  differing.content_relation = content_contracts::SkillContentRelation::Different;
  differing.entry_path = "/home/u/.codex/skills/x";
  model::SkillApplicationSnapshot failed;
  failed.state = ApplicationState::Unavailable;
  failed.reason_code = "extension_trapped";
  failed.extension_failure = agent_contracts::ExtensionCallFailure{"ext.one", "skill-target", "trap", "it \\ trapped"};

  model::SkillsSnapshot snapshot;
  snapshot.agents = {plain, unavailable};
  model::SkillRow first{"id-1", "a \"quoted\" skill", "hash-1",
                        {detail(plain, enabled), detail(unavailable, differing), detail(row_only, failed)},
                        model::MasterControl{std::nullopt, model::SkillAggregateState::Mixed,
                                             model::SkillApplicationCommand::Enable, "master-1"}};
  // Bytes outside UTF-8 in a row's id and name must not stop the writing: the first test asks for
  // success with this row in place, while the second expects failure once such bytes stand in a
  // path.
  model::SkillRow second{"id-" + not_utf8, "name " + not_utf8, "hash-2", {detail(plain, {})},
                         model::MasterControl{"busy", model::SkillAggregateState::On,
                                              model::SkillApplicationCommand::Disable, "master-2"}};
  // A row with no applications and no master control. Code that indexes `applications[0]` must
  // keep off this row and its copies made by grow().
  model::SkillRow no_agents{"id-3", "\x01control", "hash-3", {}, std::nullopt};
  snapshot.skills = {first, second, no_agents};
  model::BuiltInSkill built_in;
  built_in.id = "builtin-1";
  built_in.item_id = "item-1";
  built_in.name = "Built in";
  built_in.descriptions = {"中文", "English"};
  built_in.center_id = "id-1";
  built_in.installed_agent_ids = {"claude-code"};
  // The second entry is default-made, so the members set above also appear in their unset form.
  snapshot.built_ins = {built_in, model::BuiltInSkill{}};
  snapshot.storage_issues = {{"op-1", "ingest", "prepared"}};
  snapshot.left_out_agents = {{agent("openclaw", 40, "/home/u/.openclaw/skills"), "agent_not_installed", "No program"}};
  return snapshot;
}

// A library large enough for its rows to be written in several runs at once.
void grow(model::SkillsSnapshot& snapshot) {
  // Copied first, because pushing into the vector being read would change its size and so the row
  // picked next. With the three sample rows, row n repeats row n % 3: row 450 comes from the first
  // and gets the id `id-1-450`, while rows 5, 8 and so on have no applications.
  const auto rows = snapshot.skills;
  for (std::size_t n = rows.size(); n < 600; ++n) {
    model::SkillRow row = rows[n % rows.size()];
    row.id += "-" + std::to_string(n);
    snapshot.skills.push_back(std::move(row));
  }
}

// The reference for both tests. An error from the record is handed on unchanged, so its code and
// message can be compared with the direct writer's.
std::expected<std::string, base::Error> record_text(const model::SkillsSnapshot& snapshot) {
  auto record = model::to_json(snapshot);
  if (!record) return std::unexpected(record.error());
  std::string out;
  append_sorted_compact(*record, out);
  return out;
}

// The parts from row texts written as the rows were built, by several threads in no set order;
// `skipped`, when given, is a row no thread wrote.
std::expected<std::vector<std::string>, base::Error> watched_parts(
    const model::SkillsSnapshot& snapshot, std::optional<std::size_t> skipped = std::nullopt) {
  SnapshotRowTexts texts;
  texts.rows(snapshot.skills.size());
  std::vector<std::jthread> builders;
  for (std::size_t first = 0; first < 4; ++first) {
    // `first` is captured by value because the loop variable changes while the threads run.
    builders.emplace_back([&, first] {
      // Counts down from the last row; comparing before the decrement ends the loop at zero and
      // handles a snapshot without rows. With 600 rows, the thread for 0 takes 596, 592 and so on
      // down to 0. An empty `skipped` equals no index, so then every row is written.
      for (std::size_t index = snapshot.skills.size(); index-- > 0;)
        if (index % 4 == first && index != skipped) texts.built(index, snapshot.skills[index]);
    });
  }
  // Destroying the jthreads joins them, so the row texts are finished before `texts` is moved into
  // the call.
  builders.clear();
  return skills_snapshot_parts(snapshot, std::move(texts));
}

std::string joined(std::vector<std::string> parts) {
  std::string out;
  for (const auto& part : parts) out += part;
  return out;
}

TEST(SkillsSnapshotText, WritesTheBytesOfTheSortedRecord) {
  model::SkillsSnapshot repeated = full_snapshot();
  for (int n = 0; n < 3; ++n) repeated.skills.push_back(repeated.skills.front());
  const std::vector<std::pair<std::string, model::SkillsSnapshot>> cases = {
      {"empty", model::SkillsSnapshot{}},
      {"every member", full_snapshot()},
      {"rows repeating their agents", repeated},
      {"a large library", [] {
         auto large = full_snapshot();
         grow(large);
         return large;
       }()},
  };
  for (const auto& [name, snapshot] : cases) {
    SCOPED_TRACE(name);
    const auto expected = record_text(snapshot);
    ASSERT_TRUE(expected.has_value());
    const auto written = skills_snapshot_text(snapshot);
    ASSERT_TRUE(written.has_value()) << written.error().message();
    EXPECT_EQ(*written, *expected);
    // Written from a snapshot it may let go of, row by row.
    EXPECT_EQ(skills_snapshot_text(model::SkillsSnapshot(snapshot)), *expected);
    // Indented with --json, it prints as the record's sorted value.
    EXPECT_EQ(Answer::of_compact_text(*written).printed().dump(2), value(*model::to_json(snapshot)).dump(2));
    // In parts, as the program writes it: they join into the same bytes.
    auto parts = skills_snapshot_parts(model::SkillsSnapshot(snapshot));
    ASSERT_TRUE(parts.has_value()) << parts.error().message();
    const Answer answer = Answer::of_compact_parts(std::move(*parts));
    // This local hides the function of the same name, hence the qualified `cli::joined` further
    // down.
    std::string joined;
    answer.append_compact(joined);
    EXPECT_EQ(joined, *expected);
    EXPECT_EQ(answer.printed().dump(2), value(*model::to_json(snapshot)).dump(2));
    // From the rows' texts written while they were built; a row left unwritten has them all written again.
    for (const auto skipped : {std::optional<std::size_t>(), std::optional<std::size_t>(snapshot.skills.size() / 2)}) {
      // The skipped index is half the row count: 300 of 600, or 1 of 3. For the empty snapshot it
      // is 0, which no row has, so both rounds do the same.
      auto watched = watched_parts(snapshot, skipped);
      ASSERT_TRUE(watched.has_value()) << watched.error().message();
      EXPECT_EQ(cli::joined(std::move(*watched)), *expected);
    }
  }
}

TEST(SkillsSnapshotText, FailsAsTheRecordDoes) {
  struct Case {
    std::string name;
    void (*damage)(model::SkillsSnapshot&);
  };
  const Case cases[] = {
      {"an agent's skills path", [](model::SkillsSnapshot& s) { s.agents[1].user_skills_path = "/home/" + not_utf8; }},
      {"a row's agent", [](model::SkillsSnapshot& s) { s.skills[0].applications[2].agent.user_skills_path = not_utf8; }},
      {"an entry path", [](model::SkillsSnapshot& s) { s.skills[1].applications[0].application.entry_path = not_utf8; }},
      {"a left-out agent", [](model::SkillsSnapshot& s) { s.left_out_agents[0].agent.user_skills_path = not_utf8; }},
      {"an entry path and then a left-out agent",
       [](model::SkillsSnapshot& s) {
         // A row and a left-out agent are broken together, with different paths, so the writer has
         // to report the same one of the two failures as the record.
         s.skills[1].applications[0].application.entry_path = "/rows/" + not_utf8;
         s.left_out_agents[0].agent.user_skills_path = "/left-out/" + not_utf8;
       }},
      {"a late row of a large library, then a later one",
       [](model::SkillsSnapshot& s) {
         grow(s);
         // 450 % 3 is 0 and 520 % 3 is 1, so both rows are copies that have an application to
         // damage; a row with remainder 2 would have none.
         s.skills[450].applications[0].application.entry_path = not_utf8;
         s.skills[520].applications[0].agent.user_skills_path = not_utf8;
       }},
      {"a late row's agent of a large library, then an earlier row of a later run",
       [](model::SkillsSnapshot& s) {
         grow(s);
         s.skills[141].applications[0].agent.user_skills_path = not_utf8;
         s.skills[460].applications[0].application.entry_path = not_utf8;
       }},
  };
  for (const Case& scenario : cases) {
    SCOPED_TRACE(scenario.name);
    model::SkillsSnapshot snapshot = full_snapshot();
    scenario.damage(snapshot);
    const auto expected = record_text(snapshot);
    // Makes sure the damage really breaks the record; without its error there would be nothing to
    // compare with.
    ASSERT_FALSE(expected.has_value());
    const auto written = skills_snapshot_text(snapshot);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().code(), expected.error().code());
    EXPECT_EQ(written.error().message(), expected.error().message());
    const auto watched = watched_parts(snapshot);
    ASSERT_FALSE(watched.has_value());
    EXPECT_EQ(watched.error().message(), expected.error().message());
    // Moved last, as the calls above still need the snapshot whole.
    const auto consumed = skills_snapshot_text(std::move(snapshot));
    ASSERT_FALSE(consumed.has_value());
    EXPECT_EQ(consumed.error().message(), expected.error().message());
  }
}

}  // namespace
}  // namespace orvane::cli
