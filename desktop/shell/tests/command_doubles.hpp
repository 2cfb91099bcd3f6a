#pragma once
// Event sinks for command tests: one that drops source operations, one that records every event.

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvane/desktop/events.hpp"

namespace orvane::desktop::testing {

class SilentSourceEvents final : public sources::SourceOperationEventSink {
public:
  void publish(const sources::SourceOperation&) override {}
  void publish_preview(const sources::SourceOperationProgress&) override {}
};

// Each event as its name, a space and its payload.
class Recorded final : public EventEmitter {
public:
  void emit(std::string_view name, nlohmann::ordered_json payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back(std::string(name) + " " + payload.dump());
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
  }

private:
  std::mutex mutex_;
  std::vector<std::string> events_;
};

}  // namespace orvane::desktop::testing
