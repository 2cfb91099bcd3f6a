// Pruning the working folders of several skills at once, on a real state database and real
// folders: each skill keeps the folders a managed entry row names and loses the others, a skill
// left with none loses its own folder, and other skills' folders are not looked at.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "orvane/persistence/state/working_folders.hpp"
#include "persistence_fixture.hpp"

namespace orvane::persistence {
namespace {

namespace fs = std::filesystem;

class WorkingFolders : public testing::StorageTest {
protected:
  fs::path folder(const std::string& skill, const std::string& hash) {
    const fs::path made = storage.working_path(skill, hash);
    fs::create_directories(made);
    return made;
  }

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
    std::string hash;
    bool referred;
  };
  const std::vector<Case> cases = {
      {"alpha", "v2-a1", true},  {"alpha", "v2-a0", false},  // an older version nobody links to
      {"beta", "v2-b1", true},   {"beta", "v2-b2", true},     // two agents on two versions
      {"beta", "v2-b0", false},  {"gamma", "v2-g0", false},   // nothing of gamma is linked
      {"delta", "v2-d0", false},                             // not asked for
  };
  int agent = 0;
  for (const auto& one : cases) {
    const fs::path made = folder(one.skill, one.hash);
    fs::create_directories(made / "nested");
    if (one.referred) refer(one.skill, "agent-" + std::to_string(agent++), one.hash);
  }

  ASSERT_TRUE(state::working_folders::prune(storage, {"alpha", "beta", "gamma", ""}).has_value());

  for (const auto& one : cases) {
    const bool kept = one.referred || one.skill == "delta";
    EXPECT_EQ(fs::exists(storage.working_path(one.skill, one.hash)), kept) << one.skill << " " << one.hash;
  }
  EXPECT_FALSE(fs::exists(storage.working_folders("gamma")));
  EXPECT_TRUE(fs::exists(storage.working_folders("alpha")));
  // Pruned again, nothing changes; a skill with no folder at all is no failure.
  ASSERT_TRUE(state::working_folders::prune(storage, {"alpha", "beta", "gamma", "never-seeded"}).has_value());
  EXPECT_TRUE(fs::exists(storage.working_path("beta", "v2-b2")));
}

// Enough skills to be pruned on several threads: each keeps what its rows name, and of two
// skills whose folders cannot be listed the one earlier in the list is the answer.
TEST_F(WorkingFolders, PruningManySkillsKeepsTheirNamedFoldersAndAnswersTheFirstFailure) {
  std::vector<std::string> names;
  for (int index = 0; index < 70; ++index) {
    names.push_back("skill-" + std::to_string(index));
    folder(names.back(), "v2-kept");
    folder(names.back(), "v2-old");
    refer(names.back(), "agent", "v2-kept");
  }
  const std::vector<std::string_view> skills(names.begin(), names.end());

  ASSERT_TRUE(state::working_folders::prune(storage, skills).has_value());
  for (const auto& name : names) {
    EXPECT_TRUE(fs::exists(storage.working_path(name, "v2-kept"))) << name;
    EXPECT_FALSE(fs::exists(storage.working_path(name, "v2-old"))) << name;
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

}  // namespace
}  // namespace orvane::persistence
