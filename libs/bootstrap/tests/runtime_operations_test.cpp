// The runtime's operations beyond sources and decisions: source locations, description
// translations, subagents and shutdown, over a real data directory and home.
#include <gtest/gtest.h>

#include <fstream>

#include "orvane/bootstrap/public_runtime_error.hpp"
#include "orvane/bootstrap/runtime_error_value.hpp"
#include "orvane/base/json.hpp"
#include "orvane/base/uuid.hpp"
#include "bundled_skills_provider.hpp"
#include "orvane/bootstrap/public_error.hpp"
#include "orvane/bootstrap/runtime.hpp"
#include "orvane/extension-runtime/extension_registry.hpp"
#include "orvane/subagents/subagent_records.hpp"
#include "runtime_fixture.hpp"

namespace orvane::bootstrap {
namespace {

using runtime_testing::RuntimeTest;


// Changes the registry on disk with no runtime open; the runtime opened afterwards starts with
// codex inactive. set_enabled is given the revision just read from the snapshot. A failed
// assertion ends this helper, not the test that called it.
void disable_codex(const std::filesystem::path& data) {
  auto registry = extension_runtime::ExtensionRegistry::open(data);
  ASSERT_TRUE(registry.has_value());
  ASSERT_TRUE((*registry)->set_enabled("agent.codex", false, (*registry)->snapshot()->revision).has_value());
}

TEST_F(RuntimeTest, ALocalSourceShowsItsTranslationsButHasNoFolderOrWebAddress) {
  // The skill has to be on disk before the source is added, because the translation row further
  // down takes its item id from what was found there.
  std::filesystem::create_directories(home / "skills" / "hello");
  std::ofstream(home / "skills" / "hello" / "SKILL.md") << "---\nname: hello\ndescription: Hi.\n---\n";
  auto runtime = open();
  ASSERT_TRUE(runtime.has_value()) << runtime.error().detail();
  auto added = (*runtime)->add_source(source_contracts::SourceProviderId::unchecked("local-directory"),
                                      {{"path", (home / "skills").string()}});
  ASSERT_TRUE(added.has_value()) << added.error().detail();

  // The local provider manages neither a prepared folder nor a web address.
  auto prepared = (*runtime)->prepare_source_directory(*added, std::nullopt);
  ASSERT_FALSE(prepared.has_value());
  EXPECT_EQ(prepared.error().kind(), RuntimeError::Kind::Source);
  auto address = (*runtime)->source_browser_address(*added);
  ASSERT_FALSE(address.has_value());
  EXPECT_EQ(address.error().kind(), RuntimeError::Kind::Source);
  EXPECT_EQ(address.error().exit_code(), 20);
  auto opened = (*runtime)->open_source_browser(*added);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().stable_code(), address.error().stable_code()) << "nothing is opened";

  // An operation id that nobody started is answered with an empty list and not with an error.
  auto updates = (*runtime)->source_update_results("no-such-operation");
  ASSERT_TRUE(updates.has_value());
  EXPECT_TRUE(updates->empty());

  auto unknown = (*runtime)->discover_sources(source_contracts::SourceProviderId::unchecked("no-such-provider"),
                                              std::nullopt);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().stable_code(), "provider_not_found");
  // A provider that doesn't exist is a SourceOperation error, unlike the Source errors above,
  // which came from a provider that was found.
  EXPECT_EQ(unknown.error().kind(), RuntimeError::Kind::SourceOperation);

  // A stored translation draft of the candidate shows in the discovery snapshot and can be discarded.
  EXPECT_EQ(sql("INSERT INTO candidate_description_translations(item_id, draft_text, draft_target_language, "
                "draft_source_hash, draft_agent_id, revision) SELECT id, 'Hallo.', 'en', 'hash', 'codex', 1 FROM items"),
            "");
  // The row was written by another process while the runtime was open, so the snapshot has to take
  // it from the database.
  auto snapshot = (*runtime)->discovery_snapshot();
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error().detail();
  ASSERT_EQ(snapshot->description_translations.size(), 1u);
  const auto& overlay = snapshot->description_translations.front();
  EXPECT_EQ(overlay.draft_text, "Hallo.");
  // The discard passes the revision that the snapshot showed, 1 as inserted. The answer is the
  // overlay after the change, now without its draft.
  auto discarded = (*runtime)->discard_description_translation_draft(overlay.item_id, overlay.revision);
  ASSERT_TRUE(discarded.has_value()) << discarded.error().detail();
  EXPECT_FALSE(discarded->draft_text.has_value());

  const auto context = (*runtime)->desktop_presentation_context();
  // Compares the exact JSON, so key order counts. The home path is pasted in as it is, which works
  // as long as it holds no character that JSON escapes. The platform value ties this check to
  // Linux.
  EXPECT_EQ(to_json(context).dump(), R"({"platform":"linux","homeDirectory":")" + home.string() + R"("})");

  (*runtime)->request_shutdown();
  auto closing = (*runtime)->prepare_source_directory(*added, std::nullopt);
  ASSERT_FALSE(closing.has_value());
  // The same call on the same source failed above with a Source error. Now the closing check
  // answers first, before the provider is asked.
  EXPECT_EQ(closing.error().stable_code(), "runtime_closing");
  EXPECT_TRUE((*runtime)->source_update_results("x").has_value()) << "queries go on during shutdown";
}

// A provider's failure that answers "source_io" still names the system error it began with, through
// discovery up to the public error; the code, message and wire form are the provider's as before.
TEST_F(RuntimeTest, ASourceIoFailureNamesItsSystemErrorUpToThePublicError) {
  auto runtime = open();
  ASSERT_TRUE(runtime.has_value()) << runtime.error().detail();
  // A folder name longer than any the file system takes: the provider's look at it fails.
  const std::string too_long = (home / std::string(300, 'a')).string();
  auto added = (*runtime)->add_source(source_contracts::SourceProviderId::unchecked("local-directory"),
                                      {{"path", too_long}});
  ASSERT_FALSE(added.has_value());
  EXPECT_EQ(added.error().stable_code(), "source_io") << added.error().detail();
  EXPECT_EQ(added.error().cause(), "enametoolong");
  // The cause is checked at each step on its way out: the runtime's error, the public record made
  // from it, and the error that is shown.
  const PublicRuntimeError record = added.error().public_error();
  EXPECT_EQ(record.code, "source_io");
  EXPECT_EQ(record.cause, "enametoolong");
  const PublicError shown = PublicError::of(record);
  EXPECT_EQ(shown.code(), "source_io");
  EXPECT_EQ(shown.cause(), "enametoolong");
  EXPECT_EQ(to_json(shown).dump().find("enametoolong"), std::string::npos) << "the cause is in no wire form";
}

TEST_F(RuntimeTest, TranslationsRefuseBuiltInItemsAndUnknownAgents) {
  auto runtime = open();
  ASSERT_TRUE(runtime.has_value()) << runtime.error().detail();
  const std::string item = "builtin-item";
  // Opening the runtime on the new data directory has made the bundled-skills source, and the
  // SELECT takes its id from there. That is why the item can be inserted only after open(). It
  // belongs to the built-in source, which is what the refusals below depend on.
  EXPECT_EQ(sql("INSERT INTO items(id, source_id, kind, name, relative_path, description, content_hash, read_token_json, "
      "present) SELECT 'builtin-item', id, 'skill', 'helper', 'helper', 'Helps.', '" + std::string(64, 'a') +
      "', '{}', 1 FROM sources WHERE provider_id = 'bundled-skills'; INSERT INTO decisions VALUES('builtin-item', "
                "'pending')"),
            "");

  // The item exists and codex is a known agent, so the code shows that the refusal is about the
  // built-in item and not about a failed lookup.
  auto refused = (*runtime)->start_description_translation("op-1", {item}, "en", "codex");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().stable_code(), "operation_not_supported");
  auto draft = (*runtime)->save_description_translation_draft(item, "text", 1);
  ASSERT_FALSE(draft.has_value());
  EXPECT_EQ(draft.error().stable_code(), "operation_not_supported");
  // The command line's own entries refuse it the same way, and nothing is stored.
  auto direct = (*runtime)->start_description_translation_direct("op-2", {item}, "en", "codex");
  ASSERT_FALSE(direct.has_value());
  EXPECT_EQ(direct.error().stable_code(), "operation_not_supported");
  auto typed = (*runtime)->set_description(item, "text");
  ASSERT_FALSE(typed.has_value());
  EXPECT_EQ(typed.error().stable_code(), "operation_not_supported");
  auto overlay = (*runtime)->description_translation_overlay(item);
  ASSERT_TRUE(overlay.has_value()) << overlay.error().detail();
  // The outer value says that the query worked, the inner one whether an overlay exists. An empty
  // inner value proves that the refused calls stored nothing.
  EXPECT_FALSE(overlay->has_value());

  // Neither the source nor the agent exists. The call must fail at once as a Translation error
  // instead of starting an operation that fails later.
  auto unknown_agent = (*runtime)->start_source_description("0190a1b2-c3d4-7e5f-8a9b-000000000001", "no-such-source",
                                                            "en", "no-such-agent", true);
  ASSERT_FALSE(unknown_agent.has_value());
  EXPECT_EQ(unknown_agent.error().kind(), RuntimeError::Kind::Translation);
  EXPECT_EQ(unknown_agent.error().exit_code(), 20);

  // Cancelling something that isn't running is a success that answers false, so a caller can
  // cancel without checking first.
  auto cancelled = (*runtime)->cancel_description_translation("no-such-operation");
  ASSERT_TRUE(cancelled.has_value()) << cancelled.error().detail();
  EXPECT_FALSE(*cancelled);
  auto operation = (*runtime)->source_description_operation("no-such-operation");
  ASSERT_TRUE(operation.has_value());
  EXPECT_FALSE(operation->has_value());

  auto snapshot = (*runtime)->discovery_snapshot();
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error().detail();
  EXPECT_TRUE(snapshot->description_translations.empty());
  EXPECT_TRUE(snapshot->source_descriptions.empty());
}

TEST_F(RuntimeTest, SubagentRequestsThatTouchAnInactiveAgentAreRefusedFirst) {
  // This runtime is a temporary and ends with the statement. It leaves behind a database with its
  // tables, so that the rows and the registry change below are made while no runtime is open.
  ASSERT_TRUE(open().has_value());
  // Built from the real type and written by its own to_json, so that the stored configuration has
  // the form the runtime reads back.
  subagents::SubagentInstallation installed{
      "sa-1", "codex", 1, home, {{home / ".codex" / "agents" / "reviewer.toml", {agent_contracts::NativeConfigContent::Text{"x"}}}}};
  auto text = base::compact_json(*subagents::to_json(installed));
  ASSERT_TRUE(text.has_value());
  std::string quoted;  // for the shell's double quotes around the statement
  // The shell would end the statement at a bare double quote. {"a":1} becomes {\"a\":1} here, and
  // the shell hands sqlite3 the first form again.
  for (const char c : *text) quoted += c == '"' ? std::string("\\\"") : std::string(1, c);
  sql("INSERT INTO subagents(id, name, normalized_name, description, role_prompt, revision) VALUES('sa-1', "
      "'Reviewer', 'reviewer', 'Reviews', '', 1); INSERT INTO subagent_installations(subagent_id, agent_id, "
      "configuration_json) VALUES('sa-1', 'codex', '" + quoted + "')");
  // Has to come before the open below: the test is about a runtime that starts with codex inactive
  // while an installation for it is still stored.
  disable_codex(data);
  auto runtime = open();
  ASSERT_TRUE(runtime.has_value()) << runtime.error().detail();

  // refused tells whether the request must be stopped because of the inactive agent. False doesn't
  // promise success.
  struct Case {
    std::string label;
    subagents::SubagentAction action;
    bool refused;
  };
  // The delete and the save name no agent; they are refused because sa-1 is installed on codex.
  // The revision 1 they carry is the stored one, so a stale revision can't be the reason. The
  // create goes through and adds a subagent that the count near the end includes.
  const std::vector<Case> cases{
      {"install on the inactive agent", subagents::InstallSubagent{"codex", "sa-1"}, true},
      {"uninstall from it", subagents::UninstallSubagent{"codex", "sa-1"}, true},
      {"delete of a subagent installed there", subagents::DeleteSubagent{"sa-1", 1}, true},
      {"save of it", subagents::SaveSubagent{"sa-1", "Reviewer", "Reviews", "", {}, 1}, true},
      {"create", subagents::CreateSubagent{"Writer", "Writes", "", {}}, false},
      {"delete of an unknown subagent", subagents::DeleteSubagent{"sa-unknown", 1}, false},
      {"install on an active agent", subagents::InstallSubagent{"claude-code", "sa-unknown"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Preview and command get the same request under a fresh id for each case. Both must refuse,
    // so a caller can't get past the check by skipping the preview.
    const subagents::SubagentRequest request{base::uuid_v7(), c.action, std::nullopt};
    auto preview = (*runtime)->preview_subagent(request);
    auto command = (*runtime)->command_subagent(request);
    if (c.refused) {
      ASSERT_FALSE(preview.has_value());
      ASSERT_FALSE(command.has_value());
      EXPECT_EQ(preview.error().stable_code(), "agent_extension_inactive");
      EXPECT_EQ(command.error().stable_code(), "agent_extension_inactive");
      EXPECT_EQ(command.error().exit_code(), 30);
    } else {
      // Success and any other error are both accepted here: sa-unknown may well fail, as long as
      // the inactive agent isn't given as the reason.
      if (!preview) {
        EXPECT_NE(preview.error().stable_code(), "agent_extension_inactive");
      }
      if (!command) {
        EXPECT_NE(command.error().stable_code(), "agent_extension_inactive");
      }
    }
  }
  // The row from the start is still there, so neither the uninstall nor the delete took effect.
  // The line break is the one that sqlite3 prints after a row.
  EXPECT_EQ(sql("SELECT agent_id FROM subagent_installations"), "codex\n") << "nothing refused was written";

  auto unknown = (*runtime)->command_subagent({base::uuid_v7(), subagents::DeleteSubagent{"sa-unknown", 1}, std::nullopt});
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().kind(), RuntimeError::Kind::Subagents) << "the feature reports it";

  // Only the request and agent ids are filled in: the inactive agent is reported although the
  // request has nothing to describe.
  subagents::DescriptionDraftRequest draft_request;
  draft_request.request_id = base::uuid_v7();
  draft_request.agent_id = "codex";
  auto draft = (*runtime)->subagent_description_draft(draft_request);
  ASSERT_FALSE(draft.has_value());
  EXPECT_EQ(draft.error().stable_code(), "agent_extension_inactive");
  // Cancelling an unknown draft request is a plain false, with no error to unwrap.
  EXPECT_FALSE((*runtime)->cancel_subagent_description_draft("no-such-request"));
  auto snapshot = (*runtime)->subagents_snapshot();
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error().detail();
  EXPECT_EQ(snapshot->subagents.size(), 2u) << "the one created above and the stored one";

  (*runtime)->request_shutdown();
  // A create went through in the cases above, so the refusal here comes from the shutdown alone.
  auto closing = (*runtime)->command_subagent({base::uuid_v7(), subagents::CreateSubagent{"W", "W", "", {}}, std::nullopt});
  ASSERT_FALSE(closing.has_value());
  EXPECT_EQ(closing.error().stable_code(), "runtime_closing");
}

TEST_F(RuntimeTest, ShutdownIsReadyOnlyAfterItWasRequestedAndNothingRuns) {
  auto runtime = open();
  ASSERT_TRUE(runtime.has_value()) << runtime.error().detail();
  // Idle isn't enough: nothing runs yet, and the answer is still no until a shutdown is requested.
  EXPECT_FALSE((*runtime)->shutdown_ready()) << "not before it was asked";
  (*runtime)->request_shutdown();
  (*runtime)->request_shutdown();
  // The second request changes nothing. As no operation was started, there is nothing to wait for
  // and the runtime is ready at once.
  EXPECT_TRUE((*runtime)->shutdown_ready());
}

}  // namespace
}  // namespace orvane::bootstrap
