#pragma once
// The in-memory state of the one login that may run in a process: its registration, the prompt it
// published, its cancel flag and the outcome of the last attempt to open the browser. The user
// interface reads the login's status here, cancels it here and re-opens the browser from here; the
// login itself registers, publishes and records through its `LoginRegistration`.
//
// Every registration gets the next generation number, and every update names the generation that
// made it, so a login that has ended cannot change the state of a later one. One mutex guards the
// state; it is held only for short updates, never across a port call or a wait. If an exception
// escapes while it is held, the controls are unusable from then on and every operation answers
// "account_busy" without changing anything. Safe to use from any thread.

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

#include "orvane/account-contracts/account_error.hpp"
#include "orvane/account-contracts/account_login.hpp"

namespace orvane::account {

class LoginControls;

// Owned by the running login; dropping it ends the registration (the status returns to idle) unless
// a newer login has registered meanwhile.
class LoginRegistration {
public:
  LoginRegistration(LoginRegistration&& other) noexcept;
  LoginRegistration& operator=(LoginRegistration&& other) noexcept;
  LoginRegistration(const LoginRegistration&) = delete;
  LoginRegistration& operator=(const LoginRegistration&) = delete;
  ~LoginRegistration();

  std::uint64_t generation() const { return generation_; }
  LoginControls& controls() const { return *controls_; }

  // Shows `prompt` as this login's status ("waiting"), replacing an earlier prompt;
  // "account_busy" when this registration is no longer the current one.
  std::expected<void, account_contracts::AccountError> publish(const account_contracts::AccountLoginPrompt& prompt);

private:
  friend class LoginControls;
  LoginRegistration(std::shared_ptr<LoginControls> controls, std::uint64_t generation)
      : controls_(std::move(controls)), generation_(generation) {}
  void release();

  std::shared_ptr<LoginControls> controls_;
  std::uint64_t generation_ = 0;
};

struct LoginControlsSnapshot {
  std::uint64_t generation = 0;
  account_contracts::AccountLoginStatus status;
};

class LoginControls : public std::enable_shared_from_this<LoginControls> {
  struct Token {};

public:
  explicit LoginControls(Token) {}
  // No login registered, generation 0.
  static std::shared_ptr<LoginControls> create() { return std::make_shared<LoginControls>(Token{}); }

  // Registers a login of `mode` with its cancel flag; "account_busy" while one is registered.
  std::expected<LoginRegistration, account_contracts::AccountError> register_login(
      account_contracts::AccountLoginMode mode, account_contracts::AccountLoginCancellation cancellation);
  // The current generation and the status shown to the user (the prompt copied, the cancel flag read now).
  std::expected<LoginControlsSnapshot, account_contracts::AccountError> snapshot_generation() const;
  // Flags the registered login: true; false when none is registered (nothing changes).
  std::expected<bool, account_contracts::AccountError> cancel();
  // Records the outcome of opening the browser for the login of `generation` and returns it
  // unchanged; "account_invalid_login_request" (nothing stored) when that login is not the current one.
  std::expected<void, account_contracts::AccountError> browser_result(
      std::uint64_t generation, std::expected<void, account_contracts::AccountError> outcome);

private:
  friend class LoginRegistration;
  friend struct LoginControlsTestAccess;  // lets a test break the lock the way a failing holder does

  struct Starting {};
  struct Waiting {
    account_contracts::AccountLoginPrompt prompt;
  };
  struct State {
    std::variant<std::monostate, Starting, Waiting> registration;
    std::optional<account_contracts::AccountLoginCancellation> cancellation;
    account_contracts::AccountLoginMode mode = account_contracts::AccountLoginMode::Browser;
    std::optional<account_contracts::AccountError> browser_result;
    std::uint64_t generation = 0;
    bool poisoned = false;
    bool registered() const { return !std::holds_alternative<std::monostate>(registration); }
  };

  // Holds the mutex; marks the state unusable when an exception escapes while it is held.
  class Locked {
  public:
    explicit Locked(const LoginControls& controls);
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
    ~Locked();
    State* operator->() { return &state_; }

  private:
    std::lock_guard<std::mutex> lock_;
    State& state_;
    int exceptions_at_entry_;
  };

  void unregister(std::uint64_t generation);

  mutable std::mutex mutex_;
  mutable State state_;
};

}  // namespace orvane::account
