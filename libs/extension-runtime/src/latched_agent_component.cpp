/*
 * Wraps a component so that an operation which halted is answered from a map of kept failures. A
 * call looks there first, runs the inner component when it finds no current entry, and stores a
 * halting failure under the operation's name. The mutex guards the map but is not held while the
 * guest runs, so two calls of one operation may overlap.
 */
#include "latched_agent_component.hpp"

#include <mutex>
#include <optional>

namespace orvane::extension_runtime {
namespace {

using Halt = ComponentCallError::Halt;

class LatchedAgentComponent final : public AgentComponent {
public:
  LatchedAgentComponent(std::shared_ptr<const AgentComponent> inner, FailedCalls calls)
      : inner_(std::move(inner)), calls_(std::move(calls)) {}

  std::expected<std::string, ComponentCallError> call(std::string_view operation,
                                                      std::string_view input) const override {
    const auto now = calls_.clock->wall_now();
    if (auto failed = latched(operation, now)) return std::unexpected(std::move(*failed));
    auto answer = inner_->call(operation, input);
    if (answer || answer.error().kind != ComponentCallError::Kind::Runtime || answer.error().halt == Halt::NoHalt) {
      return answer;
    }
    // The clock is read again because the run itself may have taken long; the retry time counts
    // from the failure, not from the start of the call.
    const FailedCall failed{answer.error(), calls_.clock->wall_now()};
    {
      std::lock_guard guard(mutex_);
      calls_.kept.insert_or_assign(std::string(operation), failed);
    }
    // Works on the local copy after the lock is released, so a slow keeper does not hold up other
    // calls.
    if (failed.error.halt != Halt::Deadline && calls_.keep) calls_.keep(operation, failed);
    return answer;
  }

private:
  // The failure this operation answers now, if it failed less than the retry time ago (after a
  // clock was set back before the failure, it is run again).
  std::optional<ComponentCallError> latched(std::string_view operation,
                                            std::chrono::system_clock::time_point now) const {
    std::lock_guard guard(mutex_);
    const auto found = calls_.kept.find(operation);
    if (found == calls_.kept.end()) return std::nullopt;
    if (now < found->second.at || now - found->second.at >= call_failure_retry_after) {
      // Once erased, a successful run leaves no entry behind.
      calls_.kept.erase(found);
      return std::nullopt;
    }
    return found->second.error;
  }

  std::shared_ptr<const AgentComponent> inner_;
  mutable std::mutex mutex_;
  mutable FailedCalls calls_;
};

}  // namespace

std::shared_ptr<const AgentComponent> latched_agent_component(std::shared_ptr<const AgentComponent> inner,
                                                              FailedCalls calls) {
  return std::make_shared<LatchedAgentComponent>(std::move(inner), std::move(calls));
}

}  // namespace orvane::extension_runtime
