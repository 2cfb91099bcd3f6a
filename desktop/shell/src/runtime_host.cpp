/*
 * Opens the runtime on first demand, shares it among callers and leads it through shutdown.
 * prepare counts the caller in, lets one thread run the factory and returns the stored outcome;
 * lease only reads that outcome. Shutdown goes in order: request_shutdown closes admission,
 * shutdown_ready is asked until it answers true, and release drops the host's reference.
 */
#include "orvane/desktop/runtime_host.hpp"

namespace orvane::desktop {

namespace {

class RealRuntime final : public HostedRuntime {
public:
  explicit RealRuntime(std::shared_ptr<bootstrap::Runtime> runtime) : runtime_(std::move(runtime)) {}
  void request_shutdown() override { runtime_->request_shutdown(); }
  bool shutdown_ready() override { return runtime_->shutdown_ready(); }
  // The raw pointer is good only while the caller holds this object or the shared runtime.
  bootstrap::Runtime* runtime() override { return runtime_.get(); }
  std::shared_ptr<bootstrap::Runtime> shared_runtime() override { return runtime_; }

private:
  std::shared_ptr<bootstrap::Runtime> runtime_;
};

ApiError poisoned_admission() { return ApiError::simple("internal", "operation state lock is poisoned"); }

}  // namespace

std::shared_ptr<HostedRuntime> hosted(std::shared_ptr<bootstrap::Runtime> runtime) {
  return std::make_shared<RealRuntime>(std::move(runtime));
}

RuntimeHost::RuntimeHost(RuntimeFactory factory) : factory_(std::optional<RuntimeFactory>(std::move(factory))) {}

std::expected<std::shared_ptr<HostedRuntime>, ApiError> RuntimeHost::prepare() {
  // The closing check and the count are one step, so a caller is either refused or visible to
  // shutdown_ready.
  auto admitted = admission_.with([](Admission& admission) {
    if (admission.closing) return false;
    ++admission.in_flight;
    return true;
  });
  if (!admitted) return std::unexpected(poisoned_admission());
  if (!*admitted) return std::unexpected(ApiError::simple("runtime_closing", "Runtime is shutting down"));

  // Leaves the count also when the wait ends by an exception.
  struct Leave {
    RuntimeHost& host;
    ~Leave() {
      host.admission_.with_anyway([](Admission& admission) { --admission.in_flight; });
    }
  } leave{*this};

  if (!outcome()) {
    std::lock_guard lock(filling_);  // later callers wait here for the one filling
    // Checked again because another thread may have filled the outcome while this one waited.
    if (!outcome()) fill();
  }
  return lease();
}

void RuntimeHost::fill() {
  Outcome outcome;
  std::optional<RuntimeFactory> factory;
  bool usable = true;
  try {
    // The swap empties the stored slot, so the factory can be taken only once.
    usable = factory_.with([&](std::optional<RuntimeFactory>& stored) { factory.swap(stored); }).has_value();
  } catch (...) {
    usable = false;
  }
  if (!usable) {
    outcome.error = ApiError::simple("internal", "Runtime factory lock failed");
  } else if (!factory || !*factory) {
    outcome.error = ApiError::simple("internal", "Runtime factory is missing");
  } else {
    auto opened = (*factory)();
    if (opened) {
      outcome.runtime = std::move(*opened);
    } else {
      // A failure is stored like a success: later callers get the same error, and the factory
      // isn't tried again.
      outcome.error = std::move(opened.error());
    }
  }
  // The outcome is complete before it is published and const afterwards, so readers need no lock.
  outcome_.store(std::make_shared<const Outcome>(std::move(outcome)), std::memory_order_release);
}

std::expected<std::shared_ptr<HostedRuntime>, ApiError> RuntimeHost::lease() const {
  const auto current = outcome();
  if (!current) return std::unexpected(ApiError::simple("runtime_initializing", "Runtime is not ready"));
  if (current->error) return std::unexpected(*current->error);
  return current->runtime;
}

void RuntimeHost::request_shutdown() {
  // Closed before the outcome is read. A caller admitted earlier may still open a runtime after
  // this, which shutdown_ready then asks to stop.
  admission_.with_anyway([](Admission& admission) { admission.closing = true; });
  const auto current = outcome();
  if (current && current->runtime) current->runtime->request_shutdown();
}

bool RuntimeHost::shutdown_ready() {
  const auto settled = admission_.with([](Admission& admission) { return admission.closing && admission.in_flight == 0; });
  if (!settled || !*settled) return false;
  const auto current = outcome();
  // If no runtime was opened, or opening it failed, there is nothing to wait for.
  if (!current || !current->runtime) return true;
  // Repeated at each check, since the runtime may have opened after request_shutdown looked.
  current->runtime->request_shutdown();
  return current->runtime->shutdown_ready();
}

void RuntimeHost::release() {
  const auto current = outcome();
  if (!current || !current->runtime) return;
  Outcome emptied;
  // Later leases get this error, while those already handed out keep the runtime alive until they
  // are dropped.
  emptied.error = ApiError::simple("runtime_closing", "Runtime is shutting down");
  outcome_.store(std::make_shared<const Outcome>(std::move(emptied)), std::memory_order_release);
}

}  // namespace orvane::desktop
