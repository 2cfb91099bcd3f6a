#pragma once
// The shared state behind AgentInvocationService handles. Lock order: limiter before requests;
// the cache lock is taken alone.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "orvane/agent-invocation/agent_invocation_service.hpp"

namespace orvane::agent_invocation {

using Outcome = std::expected<agent_contracts::AgentInvocationResult, AgentInvocationError>;

struct RequestRecord {
  std::optional<Outcome> result;
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  RequestState state = RequestState::Queued;
};

struct AgentInvocationService::State {
  std::map<std::string, std::shared_ptr<agent_contracts::AgentInvocationCapability>, std::less<>> providers;
  std::shared_ptr<agent_contracts::AgentDetectionCapability> detection;
  host_services::HostProcess process;
  std::size_t limit = 1;

  std::mutex limiter_mutex;
  std::condition_variable limiter_changed;
  std::deque<std::string> queue;
  std::size_t active = 0;

  std::mutex requests_mutex;
  std::condition_variable requests_changed;
  std::map<std::string, std::shared_ptr<RequestRecord>, std::less<>> requests;

  std::mutex cache_mutex;
  std::map<std::string, agent_contracts::AgentInvocationCapabilities> compatibility_cache;

  std::atomic<bool> shutting_down{false};

  explicit State(host_services::HostProcess scope) : process(std::move(scope)) {}

  // Wakes every waiter of both waits. Each mutex is taken and released on its own first, so a
  // waiter that has just checked its condition cannot miss the notification.
  void wake_all() {
    { std::lock_guard lock(limiter_mutex); }
    limiter_changed.notify_all();
    { std::lock_guard lock(requests_mutex); }
    requests_changed.notify_all();
  }
};

}  // namespace orvane::agent_invocation
