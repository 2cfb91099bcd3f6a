// The desktop's events as the front end receives them: names, payloads and their order.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "orvane/desktop/events.hpp"

namespace orvane::desktop {
namespace {

// Records what the desktop's emitter and event sinks send, and checks names, payloads and order
// without a runtime or a window. Each test feeds a sink or an emitter helper by hand and compares
// the list afterwards. The recorder has no lock, since everything here runs on the test's own
// thread.
class Recorder final : public EventEmitter {
public:
  void emit(std::string_view name, nlohmann::ordered_json payload) override {
    events.emplace_back(std::string(name), std::move(payload));
  }
  std::vector<std::pair<std::string, nlohmann::ordered_json>> events;
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& [name, payload] : events) out.push_back(name);
    return out;
  }
};

TEST(EventsTest, InvalidationsNameTheirQueryAsAJsonString) {
  Recorder recorder;
  recorder.invalidate(event::skills_invalidated);
  recorder.invalidate_account_data();
  // One event from the single invalidation and five from the account data, which touches every
  // page listed below.
  ASSERT_EQ(recorder.events.size(), 6u);
  EXPECT_EQ(recorder.events[0].second, "skills_snapshot");
  EXPECT_EQ(recorder.names(),
            (std::vector<std::string>{"skills://invalidated", "discovery://invalidated", "skills://invalidated",
                                      "subagents://invalidated", "settings://invalidated", "account://invalidated"}));
  EXPECT_EQ(recorder.events.back().second, "account_view");
  EXPECT_TRUE(is_desktop_event("discovery://description-translation-invalidated"));
  // Differs from a real name only in its capital I: names are matched exactly.
  EXPECT_FALSE(is_desktop_event("discovery://Invalidated"));
}

TEST(EventsTest, SourceOperationsArriveAsProgressThenCompletionAndInvalidation) {
  auto recorder = std::make_shared<Recorder>();
  DesktopSourceOperationEventSink sink(recorder);
  sources::SourceOperation operation;
  operation.id = "op-1";
  operation.source_scope = {"local-directory", std::nullopt};
  // The state is not set, so this also checks that a new operation counts as running; its first
  // publication has the phase "started".
  sink.publish(operation);
  operation.state = sources::SourceOperationState::Completed;
  // Completion yields two events, so the three calls give 1 + 2 + 1 = 4 names.
  sink.publish(operation);
  sink.publish_preview(sources::SourceOperationProgress{});

  EXPECT_EQ(recorder->names(), (std::vector<std::string>{"discovery://progress", "discovery://completed",
                                                         "discovery://invalidated", "discovery://preview"}));
  EXPECT_EQ(recorder->events[0].second["phase"], "started");
  EXPECT_EQ(recorder->events[0].second["operation"]["state"], "running");
  EXPECT_EQ(recorder->events[1].second["state"], "completed");
  EXPECT_EQ(recorder->events[2].second, "discovery_snapshot");
}

TEST(EventsTest, GitTransferStepsArriveAsSyncProgress) {
  auto recorder = std::make_shared<Recorder>();
  // The helper returns a callable, which is invoked at once with one step. The numbers agree, 420
  // of 1000 being 42 percent, and the text below fixes the key order too.
  account_sync_progress_events(recorder)({"fetch", "Receiving objects", 42, 420, 1000});
  EXPECT_EQ(recorder->names(), (std::vector<std::string>{"account://sync-progress"}));
  EXPECT_EQ(recorder->events[0].second.dump(),
            R"({"operation":"fetch","phase":"Receiving objects","percent":42,"done":420,"total":1000})");
  EXPECT_TRUE(is_desktop_event("account://sync-progress"));
}

}  // namespace
}  // namespace orvane::desktop
