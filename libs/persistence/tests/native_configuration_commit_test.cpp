// Committing subagent requests into agents' configuration files through the store port: what
// is planned, written, refused and left behind, and how repeated requests are answered.

#include <map>

#include <nlohmann/json.hpp>

#include "agents/receipts.hpp"
#include "orvane/persistence/agents/json5_document.hpp"
#include "subagents_fixture.hpp"

namespace orvane::persistence {
namespace {

namespace fs = std::filesystem;
namespace native = agents::native_configuration;
using testing::batch;
using testing::ChildProcess;
using testing::install;
using testing::installation;
using testing::json_entry;
using testing::subagent;
using testing::text_file;
using testing::uninstall;
using testing::write_text;

// The same constants serve as subagent ids and as request ids. The two uses are independent: a
// test may install subagent reviewer_id under request reviewer_id and uninstall it under request
// writer_id.
constexpr const char* reviewer_id = "0190f1a2-1111-7000-8000-000000000001";
constexpr const char* writer_id = "0190f1a2-1111-7000-8000-000000000002";
constexpr const char* third_id = "0190f1a2-1111-7000-8000-000000000003";

class NativeConfigCommit : public testing::SubagentStoreTest {
protected:
  // Gives the journal text of one request, or an empty string when the request has no row.
  std::string payload(std::string_view id) {
    auto rows = testing::query(storage, "SELECT payload FROM mutations WHERE id = '" + std::string(id) + "'");
    return rows.empty() ? "" : rows.front().front();
  }

  // Calls native::commit directly instead of going through the store port, because only this way
  // can a test pass an observer. The observer is called with the name of each step and may change
  // files at that point, which is how the tests below stage a race with a user or an agent. The
  // lock wait is cut to 200 ms.
  std::expected<subagents::SubagentCommit, base::Error> commit(const subagents::SubagentBatch& request,
                                                                const native::StepObserver& after_step = {}) {
    return native::commit(storage, request, {}, std::chrono::milliseconds(200), after_step);
  }
};

TEST_F(NativeConfigCommit, AnEntryInAFileThatDoesNotExistCreatesTheFileAndItsFolders) {
  const fs::path config = user_home / ".codex/agents/shared/config.json5";
  const auto reviewer = subagent(reviewer_id, "Reviewer");
  const auto installed = installation(reviewer, "codex", user_home, {json_entry(config, {"agents", "reviewer"}, {{"prompt", "Be thorough."}})});
  const auto request = batch(reviewer_id, install({reviewer}, {installed}));

  // The plan is taken before the commit, so that the text it promises can be compared with the
  // file that the commit really writes.
  auto planned = native::prepare(request);
  ASSERT_TRUE(planned.has_value()) << planned.error().message();
  // A missing file is patched as if it held an empty object. Its `before` still stays nullopt, so
  // the plan can tell a file that was absent from one that held {}.
  const auto expected_text = native::json5_document::patch("{}", {"agents", "reviewer"}, nlohmann::json{{"prompt", "Be thorough."}});
  ASSERT_TRUE(expected_text.has_value());
  ASSERT_EQ(planned->files.size(), 1u);
  EXPECT_EQ(planned->files[0].before, std::nullopt);
  EXPECT_EQ(planned->files[0].after, *expected_text);
  // The staging file lies beside its target. Publishing gives the staged file a second name, and
  // two names of one file must be on the same filesystem.
  EXPECT_EQ(planned->files[0].staging, config.parent_path() / (std::string(".orvane-") + reviewer_id + "-0-native"));
  std::vector<fs::path> folders;
  for (const auto& directory : planned->directories) folders.push_back(directory.path);
  // The outermost folder comes first, since each one can only be made inside its parent. user_home
  // exists already and is therefore not in the plan.
  EXPECT_EQ(folders, (std::vector<fs::path>{user_home / ".codex", user_home / ".codex/agents", user_home / ".codex/agents/shared"}));

  auto committed = store.commit_subagents(request, [] { return std::expected<void, base::Error>(); });
  ASSERT_TRUE(committed.has_value()) << committed.error().message();
  // The second member is cleanup_pending; false means that no side file was left for recovery to
  // remove.
  EXPECT_EQ(*committed, (subagents::SubagentCommit{reviewer_id, false}));
  EXPECT_EQ(testing::read_file(config), *expected_text);
  EXPECT_TRUE(side_names().empty());
  EXPECT_EQ(testing::journal_state(storage, reviewer_id), "completed");
  // The folders are recorded as this request's own.
  auto journal = native::read_journal(payload(reviewer_id));
  ASSERT_TRUE(journal.has_value());
  for (const auto& directory : journal->directories) EXPECT_TRUE(directory.identity.has_value()) << directory.path;
  auto state = store.subagents_state();
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->subagents, std::vector<subagents::Subagent>{reviewer});
  EXPECT_EQ(state->installations, std::vector<subagents::SubagentInstallation>{installed});

  // Uninstalling removes the entry and keeps the file and the folders.
  const auto removal = batch(writer_id, uninstall({reviewer}, {installed}));
  // The removal runs under its own request id. Under the id of the install it would be taken for a
  // repeat of that request or for a conflict with it.
  ASSERT_TRUE(commit(removal).has_value());
  auto left = native::observe(user_home, config);
  // The outer value says that the file could be read, the inner one that there is a file at all,
  // so this line also checks that uninstalling kept it.
  ASSERT_TRUE(left.has_value() && left->has_value());
  EXPECT_FALSE(*native::exists(*left, installed.files[0].content));
  EXPECT_TRUE(store.subagents_state()->subagents.empty());
}

// Every regular file below `root` with its bytes.
std::map<fs::path, std::string> files_below(const fs::path& root) {
  std::map<fs::path, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // Only regular files are collected, so two results can be equal although a folder was added or
    // left behind. A forgotten staging or backup file does make them differ.
    if (entry.is_regular_file()) files[entry.path()] = testing::read_file(entry.path());
  }
  return files;
}

TEST_F(NativeConfigCommit, InstallingThenUninstallingLeavesEveryAgentsFilesByteForByte) {
  // Each agent's own files as its extension plans them, over files the user already keeps.
  const std::string openclaw_json =
      "// OpenClaw settings\n{\n  agents: {\n    ownership: 'explicit',\n    entries: {\n"
      "      main: { subagents: { allowAgents: ['helper',], }, }, /* keep */\n    },\n  },\n}\n";
  // `agent` is both the agent id given to installation() and the label in failure messages, which
  // is why two rows carry a short description. `existing` is written before the install, and
  // `files` is what the request installs and then removes.
  const struct {
    std::string agent;
    std::vector<std::pair<fs::path, std::string>> existing;
    std::vector<subagents::NativeConfigFile> files;
  } agents[] = {
      {"claude-code", {}, {text_file(user_home / ".claude/agents/reviewer.md", "---\nname: \"reviewer\"\n---\nBe kind.")}},
      {"codex", {}, {text_file(user_home / ".codex/agents/reviewer.toml", "name = \"reviewer\"\n")}},
      {"opencode", {}, {text_file(user_home / ".config/opencode/agents/reviewer.md", "---\nmode: subagent\n---\n")}},
      {"openclaw",
       {{user_home / ".openclaw/openclaw.json", openclaw_json}},
       {text_file(user_home / ".openclaw/workspaces/orvane/reviewer/AGENTS.md", "Be kind."),
        json_entry(user_home / ".openclaw/openclaw.json", {"agents", "entries", "reviewer"},
                   {{"name", "reviewer"}, {"workspace", "/w"}})}},
      {"openclaw, no entries yet",
       {{user_home / ".openclaw/openclaw.json", "{\n  agents: { ownership: 'explicit' },\n}\n"}},
       {json_entry(user_home / ".openclaw/openclaw.json", {"agents", "entries", "reviewer"}, {{"name", "reviewer"}})}},
      {"openclaw, no trailing comma",
       {{user_home / ".openclaw/openclaw.json", "{\"agents\": {\"entries\": {\"main\": {}}}}"}},
       {json_entry(user_home / ".openclaw/openclaw.json", {"agents", "entries", "reviewer"}, {{"name", "reviewer"}})}},
  };
  int round = 0;
  for (const auto& agent : agents) {
    // With the target folders in place beforehand, the requests have no folders to create and the
    // rounds differ only in files.
    for (const auto& file : agent.files) fs::create_directories(file.path.parent_path());
    // The three openclaw rows use the same path, so each round overwrites the settings with its
    // own starting text before the first snapshot is taken.
    for (const auto& [path, text] : agent.existing) write_text(path, text);
    const auto before = files_below(user_home);
    const auto reviewer = subagent(reviewer_id, "Reviewer");
    const auto installed = installation(reviewer, agent.agent, user_home, agent.files);
    const auto request_id = [](int number) {
      std::string digits = std::to_string(number);
      // Pads the number to the twelve digits of the last UUID group: 10 becomes ten zeros followed
      // by "10". An id that is not a UUID would be refused.
      return "0190f1a2-2222-7000-8000-" + std::string(12 - digits.size(), '0') + digits;
    };
    // All rounds share one journal, so every request needs an id of its own. Round 0 uses the
    // numbers 0 and 1, and round 5 uses 10 and 11.
    const std::string first = request_id(2 * round);
    const std::string second = request_id(2 * round + 1);
    ++round;
    auto added = commit(batch(first, install({reviewer}, {installed})));
    ASSERT_TRUE(added.has_value()) << agent.agent << ": " << added.error().message();
    // Guards against an empty success: if the install had written nothing, the comparison after
    // the uninstall would pass as well.
    EXPECT_NE(files_below(user_home), before) << agent.agent;
    auto removed = commit(batch(second, uninstall({reviewer}, {installed})));
    ASSERT_TRUE(removed.has_value()) << agent.agent << ": " << removed.error().message();
    // For a text file this means that it is gone again. For a shared file the comments, quotes and
    // trailing commas around the removed entry must come back exactly, including an `entries`
    // object that only the install had added.
    EXPECT_EQ(files_below(user_home), before) << agent.agent;
  }
}

TEST_F(NativeConfigCommit, TwoEntriesOfOneFileArePlannedAsOneTarget) {
  const fs::path config = user_home / ".opencode/opencode.json5";
  write_text(config, "{\n  // agents the user keeps\n  agent: { mine: 1 },\n}\n");
  const auto reviewer = subagent(reviewer_id, "Reviewer");
  const auto writer = subagent(writer_id, "Writer");
  // Two different agents each add one entry, and both entries live in the same file.
  const auto request = batch(reviewer_id, install({reviewer, writer},
                                                  {installation(reviewer, "opencode", user_home, {json_entry(config, {"agent", "reviewer"}, 1)}),
                                                   installation(writer, "opencode-2", user_home, {json_entry(config, {"agent", "writer"}, 2)})}));
  ASSERT_EQ(request.native_changes.size(), 2u);

  auto planned = native::prepare(request);
  ASSERT_TRUE(planned.has_value()) << planned.error().message();
  // Both patches have to build on one text. Planned as two targets, each would start from the file
  // on disk, and publishing the second would drop the entry of the first.
  ASSERT_EQ(planned->files.size(), 1u);
  // This target has earlier text that a rollback must be able to put back, so a backup name is
  // planned for it.
  EXPECT_TRUE(planned->files[0].backup.has_value());
  EXPECT_TRUE(planned->directories.empty());
  auto value = native::json5_document::value(*planned->files[0].after, {"agent"});
  ASSERT_TRUE(value.has_value() && value->has_value());
  // The key the user had, `mine`, has to survive next to the two new ones.
  EXPECT_EQ(**value, (nlohmann::json{{"mine", 1}, {"reviewer", 1}, {"writer", 2}}));
  EXPECT_NE(planned->files[0].after->find("// agents the user keeps"), std::string::npos);

  ASSERT_TRUE(commit(request).has_value());
  EXPECT_EQ(testing::read_file(config), *planned->files[0].after);
  EXPECT_TRUE(side_names().empty());
}

TEST_F(NativeConfigCommit, ARequestWithoutFilesStillGoesThroughTheJournal) {
  const auto reviewer = subagent(reviewer_id, "Reviewer");
  ASSERT_TRUE(commit(batch(reviewer_id, install({reviewer}, {}))).has_value());
  // The row is what answers a later repeat of the request, so it is needed even when there is
  // nothing to write to disk.
  EXPECT_EQ(testing::journal_state(storage, reviewer_id), "completed");
  auto journal = native::read_journal(payload(reviewer_id));
  ASSERT_TRUE(journal.has_value());
  EXPECT_TRUE(journal->files.empty());
  EXPECT_TRUE(journal->directories.empty());
  EXPECT_EQ(store.subagents_state()->subagents, std::vector<subagents::Subagent>{reviewer});
}

TEST_F(NativeConfigCommit, PlanningRefusesWhatTheFilesNoLongerAllow) {
  const fs::path prompt = user_home / ".claude/agents/reviewer.md";
  const auto reviewer = subagent(reviewer_id, "Reviewer");
  const auto installed = installation(reviewer, "claude-code", user_home, {text_file(prompt, "# Reviewer\n")});
  ASSERT_TRUE(commit(batch(reviewer_id, install({reviewer}, {installed}))).has_value());

  // The user edits the prompt file: uninstalling keeps it.
  write_text(prompt, "# Reviewer, my way\n");
  // This batch is built after the edit and so observes the edited text. What fails is the
  // comparison with the content that was installed, not the check for stale observations.
  auto edited = commit(batch(writer_id, uninstall({reviewer}, {installed})));
  ASSERT_FALSE(edited.has_value());
  EXPECT_EQ(edited.error().code(), "subagent_configuration_changed");
  EXPECT_EQ(testing::read_file(prompt), "# Reviewer, my way\n");

  // A text file that exists already is not taken over.
  const auto writer = subagent(writer_id, "Writer");
  write_text(user_home / ".claude/agents/writer.md", "mine");
  // writer_id can be used as a request id again because the refusal above came before a journal
  // row was written. The batch is also built after the file exists, so the answer is "occupied"
  // and not "stale".
  auto occupied = commit(batch(writer_id, install({writer}, {installation(writer, "claude-code", user_home,
                                                                          {text_file(user_home / ".claude/agents/writer.md", "# W\n")})})));
  ASSERT_FALSE(occupied.has_value());
  EXPECT_EQ(occupied.error().code(), "subagent_configuration_occupied");

  // A file written after the request observed it.
  const auto third = subagent(third_id, "Third");
  const fs::path third_file = user_home / ".claude/agents/third.md";
  // batch() records the state of the file at this moment, while it is still missing. The order
  // matters: with the write placed first, this would be the occupied case from above.
  auto late = batch(third_id, install({third}, {installation(third, "claude-code", user_home, {text_file(third_file, "# T\n")})}));
  write_text(third_file, "appeared");
  auto stale = commit(late);
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(stale.error().code(), "subagent_state_stale");
  EXPECT_EQ(testing::read_file(third_file), "appeared");

  // A shared file may not grow past what can be read back.
  const fs::path shared = user_home / ".codex/config.json5";
  // The text around the filler takes 12 bytes in front and 2 behind, so the file has max - 40 + 14
  // = max - 26 bytes and can still be read. The new entry holds 64 letters, more than the 26 bytes
  // that are left.
  write_text(shared, "{\"filler\": \"" + std::string(native::max_native_file_bytes - 40, 'x') + "\"}");
  auto large = batch(third_id, install({third}, {installation(third, "codex", user_home,
                                                              {json_entry(shared, {"agents", "third"}, std::string(64, 'y'))})}));
  auto refused = commit(large);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "subagent_native_config_unsafe");
  EXPECT_EQ(testing::read_file(shared).size(), native::max_native_file_bytes - 26);

  // None of these refusals wrote a journal row, a side name or a subagent.
  EXPECT_EQ(testing::query(storage, "SELECT id FROM mutations").size(), 1u);
  EXPECT_TRUE(side_names().empty());
  EXPECT_EQ(store.subagents_state()->subagents.size(), 1u);
}

TEST_F(NativeConfigCommit, AFileThatAppearsBeforePublishingIsLeftToItsOwner) {
  const fs::path prompt = user_home / ".claude/agents/reviewer.md";
  fs::create_directories(prompt.parent_path());
  const auto reviewer = subagent(reviewer_id, "Reviewer");
  const auto request = batch(reviewer_id, install({reviewer}, {installation(reviewer, "claude-code", user_home,
                                                                            {text_file(prompt, "# Reviewer\n")})}));
  auto failed = commit(request, [&](std::string_view step) {
    // At this step planning is over and the target name is not yet taken, so it is publishing that
    // has to notice the new file.
    if (step == "staged") write_text(prompt, "the agent's own");
  });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code(), "subagent_state_stale");
  // A publish that simply replaced its target would lose this text, and so would a rollback that
  // deleted the target without checking whose file it is.
  EXPECT_EQ(testing::read_file(prompt), "the agent's own");
  EXPECT_TRUE(side_names().empty());
  // Unlike a refusal during planning, this failure comes after the row was inserted. The row stays
  // as rolled_back, and the request id is used up.
  EXPECT_EQ(testing::journal_state(storage, reviewer_id), "rolled_back");
  EXPECT_TRUE(store.subagents_state()->subagents.empty());

  // The folder this request did not make stays; a rolled-back request stays rolled back.
  EXPECT_TRUE(fs::is_directory(prompt.parent_path()));
  auto again = commit(request);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().code(), "application_request_rolled_back");
}

TEST_F(NativeConfigCommit, ARepeatedRequestIsAnsweredFromItsRow) {
  const fs::path prompt = user_home / ".claude/agents/reviewer.md";
  const auto reviewer = subagent(reviewer_id, "Reviewer");
  const auto request = batch(reviewer_id, install({reviewer}, {installation(reviewer, "claude-code", user_home,
                                                                            {text_file(prompt, "# Reviewer\n")})}));
  ASSERT_TRUE(commit(request).has_value());

  // The same request again touches no file, even one that is gone meanwhile.
  fs::remove(prompt);
  // The answer comes from the journal row alone. Planning the request anew would find the prompt
  // missing and write it again.
  auto repeated = store.commit_subagents(request, {});
  ASSERT_TRUE(repeated.has_value()) << repeated.error().message();
  EXPECT_EQ(*repeated, (subagents::SubagentCommit{reviewer_id, false}));
  EXPECT_FALSE(fs::exists(prompt));
  EXPECT_EQ(*store.subagent_request(reviewer_id, request.fingerprint), std::optional<std::string>(reviewer_id));
  // An id without a row is an empty answer and not an error, whatever the fingerprint.
  EXPECT_EQ(*store.subagent_request(writer_id, "anything"), std::nullopt);

  auto other = request;
  // Only the fingerprint differs here. It is what tells a retry from another request that uses the
  // same id.
  other.fingerprint = "another request";
  auto conflicting = store.commit_subagents(other, {});
  ASSERT_FALSE(conflicting.has_value());
  EXPECT_EQ(conflicting.error().code(), "application_request_conflict");
  auto asked = store.subagent_request(reviewer_id, other.fingerprint);
  ASSERT_FALSE(asked.has_value());
  EXPECT_EQ(asked.error().code(), "application_request_conflict");
  // An id journaled under another kind.
  testing::insert_journal_row(storage, writer_id, "sync_skill", "completed");
  auto foreign = store.subagent_request(writer_id, "anything");
  ASSERT_FALSE(foreign.has_value());
  EXPECT_EQ(foreign.error().code(), "application_request_conflict");

  auto operation = store.subagent_operation(reviewer_id);
  ASSERT_TRUE(operation.has_value() && operation->has_value());
  // The third member is cleanup_pending; the two lists hold the subagent ids and the agent ids
  // that the request touched.
  EXPECT_EQ(**operation, (subagents::SubagentOperation{reviewer_id, agent_applications::ApplicationOperationState::Completed,
                                                       false, {reviewer_id}, {"claude-code"}}));
  // The states are written straight into the table, which reaches the unfinished ones without a
  // crash.
  testing::execute(storage, std::string("UPDATE mutations SET state = 'committed' WHERE id = '") + reviewer_id + "'");
  operation = store.subagent_operation(reviewer_id);
  ASSERT_TRUE(operation.has_value() && operation->has_value());
  // A `committed` row has its changes in place and lacks only the clean-up. It is therefore
  // reported as completed, with cleanup_pending set.
  EXPECT_EQ((*operation)->state, agent_applications::ApplicationOperationState::Completed);
  EXPECT_TRUE((*operation)->cleanup_pending);
  testing::execute(storage, std::string("UPDATE mutations SET state = 'prepared' WHERE id = '") + reviewer_id + "'");
  // A `prepared` row does not say how far the request got. A repeat can neither be answered as
  // done nor be run again until recovery has settled the row.
  auto unfinished = store.commit_subagents(request, {});
  ASSERT_FALSE(unfinished.has_value());
  EXPECT_EQ(unfinished.error().code(), "application_recovery_required");
  EXPECT_EQ(*store.subagent_operation(third_id), std::nullopt);

  auto invalid = request;
  invalid.request_id = "not-a-uuid";
  EXPECT_EQ(store.commit_subagents(invalid, {}).error().code(), "invalid_application_request");
  invalid = request;
  invalid.fingerprint.clear();
  EXPECT_EQ(store.commit_subagents(invalid, {}).error().code(), "invalid_application_request");
}

TEST_F(NativeConfigCommit, TheChecksOfTheFeatureRunBeforePlanningAndAfterPublishing) {
  const fs::path prompt = user_home / ".claude/agents/reviewer.md";
  const auto reviewer = subagent(reviewer_id, "Reviewer");
  const auto request = batch(reviewer_id, install({reviewer}, {installation(reviewer, "claude-code", user_home,
                                                                            {text_file(prompt, "# Reviewer\n")})}));
  int calls = 0;
  // Passes the first call and fails the second. The second comes when the files are published but
  // the request is not yet committed, so everything can still be undone.
  auto second_fails = [&]() -> std::expected<void, base::Error> {
    if (++calls == 2) return std::unexpected(base::Error("subagent_member_unavailable"));
    return {};
  };
  auto refused = store.commit_subagents(request, second_fails);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "subagent_member_unavailable");
  // Exactly two calls also means that the rollback does not run the checks again.
  EXPECT_EQ(calls, 2);
  // Everything published is undone, the folders this request made included.
  EXPECT_FALSE(fs::exists(user_home / ".claude"));
  EXPECT_EQ(testing::journal_state(storage, reviewer_id), "rolled_back");
}

TEST_F(NativeConfigCommit, AnotherProcessHoldingTheLockMakesTheCommitBusy) {
  const auto ready = home.path() / "ready";
  ChildProcess child({"hold-lock", root.string(), ready.string()});
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(testing::wait_for_file(ready));
  const auto reviewer = subagent(reviewer_id, "Reviewer");
  auto busy = store.commit_subagents(batch(reviewer_id, install({reviewer}, {})), {});
  ASSERT_FALSE(busy.has_value());
  EXPECT_EQ(busy.error().code(), "busy");
  // The lock is taken before a row is written, so a busy request leaves no trace and the same id
  // can be sent again later.
  EXPECT_TRUE(testing::query(storage, "SELECT id FROM mutations").empty());
}

TEST_F(NativeConfigCommit, ACleanUpThatFailsAfterTheCommitIsLeftToRecovery) {
  // recover() needs this handler to settle rows of subagent requests.
  agents::register_subagent_recovery(storage);
  const fs::path prompt = user_home / ".claude/agents/reviewer.md";
  const auto reviewer = subagent(reviewer_id, "Reviewer");
  const auto request = batch(reviewer_id, install({reviewer}, {installation(reviewer, "claude-code", user_home,
                                                                            {text_file(prompt, "# Reviewer\n")})}));
  const fs::path staging = prompt.parent_path() / (std::string(".orvane-") + reviewer_id + "-0-native");
  auto committed = commit(request, [&](std::string_view step) {
    if (step != "commit") return;
    // The staging name and the prompt are two names of one file. Writing to it without removing it
    // first would change the published prompt too, instead of putting a foreign file in its place.
    fs::remove(staging);
    write_text(staging, "someone else's");
  });
  // Once the commit step has passed, the request counts as done. A failing clean-up is reported
  // through cleanup_pending and not as an error, and nothing is rolled back.
  ASSERT_TRUE(committed.has_value()) << committed.error().message();
  EXPECT_TRUE(committed->cleanup_pending);
  EXPECT_EQ(testing::read_file(prompt), "# Reviewer\n");
  EXPECT_EQ(store.subagents_state()->subagents.size(), 1u);
  EXPECT_TRUE((*store.subagent_operation(reviewer_id))->cleanup_pending);

  // Recovery names the file it cannot prove to be this request's, and keeps the row.
  auto report = storage.recover();
  // The recovery run as a whole succeeds; a request that it cannot settle is listed in the report.
  ASSERT_TRUE(report.has_value());
  ASSERT_EQ(report->failures.size(), 1u);
  EXPECT_EQ(report->failures[0].operation_id, reviewer_id);
  EXPECT_NE(report->failures[0].message.find(staging.string()), std::string::npos);
  EXPECT_EQ(testing::read_file(staging), "someone else's");
  EXPECT_EQ(storage.issues()->size(), 1u);

  fs::remove(staging);
  // A staging file that is already gone counts as cleaned up, so this second run can close the
  // row.
  report = storage.recover();
  ASSERT_TRUE(report.has_value());
  EXPECT_TRUE(report->succeeded());
  EXPECT_EQ(testing::journal_state(storage, reviewer_id), "completed");
  EXPECT_TRUE(storage.issues()->empty());
  EXPECT_EQ(testing::read_file(prompt), "# Reviewer\n");
}

TEST_F(NativeConfigCommit, UninstallingAnEntryOfAFileThatIsGoneCreatesNothing) {
  const fs::path config = user_home / ".codex/config.json5";
  const auto reviewer = subagent(reviewer_id, "Reviewer");
  const auto installed = installation(reviewer, "codex", user_home, {json_entry(config, {"agents", "reviewer"}, 1)});
  ASSERT_TRUE(commit(batch(reviewer_id, install({reviewer}, {installed}))).has_value());
  fs::remove(config);
  auto removed = commit(batch(writer_id, uninstall({reviewer}, {installed})));
  ASSERT_TRUE(removed.has_value()) << removed.error().message();
  // Installing starts a missing file from an empty object. Uninstalling must not do so, because
  // without the file the entry is gone already.
  EXPECT_FALSE(fs::exists(config));
  EXPECT_TRUE(store.subagents_state()->subagents.empty());
  auto journal = native::read_journal(payload(writer_id));
  ASSERT_TRUE(journal.has_value());
  // The change drops out of the file plan, while the journal row is still written and the subagent
  // is still removed from the tables.
  EXPECT_TRUE(journal->files.empty());
}

TEST_F(NativeConfigCommit, AnEditRightAfterPublishingDoesNotBlockTheCleanUp) {
  const fs::path prompt = user_home / ".claude/agents/reviewer.md";
  const auto reviewer = subagent(reviewer_id, "Reviewer");
  const auto request = batch(reviewer_id, install({reviewer}, {installation(reviewer, "claude-code", user_home,
                                                                            {text_file(prompt, "# Reviewer\n")})}));
  // The staging name is a second name of the published file, so an edit shows through it too.
  auto committed = commit(request, [&](std::string_view step) {
    // Appending keeps the inode, so the staging name now shows the edited text as well. A clean-up
    // that compared this text with the planned one would take the file for a foreign one and leave
    // it behind.
    if (step == "commit") std::ofstream(prompt, std::ios::app) << "mine\n";
  });
  ASSERT_TRUE(committed.has_value()) << committed.error().message();
  EXPECT_FALSE(committed->cleanup_pending);
  EXPECT_EQ(testing::read_file(prompt), "# Reviewer\nmine\n");
  EXPECT_TRUE(side_names().empty());
  EXPECT_EQ(testing::journal_state(storage, reviewer_id), "completed");
}

TEST_F(NativeConfigCommit, AFileReplacedBeforeItsBackupIsLeftAsTheUserSavedIt) {
  const fs::path config = user_home / ".codex/config.json5";
  write_text(config, "{ model: 'o3' }\n");
  const auto reviewer = subagent(reviewer_id, "Reviewer");
  const auto request = batch(reviewer_id, install({reviewer}, {installation(reviewer, "codex", user_home,
                                                                            {json_entry(config, {"agents", "reviewer"}, 1)})}));
  // An editor saves the same text under a new inode (write aside, rename over).
  auto failed = commit(request, [&](std::string_view step) {
    if (step != "staged") return;
    write_text(user_home / ".codex/saved", "{ model: 'o3' }\n");
    // The rename puts a different file under the same name with identical bytes. Comparing
    // contents cannot reveal that; the identity of the file has to be compared.
    fs::rename(user_home / ".codex/saved", config);
  });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(testing::journal_state(storage, reviewer_id), "rolled_back");
  // The old and the new text are equal, so this shows that a file is in place and unpatched, but
  // not which of the two it is.
  EXPECT_EQ(testing::read_file(config), "{ model: 'o3' }\n");
  EXPECT_TRUE(side_names().empty());
  EXPECT_TRUE(store.subagents_state()->subagents.empty());
}

}  // namespace
}  // namespace orvane::persistence
