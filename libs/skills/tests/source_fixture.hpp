#pragma once
// A library skill "Writer" (id "skill-1") taken from a real local-directory source: a folder
// `shelf/Writer` outside the home that the test edits, the provider's own snapshot stored as the
// source and its item, the provider's read stored as the skill's artifact. A second skill
// "Notes" ("skill-2", no origin) records the same artifact. Both are linked into an agent's skill
// directory in a temporary home, each through its own working folder once the earlier layout
// they are written in is carried over. The feature checks and syncs through the real state database,
// the real git and the persistence's commit stores.

#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orvane/base/testing/temporary_directory.hpp"
#include "orvane/git-contracts/system_git.hpp"
#include "orvane/host-services/host_process.hpp"
#include "orvane/persistence/lifecycle/content_recovery.hpp"
#include "orvane/persistence/state/file_artifact_store.hpp"
#include "orvane/persistence/state/layout_carry_over.hpp"
#include "orvane/persistence/lifecycle/managed_catalog.hpp"
#include "orvane/persistence/lifecycle/source_check_commit.hpp"
#include "orvane/persistence/state/source_operations.hpp"
#include "orvane/skills/skills_feature.hpp"
#include "orvane/source-contracts/stable_ids.hpp"
#include "orvane/source-providers/local_directory_provider.hpp"
#include "skills_fixture.hpp"
#include "storage_waits.hpp"

namespace orvane::skills::testing {

// Answers ready without looking at the machine, so a test that really runs git needs one at
// /usr/bin/git.
class ReadyGit final : public git_contracts::SystemGitCapability {
public:
  git_contracts::SystemGitStatus status() override { return git_contracts::SystemGitReady{"/usr/bin/git", "git"}; }
  git_contracts::SystemGitStatus recheck() override { return status(); }
};

// Says yes, no, or fails, as the test sets it, and remembers what it was told at the end.
class ScriptedControl final : public source_check::SkillSourceCheckControl {
public:
  // The hook runs before `answer` is read, so a hook that sets `answer` changes the result of this
  // same call.
  std::expected<bool, sources::OperationStateError> before_commit() override {
    if (!before_commit_hook) return answer;
    before_commit_hook();
    return answer;
  }
  std::expected<void, sources::OperationStateError> finish(
      sources::SourceOperationState state, const std::vector<source_contracts::SourceProviderError>&) override {
    // Keeps the state and drops the errors; a second call would overwrite the first.
    finished = state;
    return {};
  }

  std::expected<bool, sources::OperationStateError> answer = true;
  // May stay empty: before_commit tests it first, since calling an empty std::function throws.
  std::function<void()> before_commit_hook;
  // Empty until finish() is called, which tells an operation that never ended from one that ended
  // in some state.
  std::optional<sources::SourceOperationState> finished;
};

class SourceFollowTest : public ::testing::Test {
public:
  // A fatal failure here, or in arrange(), makes gtest skip the test body, so tests may use
  // `storage` and `catalog` unchecked.
  void SetUp() override {
    auto opened = persistence::state::ManagedStorage::open_with_process(data, std::make_shared<host_services::HostProcess>(),
                                                               short_waits());
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    storage.emplace(std::move(*opened));
    persistence::lifecycle::register_content_recovery(*storage);
    // Built from the storage in its final place, after the move into the optional.
    catalog = std::make_shared<persistence::lifecycle::ManagedCatalog>(*storage);
    // Both files must exist before arrange() has the provider look at the shelf. Later
    // write_source calls replace SKILL.md alone; notes.txt stays.
    write_source("v1");
    write_file(shelf / "Writer" / "notes.txt", "use it\n");
    arrange();
  }

  // The source's SKILL.md with `body`.
  void write_source(std::string_view body) { write_file(shelf / "Writer" / "SKILL.md", skill_text(body)); }
  // Writer's library copy edited through its agent link.
  void edit_library_copy(std::string_view body) { write_file(writer_entry / "SKILL.md", skill_text(body)); }
  // The front matter is constant and the body is the last line: "v1" ends the file with "#
  // Writer\nv1\n". Two bodies therefore differ in that line alone, and tests can compare whole
  // files with this text.
  static std::string skill_text(std::string_view body) {
    return "---\nname: Writer\ndescription: Writes things.\n---\n# Writer\n" + std::string(body) + "\n";
  }

  // ASSERT returns from this function, not from its caller: after a failure the caller goes on,
  // with the test already marked failed.
  void execute(std::string_view sql) {
    auto held = storage->state_store().persistence_connection();
    ASSERT_TRUE(held.has_value());
    auto done = held->connection().execute(sql);
    ASSERT_TRUE(done.has_value()) << done.error().message();
  }
  // Gives the first column of the rows as text, so a count of zero is "0" and SQL NULL becomes
  // "NULL". It returns a value, which rules out ASSERT; a failed prepare is reported and gives an
  // empty list.
  std::vector<std::string> column(std::string_view sql) {
    std::vector<std::string> values;
    auto held = storage->state_store().persistence_connection();
    EXPECT_TRUE(held.has_value());
    auto statement = held->connection().prepare(sql);
    EXPECT_TRUE(statement.has_value());
    while (statement && statement->step().value_or(false))
      values.push_back(statement->column_is_null(0) ? "NULL" : statement->column_text(0));
    return values;
  }
  // Empty for an unknown id. The id goes into the SQL unescaped, so pass plain ones such as
  // "skill-1".
  std::string artifact_of(std::string_view id) {
    auto rows = column("SELECT artifact_hash FROM centers WHERE id = '" + std::string(id) + "'");
    return rows.empty() ? "" : rows.front();
  }

  // Each call assembles a new feature over the same catalog, provider and storage, so what one
  // records another finds. The steps consume the object before them, hence the moves.
  SkillsFeature feature(bool with_git = true) {
    auto built = SkillsFeature::new_with_ports(catalog, applications, {}, detection, home.path());
    EXPECT_TRUE(built.has_value());
    // The provider is registered under this longer key, while the stored rows and the stable id
    // use "local-directory".
    auto with_providers = std::move(*built).with_source_providers({{"source-provider.local-directory", provider}});
    EXPECT_TRUE(with_providers.has_value());
    auto assembled = std::move(*with_providers)
                         .with_source_check_ports(
                             std::make_shared<persistence::state::source_operations::SourceOperationStore>(*storage),
                             std::make_shared<persistence::lifecycle::source_check_commit::SourceCheckCommitStore>(
                                 *storage));
    if (with_git) return std::move(assembled).with_system_git(std::make_shared<ReadyGit>());
    return assembled;
  }

  // `home` and `scratch` come first because the paths and the provider below are initialised from
  // them. Destruction runs in reverse, so catalog and storage go before the folder that holds
  // their data.
  base::TemporaryDirectory home = base::testing::temporary_directory("orvane-follow-home-");
  base::TemporaryDirectory scratch = base::testing::temporary_directory("orvane-follow-data-");
  std::filesystem::path data = scratch.path() / "data";
  std::filesystem::path shelf = scratch.path() / "shelf";
  std::optional<persistence::state::ManagedStorage> storage;
  std::shared_ptr<persistence::lifecycle::ManagedCatalog> catalog;
  std::shared_ptr<TestApplications> applications = std::make_shared<TestApplications>();
  std::shared_ptr<TestDetection> detection = std::make_shared<TestDetection>();
  std::shared_ptr<source_providers::LocalDirectoryProvider> provider =
      std::make_shared<source_providers::LocalDirectoryProvider>(home.path());
  // Hash of the "v1" content as committed by arrange(); both skills start on it.
  std::string initial_hash;
  // Set by a test of the carry-over itself before SetUp.
  bool keep_earlier_layout = false;
  std::filesystem::path writer_entry = home.path() / ".claude" / "skills" / "Writer";
  std::filesystem::path notes_entry = home.path() / ".codex" / "skills" / "Notes";

private:
  // Writes the rows directly instead of importing through the feature, so a test starts from a
  // known state with fixed ids.
  void arrange() {
    const source_contracts::SourceCancellationToken token;
    auto added = provider->add({{"path", shelf.string()}}, token);
    ASSERT_TRUE(added.has_value()) << added.error().message();
    // The shelf holds one folder, Writer; this also guards front() below.
    ASSERT_EQ(added->members.size(), 1u);
    const auto& member = added->members.front();
    // The derived id is used in the read request and in the source and item rows, which must
    // agree.
    const std::string source_id = source_contracts::stable_source_id(
        source_contracts::SourceProviderId::unchecked("local-directory"), added->provider_key);
    // "i1" is also the id of the item row below, which the decision and the origin refer to.
    source_contracts::ProviderReadRequest read{{source_id, added->provider_key, added->name, added->locator,
                                                added->revision, added->provider_state, added->metadata},
                                               "i1", member.name, content_contracts::ContentKind::Skill,
                                               member.relative_path, member.content_hash, member.read_token};
    auto bundle = provider->read(read, token);
    ASSERT_TRUE(bundle.has_value()) << bundle.error().message();
    persistence::state::FileArtifactStore files(storage->content_root());
    auto staged = files.stage("setup", *bundle);
    ASSERT_TRUE(staged.has_value());
    ASSERT_TRUE(files.commit(*staged).has_value());
    // The rows and link targets below use this hash of the stored bytes, not the one the provider
    // reported.
    initial_hash = staged->artifact_hash;

    // Makes an SQL literal by doubling single quotes: it's becomes 'it''s'. Names, paths and JSON
    // go into the statement text and could hold one.
    const auto quoted = [](const std::string& text) {
      std::string out = "'";
      for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
      return out + "'";
    };
    const std::string target = storage->artifact_path(initial_hash).string();
    // Rows come before those that refer to them: source, item, decision, then centers, then the
    // origin. Only skill-1 gets an origin, so skill-2 has no source to follow.
    std::string sql =
        "INSERT INTO sources(id, provider_id, provider_key, name, locator, revision, provider_state_json,"
        " metadata_json, status, present) VALUES (" + quoted(source_id) + ", 'local-directory', " +
        quoted(added->provider_key) + ", " + quoted(added->name) + ", " + quoted(added->locator) + ", " +
        quoted(added->revision) + ", " + quoted(added->provider_state->dump()) + ", " + quoted(added->metadata->dump()) +
        ", 'ready', 1);"
        "INSERT INTO items(id, source_id, kind, name, relative_path, content_hash, read_token_json, present) VALUES"
        " ('i1', " + quoted(source_id) + ", 'skill', " + quoted(member.name) + ", " + quoted(member.relative_path) +
        ", " + quoted(initial_hash) + ", " + quoted(member.read_token->dump()) + ", 1);"
        "INSERT INTO decisions(item_id, decision) VALUES ('i1', 'managed');"
        "INSERT INTO centers(id, kind, name, normalized_name, artifact_hash) VALUES"
        " ('skill-1', 'skill', 'Writer', 'writer', " + quoted(initial_hash) + "),"
        " ('skill-2', 'skill', 'Notes', 'notes', " + quoted(initial_hash) + ");"
        "INSERT INTO origins(center_id, item_id) VALUES ('skill-1', 'i1');";
    // The ids are std::string so that they can be joined to the SQL literals with +.
    for (const auto& [center, agent, entry] : {std::tuple{std::string("skill-1"), std::string("claude-code"), writer_entry},
                                               std::tuple{std::string("skill-2"), std::string("codex"), notes_entry}}) {
      std::filesystem::create_directories(entry.parent_path());
      // The link target and expected_target_path come from the same `target`, so the record
      // matches what is on disk.
      std::filesystem::create_directory_symlink(target, entry);
      sql += "INSERT INTO agent_applications(center_id, agent_id, applied_artifact_hash) VALUES ('" +
             center + "', '" + agent + "', " + quoted(initial_hash) + ");"
             "INSERT INTO managed_entries(agent_id, entry_name, center_id, entry_path, expected_target_path,"
             " expected_artifact_hash) VALUES ('" + agent + "', " + quoted(entry.filename().string()) + ", '" +
             center + "', " + quoted(entry.string()) + ", " + quoted(target) + ", " + quoted(initial_hash) + ");";
    }
    // The carry-over is handed nothing but the storage, so rows and links must be in place before
    // it runs.
    execute(sql);
    // The links above are the earlier layout (straight into the store): opening carries them over.
    if (!keep_earlier_layout) {
      auto carried = persistence::state::layout_carry_over::carry_over(*storage, true);
      ASSERT_TRUE(carried.has_value()) << carried.error().message();
    }
  }
};

}  // namespace orvane::skills::testing
