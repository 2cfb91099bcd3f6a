#pragma once
// A sweep of recovery itself cut short: a change interrupted at each of its points, then the
// recovery that settles it killed right before each of its own file changes (the child's
// "recover-cut"), then recovered again.

#include <sys/wait.h>

#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "child/dying_file_system.hpp"
#include "persistence_fixture.hpp"

namespace orvane::persistence::testing {

// `interrupt(point)` makes the starting state afresh and interrupts the change of `kind` at that
// point, false past its last one; `recovering(options)` opens the data folder at `root` with the
// handlers registered. After every cut the next recovery settles the row (rolled back when the
// interruption left it prepared, completed when committed) with no issue left, and `check(storage,
// undone, label)` looks at the rest. Both outcomes must be met.
inline void sweep_recovery_cuts(const std::filesystem::path& root, std::string_view kind,
                                const std::function<state::ManagedStorage(state::StorageOptions)>& recovering,
                                const std::function<bool(std::size_t)>& interrupt,
                                const std::function<void(const state::ManagedStorage&, bool, const std::string&)>& check) {
  // The change's row is the last of its kind: the starting state may hold earlier ones.
  const std::string row_state =
      "SELECT state FROM mutations WHERE kind = '" + std::string(kind) + "' ORDER BY rowid DESC LIMIT 1";
  std::set<bool> swept;
  for (std::size_t point = 1; interrupt(point); ++point) {
    std::size_t changes = 0;
    bool undone = false;
    {
      auto counting = std::make_shared<DyingFileSystem>();
      auto storage = recovering({.file_system = counting});
      const auto rows = query(storage, row_state);
      if (rows.empty() || rows[0][0] == "completed") continue;
      undone = rows[0][0] == "prepared";
      counting->arm();
      ASSERT_TRUE(storage.recover().value().succeeded()) << point;
      changes = counting->changes();
    }
    for (std::size_t cut = 1; cut <= changes; ++cut) {
      const std::string label = std::string(kind) + " interrupted at " + std::to_string(point) +
                                ", its recovery cut before file change " + std::to_string(cut);
      ASSERT_TRUE(interrupt(point)) << label;
      ChildProcess child({"recover-cut", root.string(), std::to_string(cut)});
      ASSERT_TRUE(child.started()) << label;
      const int status = child.wait();
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << label;

      auto storage = recovering({});
      auto report = storage.recover().value();
      ASSERT_TRUE(report.failures.empty()) << label << ": " << report.failures.front().message;
      EXPECT_EQ(query(storage, row_state), (std::vector<std::vector<std::string>>{{undone ? "rolled_back" : "completed"}}))
          << label;
      EXPECT_TRUE(storage.issues().value().empty()) << label;
      check(storage, undone, label);
      swept.insert(undone);
    }
  }
  EXPECT_EQ(swept, (std::set<bool>{false, true})) << kind;
}

}  // namespace orvane::persistence::testing
