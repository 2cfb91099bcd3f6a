/*
 * Tracks the one login that may run at a time, so that other callers can watch or cancel it.
 * register_login moves the state to Starting and returns a LoginRegistration, publish moves it to
 * Waiting, and destroying the handle frees the slot. The state is reached through Locked, which
 * holds the mutex, and a generation number ties each handle to its own login.
 */
#include "orvane/account/login_controls.hpp"

#include <exception>
#include <limits>
#include <utility>

namespace orvane::account {

using account_contracts::AccountError;
using account_contracts::AccountLoginStatus;
using Kind = AccountError::Kind;

// The count at entry lets the destructor tell a new exception from one already unwinding when the
// guard was made.
LoginControls::Locked::Locked(const LoginControls& controls)
    : lock_(controls.mutex_), state_(controls.state_), exceptions_at_entry_(std::uncaught_exceptions()) {}

// An exception under the lock may leave the state half changed, so it is marked poisoned. The
// mutex is still held here, as members are destroyed after this body.
LoginControls::Locked::~Locked() {
  if (std::uncaught_exceptions() > exceptions_at_entry_) state_.poisoned = true;
}

LoginRegistration::LoginRegistration(LoginRegistration&& other) noexcept
    : controls_(std::move(other.controls_)), generation_(other.generation_) {}

LoginRegistration& LoginRegistration::operator=(LoginRegistration&& other) noexcept {
  // Without this test, self-assignment would unregister the handle's own login.
  if (this != &other) {
    release();
    controls_ = std::move(other.controls_);
    generation_ = other.generation_;
  }
  return *this;
}

LoginRegistration::~LoginRegistration() { release(); }

void LoginRegistration::release() {
  // The pointer is cleared first, so a repeated release or a moved-from handle does nothing.
  if (controls_) std::exchange(controls_, nullptr)->unregister(generation_);
}

std::expected<void, AccountError> LoginRegistration::publish(const account_contracts::AccountLoginPrompt& prompt) {
  if (!controls_) return std::unexpected(Kind::Busy);
  LoginControls::Locked state(*controls_);
  if (state->poisoned || state->generation != generation_ || !state->registered()) {
    return std::unexpected(Kind::Busy);
  }
  state->registration = LoginControls::Waiting{prompt};
  return {};
}

std::expected<LoginRegistration, AccountError> LoginControls::register_login(
    account_contracts::AccountLoginMode mode, account_contracts::AccountLoginCancellation cancellation) {
  std::uint64_t generation = 0;
  {
    Locked state(*this);
    if (state->poisoned || state->registered()) return std::unexpected(Kind::Busy);
    // Refuses instead of wrapping, because a reused number would let an old handle match a new
    // login.
    if (state->generation == std::numeric_limits<std::uint64_t>::max()) return std::unexpected(Kind::Busy);
    generation = ++state->generation;
    state->registration = Starting{};
    state->cancellation = std::move(cancellation);
    state->mode = mode;
    // A browser failure of the previous login must not show up in this one.
    state->browser_result.reset();
  }
  return LoginRegistration(shared_from_this(), generation);
}

void LoginControls::unregister(std::uint64_t generation) {
  Locked state(*this);
  // A late release from an older handle, say generation 7 while 8 is running, leaves the newer
  // login alone.
  if (state->poisoned || state->generation != generation || !state->registered()) return;
  state->registration = std::monostate{};
  state->cancellation.reset();
}

std::expected<LoginControlsSnapshot, AccountError> LoginControls::snapshot_generation() const {
  Locked state(*this);
  if (state->poisoned) return std::unexpected(Kind::Busy);
  LoginControlsSnapshot snapshot;
  snapshot.generation = state->generation;
  const bool cancel_requested = state->cancellation && state->cancellation->is_cancelled();
  if (std::holds_alternative<Starting>(state->registration)) {
    snapshot.status = AccountLoginStatus::Starting{state->mode, cancel_requested};
  } else if (const Waiting* waiting = std::get_if<Waiting>(&state->registration)) {
    snapshot.status = AccountLoginStatus::Waiting{waiting->prompt, state->browser_result, cancel_requested};
  }
  return snapshot;
}

// Only raises the flag; the slot stays taken until the handle is released. False means that no
// login was there to cancel.
std::expected<bool, AccountError> LoginControls::cancel() {
  Locked state(*this);
  if (state->poisoned) return std::unexpected(Kind::Busy);
  if (!state->registered() || !state->cancellation) return false;
  state->cancellation->cancel();
  return true;
}

std::expected<void, AccountError> LoginControls::browser_result(std::uint64_t generation,
                                                                std::expected<void, AccountError> outcome) {
  Locked state(*this);
  if (state->poisoned) return std::unexpected(Kind::Busy);
  if (state->generation != generation || !state->registered()) return std::unexpected(Kind::InvalidLoginRequest);
  // Success erases an earlier failure, so a snapshot shows the latest attempt.
  if (outcome) {
    state->browser_result.reset();
  } else {
    state->browser_result = outcome.error();
  }
  return outcome;
}

}  // namespace orvane::account
