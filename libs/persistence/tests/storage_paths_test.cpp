// A skill's working folder is the join of the content root, "working", the skill and its
// artifact's folder name, whatever the parts hold.

#include <string>
#include <utility>
#include <vector>

#include "orvane/persistence/state/file_artifact_store.hpp"
#include "persistence_fixture.hpp"
#include "state/content/artifact_folder.hpp"

namespace orvane::persistence {
namespace {

using testing::StorageTest;

TEST_F(StorageTest, AWorkingPathIsTheJoinOfItsParts) {
  const state::ManagedStorage storage = open_storage();
  const std::vector<std::pair<std::string, std::string>> parts = {
      {"0193f2a4-skill", "v2-ABCdef0123"}, {"plain", "abcdef"},  {"", "v2-abc"},  {"with/slash", "abc"},
      {"/absolute", "abc"},                 {"trailing/", "abc"}, {"id", ""},       {"id", "v2-a/b"},
  };
  for (const auto& [skill, hash] : parts) {
    SCOPED_TRACE(skill + " " + hash);
    const auto joined = root / "content" / "working" / skill / state::artifact_folder_name(hash);
    EXPECT_EQ(storage.working_path(skill, hash).native(), joined.native());
    EXPECT_EQ(storage.working_path(skill, hash), joined);
  }
}

}  // namespace
}  // namespace orvane::persistence
