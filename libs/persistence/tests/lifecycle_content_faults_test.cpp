// A content change of a library skill whose file-system calls fail one at a time: the new
// bundle is staged and published, the reading of the library copy checks it was not edited,
// and both agents' links are swapped to it. Each call is made to fail in turn (with ENOSPC,
// EIO, EDQUOT or EROFS); the change then answers the failure of that call (or
// "application_recovery_required" where a step no longer recognises a name it could not read),
// and after the next recovery the library, the links and the rows are exactly as before the
// change or as it leaves them, with no staging or side name left and a sound state database.

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "content_fixture.hpp"
#include "fault_sweep.hpp"
#include "orvane/base/faulty_file_system.hpp"
#include "orvane/persistence/lifecycle/content_recovery.hpp"
#include "lifecycle/content_steps.hpp"

namespace orvane::persistence::lifecycle {
namespace {

namespace fs = std::filesystem;
namespace fixture = testing::content;

using testing::os_text;

// What the change touches: the published artifacts, every name below the home (links by their
// text) and the rows that name the skill's content. Recorded identities are left out: a new
// link has a new inode in every run.
struct ContentState {
  std::vector<std::string> artifacts;
  std::map<std::string, std::string> home;
  std::vector<std::vector<std::string>> rows;
  friend bool operator==(const ContentState&, const ContentState&) = default;
};

ContentState content_state(const state::ManagedStorage& storage, const fs::path& home) {
  ContentState taken;
  for (const auto& item : fs::directory_iterator(storage.content_root() / "sha256"))
    taken.artifacts.push_back(item.path().filename().string());
  std::sort(taken.artifacts.begin(), taken.artifacts.end());
  for (const auto& item : fs::recursive_directory_iterator(home)) {
    const std::string name = item.path().lexically_relative(home).string();
    taken.home[name] = item.is_symlink() ? "link to " + fs::read_symlink(item.path()).string() : "<folder>";
  }
  for (const char* sql : {"SELECT id, artifact_hash FROM centers ORDER BY 1", "SELECT center_id, item_id FROM origins ORDER BY 1",
                          "SELECT agent_id, applied_artifact_hash FROM agent_applications ORDER BY 1",
                          "SELECT agent_id, expected_target_path, expected_artifact_hash FROM managed_entries ORDER BY 1"})
    for (auto& row : testing::query(storage, sql)) taken.rows.push_back(std::move(row));
  return taken;
}

// Names a change works under that must be gone once it is over.
std::vector<std::string> leftovers(const state::ManagedStorage& storage, const fs::path& home) {
  std::vector<std::string> found = fixture::side_names(home);
  for (const char* folder : {".staging", ".entries", ".file-modes/.staging"}) {
    std::error_code error;
    for (const auto& item : fs::directory_iterator(storage.content_root() / folder, error))
      found.push_back(item.path().string());
  }
  return found;
}

class ContentFaults : public testing::StorageTest {
protected:
  void arrange() {
    ASSERT_TRUE(start.start(
        storage, root, user, faulty, [](state::ManagedStorage& opened) { register_content_recovery(opened); },
        [&](const state::ManagedStorage& opened) {
          skill = fixture::arrange(opened, user);
          testing::execute(opened,
                           "INSERT INTO items(id, source_id, kind, name, relative_path, content_hash, read_token_json,"
                           " present) VALUES ('c1', 's1', 'skill', 'Writer', 'other/Writer', '" +
                               theirs().content_hash() + "', '{}', 1);"
                           "INSERT INTO decisions(item_id, decision) VALUES ('c1', 'pending');");
          return !skill.artifact_hash.empty();
        }));
  }

  // The content of another item of the source, chosen to replace the library copy.
  static content_contracts::ContentBundle theirs() {
    auto bundle = fixture::bundle("theirs");
    bundle.origin = "c1";
    return bundle;
  }

  // A replacement of the library copy, which is read first to check it was not edited; without
  // git, so that every step is a call of the file system.
  PublishResult publish() {
    return content::publish_skill_bundle_locked(*storage, skill, theirs(), reason_conflict_resolution,
                                                std::nullopt, std::nullopt, {});
  }

  std::shared_ptr<base::FaultyFileSystem> faulty = std::make_shared<base::FaultyFileSystem>();
  std::optional<state::ManagedStorage> storage;
  CenterSnapshot skill;
  fs::path user = home.path() / "user";
  testing::SweepStart start{home.path() / "start"};
};

TEST_F(ContentFaults, EveryFailedCallLeavesTheContentBeforeOrAfterTheChange) {
  arrange();
  const ContentState before = content_state(*storage, user);
  faulty->reset();
  auto reference = publish();
  ASSERT_TRUE(reference.has_value()) << reference.error().message();
  const std::size_t calls = faulty->calls();
  const ContentState after = content_state(*storage, user);
  ASSERT_NE(before, after);
  ASSERT_GT(calls, 20u);

  bool fresh = false;
  for (std::size_t index = 0; index < calls; ++index) {
    const int error_number = testing::sweep_faults[index % std::size(testing::sweep_faults)];
    SCOPED_TRACE("call " + std::to_string(index) + " of " + std::to_string(calls) + " failing with " +
                 os_text(error_number));
    if (!fresh) arrange();
    faulty->reset();
    faulty->fail_call(index, error_number);
    auto answer = publish();
    EXPECT_TRUE(faulty->fault_injected());
    faulty->reset();
    if (!answer) {
      const std::string message(answer.error().message());
      EXPECT_TRUE(message.find(os_text(error_number)) != std::string::npos ||
                  message == state::application_recovery_required)
          << message;
    }

    auto report = storage->recover();
    ASSERT_TRUE(report.has_value());
    EXPECT_TRUE(report->succeeded()) << report->error()->message();
    const ContentState now = content_state(*storage, user);
    if (answer) {
      EXPECT_EQ(now, after);
    } else {
      EXPECT_TRUE(now == before || now == after);
    }
    EXPECT_EQ(leftovers(*storage, user), std::vector<std::string>{});
    EXPECT_TRUE(storage->issues()->empty());
    EXPECT_EQ(testing::query(*storage, "PRAGMA integrity_check"), (std::vector<std::vector<std::string>>{{"ok"}}));
    fresh = now == before;
  }
}

}  // namespace
}  // namespace orvane::persistence::lifecycle
