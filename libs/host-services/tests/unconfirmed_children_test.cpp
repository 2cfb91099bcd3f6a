#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "orvane/host-services/host_process.hpp"
#include "pending_tasks.hpp"

namespace orvane::host_services {

struct HostProcessTestAccess {
  static PendingTasks& tasks(const HostProcess& runner) { return *runner.tasks_; }
};

namespace {

// A child that ignores the kill until the test lets it end.
class StubbornChild final : public OwnedChild {
public:
  explicit StubbornChild(std::shared_ptr<std::atomic<bool>> ended) : ended_(std::move(ended)) {}
  std::string debug_string() const override { return "StubbornChild"; }
  std::expected<std::optional<int>, int> try_wait() override {
    if (ended_->load()) return std::optional<int>(0);
    return std::optional<int>();
  }
  std::expected<void, int> terminate() override {
    ++kills;
    return {};
  }
  int kills = 0;

private:
  std::shared_ptr<std::atomic<bool>> ended_;
};

TEST(UnconfirmedChildren, BlockTheirScopeOnlyUntilSeenToEnd) {
  HostProcess root;
  HostProcess scope = root.scope();
  HostProcess other = root.scope();
  auto ended = std::make_shared<std::atomic<bool>>(false);

  // The kill is sent once and the end awaited for the confirmation window.
  auto child = std::make_unique<StubbornChild>(ended);
  StubbornChild* raw = child.get();
  PendingTasks& tasks = HostProcessTestAccess::tasks(scope);
  EXPECT_FALSE(tasks.terminate(std::move(child)));
  EXPECT_EQ(raw->kills, 1);

  auto blocked = scope.run(HostProcessCommand("/bin/true"));
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error().code(), "process_termination_unconfirmed");
  EXPECT_TRUE(scope.has_unconfirmed_processes());
  EXPECT_TRUE(other.run(HostProcessCommand("/bin/true")).has_value());
  EXPECT_FALSE(other.has_unconfirmed_processes());
  EXPECT_TRUE(root.has_owned_unconfirmed_processes());
  EXPECT_EQ(raw->kills, 1);  // pending children are polled, never killed again

  ended->store(true);
  EXPECT_TRUE(scope.run(HostProcessCommand("/bin/true")).has_value());
  EXPECT_FALSE(root.has_owned_unconfirmed_processes());
}

TEST(UnconfirmedChildren, ADroppedScopeStillCountsWhileItHoldsAChild) {
  HostProcess root;
  auto ended = std::make_shared<std::atomic<bool>>(false);
  {
    HostProcess scope = root.scope();
    EXPECT_FALSE(HostProcessTestAccess::tasks(scope).terminate(std::make_unique<StubbornChild>(ended)));
  }
  root.scope();  // pruning keeps the dropped scope: it still holds a child
  EXPECT_TRUE(root.has_owned_unconfirmed_processes());
  EXPECT_FALSE(root.has_unconfirmed_processes());
  ended->store(true);
  EXPECT_FALSE(root.has_owned_unconfirmed_processes());
}

TEST(UnconfirmedChildren, TerminationErrorNamesTheCause) {
  HostProcess root;
  auto ended = std::make_shared<std::atomic<bool>>(true);
  PendingTasks& tasks = HostProcessTestAccess::tasks(root);
  EXPECT_EQ(tasks.termination_error(std::make_unique<StubbornChild>(ended), "process_timed_out").code(),
            "process_timed_out");
  auto alive = std::make_shared<std::atomic<bool>>(false);
  EXPECT_EQ(tasks.termination_error(std::make_unique<StubbornChild>(alive), "process_timed_out").code(),
            "process_termination_unconfirmed");
  alive->store(true);
}

}  // namespace
}  // namespace orvane::host_services
