// Application requests whose file-system calls fail one at a time. Each call of a request is
// made to fail in turn (with ENOSPC, EIO, EDQUOT or EROFS); the request then answers the
// failure of that call (or "application_recovery_required" where a step no longer recognises
// a name it could not read), and after the next recovery the agents' directories and the rows
// are exactly as before the request or as it leaves them, with no side name left and a sound
// state database.

#include <cerrno>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>

#include "applications_fixture.hpp"
#include "fault_sweep.hpp"
#include "orvane/base/faulty_file_system.hpp"

namespace orvane::persistence {
namespace {

namespace fs = std::filesystem;
namespace apps = testing::applications;

std::string request_id(std::size_t run) {
  const std::string digits = std::to_string(run);
  return "0190f1a2-3b4c-7d5e-8f60-" + std::string(12 - digits.size(), '0') + digits;
}

struct Sweep {
  const char* name;
  // The agents whose changes of the swept request are kept.
  std::vector<std::string> agents;
};

class ApplicationFaults : public testing::StorageTest, public ::testing::WithParamInterface<Sweep> {
protected:
  // The state before the request (see `apps::sweep::arrange`), over the faulty file system.
  void arrange() {
    ASSERT_TRUE(start.start(
        storage, root, user, faulty, [](state::ManagedStorage& opened) { agents::register_application_recovery(opened); },
        [&](const state::ManagedStorage& opened) { return apps::sweep::arrange(opened, user); }));
  }

  agent_applications::ApplicationBatch request(const Sweep& sweep, std::size_t run) {
    auto planned = apps::sweep::request(*storage, user);
    EXPECT_TRUE(planned.has_value());
    std::erase_if(planned->changes, [&](const auto& change) {
      return std::ranges::find(sweep.agents, change.entry.agent_id) == sweep.agents.end();
    });
    planned->request_id = request_id(run);
    return std::move(*planned);
  }

  std::vector<std::string> side_names() const { return testing::side_names_below(user); }

  void sweep(const Sweep& sweep) {
    SCOPED_TRACE(sweep.name);
    arrange();
    const testing::AppliedState before = testing::applied_state(*storage, user);
    std::size_t run = 0;
    auto reference = request(sweep, run++);
    faulty->reset();
    auto done = agents::application_batch::commit_checked(*storage, reference, {});
    ASSERT_TRUE(done.has_value()) << done.error().message();
    const std::size_t calls = faulty->calls();
    const testing::AppliedState after = testing::applied_state(*storage, user);
    ASSERT_NE(before, after);
    ASSERT_GT(calls, 20u);

    bool fresh = false;
    for (std::size_t index = 0; index < calls; ++index) {
      const int error_number = testing::sweep_faults[index % std::size(testing::sweep_faults)];
      SCOPED_TRACE("call " + std::to_string(index) + " of " + std::to_string(calls) + " failing with " +
                   testing::os_text(error_number));
      // A request that failed leaves the state before it, from which the next run can start.
      if (!fresh) arrange();
      const auto swept = request(sweep, run++);
      faulty->reset();
      faulty->fail_call(index, error_number);
      auto answer = agents::application_batch::commit_checked(*storage, swept, {});
      EXPECT_TRUE(faulty->fault_injected());
      faulty->reset();
      if (!answer) {
        const std::string message(answer.error().message());
        EXPECT_TRUE(message.find(testing::os_text(error_number)) != std::string::npos ||
                    answer.error().code() == agent_applications::application_recovery_required_code)
            << answer.error().code() << ": " << message;
      }

      auto report = storage->recover();
      ASSERT_TRUE(report.has_value());
      EXPECT_TRUE(report->succeeded()) << report->error()->message();
      const testing::AppliedState now = testing::applied_state(*storage, user);
      if (answer) {
        EXPECT_EQ(now, after);
      } else {
        EXPECT_TRUE(now == before || now == after);
      }
      // A request that failed before it journaled anything leaves no row.
      const std::string row = testing::journal_state(*storage, swept.request_id);
      if (now == after) {
        EXPECT_EQ(row, "completed");
      } else {
        EXPECT_TRUE(row == "rolled_back" || row.empty()) << row;
      }
      EXPECT_TRUE(side_names().empty()) << side_names().front();
      EXPECT_FALSE(fs::exists(storage->content_root() / ".entries"));
      EXPECT_TRUE(storage->issues()->empty());
      EXPECT_EQ(testing::query(*storage, "PRAGMA integrity_check"), (std::vector<std::vector<std::string>>{{"ok"}}));
      fresh = now == before;
    }
  }

  std::shared_ptr<base::FaultyFileSystem> faulty = std::make_shared<base::FaultyFileSystem>();
  std::optional<state::ManagedStorage> storage;
  fs::path user = home.path() / "user";
  testing::SweepStart start{home.path() / "start"};
};

TEST_P(ApplicationFaults, EveryFailedCallLeavesTheStateBeforeOrAfterTheRequest) { sweep(GetParam()); }

// A side name whose removal fails once (EIO) is removed again: a request that answers done
// leaves none behind, before any recovery has run.
TEST_P(ApplicationFaults, ARemovalThatFailsOnceLeavesNoSideNameBehindADoneAnswer) {
  arrange();
  faulty->reset();
  ASSERT_TRUE(agents::application_batch::commit_checked(*storage, request(GetParam(), 0), {}));
  const std::size_t removals = faulty->calls(base::FsCall::Unlink);
  ASSERT_GT(removals, 0u);
  std::size_t done = 0;
  for (std::size_t index = 0; index < removals; ++index) {
    SCOPED_TRACE("removal " + std::to_string(index) + " of " + std::to_string(removals));
    arrange();
    const auto swept = request(GetParam(), index + 1);
    faulty->reset();
    faulty->fail_call(index, EIO, base::FsCall::Unlink);
    auto answer = agents::application_batch::commit_checked(*storage, swept, {});
    EXPECT_TRUE(faulty->fault_injected());
    faulty->reset();
    if (!answer) continue;
    ++done;
    EXPECT_TRUE(side_names().empty()) << side_names().front();
    EXPECT_EQ(testing::journal_state(*storage, swept.request_id), "completed");
  }
  EXPECT_GT(done, 0u);
}

// Creation: a new link for an agent whose skill folder does not exist yet. Replacement: a
// managed link moved to the new version. The whole request: both, a disabled entry moved
// aside and the user's own copy swapped for a link, under one journal row.
INSTANTIATE_TEST_SUITE_P(WritePaths, ApplicationFaults,
                         ::testing::Values(Sweep{"EntryCreation", {"claude-code"}}, Sweep{"Replacement", {"codex"}},
                                           Sweep{"WholeRequest", {"claude-code", "codex", "opencode", "openclaw"}}),
                         [](const ::testing::TestParamInfo<Sweep>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvane::persistence
