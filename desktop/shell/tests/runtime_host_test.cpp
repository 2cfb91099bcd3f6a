// The holder of the lazily opened runtime, over a stand-in runtime whose opening a test can hold.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "orvane/desktop/runtime_host.hpp"

namespace orvane::desktop {
namespace {

// The counter and the flag are atomic because the test thread reads or sets them while other
// threads may be using the host.
class StandIn final : public HostedRuntime {
public:
  void request_shutdown() override { ++shutdown_requests; }
  bool shutdown_ready() override { return ready.load(); }
  std::atomic<int> shutdown_requests{0};
  std::atomic<bool> ready{true};
};

// A factory that counts its calls and, when asked to, waits for the test before it returns.
struct Opening {
  // Guards started, released and calls while a factory call is running. Tests set the remaining
  // fields before the first preparation, and read calls after the preparations have returned.
  std::mutex mutex;
  std::condition_variable changed;
  bool started = false;
  // True by default, so the factory returns at once unless a test sets this to false before
  // preparing.
  bool released = true;
  int calls = 0;
  std::shared_ptr<StandIn> runtime = std::make_shared<StandIn>();
  std::optional<ApiError> failure;

  // The returned function keeps a pointer to this object, so the Opening must outlive the host.
  // The tests declare it first for that reason.
  RuntimeFactory factory() {
    return [this]() -> std::expected<std::shared_ptr<HostedRuntime>, ApiError> {
      std::unique_lock lock(mutex);
      ++calls;
      started = true;
      changed.notify_all();
      // Waiting gives up the mutex. Without that, release() could not take the lock and the
      // opening would hang.
      changed.wait(lock, [this] { return released; });
      if (failure) return std::unexpected(*failure);
      return runtime;
    };
  }
  void wait_started() {
    std::unique_lock lock(mutex);
    // The flag is checked before waiting, so this returns even when the factory was entered
    // earlier and its notification has already passed.
    changed.wait(lock, [this] { return started; });
  }
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    // One condition variable serves both directions, so all waiters are woken and each checks its
    // own flag.
    changed.notify_all();
  }
};

TEST(RuntimeHostTest, TwoPreparationsOpenOnceAndBothGetTheRuntime) {
  Opening opening;
  opening.released = false;
  RuntimeHost host(opening.factory());
  EXPECT_EQ(host.lease().error().code(), "runtime_initializing");

  auto first = std::async(std::launch::async, [&] { return host.prepare(); });
  // Makes sure the first preparation is inside the factory before the second begins. The second
  // may still be unscheduled when the opening is released, and the checks below hold either way.
  opening.wait_started();
  auto second = std::async(std::launch::async, [&] { return host.prepare(); });
  EXPECT_EQ(host.lease().error().code(), "runtime_initializing") << "a lease never waits for the opening";
  opening.release();
  const auto a = first.get();
  const auto b = second.get();
  ASSERT_TRUE(a.has_value());
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(a->get(), b->get());
  EXPECT_EQ(opening.calls, 1);
  EXPECT_EQ(host.lease()->get(), opening.runtime.get());
}

TEST(RuntimeHostTest, AQuitWhileOpeningWaitsForTheOpeningAndThenStopsItsRuntime) {
  Opening opening;
  opening.released = false;
  // The runtime reports itself busy, so the test can tell waiting for the opening apart from
  // waiting for the runtime to stop.
  opening.runtime->ready = false;
  RuntimeHost host(opening.factory());
  auto first = std::async(std::launch::async, [&] { return host.prepare(); });
  opening.wait_started();

  host.request_shutdown();
  EXPECT_EQ(host.prepare().error().code(), "runtime_closing") << "new preparations are refused at once";
  EXPECT_FALSE(host.shutdown_ready()) << "an admitted opening is still running";
  EXPECT_EQ(opening.runtime->shutdown_requests.load(), 0);

  opening.release();
  // The preparation admitted before the quit still gets its runtime, even though new ones are
  // refused.
  ASSERT_TRUE(first.get().has_value());
  EXPECT_FALSE(host.shutdown_ready()) << "the runtime it opened is still busy";
  // A lower bound, since asking the runtime to shut down more than once is allowed.
  EXPECT_GE(opening.runtime->shutdown_requests.load(), 1) << "and was asked to shut down like any other";
  opening.runtime->ready = true;
  EXPECT_TRUE(host.shutdown_ready());
}

TEST(RuntimeHostTest, TheStatesOfAQuit) {
  struct Case {
    std::string label;
    bool open_first;
    bool runtime_ready;
    bool ready;
  };
  const std::vector<Case> cases{
      {"nothing opened", false, false, true},
      {"opened and idle", true, true, true},
      {"opened and busy", true, false, false},
  };
  for (const auto& c : cases) {
    Opening opening;
    opening.runtime->ready = c.runtime_ready;
    RuntimeHost host(opening.factory());
    if (c.open_first) {
      ASSERT_TRUE(host.prepare().has_value()) << c.label;
    }
    // Readiness needs a request first, even when nothing was opened or the runtime is idle.
    EXPECT_FALSE(host.shutdown_ready()) << c.label << ": no quit requested yet";
    host.request_shutdown();
    EXPECT_EQ(host.shutdown_ready(), c.ready) << c.label;
    // With nothing opened the count stays at zero, which also shows that quitting does not open a
    // runtime just to stop it.
    EXPECT_EQ(opening.runtime->shutdown_requests.load() > 0, c.open_first) << c.label;
  }
}

TEST(RuntimeHostTest, AFailedOpeningIsAnsweredToEveryLeaseAndQuitsAtOnce) {
  Opening opening;
  opening.failure = ApiError::simple("unsupported_state", "The local state was made by a newer version.");
  RuntimeHost host(opening.factory());
  const auto first = host.prepare();
  ASSERT_FALSE(first.has_value());
  for (int i = 0; i < 2; ++i) {
    // The whole error is compared, not just its code, so the stored failure must come back
    // unchanged from both calls.
    EXPECT_EQ(host.prepare().error(), *opening.failure);
    EXPECT_EQ(host.lease().error(), *opening.failure);
  }
  EXPECT_EQ(opening.calls, 1) << "the factory runs at most once";
  host.request_shutdown();
  EXPECT_TRUE(host.shutdown_ready());
}

TEST(RuntimeHostTest, AnOpeningThatThrowsLeavesTheCountAndIsNotRetriedSilently) {
  bool thrown = false;
  RuntimeHost host([&]() -> std::expected<std::shared_ptr<HostedRuntime>, ApiError> {
    thrown = true;
    throw std::runtime_error("broken");
  });
  // The exception passes through to the caller and is not stored as an answer, so the next
  // preparation gets "internal" instead.
  EXPECT_THROW((void)host.prepare(), std::runtime_error);
  EXPECT_TRUE(thrown);
  EXPECT_EQ(host.prepare().error().code(), "internal") << "the factory is gone: " << host.prepare().error().message();
  host.request_shutdown();
  // If the throw left the preparation counted as running, this would stay false and the quit would
  // wait for ever.
  EXPECT_TRUE(host.shutdown_ready()) << "the preparation that failed left the count";
}

}  // namespace
}  // namespace orvane::desktop
