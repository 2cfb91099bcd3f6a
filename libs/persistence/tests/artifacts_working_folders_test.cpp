// Pruning the working folders of several skills at once, on a real state database and real
// folders: each skill keeps the folders a managed entry row names and loses the others, a skill
// left with none loses its own folder, and other skills' folders are not looked at. A folder
// holding edits that no artifact or version of the skill holds is kept, unless the skill's own
// removal discards it.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "orvane/persistence/state/content_health.hpp"
#include "orvane/persistence/state/working_folders.hpp"
#include "persistence_fixture.hpp"

namespace orvane::persistence {
namespace {

namespace fs = std::filesystem;

class WorkingFolders : public testing::StorageTest {
protected:
  // A working folder of `skill` holding a SKILL.md of `text`, named as the hash of its content
  // (as a seeded copy is); answers that hash.
  std::string folder(const std::string& skill, const std::string& text) {
    const fs::path draft = storage.working_folders(skill) / ".draft";
    fs::create_directories(draft / "nested");
    std::ofstream(draft / "SKILL.md") << text;
    const std::string hash = (*state::content_health::observe_bundle(draft, "", ""))->content_hash();
    fs::rename(draft, storage.working_path(skill, hash));
    return hash;
  }
  static std::string read_skill(const fs::path& copy) {
    std::ifstream in(copy / "SKILL.md");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static void edit(const fs::path& copy) { std::ofstream(copy / "SKILL.md", std::ios::app) << "an edit\n"; }

  // A managed entry of `skill` for `agent` whose link leads to the working folder of `hash`.
  void refer(const std::string& skill, const std::string& agent, const std::string& hash) {
    testing::execute(storage, "INSERT OR IGNORE INTO centers(id, kind, name, normalized_name, artifact_hash) VALUES ('" +
                                  skill + "', 'skill', '" + skill + "', '" + skill + "', '" + hash + "')");
    testing::execute(storage,
                     "INSERT INTO managed_entries(agent_id, entry_name, center_id, entry_path, expected_target_path,"
                     " expected_artifact_hash) VALUES ('" + agent + "', '" + skill + "', '" + skill + "', '/home/." +
                         agent + "/skills/" + skill + "', '" + storage.working_path(skill, hash).string() + "', '" +
                         hash + "')");
  }

  state::ManagedStorage storage = open_storage();
};

TEST_F(WorkingFolders, PruningSeveralSkillsKeepsOnlyTheFoldersTheirRowsName) {
  struct Case {
    std::string skill;
    std::string text;
    bool referred;
    std::string hash = {};
  };
  std::vector<Case> cases = {
      {"alpha", "a1", true},  {"alpha", "a0", false},  // an older version nobody links to
      {"beta", "b1", true},   {"beta", "b2", true},     // two agents on two versions
      {"beta", "b0", false},  {"gamma", "g0", false},   // nothing of gamma is linked
      {"delta", "d0", false},                          // not asked for
  };
  int agent = 0;
  for (auto& one : cases) {
    one.hash = folder(one.skill, one.text);
    if (one.referred) refer(one.skill, "agent-" + std::to_string(agent++), one.hash);
  }

  ASSERT_TRUE(state::working_folders::prune(storage, {"alpha", "beta", "gamma", ""}).has_value());

  for (const auto& one : cases) {
    const bool kept = one.referred || one.skill == "delta";
    EXPECT_EQ(fs::exists(storage.working_path(one.skill, one.hash)), kept) << one.skill << " " << one.text;
  }
  EXPECT_FALSE(fs::exists(storage.working_folders("gamma")));
  EXPECT_TRUE(fs::exists(storage.working_folders("alpha")));
  // Pruned again, nothing changes; a skill with no folder at all is no failure.
  ASSERT_TRUE(state::working_folders::prune(storage, {"alpha", "beta", "gamma", "never-seeded"}).has_value());
  EXPECT_TRUE(fs::exists(storage.working_path("beta", cases[3].hash)));
}

// No link points at any of these folders; each holds what its name says.
TEST_F(WorkingFolders, AFolderHoldingEditsNoVersionHoldsIsKeptAndReported) {
  const auto copy = [&](const std::string& skill, const std::string& text) {
    return storage.working_path(skill, folder(skill, text));
  };
  const fs::path current = copy("alpha", "current");
  refer("alpha", "agent", current.filename().string());
  testing::execute(storage, "DELETE FROM managed_entries");
  const fs::path older = copy("alpha", "older");
  const fs::path saved = copy("alpha", "saved");
  const fs::path gone = copy("removed-skill", "gone");
  // The store's artifact of `older`, which a fresh copy is made from.
  fs::create_directories(storage.artifact_path(older.filename().string()).parent_path());
  fs::copy(older, storage.artifact_path(older.filename().string()), fs::copy_options::recursive);
  for (const auto& edited : {current, older, saved, gone}) edit(edited);
  // The edit of `saved` was recorded as a version (the links then moved on to its own folder).
  const std::string saved_hash = (*state::content_health::observe_bundle(saved, "", ""))->content_hash();
  testing::execute(storage, "INSERT INTO content_versions(id, center_id, artifact_hash, git_revision, reason, created_at)"
                            " VALUES ('v1', 'alpha', '" + saved_hash + "', 'r', 'center_changes', 1)");
  // A copy that cannot be read is kept: what it holds is not known.
  const fs::path unreadable = copy("alpha", "unreadable");
  fs::create_symlink("/etc/hostname", unreadable / "link");

  // A file where a working copy would be is nobody's: agents reach a copy as a folder.
  const fs::path stray = storage.working_folders("alpha") / "stray";
  std::ofstream(stray) << "not a copy";

  auto kept = state::working_folders::prune_all(storage);
  ASSERT_TRUE(kept.has_value()) << kept.error().message();
  for (const auto& left : {current, older, gone, unreadable}) EXPECT_TRUE(fs::exists(left)) << left;
  EXPECT_FALSE(fs::exists(saved));
  EXPECT_FALSE(fs::exists(stray));
  // The skill's current copy is what its content health tells of; the others only this answer names.
  std::vector<fs::path> expected = {older, unreadable, gone};
  std::ranges::sort(expected);
  std::ranges::sort(*kept);
  EXPECT_EQ(*kept, expected);
  // The next enable links the current copy again: a seed keeps it as it is.
  ASSERT_TRUE(state::working_folders::seed(storage, "alpha", current.filename().string()).has_value());
  auto health = state::working_folders::working_copy(storage, "alpha", current.filename().string());
  ASSERT_TRUE(health.has_value() && health->has_value());
  EXPECT_TRUE((*health)->edited);

  // A fresh copy put in place of an edited one moves the edit aside, where recovery names it.
  ASSERT_TRUE(state::working_folders::reseed(storage, "alpha", older.filename().string()).has_value());
  EXPECT_EQ(read_skill(older), "older");
  std::vector<fs::path> aside;
  for (const auto& entry : fs::directory_iterator(storage.working_folders("alpha")))
    if (entry.path().filename().string().starts_with(older.filename().string() + ".edited-")) aside.push_back(entry.path());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read_skill(aside.front()), "olderan edit\n");
  kept = state::working_folders::prune_all(storage);
  ASSERT_TRUE(kept.has_value()) << kept.error().message();
  EXPECT_NE(std::ranges::find(*kept, aside.front()), kept->end());
  // A fresh copy over an unedited one leaves nothing aside.
  ASSERT_TRUE(state::working_folders::reseed(storage, "alpha", older.filename().string()).has_value());
  EXPECT_EQ(std::distance(fs::directory_iterator(storage.working_folders("alpha")), fs::directory_iterator()), 4);

  // The skill's removal, confirmed over a preview listing the edits, discards them.
  ASSERT_TRUE(state::working_folders::prune(storage, "alpha", state::working_folders::Unsaved::discard).has_value());
  EXPECT_FALSE(fs::exists(storage.working_folders("alpha")));
  EXPECT_TRUE(fs::exists(gone));
}

// Enough skills to be pruned on several threads: each keeps what its rows name, and of two
// skills whose folders cannot be listed the one earlier in the list is the answer.
TEST_F(WorkingFolders, PruningManySkillsKeepsTheirNamedFoldersAndAnswersTheFirstFailure) {
  std::vector<std::string> names;
  std::string kept_hash;
  std::string old_hash;
  for (int index = 0; index < 70; ++index) {
    names.push_back("skill-" + std::to_string(index));
    kept_hash = folder(names.back(), "kept");
    old_hash = folder(names.back(), "old");
    refer(names.back(), "agent", kept_hash);
  }
  const std::vector<std::string_view> skills(names.begin(), names.end());

  ASSERT_TRUE(state::working_folders::prune(storage, skills).has_value());
  for (const auto& name : names) {
    EXPECT_TRUE(fs::exists(storage.working_path(name, kept_hash))) << name;
    EXPECT_FALSE(fs::exists(storage.working_path(name, old_hash))) << name;
  }

  for (const char* broken : {"skill-50", "skill-10"}) {
    fs::remove_all(storage.working_folders(broken));
    std::ofstream(storage.working_folders(broken)) << "not a folder";
  }
  auto failed = state::working_folders::prune(storage, skills);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code(), "io_error");
  EXPECT_TRUE(std::string_view(failed.error().message()).ends_with(storage.working_folders("skill-10").string()))
      << failed.error().message();
}

// The whole library's prune, over enough skills to run on several threads, does the same for each
// and reports every edited folder it kept, whichever thread found it.
TEST_F(WorkingFolders, PruningTheWholeLibraryReportsTheEditsOfEverySkill) {
  std::vector<fs::path> edited;
  std::vector<std::pair<fs::path, fs::path>> kept_and_old;
  for (int index = 0; index < 70; ++index) {
    const std::string name = "skill-" + std::to_string(index);
    const std::string kept_hash = folder(name, "kept " + name);
    refer(name, "agent", kept_hash);
    kept_and_old.emplace_back(storage.working_path(name, kept_hash), storage.working_path(name, folder(name, "old")));
    if (index % 7 != 3) continue;
    edited.push_back(storage.working_path(name, folder(name, "draft " + name)));
    edit(edited.back());
  }

  auto left = state::working_folders::prune_all(storage);
  ASSERT_TRUE(left.has_value()) << left.error().message();
  for (const auto& [kept, old] : kept_and_old) {
    EXPECT_TRUE(fs::exists(kept)) << kept;
    EXPECT_FALSE(fs::exists(old)) << old;
  }
  std::ranges::sort(edited);
  std::ranges::sort(*left);
  EXPECT_EQ(*left, edited);
  for (const auto& folder : edited) EXPECT_TRUE(fs::exists(folder)) << folder;
}

}  // namespace
}  // namespace orvane::persistence
