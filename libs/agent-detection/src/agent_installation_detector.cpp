/*
 * Answers a scan from the cache, from a scan already running, or by probing the agents anew. scan
 * makes this choice under state_mutex_, releases the mutex during full_scan, then stores the
 * result and wakes the waiters. full_scan spreads the agents over worker threads, which call
 * probe_agent and merge their results into one snapshot. revalidate compares a snapshot with the
 * file system and uses only members set by the constructor, so it takes no lock.
 */
#include "orvane/agent-detection/agent_installation_detector.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <utility>

#include "file_facts.hpp"
#include "orvane/base/thread_start.hpp"

namespace orvane::agent_detection {

namespace fs = std::filesystem;
using namespace agent_contracts;

namespace {

// Clears `scanning` and wakes every waiter however the scan ends, so a scan that failed on the
// way never leaves later callers waiting for a result that will not come.
class ScanningGuard {
public:
  ScanningGuard(std::mutex& mutex, std::condition_variable& changed, bool& scanning)
      : mutex_(mutex), changed_(changed), scanning_(scanning) {}
  ~ScanningGuard() {
    if (!armed_) return;
    {
      std::lock_guard lock(mutex_);
      scanning_ = false;
    }
    changed_.notify_all();
  }
  // For a scan that has cleared the flag itself. Left armed, the destructor could clear the flag
  // of the next scan, which may begin as soon as the mutex is free.
  void disarm() { armed_ = false; }
  ScanningGuard(const ScanningGuard&) = delete;
  ScanningGuard& operator=(const ScanningGuard&) = delete;

private:
  std::mutex& mutex_;
  std::condition_variable& changed_;
  bool& scanning_;
  bool armed_ = true;
};

}  // namespace

AgentInstallationDetector::AgentInstallationDetector(fs::path home, host_services::HostProcess process,
                                                     const std::vector<std::shared_ptr<AgentProviderCapability>>& providers,
                                                     EnvironmentLookup environment, DetectionLimits limits,
                                                     std::shared_ptr<const base::Clock> clock)
    : home_(std::move(home)),
      process_(std::move(process)),
      environment_(std::move(environment)),
      limits_(limits),
      clock_(std::move(clock)) {
  limits_.max_probe_threads = std::max<std::size_t>(1, limits_.max_probe_threads);
  // Null providers are skipped. The list is not changed after construction, which is why probe
  // threads may read it without a lock.
  for (const auto& provider : providers) {
    if (!provider) continue;
    agents_.push_back({provider->agent_id(), provider->cli_candidates()});
  }
}

std::vector<fs::path> AgentInstallationDetector::directories() const { return search_directories(home_, environment_); }

std::uint64_t AgentInstallationDetector::generation() const {
  std::lock_guard lock(state_mutex_);
  return state_.generation;
}

AgentDetectionSnapshot AgentInstallationDetector::scan() const { return scan(false); }

void AgentInstallationDetector::scan_ahead() const { (void)scan(true); }

AgentDetectionSnapshot AgentInstallationDetector::scan(bool ahead) const {
  std::unique_lock lock(state_mutex_);
  if (state_.scanning) {
    // Waiting on the generation as well as on the flag lets a waiter that wakes late, when yet
    // another scan has begun, still leave with the finished result. If the scan ends without a
    // result, the cleared flag releases it with the old cache.
    const std::uint64_t seen = state_.generation;
    state_changed_.wait(lock, [&] { return state_.generation != seen || !state_.scanning; });
    if (!ahead) state_.unclaimed = false;
    return state_.cache;
  }
  if (state_.last_scan) {
    const auto lifetime =
        state_.cache.has_probe_failure() ? limits_.probe_failed_cache_lifetime : limits_.cache_lifetime;
    // Whole seconds, rounded down: with a lifetime of 30 s, an age of 29.9 s counts as 29 and may
    // be reused, while 30 s leads to a new scan.
    const auto age = std::chrono::duration_cast<std::chrono::seconds>(clock_->steady_now() - *state_.last_scan);
    // A scan made ahead for the first caller is that caller's own: nothing has been planned on it yet.
    if (age < lifetime && !ahead && std::exchange(state_.unclaimed, false)) return state_.cache;
    if (age < lifetime) {
      AgentDetectionSnapshot cached = state_.cache;
      // Runs with state_mutex_ held, so revalidate and what it calls must not lock that mutex.
      if (revalidate(cached)) return cached;
    }
  }
  // Set before the mutex is released, so callers arriving from here on wait instead of starting a
  // second scan.
  state_.scanning = true;
  lock.unlock();

  ScanningGuard guard(state_mutex_, state_changed_, state_.scanning);
  AgentDetectionSnapshot result;
  try {
    result = full_scan();
  } catch (...) {
    // Nothing could be probed (the search folders could not even be listed): every agent failed.
    result = {};
    for (const auto& agent : agents_) result.entries.try_emplace(agent.id, ProbeFailed{});
  }

  lock.lock();
  // Cache, generation and flag change in one locked step, so a woken waiter finds the new result
  // in place. The caller gets its own copy.
  state_.cache = result;
  state_.last_scan = clock_->steady_now();
  state_.unclaimed = ahead;
  ++state_.generation;
  state_.scanning = false;
  guard.disarm();
  lock.unlock();
  state_changed_.notify_all();
  return result;
}

AgentDetectionSnapshot AgentInstallationDetector::full_scan() const {
  const std::vector<fs::path> search = directories();
  std::atomic<std::size_t> next{0};
  std::mutex results_mutex;
  AgentDetectionSnapshot results;

  auto work = [&] {
    // fetch_add gives each index to one thread. With 5 agents and 4 threads, indexes 0 to 3 go out
    // first, the thread that finishes first draws 4, and each thread stops once it draws 5 or
    // more.
    for (std::size_t index = next.fetch_add(1); index < agents_.size(); index = next.fetch_add(1)) {
      const Agent& agent = agents_[index];
      AgentInstallationStatus status = ProbeFailed{};
      try {
        status = probe_agent(agent.program_names, search);
      } catch (...) {
        // A probe that died has no result; the agent counts as failed and the next scan retries.
      }
      // Held just for the insertion, so slow probes still run side by side.
      std::lock_guard lock(results_mutex);
      results.entries.emplace(agent.id, std::move(status));
    }
  };

  const std::size_t wanted = std::min(limits_.max_probe_threads, agents_.size());
  std::vector<std::thread> threads;
  // With the room set aside, push_back need not allocate. An exception there would destroy running
  // threads, and destroying a joinable std::thread ends the process.
  threads.reserve(wanted);
  for (std::size_t i = 0; i < wanted; ++i) {
    auto started = base::start_thread<std::thread>([&] {
      ::pthread_setname_np(::pthread_self(), "agent-probe");
      work();
    });
    if (!started) break;  // the threads that did start (or this one) take the remaining agents
    threads.push_back(std::move(*started));
  }
  // If no thread could be started, the calling thread probes all agents itself. With no agents,
  // work returns at once.
  if (threads.empty()) work();
  // The threads use locals of this function by reference, so they must finish before it returns.
  for (auto& thread : threads) thread.join();

  // Agents whose probe never reported (none should remain) count as failed.
  for (const auto& agent : agents_) results.entries.try_emplace(agent.id, ProbeFailed{});
  return results;
}

bool AgentInstallationDetector::revalidate(const AgentDetectionSnapshot& snapshot) const {
  try {
    // Computed anew, so a changed PATH or a new Node version folder counts in the check.
    const std::vector<fs::path> search = directories();
    for (const auto& [agent_id, status] : snapshot.entries) {
      if (!revalidate_entry(agent_id, status, search)) return false;
    }
    return true;
  } catch (...) {
    return false;  // what cannot be checked must be scanned again
  }
}

bool AgentInstallationDetector::revalidate_entry(const std::string& agent_id, const AgentInstallationStatus& status,
                                                 const std::vector<fs::path>& search) const {
  if (const auto* installed = std::get_if<Installed>(&status)) {
    const detail::Look look = detail::look_at(installed->executable);
    // The cheap comparisons of type, size and time come first. After them the canonical path
    // catches a link that now leads to another file.
    if (look.outcome != detail::LookOutcome::Found || !look.facts.regular || look.facts.size != installed->size) {
      return false;
    }
    if (look.facts.modified != installed->modified) return false;
    if (detail::canonical_path(installed->executable) != installed->canonical_executable) return false;
    // An unchanged tool still needs a new scan when the PATH it would run under has changed.
    return execution_path(installed->executable, search, environment_) == installed->execution_path;
  }
  if (std::holds_alternative<NotFound>(status)) {
    auto agent = std::find_if(agents_.begin(), agents_.end(), [&](const Agent& a) { return a.id == agent_id; });
    if (agent == agents_.end()) return false;
    // The agent stays NotFound while none of its names exists as a regular file in a search
    // folder. The first match calls for a new scan, which decides whether the file works.
    for (const auto& name : agent->program_names) {
      for (const auto& directory : search)
        if (detail::regular_file_at(directory / name)) return false;
    }
    return true;
  }
  // A failed probe has no recorded file to compare, so it stands until the shorter cache lifetime
  // runs out.
  return true;
}

}  // namespace orvane::agent_detection
