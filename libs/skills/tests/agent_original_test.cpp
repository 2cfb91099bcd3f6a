// Giving a saved agent original back, end to end: the conflict is resolved first (the user's
// folder saved, the library copy linked), then the folder is restored to its agent or exported.

#include "agent_conflict_fixture.hpp"
#include "orvane/skills/agent_original.hpp"

namespace orvane::skills::agent_original {
namespace {

namespace fs = std::filesystem;
using namespace skills::testing;

// Both differ from request_id because the journal knows an operation by its id: a used id would be
// taken for a repeat or refused as a conflict.
constexpr const char* restore_id = "0190f1a2-3b4c-7d5e-8f60-0000000000d1";
constexpr const char* export_id = "0190f1a2-3b4c-7d5e-8f60-0000000000e1";

// Starts each test after a resolved conflict: the entry is a link to the library copy, and the
// user's folder is kept as an original whose id is request_id.
class AgentOriginalTest : public AgentConflictTest {
protected:
  void SetUp() override {
    AgentConflictTest::SetUp();
    // Must be read before the resolve; afterwards the same path leads through the link to the
    // library copy.
    folder = tree(claude_entry);
    auto preview = agent_conflict::preview_agent_conflict(*feature, skill_id, "claude-code", std::nullopt);
    ASSERT_TRUE(preview.has_value()) << preview.error().message();
    auto done = agent_conflict::resolve_agent_conflict(*feature, request(preview->use_center_token));
    ASSERT_TRUE(done.has_value()) << done.error().message();
    ASSERT_TRUE(fs::is_symlink(claude_entry));
  }

  model::RestoreAgentOriginalRequest restore_request(std::string confirmation, std::string id = restore_id) const {
    // request_id names the original here, as the id of the request that saved it; the last field
    // is the id of the new operation.
    return {skill_id, "claude-code", request_id, std::move(confirmation), std::move(id)};
  }
  // Carries neither an agent nor a confirmation, so an export needs no preview first.
  model::ExportAgentOriginalRequest export_request(fs::path destination, std::string id = export_id) const {
    return {skill_id, request_id, std::move(destination), std::move(id)};
  }
  // Holds the saved copy under its content hash. The tests expect this folder to be empty once the
  // copy is given away, and is_empty throws on a missing path, so the folder itself has to remain.
  fs::path saved_root() const { return data / "agent-originals" / request_id / "sha256"; }

  std::map<std::string, std::string> folder;
};

// Checks that a restore takes back what the resolve did on disk and in the rows, and that a
// repeated request changes nothing more.
TEST_F(AgentOriginalTest, RestoringPutsTheFolderBackAndTakesTheSkillOffTheAgent) {
  auto preview = preview_agent_original_restore(*feature, skill_id, "claude-code", request_id);
  ASSERT_TRUE(preview.has_value()) << preview.error().message();
  EXPECT_EQ(preview->original.id, request_id);
  EXPECT_EQ(preview->original.entry_path, claude_entry);

  auto done = restore_agent_original(*feature, restore_request(preview->confirmation));
  ASSERT_TRUE(done.has_value()) << done.error().message();
  EXPECT_EQ(done->operation_id, restore_id);
  EXPECT_EQ(done->affected, std::vector<std::string>{"skill-writer:claude-code"});
  ASSERT_TRUE(fs::is_directory(fs::symlink_status(claude_entry)));
  EXPECT_EQ(tree(claude_entry), folder);
  EXPECT_TRUE(query("SELECT * FROM agent_applications").empty());
  EXPECT_TRUE(query("SELECT * FROM managed_entries").empty());
  // The intent row stays and is switched off, while the application and entry rows are deleted.
  EXPECT_EQ(query("SELECT enabled FROM agent_skill_intents"), (Rows{{"0"}}));
  EXPECT_TRUE(query("SELECT * FROM agent_original_contents").empty());
  EXPECT_TRUE(fs::is_empty(saved_root()));
  EXPECT_EQ(query("SELECT state FROM mutations WHERE id = '" + std::string(restore_id) + "'"), (Rows{{"completed"}}));
  // A restore works with entries named ".orvane-" beside the agent's entry; none of them may
  // remain when it is done.
  for (const auto& item : fs::directory_iterator(claude_entry.parent_path()))
    EXPECT_FALSE(item.path().filename().string().starts_with(".orvane-")) << item.path();

  const ino_t restored = inode(claude_entry);
  // The original's row and saved copy are gone by now, so this cannot be a second restore. The
  // same operation id, the same affected list and the unchanged inode show that the first result
  // is given again.
  auto again = restore_agent_original(*feature, restore_request(preview->confirmation));
  ASSERT_TRUE(again.has_value()) << again.error().message();
  EXPECT_EQ(again->operation_id, restore_id);
  EXPECT_EQ(again->affected, done->affected);
  EXPECT_EQ(inode(claude_entry), restored);
}

TEST_F(AgentOriginalTest, ATokenFromBeforeAContentChangeIsStale) {
  auto preview = preview_agent_original_restore(*feature, skill_id, "claude-code", request_id);
  ASSERT_TRUE(preview.has_value()) << preview.error().message();
  auto skill = SkillsFeature::center_skill(*feature->catalog(), skill_id).value();
  auto changed = writer();
  // The first file of writer() is SKILL.md, so this replaces its text and leaves the notes alone.
  changed.files[0].bytes = bytes("# Writer\nlibrary, newer\n");
  // Gives the library skill new content while the saved original stays as it was; that alone has
  // to make the token stale.
  ASSERT_TRUE(feature->catalog()->publish_skill_bundle(skill, changed, "source_sync", std::nullopt, std::nullopt));

  auto refused = restore_agent_original(*feature, restore_request(preview->confirmation));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "agent_conflict_stale");
  EXPECT_NE(refused.error().message().find("The Agent entry changed; check it again"), std::string::npos);
  // The refusal comes before anything is changed: the link still stands and the original is still
  // recorded.
  EXPECT_TRUE(fs::is_symlink(claude_entry));
  EXPECT_EQ(query("SELECT COUNT(*) FROM agent_original_contents"), (Rows{{"1"}}));

  // The original belongs to claude-code. Asking for it under another agent gives the stale code,
  // not one of its own.
  auto unknown = preview_agent_original_restore(*feature, skill_id, "codex", request_id);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().code(), "agent_conflict_stale");
}

TEST_F(AgentOriginalTest, ExportingCopiesTheFolderOutsideTheDataDirectoryAndLeavesTheAgentAlone) {
  const fs::path destination = scratch.path() / "exported" / "Writer-copy";
  // Only the parent is created: an export refuses a missing parent and also a destination that
  // already exists.
  fs::create_directories(destination.parent_path());
  auto done = export_agent_original(*feature, export_request(destination));
  ASSERT_TRUE(done.has_value()) << done.error().message();
  EXPECT_EQ(done->operation_id, export_id);
  EXPECT_EQ(tree(destination), folder);
  // Unlike a restore, an export keeps the link and the application row. What it gives up is the
  // saved original, whose row and copy are gone once the folder is handed over.
  EXPECT_TRUE(fs::is_symlink(claude_entry));
  EXPECT_EQ(query("SELECT agent_id FROM agent_applications"), (Rows{{"claude-code"}}));
  EXPECT_TRUE(query("SELECT * FROM agent_original_contents").empty());
  EXPECT_TRUE(fs::is_empty(saved_root()));
  // A second entry here would be a leftover of the work done beside the destination.
  for (const auto& item : fs::directory_iterator(destination.parent_path()))
    EXPECT_EQ(item.path(), destination);
}

TEST_F(AgentOriginalTest, ExportDestinationsAreChecked) {
  fs::create_directories(scratch.path() / "out" / "taken");
  // An exists() that follows links would report this name as free. The expected code shows that
  // the link itself counts as taken.
  fs::create_symlink(scratch.path() / "nowhere", scratch.path() / "out" / "dangling");
  // By its spelling a path through this link lies outside the data directory, so the case below is
  // caught only when links are resolved.
  fs::create_directory_symlink(data, scratch.path() / "into-data");
  // The path with ".." is refused for its form alone: it leads to a free name in an existing
  // folder. The last two cases have a valid parent, so they get the "exists" code and not the
  // "invalid" one.
  const std::vector<std::pair<fs::path, std::string>> cases = {
      {data / "inside", "original_export_destination_invalid"},
      {data, "original_export_destination_invalid"},
      {scratch.path() / "into-data" / "inside", "original_export_destination_invalid"},
      {"relative/Writer", "original_export_destination_invalid"},
      {scratch.path() / "out" / ".." / "out" / "Writer", "original_export_destination_invalid"},
      {scratch.path() / "missing" / "Writer", "original_export_destination_invalid"},
      {"/", "original_export_destination_invalid"},
      {scratch.path() / "out" / "taken", "original_export_destination_exists"},
      {scratch.path() / "out" / "dangling", "original_export_destination_exists"},
  };
  int attempt = 0;
  for (const auto& [destination, code] : cases) {
    // One digit completes the UUID; the nine cases use 0 to 8, and there is room for ten.
    const std::string id = "0190f1a2-3b4c-7d5e-8f60-00000000002" + std::to_string(attempt++);
    auto refused = export_agent_original(*feature, export_request(destination, id));
    ASSERT_FALSE(refused.has_value()) << destination;
    EXPECT_EQ(refused.error().code(), code) << destination;
  }
  // A refused export does not use up the original, even after nine attempts.
  EXPECT_EQ(query("SELECT COUNT(*) FROM agent_original_contents"), (Rows{{"1"}}));
  EXPECT_FALSE(fs::exists(data / "inside"));

  // The two readers differ on purpose of this check: an unknown field is refused for an export and
  // accepted for a restore.
  auto extra = read_export_agent_original_request(
      R"({"centerId":"a","originalId":"b","destination":"/tmp/x","requestId":"r","more":1})");
  ASSERT_FALSE(extra.has_value());
  EXPECT_NE(extra.error().message().find("unknown field"), std::string::npos);
  auto restore = read_restore_agent_original_request(
      R"({"centerId":"a","agentId":"b","originalId":"c","confirmation":"d","requestId":"e","more":1})");
  EXPECT_TRUE(restore.has_value());
}

TEST_F(AgentOriginalTest, AnExportWhoseParentIsReplacedMeanwhileIsRefusedAndUndone) {
  const fs::path parent = scratch.path() / "picked";
  fs::create_directories(parent);
  fs::create_directories(scratch.path() / "other");
  namespace store = persistence::lifecycle;
  const catalog::port::AgentOriginalExportRequest exported{skill_id, request_id, parent / "Writer", export_id, "digest"};
  // Calls the store directly because its commit takes a hook that is told the name of each step,
  // which lets the test act in the middle of the operation.
  auto refused = store::agent_original_export::commit(*storage, exported, [&](std::string_view step) {
    if (step != "insert") return;
    // After the swap the parent path still names an existing folder, but another one. A check by
    // path alone would pass, so the refusal shows that the folder itself is compared.
    fs::rename(parent, scratch.path() / "picked-old");
    fs::rename(scratch.path() / "other", parent);
  });
  ASSERT_FALSE(refused.has_value());
  // The store's message is the bare code, the form that the skills layer matches by equality.
  EXPECT_EQ(refused.error().message(), "original_export_destination_invalid");
  // Nothing was written to the new folder, and the old one was cleared although it now has another
  // name.
  EXPECT_TRUE(fs::is_empty(parent));
  EXPECT_TRUE(fs::is_empty(scratch.path() / "picked-old"));
  // The row exists because the mutation was recorded before the swap was noticed; undoing it keeps
  // the row and marks it as rolled back.
  EXPECT_EQ(query("SELECT state FROM mutations WHERE id = '" + std::string(export_id) + "'"), (Rows{{"rolled_back"}}));
  EXPECT_EQ(query("SELECT COUNT(*) FROM agent_original_contents"), (Rows{{"1"}}));
}

TEST_F(AgentOriginalTest, ACommittedRestoreIsAnsweredAndCompletedByRecoveryEvenAfterTheFolderChanged) {
  namespace store = persistence::lifecycle;
  // Takes the facts that a preview is based on and fills in the id and fingerprint by hand,
  // because the store is called without restore_agent_original.
  auto facts = original_restore_facts(*feature, skill_id, "claude-code", request_id).value();
  facts.request.request_id = restore_id;
  facts.request.fingerprint = "digest";
  // The finish is cut short right after the commit (its staging root is not the one it made),
  // as a crash would leave it; the answer is still the request id.
  const fs::path staging = claude_entry.parent_path() / (".orvane-restore-" + std::string(restore_id));
  auto done = store::agent_original_restore::commit(*storage, facts.request, [&](std::string_view step) {
    if (step != "commit") return;
    // The staging folder's name is derived from the request id, so the test can move the real one
    // away and put an empty folder in its place.
    fs::rename(staging, scratch.path() / "held-staging");
    fs::create_directory(staging);
  });
  // Once the commit is through, unfinished cleanup no longer turns the answer into a failure. It
  // shows as the state "committed" and as one open issue.
  ASSERT_TRUE(done.has_value()) << done.error().message();
  EXPECT_EQ(*done, restore_id);
  EXPECT_EQ(query("SELECT state FROM mutations WHERE id = '" + std::string(restore_id) + "'"), (Rows{{"committed"}}));
  EXPECT_EQ(storage->issues().value().size(), 1u);
  // Takes the false folder away and brings the real one back, so recovery finds what the restore
  // had made. remove() fails on a folder with content, so this also shows that the false one
  // stayed empty.
  fs::remove(staging);
  fs::rename(scratch.path() / "held-staging", staging);
  const fs::path saved_link = claude_entry.parent_path() / (".orvane-" + std::string(restore_id) + "-0-disabled");

  // The user edits the given-back folder before the next start: the row completes all the same
  // and the saved copy, now the only one of the original content, stays.
  write_text(claude_entry / "SKILL.md", "# Writer\nedited after the restore\n");
  // Runs the handlers registered in the fixture's SetUp on the row left as "committed", as the
  // next start would.
  auto report = storage->recover().value();
  // The message after << is built only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(report.failures.empty()) << report.failures.front().message;
  EXPECT_EQ(query("SELECT state FROM mutations WHERE id = '" + std::string(restore_id) + "'"), (Rows{{"completed"}}));
  // Looks at the link itself, so one whose target is missing would still be noticed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(saved_link)));
  // After an undisturbed restore this folder is empty; here the edited folder no longer equals the
  // saved copy, so the copy has to survive.
  EXPECT_FALSE(fs::is_empty(saved_root()));
  EXPECT_TRUE(storage->issues().value().empty());
}

}  // namespace
}  // namespace orvane::skills::agent_original
