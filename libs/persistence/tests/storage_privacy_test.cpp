// Private stays private: the data directory and the folders the store keeps skills in are
// owner-only, also when found wider, and a file that its source kept from group and others is
// never readable by them in any copy the store makes.

#include <sys/stat.h>

#include <functional>
#include <map>

#include "child/agent_conflict_scenario.hpp"
#include "git_fixture.hpp"
#include "lifecycle/agent_conflict.hpp"
#include "lifecycle/agent_original_restore_steps.hpp"
#include "orvane/persistence/state/content_health.hpp"
#include "orvane/persistence/state/file_artifact_store.hpp"

namespace orvane::persistence {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

void write_with_mode(const fs::path& path, std::string_view bytes, mode_t mode) {
  testing::write_file(path, bytes);
  ::chmod(path.c_str(), mode);
}

class StoragePrivacy : public testing::StorageTest {};

TEST_F(StoragePrivacy, ANewDataDirectoryIsOwnerOnly) {
  ::umask(022);
  open_storage();
  EXPECT_EQ(mode_of(root), 0700u);
}

TEST_F(StoragePrivacy, OpeningTakesGroupAndOtherAccessAwayFromTheDataDirectoryAndItsFolders) {
  { (void)open_storage(); }  // a library made by an earlier version, with its database
  const std::vector<fs::path> folders = {root,
                                         root / "content",
                                         root / "content" / "sha256",
                                         root / "content" / ".staging",
                                         root / "content" / ".file-modes",
                                         root / "agent-originals",
                                         root / "versions.git"};
  for (const fs::path& folder : folders) {
    fs::create_directories(folder);
    ::chmod(folder.c_str(), 0755);
  }
  // A link in place of one of them is not followed: what it names is the user's.
  const fs::path elsewhere = home.path() / "elsewhere";
  fs::create_directories(elsewhere);
  ::chmod(elsewhere.c_str(), 0755);
  fs::create_directory_symlink(elsewhere, root / "content" / ".removals");

  open_storage();
  for (const fs::path& folder : folders) EXPECT_EQ(mode_of(folder), 0700u) << folder;
  EXPECT_EQ(mode_of(elsewhere), 0755u);
}

TEST_F(StoragePrivacy, AFileKeptFromOthersStaysOwnerOnlyInTheStore) {
  ::umask(022);
  const fs::path source = home.path() / "source" / "Writer";
  write_with_mode(source / "SKILL.md", "# Writer\n", 0644);
  write_with_mode(source / ".env", "TOKEN=secret\n", 0600);
  write_with_mode(source / "bin" / "run", "#!/bin/sh\n", 0700);
  write_with_mode(source / "bin" / "tool", "#!/bin/sh\necho\n", 0755);
  const std::map<std::string, mode_t> expected = {
      {"SKILL.md", 0644}, {".env", 0600}, {"bin/run", 0700}, {"bin/tool", 0755}};

  open_storage();
  const state::FileArtifactStore store(root / "content");
  // Both ways content reaches the store: held in memory, and named by its files.
  auto held = state::content_health::read_bundle(source, "Writer", "i1");
  ASSERT_TRUE(held.has_value() && held->has_value());
  auto named = state::content_health::observe_bundle(source, "Writer", "i1");
  ASSERT_TRUE(named.has_value() && named->has_value());
  struct Case {
    std::string label;
    std::function<base::Result<state::StagedArtifact, state::LibraryError>()> stage;
  };
  const std::vector<Case> cases = {
      {"held", [&] { return store.stage("held", **held); }},
      {"named", [&] { return store.stage("named", **named); }},
  };
  for (const auto& [label, stage] : cases) {
    auto staged = stage();
    ASSERT_TRUE(staged.has_value()) << label << ": " << staged.error().message();
    for (const auto& [path, mode] : expected) EXPECT_EQ(mode_of(staged->staged_path / path), mode) << label << " " << path;
    ASSERT_TRUE(store.commit(*staged).has_value()) << label;
    // Published, the files lose every write bit (the store is read-only) and keep the rest.
    for (const auto& [path, mode] : expected)
      EXPECT_EQ(mode_of(staged->final_path / path), mode & 0555u) << label << " " << path;
    EXPECT_EQ(mode_of(staged->final_path / "bin"), 0555u) << label;
    EXPECT_EQ(mode_of(store.published_modes_path(staged->artifact_hash) / "modes.json") & 077, 0u) << label;
  }
  for (const fs::path& folder : {root / "content" / "sha256", root / "content" / ".staging",
                                 root / "content" / ".file-modes"}) {
    EXPECT_EQ(mode_of(folder), 0700u) << folder;
  }
}

TEST_F(StoragePrivacy, AnAgentsPrivateFileStaysOwnerOnlyWhileSavedAndWhenGivenBack) {
  namespace scenario = testing::agent_conflict;
  ::umask(022);
  const fs::path user = home.path() / "user";
  auto storage = open_storage();
  lifecycle::agent_conflict::register_agent_conflict_recovery(storage);
  lifecycle::agent_original_restore::register_agent_original_restore_recovery(storage);
  scenario::arrange(storage, user);
  write_with_mode(scenario::entry(user) / ".env", "TOKEN=secret\n", 0600);
  const std::map<std::string, mode_t> expected = {{".env", 0600}, {"SKILL.md", 0644}, {"run.sh", 0755}};

  ASSERT_TRUE(scenario::run_resolution(storage, user, {}));
  EXPECT_EQ(mode_of(root / "agent-originals"), 0700u);
  std::size_t saved = 0;
  for (const auto& item : fs::recursive_directory_iterator(root / "agent-originals")) {
    const auto found = expected.find(item.path().filename().string());
    if (found == expected.end() || !item.is_regular_file()) continue;
    // The saved copy is content-addressed like the store: read-only, and private where it was.
    EXPECT_EQ(mode_of(item.path()), found->second & 0555u) << item.path();
    ++saved;
  }
  EXPECT_EQ(saved, expected.size());

  ASSERT_TRUE(scenario::run_restore(storage, user, {}));
  for (const auto& [name, mode] : expected) EXPECT_EQ(mode_of(scenario::entry(user) / name), mode) << name;
}

}  // namespace
}  // namespace orvane::persistence
