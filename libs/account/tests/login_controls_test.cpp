/*
 * Exercises the object that lets one login run at a time. Registering claims the slot under a new
 * generation number, publishing a prompt moves the status from Starting to Waiting, and destroying
 * the registration frees the slot. Cancelling and reporting a browser result go through the
 * controls instead, so the tests read the status back from a snapshot after such calls. The last
 * test breaks the lock and expects Busy from the calls that follow.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "orvane/account/login_controls.hpp"

namespace orvane::account {

struct LoginControlsTestAccess {
  // Lets an exception escape while the lock is held, as a failing holder would.
  static void fail_while_holding(LoginControls& controls) {
    try {
      // The throw unwinds through this object, so its destructor runs while an exception is in
      // flight. Catching it here lets the test go on with the controls as the failed holder left
      // them.
      LoginControls::Locked state(controls);
      throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
  }
};

namespace {

using account_contracts::AccountError;
using account_contracts::AccountLoginCancellation;
using account_contracts::AccountLoginMode;
using account_contracts::AccountLoginPrompt;
using account_contracts::AccountLoginStatus;
using Kind = AccountError::Kind;

const AccountLoginPrompt prompt{AccountLoginMode::Browser, "https://accounts.example.com/en/account/device/?request=x",
                                std::nullopt, 1'000, 0};

AccountLoginStatus status_of(const LoginControls& controls) {
  auto snapshot = controls.snapshot_generation();
  EXPECT_TRUE(snapshot.has_value());
  // A failed snapshot yields a default status instead of dereferencing an empty result; the
  // expectation above is what reports the failure.
  return snapshot ? snapshot->status : AccountLoginStatus{};
}

TEST(LoginControls, OneRegistrationAtATime) {
  auto controls = LoginControls::create();
  EXPECT_EQ(controls->snapshot_generation()->generation, 0u);
  std::optional<LoginRegistration> first = *controls->register_login(AccountLoginMode::UserCode, {});
  EXPECT_EQ(first->generation(), 1u);
  EXPECT_EQ(status_of(*controls), (AccountLoginStatus::Starting{AccountLoginMode::UserCode, false}));
  EXPECT_EQ(controls->register_login(AccountLoginMode::Browser, {}).error(), Kind::Busy);

  first.reset();
  EXPECT_EQ(status_of(*controls), AccountLoginStatus{});
  auto second = controls->register_login(AccountLoginMode::Browser, {});
  ASSERT_TRUE(second.has_value());
  // The refused attempt used up no number: 0 before any login, 1 for the first, then 2.
  EXPECT_EQ(second->generation(), 2u);
}

TEST(LoginControls, CancelFlagsOnlyARegisteredLogin) {
  auto controls = LoginControls::create();
  EXPECT_EQ(controls->cancel(), false);
  EXPECT_EQ(status_of(*controls), AccountLoginStatus{});

  AccountLoginCancellation cancellation;
  auto registration = controls->register_login(AccountLoginMode::Browser, cancellation);
  ASSERT_TRUE(registration->publish(prompt).has_value());
  // Cancelling only flags the login. It stays registered, so the status is still Waiting, now with
  // its last field true, and the caller's own cancellation handle shows the request.
  EXPECT_EQ(controls->cancel(), true);
  EXPECT_TRUE(cancellation.is_cancelled());
  EXPECT_EQ(status_of(*controls), (AccountLoginStatus::Waiting{prompt, std::nullopt, true}));
}

TEST(LoginControls, BrowserErrorShowsUntilAnAttemptSucceeds) {
  auto controls = LoginControls::create();
  auto registration = controls->register_login(AccountLoginMode::Browser, {});
  ASSERT_TRUE(registration->publish(prompt).has_value());
  const std::uint64_t generation = registration->generation();

  EXPECT_EQ(controls->browser_result(generation, std::unexpected(Kind::BrowserUnavailable)),
            std::unexpected(Kind::BrowserUnavailable));
  EXPECT_EQ(status_of(*controls), (AccountLoginStatus::Waiting{prompt, Kind::BrowserUnavailable, false}));
  EXPECT_TRUE(controls->browser_result(generation, {}).has_value());
  EXPECT_EQ(status_of(*controls), (AccountLoginStatus::Waiting{prompt, std::nullopt, false}));
}

TEST(LoginControls, AnEndedLoginCannotTouchTheNextOne) {
  auto controls = LoginControls::create();
  std::optional<LoginRegistration> old = *controls->register_login(AccountLoginMode::Browser, {});
  const std::uint64_t old_generation = old->generation();
  LoginRegistration moved = std::move(*old);
  old.reset();  // a moved-from registration ends nothing
  EXPECT_NE(status_of(*controls), AccountLoginStatus{});
  {
    // The slot has passed from old to moved to this object, so the end of this scope is what frees
    // it for the next registration.
    LoginRegistration gone = std::move(moved);
  }
  auto current = controls->register_login(AccountLoginMode::UserCode, {});
  ASSERT_TRUE(current.has_value());

  // The late result carries generation 1 while the current login is 2, so it is refused and the
  // new login's status stays untouched.
  EXPECT_EQ(controls->browser_result(old_generation, std::unexpected(Kind::BrowserUnavailable)),
            std::unexpected(Kind::InvalidLoginRequest));
  EXPECT_EQ(status_of(*controls), (AccountLoginStatus::Starting{AccountLoginMode::UserCode, false}));
}

TEST(LoginControls, BrokenLockAnswersBusy) {
  auto controls = LoginControls::create();
  auto registration = controls->register_login(AccountLoginMode::Browser, {});
  ASSERT_TRUE(registration.has_value());
  // The login is registered before the lock breaks, because registering afterwards answers Busy.
  // The browser result and publish below thus use a live registration.
  LoginControlsTestAccess::fail_while_holding(*controls);

  EXPECT_EQ(controls->snapshot_generation().error(), Kind::Busy);
  EXPECT_EQ(controls->cancel().error(), Kind::Busy);
  EXPECT_EQ(controls->browser_result(registration->generation(), {}).error(), Kind::Busy);
  EXPECT_EQ(registration->publish(prompt).error(), Kind::Busy);
  EXPECT_EQ(controls->register_login(AccountLoginMode::Browser, {}).error(), Kind::Busy);
}

}  // namespace
}  // namespace orvane::account
