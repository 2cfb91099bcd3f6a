// Exporting a saved agent original at the store, to a folder name that is UTF-8 and to one that
// is not: the copy, the stored journal row, a retry of the same request, and a crash after every
// journaled step recovered by a fresh process.

#include <nlohmann/json.hpp>
#include <sys/wait.h>

#include <map>

#include "child/agent_original_export.hpp"
#include "content_fixture.hpp"
#include "orvane/base/json.hpp"
#include "lifecycle/agent_conflict.hpp"
#include "orvane/persistence/agents/agent_original.hpp"
#include "lifecycle/agent_original_restore_steps.hpp"
#include "persistence_fixture.hpp"

namespace orvane::persistence::lifecycle {
namespace {

namespace fs = std::filesystem;
namespace scenario = testing::agent_conflict;

using testing::content::tree;

struct Destination {
  const char* why;
  std::string name;
  // Whether the journal keeps the name as its text.
  bool stored_as_text;
};

const Destination destinations[] = {
    {"a UTF-8 name", "Writer (copy)", true},
    {"a Latin-1 name", "Wr\xefter caf\xe9", false},
    {"bytes that are never UTF-8", "\xff\xfe-Writer", false},
};

class AgentOriginalExportStore : public testing::StorageTest {
protected:
  // The scenario resolved: the user's folder is saved as an original and the library copy linked.
  state::ManagedStorage prepare() {
    fs::remove_all(root);
    fs::remove_all(user);
    fs::remove_all(exports());
    fs::create_directories(exports());
    auto storage = open_storage();
    agent_conflict::register_agent_conflict_recovery(storage);
    agent_original_restore::register_agent_original_restore_recovery(storage);
    center = scenario::arrange(storage, user);
    folder = tree(scenario::entry(user));
    EXPECT_TRUE(scenario::run_resolution(storage, user, {}));
    return storage;
  }

  fs::path exports() const { return home.path() / "exports"; }

  // "before": no copy, the original and its saved copy still there; "after": the copy holds the
  // user's folder and the original is gone. Either way the agent keeps the library link and no
  // staging folder is left.
  std::string outcome(const state::ManagedStorage& storage, const fs::path& destination) const {
    if (!fs::is_symlink(fs::symlink_status(scenario::entry(user)))) return "the agent's link changed";
    if (!testing::content::side_names(exports()).empty()) return "a staging folder is left";
    const auto originals = testing::query(storage, "SELECT record_json FROM agent_original_contents");
    const fs::path saved_root = storage.root() / "agent-originals" / std::string(scenario::request_id) / "sha256";
    const bool saved = fs::exists(saved_root) && !fs::is_empty(saved_root);
    if (!fs::exists(fs::symlink_status(destination))) {
      if (originals.size() != 1 || !saved) return "neither copy";
      auto original = agents::agent_original::parse_original_content(originals[0][0]).value();
      return original.read(storage) ? "before" : "saved copy no longer verifies";
    }
    if (!fs::is_directory(fs::symlink_status(destination)) || tree(destination) != folder) return "copy differs";
    if (!originals.empty() || saved) return "copy made with the saved copy left";
    return "after";
  }

  fs::path user = home.path() / "user";
  content_contracts::CenterSnapshot center;
  std::map<std::string, std::string> folder;
};

TEST_F(AgentOriginalExportStore, AnyFolderNameGetsTheFolderByteForByteAndItsRowReadsBack) {
  for (const auto& [why, name, stored_as_text] : destinations) {
    auto storage = prepare();
    const fs::path destination = exports() / name;
    auto exported = scenario::export_original(storage, destination);
    ASSERT_TRUE(exported.has_value()) << why << ": " << exported.error().message();
    EXPECT_EQ(*exported, scenario::export_id) << why;
    EXPECT_EQ(outcome(storage, destination), "after") << why;

    const auto rows = testing::query(storage, "SELECT state, payload FROM mutations WHERE id = '" +
                                                  std::string(scenario::export_id) + "'");
    ASSERT_EQ(rows.size(), 1u) << why;
    EXPECT_EQ(rows[0][0], "completed") << why;
    const auto payload = base::strict_json(rows[0][1]).value();
    const auto& stored = payload.at("request").at("export_to");
    EXPECT_EQ(stored.is_string(), stored_as_text) << why << ": " << stored.dump();
    if (stored_as_text) {
      EXPECT_EQ(stored.get<std::string>(), destination.native()) << why;
    }
    const auto read = agent_original_restore::parse_restore(rows[0][1]);
    ASSERT_TRUE(read.has_value()) << why << ": " << read.error();
    EXPECT_EQ(read->target(), destination) << why;
    ASSERT_TRUE(read->publication.has_value()) << why;
    EXPECT_EQ(read->publication->backup, destination) << why;

    // The same request again reads its stored row and answers the same id, changing nothing.
    auto again = scenario::export_original(storage, destination);
    ASSERT_TRUE(again.has_value()) << why << ": " << again.error().message();
    EXPECT_EQ(*again, scenario::export_id) << why;
    EXPECT_EQ(outcome(storage, destination), "after") << why;
  }
}

TEST_F(AgentOriginalExportStore, RecoveryAfterACrashAtEveryStepLeavesBeforeOrAfterForAnyFolderName) {
  for (const auto& [why, name, stored_as_text] : destinations) {
    const fs::path destination = exports() / name;
    int steps = 0;
    {
      auto storage = prepare();
      ASSERT_EQ(outcome(storage, destination), "before") << why;
      ASSERT_TRUE(scenario::export_original(storage, destination, [&](std::string_view) { ++steps; })) << why;
      ASSERT_EQ(outcome(storage, destination), "after") << why;
    }
    ASSERT_GE(steps, 6) << why;
    int undone = 0;
    for (int kill_after = 1; kill_after <= steps; ++kill_after) {
      const std::string label = std::string(why) + ", killed after step " + std::to_string(kill_after);
      { (void)prepare(); }
      testing::ChildProcess child(
          {"agent-original-export", root.string(), user.string(), destination.native(), std::to_string(kill_after)});
      ASSERT_TRUE(child.started()) << label;
      const int status = child.wait();
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << label;

      auto storage = open_storage();
      agent_conflict::register_agent_conflict_recovery(storage);
      agent_original_restore::register_agent_original_restore_recovery(storage);
      auto report = storage.recover().value();
      ASSERT_TRUE(report.failures.empty()) << label << ": " << report.failures.front().message;
      const std::string recovered = outcome(storage, destination);
      EXPECT_TRUE(recovered == "before" || recovered == "after") << label << ": " << recovered;
      if (recovered == "before") ++undone;
      EXPECT_TRUE(storage.issues().value().empty()) << label;
    }
    EXPECT_GT(undone, 0) << why;
    EXPECT_LT(undone, steps) << why;
  }
}

}  // namespace
}  // namespace orvane::persistence::lifecycle
