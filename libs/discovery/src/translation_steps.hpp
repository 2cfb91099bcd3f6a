#pragma once
// The state that every handle, worker, monitor and the sweeper of one description feature
// instance share, and the steps more than one of them runs.

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>

#include "orvane/base/error_cause.hpp"
#include "orvane/discovery/description_translation.hpp"

namespace orvane::discovery::translation {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// A port result with its failure text (a bare text, or a store's `DiscoveryError`) turned into
// the feature's error (libstdc++ 12 has no `transform_error`).
template <class T, class E, class Map>
std::expected<T, DescriptionTranslationError> mapped(std::expected<T, E> result, Map map) {
  if (!result) {
    if constexpr (std::is_same_v<E, std::string>)
      return std::unexpected(map(result.error()));
    else
      return std::unexpected(base::caused_by(map(result.error().message()), result.error()));
  }
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

// Any store failure the caller does not tell apart.
inline DescriptionTranslationError storage_failed(const std::string&) {
  return DescriptionTranslationError::Kind::StorageFailed;
}

struct DescriptionTranslationFeature::Shared {
  Shared(std::string owner, DescriptionTranslationPorts given_ports, agent_invocation::AgentInvocationService service,
         std::shared_ptr<DescriptionGenerationPolicy> given_policy, TranslationTimings given_timings)
      : owner_id(std::move(owner)),
        ports(std::move(given_ports)),
        agents(std::move(service)),
        policy(std::move(given_policy)),
        timings(given_timings) {}

  std::int64_t now_ms() const;
  std::expected<void, DescriptionTranslationError> recover_expired();
  std::expected<std::string, DescriptionTranslationError> current_text(std::string_view item_id);

  const std::string owner_id;
  const DescriptionTranslationPorts ports;
  const agent_invocation::AgentInvocationService agents;
  const std::shared_ptr<DescriptionGenerationPolicy> policy;
  const TranslationTimings timings;

  // The operations this instance claimed and still monitors, with their cancel flags.
  std::mutex mutex;
  std::map<std::string, CancelFlag, std::less<>> running;

  // Wakes the sweeper when the last handle goes.
  std::mutex sweeper_mutex;
  std::condition_variable sweeper_wake;
  bool closed = false;
};

// What every feature handle holds; its end wakes the sweeper and waits for it to end, so that
// what the sweeper held (the state database among it) is let go before the last handle is gone,
// not on the sweeper's thread while the process may already be exiting.
struct DescriptionTranslationFeature::Handle {
  std::shared_ptr<Shared> shared;
  std::thread sweeper;
  std::once_flag sweeper_started;
  ~Handle() {
    {
      std::lock_guard lock(shared->sweeper_mutex);
      shared->closed = true;
    }
    shared->sweeper_wake.notify_all();
    if (sweeper.joinable()) sweeper.join();
  }
};

}  // namespace orvane::discovery::translation
