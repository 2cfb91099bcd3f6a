/*
 * Carries one prompt from request to parsed answer, and decides along the way whether the agent's
 * tool may run at all. `invoke` registers a record under the request id, waits in a queue for a
 * slot, then hands over to `run_admitted`, which scans for the tool, calls `compatibility`, asks
 * the provider for a plan, runs it through `run_plan` and has the provider parse the output. The
 * outcome is stored in the record before waiters are woken, so repeated ids and the shutdown check
 * read it from there. Queue, records and cache each have their own mutex, and none is held across
 * a process run.
 */
#include "orvane/agent-invocation/agent_invocation_service.hpp"

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <span>

#include "orvane/agent-contracts/text_decoding.hpp"
#include "orvane/base/file_system.hpp"
#include "orvane/base/temporary_directory.hpp"
#include "orvane/base/try.hpp"
#include "orvane/base/utf8.hpp"
#include "orvane/agent-invocation/plan_checks.hpp"
#include "service_state.hpp"

namespace orvane::agent_invocation {

namespace fs = std::filesystem;
using namespace agent_contracts;
using host_services::HostProcessCommand;
using host_services::HostProcessOutput;
using Kind = AgentInvocationError::Kind;

namespace {

// Applies to each probe run on its own, so a check with a safety probe may spend up to 4 + 4 = 8
// seconds waiting for processes.
constexpr auto probe_timeout = std::chrono::seconds(4);
constexpr std::uint64_t probe_output_limit = 131072;
// The longest time-out the runner's nanosecond clock can hold.
constexpr std::uint64_t max_timeout_ms = static_cast<std::uint64_t>(INT64_MAX / 1'000'000);

// A change in any part gives a new key, so an updated tool is checked again without anything
// having to clear the cache. Agent "a" at /bin/a with size 10, no known modification time and PATH
// /usr/bin gives "a:/bin/a:10:none:/usr/bin".
std::string installation_key(std::string_view agent_id, const Installed& installed) {
  const std::string modified =
      installed.modified ? std::to_string(installed.modified->time_since_epoch().count()) : std::string("none");
  return std::string(agent_id) + ":" + installed.canonical_executable.string() + ":" + std::to_string(installed.size) +
         ":" + modified + ":" + installed.execution_path;
}

std::optional<base::TemporaryDirectory> make_scratch_folder() {
  auto folder = base::TemporaryDirectory::create_sweeping("orvane-agent-");
  if (!folder) return std::nullopt;
  return std::move(*folder);
}

// The plan's program, arguments, folder and environment changes, run with PATH set to
// `execution_path` (a checked plan never names PATH itself). Standard input is left to the caller.
HostProcessCommand plan_command(const AgentProcessPlan& plan, const std::string& execution_path,
                                std::chrono::nanoseconds timeout, std::uint64_t output_limit) {
  HostProcessCommand command(plan.program);
  command.args(std::span<const std::string>(plan.arguments))
      .env("PATH", execution_path)
      .current_dir(plan.current_directory)
      .timeout(timeout)
      .output_limit(output_limit);
  // Runs after PATH is set above, so a plan naming PATH could replace it here; both callers must
  // therefore have refused such a plan first.
  for (const auto& [name, value] : plan.environment) command.env(name, value);
  for (const auto& name : plan.removed_environment) command.env_remove(name);
  return command;
}

// Covers only failures the runner itself reports. A tool that ran and exited with an error is
// still an output, with `success()` false, and goes on to the provider's parser. Codes not listed
// become AgentFailed.
AgentInvocationError map_runner_failure(std::string_view code) {
  namespace codes = host_services::process_codes;
  if (code == codes::cancelled) return Kind::Cancelled;
  if (code == codes::timed_out) return Kind::TimedOut;
  if (code == codes::start_failed || code == codes::program_not_absolute) return Kind::StartFailed;
  if (code == codes::output_too_large) return Kind::OutputTooLarge;
  return Kind::AgentFailed;
}

RequestState state_of(const Outcome& outcome) {
  if (outcome) return RequestState::Succeeded;
  return outcome.error() == Kind::Cancelled ? RequestState::Cancelled : RequestState::Failed;
}

}  // namespace

std::expected<AgentInvocationService, AgentInvocationError> AgentInvocationService::create(
    const Providers& providers, std::shared_ptr<AgentDetectionCapability> detection,
    const host_services::HostProcess& process, std::size_t limit) {
  // A null detection is refused here because `descriptors` and `run_admitted` later call it
  // without a check.
  if (limit < min_invocation_limit || limit > max_invocation_limit || !detection) {
    return std::unexpected(Kind::InvalidArguments);
  }
  auto state = std::make_shared<State>(process.scope());
  state->detection = std::move(detection);
  state->limit = limit;
  for (const auto& provider : providers) {
    if (!provider) return std::unexpected(Kind::InvalidArguments);
    const std::string id = provider->descriptor().agent_id;
    // `emplace` does not replace an existing entry, so a second provider with the same id shows up
    // as false. The map is not changed after `create`, which is why later lookups read it without
    // a lock.
    if (!state->providers.emplace(id, provider).second) return std::unexpected(Kind::InvalidArguments);
  }
  return AgentInvocationService(std::move(state));
}

std::vector<AgentInvocationDescriptor> AgentInvocationService::descriptors() const {
  // One scan serves all providers, but the checks run one after another. With three agents not yet
  // cached, the probe time-outs alone can add up to 3 x 2 x 4 = 24 seconds; a failed check is
  // repeated on the next call.
  const AgentDetectionSnapshot snapshot = state_->detection->scan();
  std::vector<AgentInvocationDescriptor> out;
  for (const auto& [id, provider] : state_->providers) {
    AgentInvocationDescriptor descriptor = provider->descriptor();
    const Installed* installed = snapshot.installed(id);
    if (installed == nullptr) {
      descriptor.available = false;
      descriptor.unavailable_reason = std::string(agent_unavailable_reason);
    } else if (auto checked = compatibility(*provider, *installed); !checked) {
      descriptor.available = false;
      descriptor.unavailable_reason = std::string(checked.error().code());
    }
    out.push_back(std::move(descriptor));
  }
  return out;
}

std::expected<AgentInvocationCapabilities, base::Error> AgentInvocationService::compatibility(
    const AgentInvocationCapability& provider, const Installed& installed) const {
  try {
    return check_compatibility(provider, installed);
  } catch (...) {
    return std::unexpected(base::Error(std::string(agent_probe_failed_reason)));  // the agent failed while answering
  }
}

std::expected<AgentInvocationCapabilities, base::Error> AgentInvocationService::check_compatibility(
    const AgentInvocationCapability& provider, const Installed& installed) const {
  const std::string agent_id = provider.descriptor().agent_id;
  const std::string key = installation_key(agent_id, installed);
  {
    // The lock covers the lookup only. Two threads that both miss on the same key each run the
    // probes, and the later one overwrites the entry with its own result.
    std::lock_guard lock(state_->cache_mutex);
    auto it = state_->compatibility_cache.find(key);
    if (it != state_->compatibility_cache.end()) return it->second;
  }
  const auto failed = std::unexpected(base::Error(std::string(agent_probe_failed_reason)));
  const AgentInvocationCompatibility wanted = provider.compatibility();
  auto scratch = make_scratch_folder();
  if (!scratch) return failed;
  // A reference into `scratch`, which must stay in scope until the safety probe has finished as
  // well.
  const fs::path& workspace = scratch->path();

  auto probe = HostProcessCommand(installed.canonical_executable)
                   .args(std::span<const std::string>(wanted.probe_arguments))
                   .env("PATH", installed.execution_path)
                   .current_dir(workspace)
                   .timeout(probe_timeout)
                   .output_limit(probe_output_limit);
  // No request's cancel flag is passed to the probes; `run_plan` is the first step to hand it to
  // the runner.
  auto output = state_->process.run(probe);
  if (!output || !output->success()) return failed;
  // Both streams are searched because a tool may print its help on either. The line break keeps a
  // fragment from matching across the seam: "--js" ending one stream and "on" starting the other
  // do not make "--json".
  const std::string text = decode_utf8_lossy(output->stdout) + "\n" + decode_utf8_lossy(output->stderr);
  // This is a plain substring search, so the fragment "--out" is also found inside "--output".
  for (const auto& fragment : wanted.required_probe_fragments) {
    if (text.find(fragment) == std::string::npos) {
      return std::unexpected(base::Error(std::string(agent_invocation_unsupported_reason)));
    }
  }
  AgentInvocationCapabilities capabilities;
  // A missing optional fragment is no failure. Those found become the capabilities that the
  // provider receives for its safety probe and later for its plan.
  for (const auto& fragment : wanted.optional_probe_fragments) {
    if (text.find(fragment) != std::string::npos) capabilities.insert(fragment);
  }

  if (auto safety = provider.safety_probe(installed.canonical_executable, workspace, capabilities)) {
    if (!validate_safety_plan(*safety, installed.canonical_executable, workspace)) return failed;
    auto safety_output =
        state_->process.run(plan_command(*safety, installed.execution_path, probe_timeout, probe_output_limit));
    if (!safety_output || !safety_output->success()) return failed;
    if (!provider.verify_safety_probe(safety_output->stdout)) {
      return std::unexpected(base::Error(std::string(agent_safety_unverified_reason)));
    }
  }

  // Reached only when every check has passed; the earlier returns and exceptions leave no entry,
  // so a failure is tried afresh next time.
  std::lock_guard lock(state_->cache_mutex);
  state_->compatibility_cache[key] = capabilities;
  return capabilities;
}

std::expected<void, base::Error> AgentInvocationService::validate_safety_plan(const AgentProcessPlan& plan,
                                                                              const fs::path& executable,
                                                                              const fs::path& workspace) {
  // Files are refused because the safety run never writes them, unlike `run_plan`; a plan relying
  // on one would start without it.
  if (!plan_stays_in_place(plan, executable, workspace) || !plan.files.empty() ||
      plan_touches_path_variable(plan)) {
    return std::unexpected(base::Error(std::string(agent_probe_failed_reason)));
  }
  return {};
}

std::expected<void, AgentInvocationError> AgentInvocationService::validate_arguments(
    std::string_view agent_id, const std::vector<AgentCliArgument>& arguments) const {
  auto it = state_->providers.find(agent_id);
  if (it == state_->providers.end()) return std::unexpected(Kind::AgentUnavailable);
  // `run_admitted` repeats this check after admission, so calling this method first is optional
  // and merely tells the caller earlier.
  return validate_agent_arguments(arguments, it->second->reserved_arguments());
}

std::expected<HostProcessOutput, AgentInvocationError> AgentInvocationService::run_plan(
    std::uint64_t timeout_ms, std::uint64_t max_output_bytes, const AgentProcessPlan& plan, const fs::path& executable,
    const fs::path& workspace, const std::string& execution_path, const host_services::CancelFlag& cancel) const {
  if (plan_touches_path_variable(plan) || !plan_stays_in_place(plan, executable, workspace)) {
    return std::unexpected(Kind::InvalidArguments);
  }
  // All paths are checked before the first file is opened, so a bad path late in the list leaves
  // nothing written.
  for (const auto& file : plan.files) {
    if (!is_plan_file_path(file.relative_path)) return std::unexpected(Kind::InvalidArguments);
  }
  const auto& files = *base::real_file_system();
  for (const auto& file : plan.files) {
    // Parent folders are not created here, so "sub/note.txt" ends in StartFailed unless "sub"
    // already exists. When two entries name the same path, O_TRUNC lets the later one win.
    // O_CLOEXEC keeps the descriptor out of processes other threads start meanwhile.
    auto out = files.open_at(AT_FDCWD, workspace / file.relative_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (!out) return std::unexpected(Kind::StartFailed);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(file.contents.data());
    if (!files.write_all(out->get(), std::span(bytes, file.contents.size()))) return std::unexpected(Kind::StartFailed);
  }

  // The time-out is clamped before it becomes nanoseconds: 9223372036854 ms still fits in a signed
  // 64-bit count, while one millisecond more would overflow it.
  HostProcessCommand command = plan_command(
      plan, execution_path, std::chrono::milliseconds(std::min<std::uint64_t>(timeout_ms, max_timeout_ms)),
      max_output_bytes);
  if (plan.stdin_text) command.stdin_bytes(std::string_view(*plan.stdin_text));

  auto output = state_->process.run(command, cancel);
  if (!output) return std::unexpected(map_runner_failure(output.error().code()));
  return std::move(*output);
}

namespace {

// Runs the steps of one admitted request; the first failure is the outcome.
Outcome run_admitted(const AgentInvocationService& service, AgentInvocationService::State& state,
                     const AgentInvocationRequest& request, const std::vector<AgentCliArgument>& arguments,
                     const std::shared_ptr<std::atomic<bool>>& cancel) {
  // The lookup happens after admission, so a request for an unknown agent waits its turn too, and
  // its failure is stored under its id.
  auto it = state.providers.find(request.agent_id);
  if (it == state.providers.end()) return std::unexpected(Kind::AgentUnavailable);
  const auto& provider = *it->second;
  ORVANE_TRY_VOID(validate_agent_arguments(arguments, provider.reserved_arguments()));
  const AgentDetectionSnapshot snapshot = state.detection->scan();
  const Installed* installed = snapshot.installed(request.agent_id);
  if (installed == nullptr) return std::unexpected(Kind::AgentUnavailable);
  auto capabilities = service.compatibility(provider, *installed);
  // The specific reason is dropped here; `descriptors` is where a caller can see it.
  if (!capabilities) return std::unexpected(Kind::AgentUnavailable);
  auto scratch = make_scratch_folder();
  if (!scratch) return std::unexpected(Kind::StartFailed);
  ORVANE_TRY(plan, provider.plan(installed->canonical_executable, scratch->path(), *capabilities, request, arguments));
  ORVANE_TRY(output, service.run_plan(request.timeout_ms, request.max_output_bytes, *plan,
                                      installed->canonical_executable, scratch->path(), installed->execution_path,
                                      cancel));
  // Called for unsuccessful exits as well, so the provider decides what they mean. The scratch
  // folder object is still in scope at this point.
  auto result = provider.parse(request, output->success(), output->stdout, output->stderr);
  // The answer must carry the ids of the request it is stored for; otherwise it is discarded as
  // InvalidOutput.
  if (result && (result->request_id != request.request_id || result->agent_id != request.agent_id)) {
    return std::unexpected(Kind::InvalidOutput);
  }
  return result;
}

}  // namespace

Outcome AgentInvocationService::invoke(const AgentInvocationRequest& request,
                                       const std::vector<AgentCliArgument>& arguments) const {
  State& state = *state_;
  if (state.shutting_down.load()) return std::unexpected(Kind::Cancelled);
  // Refused before a record exists, so the id stays unused and a corrected request may carry it.
  // Failures after registration are kept for good.
  if (base::is_blank(request.request_id) || base::is_blank(request.agent_id) || base::is_blank(request.prompt) ||
      request.timeout_ms == 0 || request.max_output_bytes == 0) {
    return std::unexpected(Kind::InvalidArguments);
  }

  std::shared_ptr<RequestRecord> record;
  {
    std::unique_lock lock(state.requests_mutex);
    // Lookup and insertion share one lock, so two threads with the same id cannot both start a
    // run. Only the id is compared: a repeat with another prompt still gets the first outcome,
    // waiting for it if necessary.
    if (auto it = state.requests.find(request.request_id); it != state.requests.end()) {
      const auto existing = it->second;
      state.requests_changed.wait(lock, [&] { return existing->result.has_value(); });
      return *existing->result;
    }
    record = std::make_shared<RequestRecord>();
    state.requests.emplace(request.request_id, record);
  }

  {
    std::unique_lock limiter(state.limiter_mutex);
    state.queue.push_back(request.request_id);
    while (true) {
      // The shutdown flag is tested beside the record's own because a record added just after
      // `request_shutdown` walked the map has no cancel flag set. That method stores the shutdown
      // flag before its walk, so one of the two is seen here.
      if (record->cancel->load() || state.shutting_down.load()) {
        state.queue.erase(std::find(state.queue.begin(), state.queue.end(), request.request_id));
        {
          std::lock_guard requests(state.requests_mutex);
          record->state = RequestState::Cancelled;
        }
        // Must be released before `wake_all`, which locks this mutex itself. The wake matters for
        // the queue too: removing the front entry may let the next request in.
        limiter.unlock();
        {
          std::lock_guard requests(state.requests_mutex);
          record->result = Outcome(std::unexpected(Kind::Cancelled));
        }
        state.wake_all();
        return std::unexpected(Kind::Cancelled);
      }
      // Being at the front is required even when a slot is free, which keeps the order of arrival.
      // With a limit of 2, A and B running and C and D queued, the end of A brings `active` to 1;
      // C enters, and D stays behind it.
      if (state.queue.front() == request.request_id && state.active < state.limit) {
        state.queue.pop_front();
        ++state.active;
        break;
      }
      // May return without cause or for another request's change, so the loop tests both
      // conditions again.
      state.limiter_changed.wait(limiter);
    }
  }

  {
    std::lock_guard requests(state.requests_mutex);
    record->state = RequestState::Running;
  }
  Outcome outcome = std::unexpected(Kind::AgentFailed);
  try {
    outcome = run_admitted(*this, state, request, arguments, record->cancel);
  } catch (...) {
    // A provider that throws fails this run; the run still ends and frees its slot.
  }

  {
    // State and result change under one lock, so no reader sees a finished state without its
    // outcome.
    std::lock_guard requests(state.requests_mutex);
    record->state = state_of(outcome);
    record->result = outcome;
  }
  // Wakes callers repeating this id, who need only the result; the second call, after the slot is
  // given back, is for requests waiting for admission.
  state.wake_all();
  {
    std::lock_guard limiter(state.limiter_mutex);
    // `active` is unsigned, so going below zero would wrap to a huge value and block every later
    // admission.
    if (state.active > 0) --state.active;
  }
  state.wake_all();
  return outcome;
}

bool AgentInvocationService::cancel(std::string_view request_id) const {
  {
    std::lock_guard lock(state_->requests_mutex);
    auto it = state_->requests.find(request_id);
    if (it == state_->requests.end()) return false;
    // Setting the flag of a finished request changes nothing in its stored outcome, yet the method
    // still returns true.
    it->second->cancel->store(true);
  }
  // A queued request sleeps on a condition variable and notices the flag only when woken. The
  // requests lock is already released, since `wake_all` takes it again.
  state_->wake_all();
  return true;
}

void AgentInvocationService::request_shutdown() const {
  state_->shutting_down.store(true);
  {
    std::lock_guard lock(state_->requests_mutex);
    for (auto& [id, record] : state_->requests) record->cancel->store(true);
  }
  state_->wake_all();
}

bool AgentInvocationService::shutdown_ready() const {
  std::lock_guard lock(state_->requests_mutex);
  // Also true when no request was ever registered. It does not look at the shutdown flag, so
  // before `request_shutdown` a new request can make it false again.
  return std::all_of(state_->requests.begin(), state_->requests.end(),
                     [](const auto& entry) { return entry.second->result.has_value(); });
}

std::optional<RequestState> AgentInvocationService::request_state(std::string_view request_id) const {
  std::lock_guard lock(state_->requests_mutex);
  auto it = state_->requests.find(request_id);
  if (it == state_->requests.end()) return std::nullopt;
  return it->second->state;
}

std::vector<std::string> AgentInvocationService::queued_requests() const {
  std::lock_guard lock(state_->limiter_mutex);
  return {state_->queue.begin(), state_->queue.end()};
}

}  // namespace orvane::agent_invocation
