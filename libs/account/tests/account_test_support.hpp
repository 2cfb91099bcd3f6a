/*
 * Puts an account feature on a bench where the service's answers, both clocks and the random
 * secrets are set by the test. Calls go through the feature to the transport, which lets a test's
 * handler answer; what was saved is then read back through the store. Secrets are told apart by
 * their fill byte: a planted session uses 1 for the installation key, 2 for access and 3 for
 * refresh, and drawn secrets start at 100.
 */
#pragma once
// The account feature's test bench: the real vault over the in-memory keychain (with a real lease
// file in a temporary data directory), a scripted transport and a settable clock.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "orvane/account-contracts/account_environment.hpp"
#include "orvane/account-contracts/account_transport.hpp"
#include "orvane/account/account_feature.hpp"
#include "orvane/base/testing/temporary_directory.hpp"
#include "orvane/host-services/account_credentials.hpp"
#include "orvane/host-services/account_keychain.hpp"

namespace orvane::account::testing {

using account_contracts::AccountAuthorization;
using account_contracts::AccountCredentials;
using account_contracts::AccountError;
using account_contracts::AccountExchangeRequest;
using account_contracts::AccountLoginRequest;
using account_contracts::AccountProfile;
using account_contracts::AccountSecret;
using account_contracts::AccountSession;
using account_contracts::AccountSnapshot;
using account_contracts::AccountTokenGrant;
using account_contracts::SyncAccess;
using Kind = AccountError::Kind;

// The request id every scripted login service hands out.
inline const std::string login_request_id(64, 'f');

// A canonical secret made of one repeated byte.
inline AccountSecret secret(std::uint8_t fill) {
  // Equal fills give equal secrets, so a test can name a token by number and compare it later. 32
  // bytes is also the length of a SHA-256 hash, so secrets and challenges both encode to 43
  // characters.
  std::array<std::uint8_t, 32> bytes{};
  bytes.fill(fill);
  return AccountSecret::encode(bytes);
}

inline const std::string account_id(64, 'a');
inline const std::string device_id(32, 'd');

// Clock and randomness a test sets; secrets are drawn from fill 100 upwards.
class TestEnvironment final : public account_contracts::AccountEnvironment {
public:
  std::uint64_t now_seconds() override { return now.load(); }
  std::uint64_t monotonic_millis() override { return millis.load(); }
  std::expected<AccountSecret, AccountError> random_secret() override {
    if (fail_random) return std::unexpected(Kind::CredentialsUnavailable);
    // The first call gives fill 100, the next 101, and so on, so the order of draws inside the
    // feature is visible in the values it sends.
    return secret(next_fill++);
  }

  // Two separate clocks. Token and prompt expiry follow this one in seconds, while login deadlines
  // and poll times follow the next one in milliseconds; moving one does not move the other.
  std::atomic<std::uint64_t> now{1'000'000};
  std::atomic<std::uint64_t> millis{50'000};
  std::atomic<std::uint8_t> next_fill{100};
  bool fail_random = false;
};

// Each operation answers through its handler; an operation without one is "account_service_unavailable".
class ScriptedTransport final : public account_contracts::AccountTransport {
public:
  std::expected<AccountAuthorization, AccountError> start(const AccountLoginRequest& request) override {
    // Recorded before the handler runs, so a refused call counts too, and the lock is free again
    // by then: a handler may call back into the transport without deadlock.
    remember([&] { starts.push_back(request); });
    return on_start ? on_start(request) : std::unexpected(Kind::ServiceUnavailable);
  }
  std::expected<AccountTokenGrant, AccountError> exchange(const AccountExchangeRequest& request) override {
    remember([&] { exchanges.push_back(request); });
    return on_exchange ? on_exchange(request) : std::unexpected(Kind::ServiceUnavailable);
  }
  std::expected<AccountTokenGrant, AccountError> refresh(const AccountSecret& token) override {
    remember([&] { refreshes.push_back(token); });
    return on_refresh ? on_refresh(token) : std::unexpected(Kind::ServiceUnavailable);
  }
  std::expected<AccountProfile, AccountError> profile(const AccountSecret& token) override {
    // Not recorded, unlike the calls above. A test that cares about the token checks it inside its
    // handler.
    return on_profile ? on_profile(token) : std::unexpected(Kind::ServiceUnavailable);
  }
  std::expected<SyncAccess, AccountError> acquire_sync(const AccountSecret& token) override {
    return on_acquire_sync ? on_acquire_sync(token) : std::unexpected(Kind::ServiceUnavailable);
  }
  std::expected<void, AccountError> revoke(const AccountSecret& token) override {
    remember([&] { revokes.push_back(token); });
    return on_revoke ? on_revoke(token) : std::unexpected(Kind::ServiceUnavailable);
  }

  std::function<std::expected<AccountAuthorization, AccountError>(const AccountLoginRequest&)> on_start;
  std::function<std::expected<AccountTokenGrant, AccountError>(const AccountExchangeRequest&)> on_exchange;
  std::function<std::expected<AccountTokenGrant, AccountError>(const AccountSecret&)> on_refresh;
  std::function<std::expected<AccountProfile, AccountError>(const AccountSecret&)> on_profile;
  std::function<std::expected<SyncAccess, AccountError>(const AccountSecret&)> on_acquire_sync;
  std::function<std::expected<void, AccountError>(const AccountSecret&)> on_revoke;

  std::vector<AccountLoginRequest> starts;
  std::vector<AccountExchangeRequest> exchanges;
  std::vector<AccountSecret> refreshes;
  std::vector<AccountSecret> revokes;

private:
  template <class F>
  void remember(F record) {
    std::lock_guard lock(mutex_);
    record();
  }
  std::mutex mutex_;
};

inline AccountTokenGrant grant(std::uint8_t access_fill, std::uint64_t access_lifetime = 900,
                               std::uint64_t refresh_lifetime = 86'400) {
  // The refresh token takes the next fill: grant(20) carries access 20 and refresh 21. Lifetimes
  // are in seconds from now, not points in time.
  return AccountTokenGrant{account_id, device_id, secret(access_fill), secret(access_fill + 1), access_lifetime,
                           refresh_lifetime};
}

inline AccountProfile profile_of(std::string_view account, std::string_view device) {
  AccountProfile profile;
  profile.account_id = account;
  profile.device_id = device;
  profile.email = "ada@example.com";
  profile.display_name = "Ada";
  return profile;
}

struct AccountBench : ::testing::Test {
  // Members are set up in the order written, and later ones rely on earlier ones: the store needs
  // the directory and the keychain, the feature needs the store, transport and environment. The
  // temporary directory comes first so that it goes last, after the store that keeps its lease
  // file there.
  base::TemporaryDirectory home = base::testing::temporary_directory();
  std::filesystem::path data = make_data_directory();
  std::shared_ptr<host_services::MemoryKeychain> keychain = std::make_shared<host_services::MemoryKeychain>();
  std::shared_ptr<host_services::SystemAccountCredentials> store = make_store();
  std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();
  std::shared_ptr<TestEnvironment> environment = std::make_shared<TestEnvironment>();
  AccountFeature feature{store, transport, environment};

  std::filesystem::path make_data_directory() {
    std::filesystem::create_directories(home.path() / "data");
    return home.path() / "data";
  }
  // Another store over the same data directory and keychain: what the other program sees.
  std::shared_ptr<host_services::SystemAccountCredentials> make_store() {
    auto made = host_services::SystemAccountCredentials::create(data, "https://accounts.example.com",
                                                                "dev.orvane.desktop", keychain);
    EXPECT_TRUE(made.has_value());
    return made.value_or(nullptr);
  }

  // A signed-in session whose access token (fill 2) is good for `access_left` more seconds.
  AccountSession session(std::uint64_t access_left = 600, std::uint64_t refresh_left = 86'400) const {
    // Limits are fixed points on the clock at the time of this call, so moving the clock
    // afterwards ages the session.
    const std::uint64_t now = environment->now.load();
    return AccountSession{account_id, device_id, secret(2), secret(3), now + access_left, now + refresh_left,
                          std::nullopt};
  }
  void plant(const AccountCredentials& credentials) {
    // Writing needs the lease. It is given back on return, so the feature can take it next;
    // planting while a login is running fails.
    auto lease = store->begin();
    ASSERT_TRUE(lease.has_value());
    ASSERT_TRUE((*lease)->write(credentials).has_value());
  }
  void plant_session(AccountSession planted) { plant(AccountCredentials{secret(1), std::move(planted), false, false}); }
  std::optional<AccountCredentials> stored() {
    auto read = store->snapshot();
    EXPECT_TRUE(read.has_value());
    // Nullopt from a failed read looks like an empty vault, but the EXPECT has already failed the
    // test.
    return read.value_or(std::nullopt);
  }
  AccountSnapshot current_snapshot() {
    auto snapshot = feature.snapshot();
    EXPECT_TRUE(snapshot.has_value());
    return snapshot.value_or(AccountSnapshot{});
  }
};

// Sends `request` to the loopback address of `redirect_uri` ("http://127.0.0.1:<port>/callback")
// the way a browser does, and returns the whole answer.
inline std::string loopback_exchange(std::string_view redirect_uri, std::string_view request) {
  // The last colon stands before the port. stoi reads the digits of "53682/callback" and stops at
  // the slash.
  const std::size_t colon = redirect_uri.rfind(':');
  const int port = std::stoi(std::string(redirect_uri.substr(colon + 1)));
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  // A failed connect or a short send leaves the answer empty. MSG_NOSIGNAL turns a write to a
  // closed connection into an error, where SIGPIPE would end the test program.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buffer[4096];
    // Reads until the other side closes the connection or the read fails; a peer that kept the
    // connection open would block this.
    for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return answer;
}

inline AccountSnapshot login_required(Kind code) { return AccountSnapshot::LoginRequired{code}; }

}  // namespace orvane::account::testing
