/*
 * Checks how the account feature treats a session that is already in the vault: what it reports,
 * when it trades the refresh token for a new pair, and how profile checks, rejections, logout and
 * repair change what is stored. A typical test plants credentials, scripts the transport's answer,
 * calls the feature and then reads the vault back. The exchange_pending marker runs through
 * several of them: it stays set while the fate of a refresh token is unclear, and it is cleared by
 * a stored grant, a clear refusal or a logout.
 */
#include <thread>

#include "account_test_support.hpp"
#include "session.hpp"

namespace orvane::account::testing {
namespace {

using account_contracts::AccountMembership;

TEST_F(AccountBench, SnapshotFollowsTheVaultState) {
  AccountProfile profile = profile_of(account_id, device_id);
  struct Case {
    std::string name;
    std::optional<AccountCredentials> vault;
    AccountSnapshot expected;
  };
  AccountSession expired = session(0, 0);
  AccountSession with_profile = session();
  with_profile.profile = profile;
  // Row order follows precedence: a required new login hides a pending exchange, which in turn
  // hides a valid session. A refresh token ending exactly now counts as ended, while one second
  // left is enough to be signed in even though the access token has run out.
  const std::vector<Case> cases{
      {"no vault", std::nullopt, AccountSnapshot::SignedOut{}},
      {"reauthentication wins", AccountCredentials{secret(1), session(), true, true}, login_required(Kind::LoginRequired)},
      {"exchange pending", AccountCredentials{secret(1), session(), true, false}, login_required(Kind::ExchangeInterrupted)},
      {"no session", AccountCredentials{secret(1), std::nullopt, false, false}, AccountSnapshot::SignedOut{}},
      {"refresh ends now", AccountCredentials{secret(1), expired, false, false}, login_required(Kind::LoginRequired)},
      {"current, no profile yet", AccountCredentials{secret(1), session(0, 1), false, false},
       AccountSnapshot::SignedIn{std::nullopt, account_id, device_id}},
      {"current with profile", AccountCredentials{secret(1), with_profile, false, false},
       AccountSnapshot::SignedIn{profile, account_id, device_id}},
  };
  for (const Case& c : cases) {
    // Each row gets its own keychain, so nothing stored for one row reaches the next. The store is
    // replaced as well because plant writes through it, and a new feature is needed because the
    // fixture's still holds the old store.
    keychain = std::make_shared<host_services::MemoryKeychain>();
    store = make_store();
    AccountFeature fresh(store, transport, environment);
    if (c.vault) plant(*c.vault);
    EXPECT_EQ(fresh.snapshot(), c.expected) << c.name;
  }
}

TEST_F(AccountBench, AccessTokenIsRotatedWithThirtySecondsOrLessLeft) {
  // 31 seconds left is one more than the limit, so the first call must return the stored token
  // without a request.
  AccountSession planted = session(31);
  planted.profile = profile_of(account_id, device_id);
  plant_session(planted);
  transport->on_refresh = [](const AccountSecret&) { return grant(20); };

  auto identity = feature.access_identity();
  ASSERT_TRUE(identity.has_value());
  EXPECT_EQ(identity->access_token, secret(2));
  EXPECT_TRUE(transport->refreshes.empty());

  environment->now += 1;  // 30 seconds left
  identity = feature.access_identity();
  ASSERT_TRUE(identity.has_value());
  EXPECT_EQ(*identity, (account_contracts::AccountAccess{account_id, device_id, secret(20)}));
  ASSERT_EQ(transport->refreshes.size(), 1u);
  EXPECT_EQ(transport->refreshes[0], secret(3));

  const auto vault = stored();
  ASSERT_TRUE(vault && vault->session);
  EXPECT_FALSE(vault->exchange_pending);
  EXPECT_EQ(vault->session->refresh_token, secret(21));
  // Lifetimes in a grant are counted from the clock at the time of the rotation, so the new limits
  // are 900 and 86,400 seconds from now.
  EXPECT_EQ(vault->session->access_valid_until, environment->now + 900);
  EXPECT_EQ(vault->session->refresh_valid_until, environment->now + 86'400);
  EXPECT_EQ(vault->session->profile, planted.profile);
}

TEST_F(AccountBench, LostRefreshAnswerShowsAsInterruptedUntilLogout) {
  plant_session(session(10));
  // With no answer, the service may already have spent the token. The marker therefore stays set,
  // and the next call stops before sending anything.
  transport->on_refresh = [](const AccountSecret&) { return std::unexpected(Kind::ServiceUnavailable); };

  EXPECT_EQ(feature.access_identity(), std::unexpected(Kind::ServiceUnavailable));
  EXPECT_EQ(current_snapshot(), login_required(Kind::ExchangeInterrupted));
  EXPECT_EQ(feature.access_identity(), std::unexpected(Kind::ExchangeInterrupted));
  EXPECT_EQ(transport->refreshes.size(), 1u);  // the spent refresh token is not sent again

  transport->on_revoke = [](const AccountSecret&) { return std::expected<void, AccountError>{}; };
  ASSERT_TRUE(feature.logout().has_value());
  EXPECT_EQ(current_snapshot(), AccountSnapshot::SignedOut{});
}

TEST_F(AccountBench, RejectedRefreshAsksForANewLogin) {
  plant_session(session(10));
  // A clear refusal leaves nothing in doubt: the pending marker goes and a new login is asked for
  // instead.
  transport->on_refresh = [](const AccountSecret&) { return std::unexpected(Kind::LoginRequired); };

  EXPECT_EQ(feature.access_identity(), std::unexpected(Kind::LoginRequired));
  EXPECT_EQ(current_snapshot(), login_required(Kind::LoginRequired));
  const auto vault = stored();
  ASSERT_TRUE(vault);
  EXPECT_TRUE(vault->reauthentication_required);
  EXPECT_FALSE(vault->exchange_pending);
}

TEST_F(AccountBench, ImplausibleRefreshGrantsAreRefusedAndKeepTheMarker) {
  struct Case {
    std::string name;
    AccountTokenGrant grant;
  };
  AccountTokenGrant other_account = grant(20);
  other_account.account_id = std::string(64, 'b');
  AccountTokenGrant other_device = grant(20);
  other_device.device_id = std::string(32, 'e');
  // Each row breaks one rule: access lasts 1 to 900 seconds, refresh lasts at least as long as
  // access and at most 2,592,000 seconds, and both ids match the stored session.
  const std::vector<Case> cases{
      {"access lifetime 0", grant(20, 0)},
      {"access lifetime 901", grant(20, 901, 2'000)},
      {"refresh shorter than access", grant(20, 600, 599)},
      {"refresh over 30 days", grant(20, 900, 2'592'001)},
      {"another account", other_account},
      {"another device", other_device},
  };
  for (const Case& c : cases) {
    // Planted anew for each row, since the marker left by the row before would stop the call
    // before its refresh.
    plant_session(session(10));
    transport->on_refresh = [&](const AccountSecret&) { return c.grant; };
    EXPECT_EQ(feature.access_identity(), std::unexpected(Kind::InvalidResponse)) << c.name;
    const auto vault = stored();
    ASSERT_TRUE(vault && vault->session) << c.name;
    EXPECT_TRUE(vault->exchange_pending) << c.name;
    EXPECT_EQ(vault->session->access_token, secret(2)) << c.name;
  }
}

TEST(AccountSessionSaved, AcceptsTheLimitsAndRefusesOverflow) {
  EXPECT_TRUE(session::saved(grant(20, 1, 1), 5).has_value());
  auto longest = session::saved(grant(20, 900, 2'592'000), 5);
  ASSERT_TRUE(longest.has_value());
  EXPECT_EQ(longest->refresh_valid_until, 2'592'005u);
  EXPECT_FALSE(longest->profile);
  // Adding 900 to a clock 10 below the maximum would wrap round to a time long past; such a grant
  // is refused instead.
  EXPECT_EQ(session::saved(grant(20), UINT64_MAX - 10), std::unexpected(Kind::InvalidResponse));
  AccountTokenGrant bad_token = grant(20);
  bad_token.refresh_token = AccountSecret("short");
  EXPECT_EQ(session::saved(bad_token, 5), std::unexpected(Kind::InvalidResponse));
}

TEST_F(AccountBench, OnlyOneProgramRotatesAtATime) {
  plant_session(session(10));
  AccountFeature other_program(make_store(), transport, environment);
  std::optional<std::expected<account_contracts::AccountAccess, AccountError>> other_answer;
  // The second program asks while the first one's refresh is under way. Both run on this thread,
  // so the second has to give up at once: if it waited for the lease, the handler would never
  // return.
  transport->on_refresh = [&](const AccountSecret&) {
    other_answer = other_program.access_identity();
    return grant(20);
  };
  auto identity = feature.access_identity();
  ASSERT_TRUE(identity.has_value());
  EXPECT_EQ(identity->access_token, secret(20));
  ASSERT_TRUE(other_answer);
  EXPECT_EQ(*other_answer, std::unexpected(Kind::Busy));
  EXPECT_EQ(transport->refreshes.size(), 1u);
}

TEST_F(AccountBench, RecheckStoresTheProfile) {
  plant_session(session());
  AccountProfile profile = profile_of(account_id, device_id);
  AccountMembership membership;
  membership.verified_at_unix_millis = 1;
  membership.expires_at_unix_millis = 2;
  membership.cloud_deletion_at_unix_millis = 253'402'300'799'999;
  profile.membership = membership;
  transport->on_profile = [&](const AccountSecret& token) {
    EXPECT_EQ(token, secret(2));
    return profile;
  };
  EXPECT_EQ(feature.recheck(), (AccountSnapshot{AccountSnapshot::SignedIn{profile, account_id, device_id}}));
  EXPECT_EQ(current_snapshot(), (AccountSnapshot{AccountSnapshot::SignedIn{profile, account_id, device_id}}));
}

TEST_F(AccountBench, RecheckRefusesProfilesThatDoNotFit) {
  AccountProfile other_device = profile_of(account_id, std::string(32, 'e'));
  AccountProfile deleted_when_expiring = profile_of(account_id, device_id);
  AccountMembership membership;
  membership.verified_at_unix_millis = 1;
  membership.expires_at_unix_millis = 5'000;
  // Deletion at the very moment of expiry is refused; it has to come later, as in the accepted
  // profile of the test before.
  membership.cloud_deletion_at_unix_millis = 5'000;
  deleted_when_expiring.membership = membership;
  for (const AccountProfile& answer : {other_device, deleted_when_expiring}) {
    plant_session(session());
    transport->on_profile = [&](const AccountSecret&) { return answer; };
    EXPECT_EQ(feature.recheck(), std::unexpected(Kind::InvalidResponse)) << answer.device_id;
    EXPECT_EQ(current_snapshot(), (AccountSnapshot{AccountSnapshot::SignedIn{std::nullopt, account_id, device_id}}));
  }
}

TEST_F(AccountBench, RecheckAfterARotationMeanwhileIsBusy) {
  plant_session(session());
  transport->on_profile = [&](const AccountSecret&) {
    AccountSession rotated = session();
    rotated.access_token = secret(40);
    // That the lease can be taken here shows that recheck does not hold it during the request.
    // Recheck then finds fill 40 where it had used fill 2, so it drops the fetched profile.
    auto lease = make_store()->begin();  // the other program rotates while the profile is fetched
    EXPECT_TRUE(lease.has_value());
    EXPECT_TRUE((*lease)->write(AccountCredentials{secret(1), rotated, false, false}).has_value());
    return profile_of(account_id, device_id);
  };
  EXPECT_EQ(feature.recheck(), std::unexpected(Kind::Busy));
  const auto vault = stored();
  ASSERT_TRUE(vault && vault->session);
  EXPECT_EQ(vault->session->access_token, secret(40));
  EXPECT_FALSE(vault->session->profile);
}

TEST_F(AccountBench, RejectedProfileRequestMarksTheSession) {
  plant_session(session());
  transport->on_profile = [](const AccountSecret&) { return std::unexpected(Kind::LoginRequired); };
  EXPECT_EQ(feature.recheck(), std::unexpected(Kind::LoginRequired));
  EXPECT_EQ(current_snapshot(), login_required(Kind::LoginRequired));
}

TEST_F(AccountBench, RejectingAReplacedTokenChangesNothing) {
  plant_session(session());
  // The stored token is fill 2, so a late refusal of some other token must not end the current
  // session, and it is no error either.
  ASSERT_TRUE(feature.reject_session(secret(40)).has_value());
  EXPECT_EQ(current_snapshot(), (AccountSnapshot{AccountSnapshot::SignedIn{std::nullopt, account_id, device_id}}));
  ASSERT_TRUE(feature.reject_session(secret(2)).has_value());
  EXPECT_EQ(current_snapshot(), login_required(Kind::LoginRequired));
}

TEST_F(AccountBench, LogoutKeepsTheInstallationKey) {
  EXPECT_EQ(feature.logout(), account_contracts::AccountLogoutResult{});
  EXPECT_FALSE(stored());

  plant(AccountCredentials{secret(1), session(), true, false});
  // No revoke handler is set, so the service cannot be told. Logout reports that inside a
  // successful result and still removes the session and the marker; the installation key, fill 1,
  // stays.
  EXPECT_EQ(feature.logout(), account_contracts::AccountLogoutResult{Kind::ServiceUnavailable});
  ASSERT_EQ(transport->revokes.size(), 1u);
  EXPECT_EQ(transport->revokes[0], secret(3));
  EXPECT_EQ(stored(), (AccountCredentials{secret(1), std::nullopt, false, false}));
}

TEST_F(AccountBench, ResetReplacesOnlyAnUnreadableVault) {
  EXPECT_EQ(feature.reset_invalid_credentials(), std::unexpected(Kind::InvalidLoginRequest));
  plant_session(session());
  EXPECT_EQ(feature.reset_invalid_credentials(), std::unexpected(Kind::InvalidLoginRequest));
  EXPECT_TRUE(stored()->session);

  // Written straight to the keychain entry, past the store, so the vault holds text it cannot
  // parse.
  keychain->put_item(store->entry(), "{not a vault");
  EXPECT_EQ(feature.snapshot(), std::unexpected(Kind::CredentialsInvalid));
  ASSERT_TRUE(feature.reset_invalid_credentials().has_value());
  // The old installation key went with the unreadable vault, so a new one is drawn: fill 100, the
  // environment's first.
  EXPECT_EQ(stored(), (AccountCredentials{secret(100), std::nullopt, false, false}));
}

TEST_F(AccountBench, RecoveryUnlocksTheKeychain) {
  plant_session(session());
  keychain->set_locked(true);
  EXPECT_EQ(feature.snapshot(), std::unexpected(Kind::CredentialsUnavailable));
  ASSERT_TRUE(feature.recover_credentials().has_value());
  EXPECT_EQ(current_snapshot(), (AccountSnapshot{AccountSnapshot::SignedIn{std::nullopt, account_id, device_id}}));
}

}  // namespace
}  // namespace orvane::account::testing
