/*
 * Puts a list of earlier answers in front of another component. A call first looks for a kept
 * answer with the same operation and input, and replays it only if its recorded host requests
 * still hold against a new host. Otherwise the inner component runs with a trace, and its answer
 * may join the list. Concurrent calls share the list under one mutex, which is held for the list
 * work but not while a host is asked, the inner component runs or the outside `keep` is called.
 */
#include "replaying_agent_component.hpp"

#include <algorithm>
#include <mutex>
#include <optional>

#include "recorded_host.hpp"

namespace orvane::extension_runtime {
namespace {

class ReplayingAgentComponent final : public AgentComponent {
public:
  ReplayingAgentComponent(std::shared_ptr<const AgentComponent> inner, KeptAnswers answers,
                          AgentComponentSettings settings)
      : inner_(std::move(inner)), answers_(std::move(answers)), settings_(std::move(settings)) {
    // The caller's compiled form is only valid while it loads.
    settings_.precompiled = {};
  }

  std::expected<std::string, ComponentCallError> call(std::string_view operation,
                                                      std::string_view input) const override {
    if (auto replayed = replay(operation, input)) return std::move(*replayed);
    KeptCallAnswer fresh{std::string(operation), std::string(input), false, {}, {}};
    auto answer = inner_->call_traced(operation, input, fresh.trace);
    if (answer) {
      fresh.answer = *answer;
    } else if (answer.error().kind == ComponentCallError::Kind::Guest) {
      // A guest error is kept like an answer, and replay() turns its text back into a guest error.
      // Other kinds of error return below and are not kept.
      fresh.guest_error = true;
      fresh.answer = answer.error().text;
    } else {
      return answer;
    }
    if (fresh.trace.replayable && fresh.trace.requests.size() <= max_kept_requests) keep(std::move(fresh));
    return answer;
  }

  std::expected<std::string, ComponentCallError> call_traced(std::string_view operation, std::string_view input,
                                                             HostCallTrace& trace) const override {
    // A replayed answer puts no requests into the caller's trace, so the trace is marked as not
    // replayable.
    trace.replayable = false;
    return call(operation, input);
  }

private:
  std::optional<std::expected<std::string, ComponentCallError>> replay(std::string_view operation,
                                                                       std::string_view input) const {
    std::optional<KeptCallAnswer> found;
    if (!answers_.stands) return std::nullopt;
    {
      std::lock_guard guard(mutex_);
      const auto kept = std::ranges::find_if(answers_.kept, [&](const KeptCallAnswer& answer) {
        return answer.operation == operation && answer.input == input;
      });
      if (kept == answers_.kept.end()) return std::nullopt;
      // Copied while the lock is held: once it is released, another call may erase or move the
      // entry `kept` points to.
      found = *kept;
    }
    if (!answers_.stands()) return std::nullopt;
    HostState host = settings_.host_for(std::string(operation));
    if (!trace_holds(found->trace, host)) return std::nullopt;
    if (found->guest_error) return std::unexpected(ComponentCallError::guest(std::move(found->answer)));
    return std::move(found->answer);
  }

  void keep(KeptCallAnswer fresh) const {
    {
      std::lock_guard guard(mutex_);
      // Two calls may miss on the same pair at once and both arrive here. Erasing first leaves one
      // entry for each pair and moves a renewed one to the back.
      std::erase_if(answers_.kept, [&](const KeptCallAnswer& answer) {
        return answer.operation == fresh.operation && answer.input == fresh.input;
      });
      answers_.kept.push_back(fresh);
      // The front is the oldest. One call adds one entry, so one erase is enough: 64 kept and a
      // new pair make 65, and the first goes.
      if (answers_.kept.size() > max_kept_answers) answers_.kept.erase(answers_.kept.begin());
    }
    if (answers_.keep) answers_.keep(fresh);
  }

  std::shared_ptr<const AgentComponent> inner_;
  mutable std::mutex mutex_;
  mutable KeptAnswers answers_;
  AgentComponentSettings settings_;
};

}  // namespace

std::shared_ptr<const AgentComponent> replaying_agent_component(std::shared_ptr<const AgentComponent> inner,
                                                                KeptAnswers answers, AgentComponentSettings settings) {
  return std::make_shared<ReplayingAgentComponent>(std::move(inner), std::move(answers), std::move(settings));
}

}  // namespace orvane::extension_runtime
