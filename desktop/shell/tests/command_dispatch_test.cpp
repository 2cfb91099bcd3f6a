// Where the dispatcher runs each command: inline ones on the calling thread, in the order called,
// before it returns; the others on the command workers and the blocking pool. And the product's
// table: each name registered once, the synchronous commands marked inline.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "command_calls.hpp"
#include "commands/runtime_call.hpp"
#include "fake_window.hpp"
#include "orvane/bootstrap/runtime.hpp"
#include "orvane/desktop/commands.hpp"

namespace orvane::desktop {
namespace {

// Covers how dispatch picks a thread for each command and how the command table guards its names.
// The fixture registers small commands that note the thread they ran on, dispatches them by name,
// and collects the answers in an Answers object that may be filled from other threads. Tests of
// commands that leave the calling thread must wait through texts before reading anything else. The
// runtime host here can only fail, so the commands registered in the fixture must not need a
// runtime. The last tests check the product's table and the answer of a started source check.
std::shared_ptr<RuntimeHost> host_without_runtime() {
  return std::make_shared<RuntimeHost>([]() -> std::expected<std::shared_ptr<HostedRuntime>, ApiError> {
    return std::unexpected(ApiError::simple("internal", "no runtime in this test"));
  });
}

// The answers, in the order they came, with the thread each came on.
class Answers {
public:
  // The callback keeps a bare pointer to this object and may run on a worker, so the Answers must
  // outlive the command; the tests ensure this by waiting for the answer.
  std::function<void(const Reply&)> collector() {
    return [this](const Reply& reply) {
      std::lock_guard lock(mutex_);
      texts_.push_back(answer_text(reply).json);
      threads_.push_back(std::this_thread::get_id());
      changed_.notify_all();
    };
  }
  // Waits until `count` answers came.
  std::vector<std::string> texts(std::size_t count) {
    std::unique_lock lock(mutex_);
    // When the time runs out the wait just ends and the answers so far are returned, so a lost
    // answer shows up as a failed comparison and not as a hang.
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return texts_.size() >= count; });
    return texts_;
  }
  std::vector<std::thread::id> threads() {
    std::lock_guard lock(mutex_);
    return threads_;
  }

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> texts_;
  std::vector<std::thread::id> threads_;
};

class CommandDispatchTest : public ::testing::Test {
protected:
  testing::FakeWindow window;
  DesktopState state{host_without_runtime()};
  std::shared_ptr<testing::DumpedEvents> events = std::make_shared<testing::DumpedEvents>();
  WorkerPool workers{"test-command", 2, false};
  WorkerPool blocking{"test-blocking", 0, true};
  CommandTable table;
  std::mutex mutex;
  std::vector<std::string> ran;  // "<command> <the thread it ran on is the caller's>"

  // Called from the calling thread and from workers, hence the lock around the shared list.
  void record(const std::string& name) {
    std::lock_guard lock(mutex);
    ran.push_back(name + (std::this_thread::get_id() == caller ? " caller" : " other"));
  }
  void dispatch_named(const std::string& name, Answers& answers) {
    const auto* entry = table.find(name);
    // A failed assertion leaves only this helper; the test that called it goes on.
    ASSERT_NE(entry, nullptr) << name;
    dispatch(*entry, name, Arguments(name, nlohmann::json::object()), CommandContext{state, *events, window, events},
             CommandThreads{workers, blocking}, answers.collector());
  }

  // Set while the fixture is built, on the thread that later runs the test body and calls
  // dispatch.
  std::thread::id caller = std::this_thread::get_id();
};

TEST_F(CommandDispatchTest, InlineCommandsRunOnTheCallingThreadInOrderBeforeDispatchReturns) {
  for (const std::string name : {"first", "second", "third"}) {
    // The name is captured by value because the loop variable is gone by the time the command
    // runs.
    table.add(name, InlineCommand{[this, name](CommandContext&, const Arguments&) -> Reply {
                record(name);
                // A slow body: were it on a worker, the later ones would overtake it.
                if (name == "first") std::this_thread::sleep_for(std::chrono::milliseconds(50));
                return nlohmann::ordered_json(name);
              }});
  }
  Answers answers;
  // "first" comes round again at the end, so the order seen must be that of the calls and not that
  // of registration.
  for (const std::string name : {"first", "second", "third", "first"}) {
    // No waiting here: the count is read right before and right after dispatch, so an answer that
    // came later from another thread would leave it unchanged and fail the check.
    const std::size_t before = answers.threads().size();
    dispatch_named(name, answers);
    EXPECT_EQ(answers.threads().size(), before + 1) << name << " answered before dispatch returned";
  }
  EXPECT_EQ(answers.texts(4), (std::vector<std::string>{"\"first\"", "\"second\"", "\"third\"", "\"first\""}));
  for (const auto thread : answers.threads()) EXPECT_EQ(thread, caller);
  EXPECT_EQ(ran, (std::vector<std::string>{"first caller", "second caller", "third caller", "first caller"}));
}

TEST_F(CommandDispatchTest, OtherCommandsRunOffTheCallingThreadAndABlockingStepsEventsComeFirst) {
  table.add("worker", ImmediateCommand([this](CommandContext&, const Arguments&) -> Reply {
              record("worker");
              return nlohmann::ordered_json("worker");
            }));
  table.add("blocking", BlockingCommand([this](CommandContext&, const Arguments&) -> std::expected<BlockingStep, Rejection> {
              record("blocking body");
              BlockingStep step;
              step.run = [this]() -> Reply {
                record("blocking step");
                return nlohmann::ordered_json("blocking");
              };
              // The event is sent from the after part, once run has given its reply. It has to be
              // out before the answer, because take is called as soon as the answer has arrived.
              step.after = [](const Reply&, EventEmitter& emitter) { emitter.invalidate(event::skills_invalidated); };
              return step;
            }));
  Answers worker;
  dispatch_named("worker", worker);
  // Waiting for this answer before dispatching the next command fixes the order of the three
  // entries compared at the end.
  EXPECT_EQ(worker.texts(1), std::vector<std::string>{"\"worker\""});
  Answers blocked;
  dispatch_named("blocking", blocked);
  EXPECT_EQ(blocked.texts(1), std::vector<std::string>{"\"blocking\""});
  EXPECT_EQ(events->take(), std::vector<std::string>{"skills://invalidated \"skills_snapshot\""})
      << "emitted before the answer";
  // Only the difference from the calling thread is checked, not which of the two pools did the
  // work.
  for (const auto thread : worker.threads()) EXPECT_NE(thread, caller);
  for (const auto thread : blocked.threads()) EXPECT_NE(thread, caller);
  std::lock_guard lock(mutex);
  EXPECT_EQ(ran, (std::vector<std::string>{"worker other", "blocking body other", "blocking step other"}));
}

TEST_F(CommandDispatchTest, ACommandWhoseThreadCannotStartAnswersInternal) {
  table.add("worker", ImmediateCommand([](CommandContext&, const Arguments&) -> Reply { return null_answer(); }));
  // With the pool stopped the command cannot be handed over. The caller must still get one answer,
  // an internal error, because a dropped callback would leave it waiting.
  workers.stop();
  Answers answers;
  dispatch_named("worker", answers);
  EXPECT_EQ(answers.texts(1),
            std::vector<std::string>{R"({"code":"internal","message":"task worker could not start","retryable":false})"});
}

TEST(CommandTableTest, ANameIsRegisteredOnceAndASecondRegistrationIsListed) {
  CommandTable table;
  table.add("one", InlineCommand{[](CommandContext&, const Arguments&) -> Reply { return nlohmann::ordered_json(1); }});
  table.add("one", ImmediateCommand([](CommandContext&, const Arguments&) -> Reply { return nlohmann::ordered_json(2); }));
  ASSERT_NE(table.find("one"), nullptr);
  // The two registrations differ in kind, so the inline flag tells which one was kept: true for
  // the first, false had the second taken its place.
  EXPECT_TRUE(table.find("one")->runs_inline) << "the first registration stands";
  EXPECT_EQ(table.duplicates(), std::vector<std::string>{"one"});
  // A replacement is refused for an inline command as well as for a name that is not in the table.
  EXPECT_FALSE(table.replace("one", BlockingCommand{}));
  EXPECT_FALSE(table.replace("absent", BlockingCommand{}));
}

// The commands that run on the calling thread, as the command layer's table of names marks them.
const std::set<std::string>& synchronous_commands() {
  // Changing whether a command is inline means changing this list too, since the test below
  // compares both ways: a missing name fails as much as a surplus one.
  static const std::set<std::string> names{
      "cancel_description_translation", "cancel_source_operation", "description_translation_agents",
      "description_translation_operation", "discovery_snapshot", "source_operation_preview",
      "source_operation_status", "source_providers", "complete_navigation_leave", "desktop_interface_failed", "quit_desktop",
      "desktop_interface_ready", "desktop_presentation_context", "git_startup_snapshot",
      "open_git_installation_page", "open_update_website", "set_navigation_guard", "skip_git_startup",
      "preview_skill_removal", "preview_source_conflict", "skill_application_operation", "skill_detail",
      "cancel_subagent_description_draft", "subagent_description_agents", "subagent_operation"};
  return names;
}

TEST(CommandTableTest, TheProductTableRegistersEachNameOnceAndMarksTheSynchronousOnesInline) {
  CommandTable table;
  // Both groups go into one table, so a name used by the two of them would also be listed as a
  // duplicate.
  add_window_commands(table);
  add_product_commands(table);
  EXPECT_TRUE(table.duplicates().empty()) << ::testing::PrintToString(table.duplicates());
  const auto names = table.names();
  EXPECT_NE(std::find(names.begin(), names.end(), "compare_discovery_content"), names.end());
  std::set<std::string> inline_names;
  for (const auto& name : names)
    if (table.find(name)->runs_inline) inline_names.insert(name);
  EXPECT_EQ(inline_names, synchronous_commands());
}

TEST(StartedSourceCheckTest, AFailedReadAfterTheStartLeavesTheStartedCheckStanding) {
  sources::SourceOperation started;
  started.id = "0190a1b2-c3d4-7e5f-8a9b-000000000001";
  started.source_scope = {"local-directory", std::string("source-1")};

  // The check has already begun when the read of the detail fails. The answer therefore keeps the
  // operation id, reports the source as Unchecked, and puts the failure into a warning that names
  // both the operation and the reason, instead of returning an error.
  const auto failed = commands::started_check_answer(
      started, "center-1", std::unexpected(bootstrap::RuntimeError(bootstrap::RuntimeError::Io{"database is locked"})));
  EXPECT_EQ(failed.result.operation_id, started.id);
  EXPECT_EQ(failed.result.affected, std::vector<std::string>{"center-1"});
  EXPECT_EQ(failed.result.value.state, catalog::port::ContentSourceState::Unchecked);
  EXPECT_EQ(failed.result.value.source_id, "source-1");
  ASSERT_TRUE(failed.warning.has_value());
  EXPECT_NE(failed.warning->find(started.id), std::string::npos) << *failed.warning;
  EXPECT_NE(failed.warning->find("database is locked"), std::string::npos) << *failed.warning;

  skills::skill_detail::SkillDetail detail;
  detail.source.state = catalog::port::ContentSourceState::UpdateAvailable;
  detail.source.source_id = "source-1";
  detail.source.confirmation = "token";
  // When the detail was read, its source part is passed on whole, confirmation token included, and
  // there is no warning.
  const auto read = commands::started_check_answer(started, "center-1", detail);
  EXPECT_EQ(read.result.operation_id, started.id);
  EXPECT_EQ(read.result.value, detail.source);
  EXPECT_FALSE(read.warning.has_value());
}

}  // namespace
}  // namespace orvane::desktop
