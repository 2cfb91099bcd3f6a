/*
 * Checks how the account feature obtains sync access for a signed-in device and how it guards the
 * use of a session. In the first group the transport hook supplies the server's answer, the
 * feature records the outcome in the stored profile, and the tests read it back. In the second, a
 * guard compares an identity with the credentials stored at that moment and holds the session
 * until it is dropped.
 */
#include "account_test_support.hpp"

namespace orvane::account::testing {
namespace {

using account_contracts::AccountAccess;
using account_contracts::SyncAccessState;

// The other fields are fixed, so results differ only in state and a test can compare the whole
// value with what the transport returned.
SyncAccess access_in(SyncAccessState state) { return SyncAccess{state, 3, 1, 1'700'000'000'000}; }

struct GateBench : AccountBench {
  // The session needs a profile from the start, because sync outcomes are recorded in it.
  GateBench() {
    AccountSession signed_in = session();
    signed_in.profile = profile_of(account_id, device_id);
    plant_session(signed_in);
  }
  // Needs a stored session, since it is dereferenced unchecked; a test that plants credentials
  // without one can't call this.
  std::optional<AccountProfile> stored_profile() { return stored()->session->profile; }
};

TEST_F(GateBench, RequireSyncMapsTheDeviceSeat) {
  struct Case {
    SyncAccessState state;
    // Empty means that require_sync succeeds.
    std::optional<Kind> refusal;
  };
  const std::vector<Case> cases{
      {SyncAccessState::Ready, std::nullopt},
      {SyncAccessState::MembershipRequired, Kind::MembershipRequired},
      {SyncAccessState::DeviceLimit, Kind::DeviceLimit},
      {SyncAccessState::NotEnabled, Kind::SyncRequired},
  };
  for (const Case& c : cases) {
    transport->on_acquire_sync = [&](const AccountSecret& token) {
      EXPECT_EQ(token, secret(2));
      return access_in(c.state);
    };
    auto required = feature.require_sync();
    EXPECT_EQ(required.has_value(), !c.refusal) << account_contracts::to_text(c.state);
    if (c.refusal) {
      EXPECT_EQ(required.error(), *c.refusal);
    }
    // The state is recorded even when the call is refused: DeviceLimit fails require_sync yet
    // still ends up in the profile.
    EXPECT_EQ(stored_profile()->sync_access, access_in(c.state));
  }
}

TEST_F(GateBench, FailedAcquireIsKeptUntilASuccess) {
  transport->on_acquire_sync = [](const AccountSecret&) { return access_in(SyncAccessState::Ready); };
  ASSERT_TRUE(feature.acquire_sync().has_value());

  transport->on_acquire_sync = [](const AccountSecret&) { return std::unexpected(Kind::DeviceLimit); };
  EXPECT_EQ(feature.acquire_sync(), std::unexpected(Kind::DeviceLimit));
  EXPECT_EQ(stored_profile()->sync_access_error, "membership_device_limit");
  // The failure is stored beside the last good answer and does not replace it.
  EXPECT_EQ(stored_profile()->sync_access, access_in(SyncAccessState::Ready));

  transport->on_acquire_sync = [](const AccountSecret&) { return access_in(SyncAccessState::NotEnabled); };
  // NotEnabled comes back here as a plain value, whereas require_sync turns it into SyncRequired.
  // Being an answer, it also clears the stored error.
  EXPECT_EQ(feature.acquire_sync(), access_in(SyncAccessState::NotEnabled));
  EXPECT_FALSE(stored_profile()->sync_access_error);
  EXPECT_EQ(stored_profile()->sync_access, access_in(SyncAccessState::NotEnabled));
}

TEST_F(GateBench, RejectedAcquireAsksForANewLogin) {
  transport->on_acquire_sync = [](const AccountSecret&) { return std::unexpected(Kind::LoginRequired); };
  EXPECT_EQ(feature.acquire_sync(), std::unexpected(Kind::LoginRequired));
  // A rejected login changes the account's overall state, so it is not recorded as a sync error in
  // the profile.
  EXPECT_EQ(current_snapshot(), login_required(Kind::LoginRequired));
  EXPECT_FALSE(stored_profile()->sync_access_error);
}

TEST_F(GateBench, AcquireAfterARotationMeanwhileRecordsNothing) {
  // The hook replaces the session while the acquire is still waiting for its answer, which works
  // only if the feature holds no lease during the transport call. On return the stored token is
  // secret(40), not the one that was sent, so the Ready answer is dropped with Busy.
  transport->on_acquire_sync = [&](const AccountSecret&) {
    AccountSession rotated = session();
    rotated.access_token = secret(40);
    rotated.profile = profile_of(account_id, device_id);
    auto lease = make_store()->begin();
    EXPECT_TRUE(lease.has_value());
    EXPECT_TRUE((*lease)->write(AccountCredentials{secret(1), rotated, false, false}).has_value());
    return access_in(SyncAccessState::Ready);
  };
  EXPECT_EQ(feature.acquire_sync(), std::unexpected(Kind::Busy));
  EXPECT_FALSE(stored_profile()->sync_access);
}

TEST_F(GateBench, GuardHoldsTheSessionForOneStep) {
  auto identity = feature.access_identity();
  ASSERT_TRUE(identity.has_value());
  {
    // The inner scope ends the guard. While it lives, calls that need the session answer Busy, but
    // a snapshot still works.
    auto guard = feature.guard_access(*identity);
    ASSERT_TRUE(guard.has_value()) << guard.error().code();
    EXPECT_EQ(feature.access_identity(), std::unexpected(Kind::Busy));
    EXPECT_EQ(feature.logout(), std::unexpected(Kind::Busy));
    EXPECT_TRUE(feature.snapshot().has_value());
  }
  EXPECT_TRUE(feature.access_identity().has_value());
}

TEST_F(GateBench, GuardRefusesAnIdentityThatIsNotCurrent) {
  const AccountAccess identity{account_id, device_id, secret(2)};
  struct Case {
    std::string name;
    AccountAccess access;
    AccountCredentials vault;
    Kind expected;
  };
  AccountSession lapsing = session(0);  // access_valid_until equals now
  AccountSession rotated = session();
  rotated.access_token = secret(40);
  // Each row breaks one condition against the matching identity. Of the two trailing flags, the
  // first set gives ExchangeInterrupted and the second LoginRequired.
  const std::vector<Case> cases{
      {"rotated away", identity, {secret(1), rotated, false, false}, Kind::LoginRequired},
      {"access ends now", identity, {secret(1), lapsing, false, false}, Kind::LoginRequired},
      {"other device", {account_id, std::string(32, 'e'), secret(2)}, {secret(1), session(), false, false},
       Kind::LoginRequired},
      {"signed out", identity, {secret(1), std::nullopt, false, false}, Kind::LoginRequired},
      {"rejected", identity, {secret(1), session(), false, true}, Kind::LoginRequired},
      {"interrupted", identity, {secret(1), session(), true, false}, Kind::ExchangeInterrupted},
  };
  for (const Case& c : cases) {
    plant(c.vault);
    EXPECT_EQ(feature.guard_access(c.access).error(), c.expected) << c.name;
  }
  // With session(0) refused above and session(1) accepted here, access must end strictly after
  // now.
  plant_session(session(1));  // no rotation margin here
  EXPECT_TRUE(feature.guard_access(identity).has_value());
}

}  // namespace
}  // namespace orvane::account::testing
