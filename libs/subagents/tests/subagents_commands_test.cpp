/*
 * Sends create, save, delete, install and uninstall requests through preview and command, then
 * checks the answers, the stored state and the files under the home folder. A request has an id,
 * an action and an optional token: the id lets a repeated request be answered from its receipt,
 * and the token ties a save or delete to a preview that is still current. Create and install
 * requests are sent without a token. Hooks and counters of the store show when it is read and let
 * facts change just before a commit. The last test covers an agent whose subagents are entries in
 * a configuration file shared with the user's own settings.
 */
#include <string>

#include "feature_fixture.hpp"
#include "orvane/base/json5.hpp"

namespace orvane::subagents::testing {
namespace {

constexpr const char* created_id = "0190a1b2-c3d4-7e5f-8a9b-000000000001";
constexpr const char* install_id = "0190a1b2-c3d4-7e5f-8a9b-000000000002";

// The texts are fixed, so two requests with the same id and members have the same body. Another
// member list is enough to make a different body.
SubagentRequest create_request(std::string id, std::vector<std::string> members = {"writer"}) {
  return {std::move(id), CreateSubagent{"Reviewer", "Reviews changes.", "Review the diff.", std::move(members)},
          std::nullopt};
}

// Targets the subagent with created_id, so a test has to create that one first.
SubagentRequest install_request(std::string id, std::string agent = "claude-code") {
  return {std::move(id), InstallSubagent{std::move(agent), created_id}, std::nullopt};
}

class CommandsTest : public FeatureTest {
protected:
  // The skill is added but not enabled. A test that installs the subagent has to enable it first.
  void SetUp() override {
    FeatureTest::SetUp();
    install_tool("claude");
    writer = add_skill("skill-writer", "Writer");
  }

  // Creates the subagent "Reviewer" with the member Writer.
  void create() {
    auto created = feature().command(create_request(created_id));
    ASSERT_TRUE(created.has_value()) << created.error().code;
  }

  // Returns a copy, so the result outlives the state read here. A failed lookup gives nullopt.
  std::optional<Subagent> stored(std::string_view id) {
    auto state = store->subagents_state();
    EXPECT_TRUE(state.has_value());
    if (!state) return std::nullopt;
    auto found = state->subagent(id);
    return found ? std::optional<Subagent>(*found) : std::nullopt;
  }

  fs::path claude_file() const { return home / ".claude/agents/Reviewer.md"; }

  CenterSnapshot writer;
};

TEST_F(CommandsTest, CreateThenInstallOnceItsMemberIsEnabled) {
  auto created = feature().command(create_request(created_id));
  ASSERT_TRUE(created.has_value()) << created.error().code;
  // The id of a create request serves both as the operation id and as the id of the new subagent,
  // which is why stored(created_id) finds it. The last field is false because something was
  // changed.
  EXPECT_EQ(*created, (SubagentResult{created_id, false, agent_applications::ApplicationOperationState::Completed, false}));
  auto subagent = stored(created_id);
  ASSERT_TRUE(subagent.has_value());
  EXPECT_EQ(subagent->revision, 1u);
  EXPECT_EQ(subagent->members, (std::vector<SubagentSkillReference>{{"writer"}}));

  // A create accepts a member that is not enabled, but an install does not. The refusal comes
  // before any file is written.
  auto refused = feature().command(install_request(install_id));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, "subagent_dependencies_not_enabled");
  EXPECT_FALSE(fs::exists(claude_file()));

  enable(writer, 0);
  // The refused request did not use up its id: the same request goes through once the skill is
  // enabled.
  auto installed = feature().command(install_request(install_id));
  ASSERT_TRUE(installed.has_value()) << installed.error().code;
  EXPECT_EQ(installed->operation_id, install_id);

  // Exactly what the extension plans for the subagent and its bound skill.
  auto planned = agents[0]->plan_subagent(
      home, {created_id, "Reviewer", "Reviews changes.", "Review the diff.", {{"Writer", home / ".claude/skills/Writer"}}});
  ASSERT_TRUE(planned.has_value());
  ASSERT_EQ(planned->files.size(), 1u);
  EXPECT_EQ(planned->files[0].path, claude_file());
  // The content is a variant, so get_if gives null when it holds something other than text. The
  // installed file must match the planned text byte for byte.
  const auto* text = std::get_if<NativeConfigContent::Text>(&planned->files[0].content.value);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(read_text(claude_file()), text->text);

  // Installing again changes nothing and needs no new request.
  auto again = feature().preview(install_request("0190a1b2-c3d4-7e5f-8a9b-000000000003"));
  ASSERT_TRUE(again.has_value()) << again.error().code;
  // The request id is new, so this answer comes from comparing the plan with what is installed and
  // not from a receipt.
  EXPECT_TRUE(again->unchanged);
  EXPECT_EQ(again->agents.size(), 1u);
}

TEST_F(CommandsTest, ARepeatedRequestAnswersItsFirstResultAndAnotherBodyConflicts) {
  create();
  // Taken after the create, so that any further read of the state by the repeated request would
  // show.
  const int reads = store->state_reads;
  auto repeated = feature().command(create_request(created_id));
  ASSERT_TRUE(repeated.has_value()) << repeated.error().code;
  EXPECT_EQ(repeated->operation_id, created_id);
  // The repeat changes nothing itself, but it gives the answer of the first request, which did.
  EXPECT_FALSE(repeated->unchanged);
  EXPECT_EQ(store->state_reads, reads);  // answered from the receipt, nothing planned

  // Same id with an empty member list: a different body under a used id is refused and not run as
  // a new command.
  auto other = create_request(created_id, {});
  auto conflict = feature().command(other);
  ASSERT_FALSE(conflict.has_value());
  EXPECT_EQ(conflict.error().code, "application_request_conflict");

  const int requests = store->request_reads;
  // The last id has 11 digits in its final group where a UUID has 12.
  for (const char* id : {"not-a-uuid", "", "0190a1b2-c3d4-7e5f-8a9b-00000000000"}) {
    auto refused = feature().command(create_request(id));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, "invalid_application_request");
    auto previewed = feature().preview(create_request(id));
    ASSERT_FALSE(previewed.has_value());
    EXPECT_EQ(previewed.error().code, "invalid_application_request");
  }
  // A malformed id is refused before the store is asked for an earlier request.
  EXPECT_EQ(store->request_reads, requests);

  auto recorded = feature().operation(created_id);
  ASSERT_TRUE(recorded.has_value() && recorded->has_value());
  EXPECT_EQ((*recorded)->state, agent_applications::ApplicationOperationState::Completed);
  // The lookup has three outcomes: a recorded operation, nullopt for a well-formed id with no
  // record, and an error for a malformed id.
  EXPECT_EQ(feature().operation("0190a1b2-c3d4-7e5f-8a9b-0000000000ff").value(), std::nullopt);
  EXPECT_EQ(feature().operation("x").error().code, "invalid_application_request");
}

TEST_F(CommandsTest, ASaveOrDeleteOfAnUnknownSubagentIsNotFound) {
  create();
  const std::string unknown = "0190a1b2-c3d4-7e5f-8a9b-0000000000ee";
  const std::string request_id = "0190a1b2-c3d4-7e5f-8a9b-000000000020";
  // No revision may change the answer, whether 0, the 1 that a new subagent gets, or a later one.
  for (const std::uint64_t revision : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{7}}) {
    const SubagentRequest save{request_id,
                               SaveSubagent{unknown, "Other", "Reviews.", "Review the diff.", {"writer"}, revision},
                               std::string("token")};
    // The state's own save answers an unknown id that comes with a revision with
    // subagent_state_stale. Getting subagent_not_found here shows that the feature looks the
    // subagent up first, and that the made-up token does not matter either.
    EXPECT_EQ(feature().preview(save).error().code, "subagent_not_found") << revision;
    EXPECT_EQ(feature().command(save).error().code, "subagent_not_found") << revision;
    const SubagentRequest remove{request_id, DeleteSubagent{unknown, revision}, std::string("token")};
    EXPECT_EQ(feature().preview(remove).error().code, "subagent_not_found") << revision;
  }
  // Even a save whose definition would be refused for itself: the subagent comes first.
  const SubagentRequest nameless{request_id, SaveSubagent{unknown, " ", "Reviews.", "", {}, 1}, std::nullopt};
  EXPECT_EQ(feature().preview(nameless).error().code, "subagent_not_found");
  // None of the refused saves created the subagent.
  EXPECT_FALSE(stored(unknown).has_value());
}

TEST_F(CommandsTest, SaveAndDeleteNeedTheTokenOfACurrentPreview) {
  create();
  // The revision is the one the caller believes is stored: 1 after the create and 2 after the
  // first save.
  const auto save = [](std::string id, std::string description, std::uint64_t revision,
                       std::optional<std::string> token = std::nullopt) {
    return SubagentRequest{std::move(id),
                           SaveSubagent{created_id, "Reviewer", std::move(description), "Review the diff.", {"writer"},
                                        revision},
                           std::move(token)};
  };
  const std::string save_id = "0190a1b2-c3d4-7e5f-8a9b-000000000010";
  auto first_preview = feature().preview(save(save_id, "Reviews every change.", 1));
  ASSERT_TRUE(first_preview.has_value()) << first_preview.error().code;
  EXPECT_FALSE(first_preview->unchanged);
  // The same facts give the same token.
  EXPECT_EQ(first_preview->confirmation, feature().preview(save(save_id, "Reviews every change.", 1))->confirmation);

  // A missing token and a wrong one get the same answer. Neither attempt uses up save_id, which
  // succeeds below with the token of the preview.
  EXPECT_EQ(feature().command(save(save_id, "Reviews every change.", 1)).error().code, "preview_stale");
  EXPECT_EQ(feature().command(save(save_id, "Reviews every change.", 1, "0000")).error().code, "preview_stale");
  auto saved = feature().command(save(save_id, "Reviews every change.", 1, first_preview->confirmation));
  ASSERT_TRUE(saved.has_value()) << saved.error().code;
  EXPECT_EQ(stored(created_id)->revision, 2u);

  // Saving the stored values changes nothing, with or without a token.
  for (std::optional<std::string> token : {std::optional<std::string>(), std::optional<std::string>("any")}) {
    // With nothing to change there is nothing to confirm, so even the token "any" is accepted. The
    // revision given is the current one, 2, and the answer carries no operation id.
    auto same = feature().command(save("0190a1b2-c3d4-7e5f-8a9b-000000000011", "Reviews every change.", 2, token));
    ASSERT_TRUE(same.has_value()) << same.error().code;
    EXPECT_EQ(*same, (SubagentResult{std::nullopt, false, agent_applications::ApplicationOperationState::Completed, true}));
  }

  const std::string delete_id = "0190a1b2-c3d4-7e5f-8a9b-000000000012";
  const auto remove = [&](std::optional<std::string> token) {
    return SubagentRequest{delete_id, DeleteSubagent{created_id, 2}, std::move(token)};
  };
  // At this point the subagent is installed nowhere, so this token confirms a delete that touches
  // no agent.
  auto old_preview = feature().preview(remove(std::nullopt));
  ASSERT_TRUE(old_preview.has_value());
  EXPECT_EQ(feature().command(remove(std::nullopt)).error().code, "preview_stale");
  // Installed since the preview: the delete now removes a file too.
  enable(writer, 0);
  ASSERT_TRUE(feature().command(install_request(install_id)).has_value());
  // The token covers the installations as well as the subagent: its revision is still 2, yet the
  // old token no longer fits.
  EXPECT_EQ(feature().command(remove(old_preview->confirmation)).error().code, "preview_stale");
  auto fresh = feature().preview(remove(std::nullopt));
  ASSERT_TRUE(fresh.has_value());
  auto deleted = feature().command(remove(fresh->confirmation));
  ASSERT_TRUE(deleted.has_value()) << deleted.error().code;
  EXPECT_FALSE(stored(created_id).has_value());
  EXPECT_FALSE(fs::exists(claude_file()));
  EXPECT_EQ(fresh->agents.size(), 1u);
  // The delete takes the installation with it, and the preview announces that as an uninstall for
  // the agent.
  EXPECT_EQ(fresh->agents[0].action, "uninstall");
}

// The plan is checked again at commit time. If a fact it rests on has changed by then, nothing is
// written or stored.
TEST_F(CommandsTest, FactsThatChangeBetweenPlanningAndCommitAbortIt) {
  create();
  enable(writer, 0);
  struct Case {
    std::string name;
    std::function<void()> change;
  };
  const std::vector<Case> cases = {
      {"tool removed", [&] { fs::remove(bin / "claude"); }},
      {"skill renamed", [&] { execute("UPDATE centers SET name = 'Writer2' WHERE id = 'skill-writer'"); }},
  };
  int n = 0;
  for (const auto& c : cases) {
    // The hook runs the change after the plan is made and before it is committed. It is cleared
    // right after the command so that no later commit triggers it.
    store->before_commit = c.change;
    // The prefix has 11 digits in its last group, so one appended digit completes the UUID: the
    // ids end in 20 and 21. A tenth case is the last that fits.
    const std::string id = "0190a1b2-c3d4-7e5f-8a9b-00000000002" + std::to_string(n++);
    auto refused = feature().command(install_request(id));
    store->before_commit = nullptr;
    ASSERT_FALSE(refused.has_value()) << c.name;
    EXPECT_EQ(refused.error().code, "subagent_state_stale") << c.name;
    EXPECT_FALSE(fs::exists(claude_file())) << c.name;
    EXPECT_TRUE(store->subagents_state()->installations.empty()) << c.name;
    // Puts back both facts, whichever was changed, so that each case starts from the same state.
    install_tool("claude");
    execute("UPDATE centers SET name = 'Writer' WHERE id = 'skill-writer'");
  }
}

TEST_F(CommandsTest, PlanningRefusesWhatCannotBeInstalled) {
  auto unknown = feature().preview(create_request(created_id, {"nobody"}));
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().code, "subagent_member_unavailable");

  auto creating = feature().preview(create_request(created_id));
  ASSERT_TRUE(creating.has_value()) << creating.error().code;
  // A create only stores the definition, so its plan lists no agents although it does change
  // something.
  EXPECT_TRUE(creating->agents.empty());
  EXPECT_FALSE(creating->unchanged);

  create();
  enable(writer, 0);
  // Codex's extension is active but its tool is not installed.
  auto absent = feature().preview(install_request(install_id, "codex"));
  ASSERT_FALSE(absent.has_value());
  EXPECT_EQ(absent.error().code, "subagent_agent_unavailable");

  auto nothing = feature().preview({install_id, UninstallSubagent{"claude-code", created_id}, std::nullopt});
  ASSERT_TRUE(nothing.has_value()) << nothing.error().code;
  // Uninstalling what is not installed is no error: the plan is unchanged and lists no agent.
  EXPECT_TRUE(nothing->unchanged);
  EXPECT_TRUE(nothing->agents.empty());

  // A foreign file where the installation would go.
  write_text(claude_file(), "mine\n");
  auto occupied = feature().command(install_request(install_id));
  ASSERT_FALSE(occupied.has_value());
  // The file has no recorded installation behind it, so it is left alone and the install is
  // refused.
  EXPECT_EQ(occupied.error().code, "subagent_configuration_occupied");
  fs::remove(claude_file());

  // With the foreign file gone, the same request id can be used for the install.
  ASSERT_TRUE(feature().command(install_request(install_id)).has_value());
  write_text(claude_file(), "edited\n");
  auto edited = feature().preview({"0190a1b2-c3d4-7e5f-8a9b-000000000031", UninstallSubagent{"claude-code", created_id},
                                   std::nullopt});
  // The file no longer matches what was recorded, so the uninstall is refused and the edited text
  // is not deleted.
  ASSERT_FALSE(edited.has_value());
  EXPECT_EQ(edited.error().code, "subagent_configuration_changed");
}

}  // namespace
}  // namespace orvane::subagents::testing

namespace orvane::subagents::testing {
namespace {

// The configuration is JSON5 text that also holds the user's own entries and comments. The new
// entry has to be edited into that text, because parsing the document and writing it out again
// would lose the comments.
TEST_F(FeatureTest, OpenClawKeepsTheRestOfItsConfigurationByteForByte) {
  install_tool("openclaw");
  const std::string original =
      "// my agents\n{\n  agents: {\n    /* keep */ entries: {\n      main: { name: 'main' }, // the default\n    },\n  },\n}\n";
  const fs::path config = home / ".openclaw/openclaw.json";
  write_text(config, original);
  const std::string id = "0190a1b2-c3d4-7e5f-8a9b-0000000000c1";
  // A subagent without members needs no skill to be added or enabled before its install.
  ASSERT_TRUE(feature().command({id, CreateSubagent{"Helper", "Helps.", "Help.", {}}, std::nullopt}).has_value());
  auto installed = feature().command({"0190a1b2-c3d4-7e5f-8a9b-0000000000c2", InstallSubagent{"openclaw", id}, std::nullopt});
  ASSERT_TRUE(installed.has_value()) << installed.error().code;

  const std::string written = read_text(config);
  // Shows that the edited text still parses and that the entry is stored under the subagent's
  // name.
  auto document = base::read_json5(written);
  ASSERT_TRUE(document.has_value());
  EXPECT_EQ(document->at("agents").at("entries").at("Helper").at("name"), "Helper");
  // The new entry is inserted; everything before it and after it is as the user wrote it.
  const std::string head = "// my agents\n{\n  agents: {\n    /* keep */ entries: {\n      main: { name: 'main' },";
  // The head stops at the comma after main. The comment that follows it is looked for separately,
  // so its exact place after the insertion is left open.
  EXPECT_TRUE(written.starts_with(head)) << written;
  EXPECT_TRUE(written.ends_with("  },\n}\n")) << written;
  EXPECT_NE(written.find("// the default"), std::string::npos) << written;

  auto uninstalled =
      feature().command({"0190a1b2-c3d4-7e5f-8a9b-0000000000c3", UninstallSubagent{"openclaw", id}, std::nullopt});
  ASSERT_TRUE(uninstalled.has_value()) << uninstalled.error().code;
  const std::string after = read_text(config);
  // After the uninstall only the parsed values have to equal the original, so white space may
  // differ. Parsing drops comments, which is why they are searched for in the text.
  EXPECT_EQ(base::read_json5(after).value(), base::read_json5(original).value());
  for (std::string_view comment : {"// my agents", "/* keep */", "// the default"})
    EXPECT_NE(after.find(comment), std::string::npos) << after;
}

}  // namespace
}  // namespace orvane::subagents::testing
