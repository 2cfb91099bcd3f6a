// The subagent tables: what reads back, what the foreign keys and the name keys refuse, and
// the checks of a planned mutation against what is stored.

#include "agents/subagent_port.hpp"
#include "agents/subagent_uow.hpp"
#include "subagents_fixture.hpp"

namespace orvane::persistence {
namespace {

namespace port = agents::subagent_port;
using subagents::SubagentMutation;
using testing::install;
using testing::installation;
using testing::subagent;
using testing::text_file;

// The two ids sort opposite to the names used below: "zed" gets the first id and "Able" the
// second, so a read ordered by id instead of name key would show up.
constexpr const char* first_id = "0190f1a2-0000-7000-8000-000000000001";
constexpr const char* second_id = "0190f1a2-0000-7000-8000-000000000002";

// Changes go straight to port::write here, without port::validate in front, so a refusal seen
// through write() comes from the write itself and its tables. Reads go through the store or the
// port.
class SubagentPort : public testing::SubagentStoreTest {
protected:
  // Subagents name their members as "lint" and "docs", and those references need library rows to
  // point at. Removal is asked by the center id instead, such as "center-lint".
  SubagentPort() {
    testing::add_library_skill(storage, "center-lint", "Lint");
    testing::add_library_skill(storage, "center-docs", "Docs");
  }

  std::expected<void, base::Error> write(const SubagentMutation& mutation) {
    return storage.state_store().typed_uow(
        [&](sqlite::Connection& connection) { return port::write(connection, mutation); });
  }

  // The result depends only on the arguments, so a second call gives an equal value to compare
  // with what was stored. Each agent gets its own directory: "codex" leads to .codex/agents/a.md
  // under the home directory.
  subagents::SubagentInstallation installed(const subagents::Subagent& of, const char* agent) {
    return installation(of, agent, user_home, {text_file(user_home / ("." + std::string(agent)) / "agents/a.md", "# A\n")});
  }
};

TEST_F(SubagentPort, ReadsBackInNameKeyOrderWhateverTheWriteOrder) {
  const auto zed = subagent(first_id, "zed", 1, {"lint", "docs"});
  const auto able = subagent(second_id, "Able", 4, {"docs"});
  ASSERT_TRUE(write(install({zed, able}, {installed(zed, "codex"), installed(able, "opencode"), installed(zed, "claude-code")})));

  auto state = store.subagents_state();
  ASSERT_TRUE(state.has_value()) << state.error().message();
  ASSERT_EQ(state->subagents.size(), 2u);
  // Able has a single member, so the whole value can be compared. For zed only the members are
  // checked, because they were written as lint, docs and come back sorted as docs, lint.
  EXPECT_EQ(state->subagents[0], able);
  EXPECT_EQ(state->subagents[1].members, (std::vector<subagents::SubagentSkillReference>{{"docs"}, {"lint"}}));
  ASSERT_EQ(state->installations.size(), 3u);
  // Installations do not follow the name order of the subagents. The two rows of zed, which has
  // the lower id, come before Able's, and within zed claude-code precedes codex although it was
  // written last.
  EXPECT_EQ(state->installations[0], installed(zed, "claude-code"));
  EXPECT_EQ(state->installations[1], installed(zed, "codex"));
  EXPECT_EQ(state->installations[2], installed(able, "opencode"));

  // Editing replaces the members; the revision is stored as planned.
  auto edited = subagent(first_id, "Zed", 2, {"lint"});
  ASSERT_TRUE(write({{{zed, edited}}, {}, {}, {}}));
  state = store.subagents_state();
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->subagents[1], edited);

  // The edit took "docs" away from Zed, so only Able still refers to center-docs. Before the edit
  // both subagents would have been listed.
  auto references = port::removal_references(storage, "center-docs");
  ASSERT_TRUE(references.has_value());
  ASSERT_EQ(references->size(), 1u);
  EXPECT_EQ(port::to_json(references->front()).dump(),
            R"({"subagentId":"0190f1a2-0000-7000-8000-000000000002","name":"Able","revision":4,"agentIds":["opencode"]})");
  references = port::removal_references(storage, "center-lint");
  ASSERT_TRUE(references.has_value());
  ASSERT_EQ(references->size(), 1u);
  EXPECT_EQ(references->front().agent_ids, (std::vector<std::string>{"claude-code", "codex"}));
  // An unknown center id is an empty answer, not an error.
  references = port::removal_references(storage, "no-such-center");
  ASSERT_TRUE(references.has_value());
  EXPECT_TRUE(references->empty());
}

TEST_F(SubagentPort, TheForeignKeysRefuseWhatWouldDangle) {
  const auto reviewer = subagent(first_id, "Reviewer", 1, {"lint"});
  ASSERT_TRUE(write(install({reviewer}, {installed(reviewer, "codex")})));

  // A member that names no library skill.
  auto dangling = write(install({subagent(second_id, "Writer", 1, {"no such skill"})}, {}));
  ASSERT_FALSE(dangling.has_value());
  EXPECT_EQ(dangling.error().code(), "subagent_storage_failed");

  // Deleting a subagent whose installation rows stay; with them removed first it goes, and
  // its member rows with it.
  SubagentMutation deletion{{{reviewer, std::nullopt}}, {}, {}, {}};
  auto refused = write(deletion);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "subagent_storage_failed");
  // The same mutation now carries the removal of the installation as well. The refused attempt
  // must have left both rows in place for this one to match them.
  deletion.installations.push_back({installed(reviewer, "codex"), std::nullopt});
  ASSERT_TRUE(write(deletion));
  EXPECT_TRUE(testing::query(storage, "SELECT * FROM subagent_skills").empty());
  EXPECT_TRUE(testing::query(storage, "SELECT * FROM subagents").empty());
}

TEST_F(SubagentPort, AStoredInstallationThatDoesNotReadMakesEveryReadInvalid) {
  const auto reviewer = subagent(first_id, "Reviewer");
  ASSERT_TRUE(write(install({reviewer}, {installed(reviewer, "codex")})));
  // The text stays valid JSON, but the id is a number where a string belongs. The failure
  // therefore comes from reading the fields, not from parsing.
  testing::execute(storage, "UPDATE subagent_installations SET configuration_json = '{\"subagentId\":1}'");
  for (auto state : {store.subagents_state(), port::subagents_state(storage)}) {
    ASSERT_FALSE(state.has_value());
    EXPECT_EQ(state.error().code(), "subagent_state_invalid");
  }
  // One unreadable row fails the whole question. A shorter list would tell a caller that the skill
  // has fewer users than it may have.
  auto references = port::removal_references(storage, "center-lint");
  ASSERT_FALSE(references.has_value());
  EXPECT_EQ(references.error().code(), "subagent_state_invalid");
}

TEST_F(SubagentPort, AMutationIsCheckedAgainstTheStoredState) {
  const auto reviewer = subagent(first_id, "Reviewer", 2, {"lint"});
  const auto codex = installed(reviewer, "codex");
  ASSERT_TRUE(write(install({reviewer}, {codex})));

  // Stored is revision 2, so a valid edit plans revision 3 on its after side.
  auto renamed = [&](const char* name) {
    auto after = reviewer;
    after.name = name;
    after.revision = 3;
    return after;
  };
  auto other_revision = reviewer;
  other_revision.revision = 1;
  auto moved = codex;
  moved.agent_id = "opencode";
  struct Case {
    const char* label;
    SubagentMutation mutation;
    std::string code;  // "" when it passes
  };
  // The four parts of a mutation are the subagent changes, the installation changes, the subagents
  // observed while planning, and the installation sets observed per subagent id. In a change, an
  // empty first side creates and an empty second side removes. An update to second_id under the
  // name "Reviewer" conflicts because first_id still holds that name key.
  const std::vector<Case> cases = {
      {"renaming to its own name key", {{{reviewer, renamed("REVIEWER")}}, {}, {}, {}}, ""},
      {"a name that differs only by case", {{{std::nullopt, subagent(second_id, "reviewer")}}, {}, {}, {}},
       "subagent_name_conflict"},
      {"a name that differs only by normalisation",
       {{{std::nullopt, subagent(second_id, "Re\xef\xbd\x96iewer")}}, {}, {}, {}}, "subagent_name_conflict"},
      {"an update that changes the id", {{{reviewer, subagent(second_id, "Reviewer", 3)}}, {}, {}, {}},
       "subagent_name_conflict"},
      {"a creation of a stored id", {{{std::nullopt, subagent(first_id, "Writer")}}, {}, {}, {}}, "subagent_state_stale"},
      {"an update of another revision", {{{other_revision, renamed("Critic")}}, {}, {}, {}}, "subagent_state_stale"},
      {"an observed subagent that changed", {{}, {}, {other_revision}, {}}, "subagent_state_stale"},
      {"an installation set that misses one", {{}, {}, {}, {{first_id, {}}}}, "subagent_state_stale"},
      {"an empty installation set of a subagent without any", {{}, {}, {}, {{second_id, {}}}}, ""},
      {"installing where one is stored", {{}, {{std::nullopt, codex}}, {}, {}}, "subagent_state_stale"},
      {"an installation change that moves the agent", {{}, {{codex, moved}}, {}, {}}, "subagent_state_invalid"},
      {"a change without sides", {{{std::nullopt, std::nullopt}}, {}, {}, {}}, "subagent_state_invalid"},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.label);
    auto valid = port::validate(storage, test_case.mutation);
    if (test_case.code.empty()) {
      // The message is only evaluated when the expectation fails. Reading error() from a result
      // that holds a value would be undefined.
      EXPECT_TRUE(valid.has_value()) << valid.error().message();
    } else {
      ASSERT_FALSE(valid.has_value());
      EXPECT_EQ(valid.error().code(), test_case.code);
    }
  }
  // The table's own unique name key refuses what slipped past a check.
  auto twin = write(install({subagent(second_id, "REVIEWER")}, {}));
  // The same clash that validate reports as subagent_name_conflict surfaces here as a storage
  // failure, so callers that want the precise code have to validate before they write.
  ASSERT_FALSE(twin.has_value());
  EXPECT_EQ(twin.error().code(), "subagent_storage_failed");
}

}  // namespace
}  // namespace orvane::persistence
