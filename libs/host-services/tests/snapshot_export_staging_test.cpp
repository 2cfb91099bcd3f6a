// The staging folder of a backup export that was killed: found again through its record and
// taken away by the next export or by recovery, while a running export's folder and a folder of
// the user's that happens to bear the prefix stay.

#include <sys/wait.h>

#include <csignal>
#include <fstream>

#include "hooked_file_system.hpp"
#include "orvane/host-services/snapshot_directory_store.hpp"
#include "snapshot_git_fixture.hpp"

namespace orvane::host_services {
namespace {

namespace fs = std::filesystem;

// Sorted because directory iteration has no fixed order and the tests compare with literal lists.
// A missing folder gives the same empty result as an empty one, so a check for no records holds
// whether or not the records folder exists.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  if (!fs::exists(folder)) return names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::ranges::sort(names);
  return names;
}

// The members are initialised in the order written, so home must stay ahead of the paths built
// from it. The user's folder shares its parent with the destination, which is where the killed
// export leaves its staging folder.
struct AbandonedExport : ::testing::Test {
  base::TemporaryDirectory home = base::testing::temporary_directory("orvane-export-staging-");
  HostProcess process;
  fs::path records = home.path() / "data" / "export-staging";
  fs::path destination = home.path() / "backups" / "backup";
  fs::path users_folder = home.path() / "backups" / ".snapshot-export-mine00";

  // The backups folder after an export killed with its files copied, beside a folder of the
  // user's under the same prefix.
  void kill_an_export() {
    // This also creates the parent of the destination.
    fs::create_directories(users_folder);
    std::ofstream(users_folder / "notes.md") << "mine";
    HostProcessCommand command(ORVANE_HOST_SERVICES_TEST_CHILD);
    // The export runs in a child process because SIGKILL ends it without any destructor or
    // cleanup, while the test goes on. The 40 passed here is also the lower bound of the entry
    // count below.
    command.args({"export-dies", records.string(), destination.string(), "40"});
    auto output = process.run(command).value();
    ASSERT_TRUE(WIFSIGNALED(output.status) && WTERMSIG(output.status) == SIGKILL)
        << std::string(output.stderr.begin(), output.stderr.end());
    auto left = names_in(destination.parent_path());
    // With the user's folder left out, a single entry must remain: the staging folder. A finished
    // backup beside it would make two.
    std::erase(left, users_folder.filename());
    ASSERT_EQ(left.size(), 1u);
    // The recursive walk counts folders as well as files, so the check is a minimum and not an
    // exact number.
    EXPECT_GE(std::distance(fs::recursive_directory_iterator(destination.parent_path() / left[0]),
                            fs::recursive_directory_iterator()),
              40);
    // The record has to outlive the killed process, because the stores opened later are given the
    // records folder and not the name of the staging folder.
    ASSERT_EQ(names_in(records).size(), 1u);
  }
};

TEST_F(AbandonedExport, IsRemovedByTheNextExportOrByRecovery) {
  const auto tree = testing::snapshot_tree(2, 2);
  for (const bool by_export : {true, false}) {
    SCOPED_TRACE(by_export ? "the next export" : "recovery");
    // Both rounds use the same paths. Without this reset the second round would still find
    // "backup" from the first, and kill_an_export would count two entries where it requires one.
    fs::remove_all(home.path() / "backups");
    fs::remove_all(records);
    kill_an_export();
    // Created after the kill, so it can learn of the abandoned folder from the disk alone.
    FileSnapshotDirectoryStore store(*base::real_file_system(), records);
    if (by_export) {
      ASSERT_TRUE(store.write_export(destination, tree, {}).has_value());
      EXPECT_EQ(store.read_export(destination).value(), tree);
    } else {
      // The result is empty although a staging folder was removed, so the returned list does not
      // name removed folders.
      EXPECT_EQ(store.remove_abandoned_stagings(), std::vector<std::string>{});
    }
    // Listed in the sorted order of names_in: a name starting with a dot comes before "backup".
    std::vector<std::string> expected = {users_folder.filename()};
    if (by_export) expected.push_back("backup");
    EXPECT_EQ(names_in(destination.parent_path()), expected);
    EXPECT_EQ(names_in(users_folder), std::vector<std::string>{"notes.md"});
    EXPECT_EQ(names_in(records), std::vector<std::string>{});
  }
}

// Two stores share one records folder. The hook runs recovery from the second store in the middle
// of the first one's export, when the staging folder and its record still exist.
TEST_F(AbandonedExport, ARunningExportsStagingIsKept) {
  testing::HookedFileSystem hooked;
  FileSnapshotDirectoryStore running(hooked, records);
  FileSnapshotDirectoryStore recovering(*base::real_file_system(), records);
  std::vector<std::string> seen;
  hooked.before_rename = [&] {
    EXPECT_EQ(recovering.remove_abandoned_stagings(), std::vector<std::string>{});
    // Taken after recovery has run, so a staging folder that recovery removed would be missing
    // from the list.
    seen = names_in(destination.parent_path());
  };
  fs::create_directories(destination.parent_path());
  const auto tree = testing::snapshot_tree(1, 2);
  ASSERT_TRUE(running.write_export(destination, tree, {}).has_value());
  // This also fails if the hook never ran, because seen would then still be empty.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].starts_with(export_staging_prefix));
  EXPECT_EQ(running.read_export(destination).value(), tree);
  EXPECT_EQ(names_in(records), std::vector<std::string>{});
}

}  // namespace
}  // namespace orvane::host_services
