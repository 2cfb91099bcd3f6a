#pragma once
// What the command tests share: source events nobody listens to, an emitter that keeps every
// event as "<name> <payload>", and one command call run the way the window runs it: an
// immediate answer, or a blocking step followed by its events.

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orvane/base/try.hpp"
#include "orvane/bootstrap/runtime.hpp"
#include "orvane/desktop/commands.hpp"
#include "orvane/desktop/events.hpp"
#include "orvane/sources/discovery_ports.hpp"

namespace orvane::desktop::testing {

class SilentSourceEvents final : public sources::SourceOperationEventSink {
public:
  void publish(const sources::SourceOperation&) override {}
  void publish_preview(const sources::SourceOperationProgress&) override {}
};

// Every event as "<name> <payload>", in the order emitted.
class DumpedEvents final : public EventEmitter {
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

inline Reply invoke_command(const CommandTable& table, DesktopState& state, WindowActions& window,
                            const std::shared_ptr<EventEmitter>& events, const std::string& name,
                            nlohmann::json arguments) {
  const auto* entry = table.find(name);
  EXPECT_NE(entry, nullptr) << name;
  if (entry == nullptr) return std::unexpected(Rejection(std::string("no such command")));
  CommandContext context{state, *events, window, events};
  Arguments read(name, std::move(arguments));
  if (entry->immediate) return entry->immediate(context, read);
  ORVANE_TRY(step, entry->blocking(context, read));
  Reply reply = run_blocking_step(name, *step);
  if (step->after) step->after(reply, *events);
  return reply;
}

// The error's code, the shell's text of an argument failure, or "ok".
inline std::string reply_code(const Reply& reply) {
  if (reply) return "ok";
  if (const auto* error = std::get_if<ApiError>(&reply.error())) return std::string(error->code());
  return std::get<ShellError>(reply.error()).message();
}

}  // namespace orvane::desktop::testing
