// The link steps that no content flow of this store reaches by itself but recovery and the
// conflict flows do: completing transitions that hold no replacement, and taking back an entry
// whose backup waits in the operation's entry staging. Real links in a temporary home.

#include "content_fixture.hpp"
#include "git_fixture.hpp"
#include "orvane/persistence/state/directory_links.hpp"
#include "lifecycle/content_database.hpp"
#include "lifecycle/content_steps.hpp"
#include "lifecycle/entry_transitions.hpp"
#include "lifecycle/support.hpp"

namespace orvane::persistence::lifecycle {
namespace {

namespace fs = std::filesystem;
namespace fixture = testing::content;

class EntryTransitionSteps : public testing::StorageTest {
protected:
  // A committed change of the skill to "v2" whose links have not moved yet, none replaced.
  content::ContentMutation committed_change(const std::vector<std::string>& agents) {
    storage.emplace(open_storage());
    const auto skill = fixture::arrange(*storage, user, agents);
    const std::string v2 = fixture::put_artifact(*storage, fixture::bundle("v2"));
    auto mutation =
        prepare_content_mutation(*storage, skill, v2, "source_sync", std::nullopt, true, std::nullopt).value();
    testing::insert_journal_row(*storage, operation, "sync_skill", "committed", content::serialize(mutation).value());
    testing::execute(*storage, "UPDATE managed_entries SET expected_target_path = '" +
                                   storage->working_path("skill-1", v2).string() + "', expected_artifact_hash = '" + v2 + "'");
    return mutation;
  }

  fs::path entry(std::string_view agent) const { return fixture::entry_path(user, agent); }

  const std::string operation = "0190a000-0000-7000-8000-000000000001";
  std::optional<state::ManagedStorage> storage;
  fs::path user = home.path() / "user";
};

TEST_F(EntryTransitionSteps, CompletionMakesMissingLinksAndReplacesOldOnesButNotStrangers) {
  auto mutation = committed_change({"claude-code", "codex", "opencode"});
  const fs::path new_target = mutation.entries[0].new_target;
  fs::remove(entry("claude-code"));  // nothing there: made afresh
  // codex still links to the old artifact: replaced. opencode: an unrelated folder.
  fs::remove(entry("opencode"));
  testing::write_file(entry("opencode") / "SKILL.md", "# mine\n");
  auto stranger = mutation;
  mutation.entries.pop_back();
  stranger.entries.erase(stranger.entries.begin(), stranger.entries.begin() + 2);

  auto done = entry_transitions::complete_content_links_with(*storage, operation, mutation,
                                                             entry_transitions::save_recovery_mutation);
  ASSERT_TRUE(done.has_value()) << done.error();
  for (const char* agent : {"claude-code", "codex"}) {
    EXPECT_EQ(fs::read_symlink(entry(agent)), new_target) << agent;
    EXPECT_EQ(testing::query(*storage, std::string("SELECT entry_identity_json FROM managed_entries WHERE agent_id = '") +
                                           agent + "'")[0][0],
              state::links::to_json_text(
                  state::links::identity(entry(agent)).value()))
        << agent;
  }
  // The replacement made on the way was journaled in the committed row.
  auto stored = content::parse_content_mutation(
      testing::query(*storage, "SELECT payload FROM mutations")[0][0]).value();
  EXPECT_TRUE(stored.entries[1].replacement.has_value());

  auto refused = entry_transitions::complete_content_links_with(*storage, operation, stranger,
                                                                entry_transitions::save_recovery_mutation);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), entry_transitions::occupied_text);
  EXPECT_EQ(testing::read_file(entry("opencode") / "SKILL.md"), "# mine\n");
}

TEST_F(EntryTransitionSteps, RollbackGivesAWaitingBackupBackUnlessSomethingElseStandsThere) {
  auto mutation = committed_change({"claude-code", "codex"});
  const fs::path new_target = mutation.entries[0].new_target;
  const fs::path old_target = mutation.entries[0].old_target;
  // claude-code: moved aside, the new link in its place. codex: moved aside, a stranger in its place.
  for (std::size_t index = 0; index < 2; ++index) {
    const fs::path backup = support::entry_backup(*storage, operation, index);
    fs::create_directories(backup.parent_path());
    fs::rename(mutation.entries[index].entry_path, backup);
  }
  fs::create_directory_symlink(new_target, entry("claude-code"));
  testing::write_file(entry("codex") / "SKILL.md", "# mine\n");

  auto refused = entry_transitions::rollback_entry_transitions_with_cleanup(*storage, operation, mutation, true);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "application_recovery_required");
  EXPECT_TRUE(support::backup_exists(support::entry_backup(*storage, operation, 1)));

  fs::remove_all(entry("codex"));
  auto done = entry_transitions::rollback_entry_transitions_with_cleanup(*storage, operation, mutation, true);
  ASSERT_TRUE(done.has_value()) << done.error();
  for (const char* agent : {"claude-code", "codex"}) EXPECT_EQ(fs::read_symlink(entry(agent)), old_target) << agent;
  EXPECT_FALSE(fs::exists(support::entry_staging(*storage, operation)));
}

}  // namespace
}  // namespace orvane::persistence::lifecycle
