/*
 * Covers logging in a device, from the checks on input and start answers to the stored session.
 * The validation and proof tests call those functions alone; the others start a login through the
 * feature and get an operation that holds the vault's lease and the waiting status until it
 * finishes, fails or is dropped, so a second login meets Busy. Finishing turns a received code, or
 * a device code, into an exchange, and its outcome decides whether the vault gets a session, keeps
 * the pending marker or stays as it was.
 */
#include <thread>

#include "account_test_support.hpp"
#include "orvane/account/login_validation.hpp"
#include "orvane/base/sha256.hpp"
#include "orvane/host-services/account_callback.hpp"

namespace orvane::account::testing {
namespace {

using account_contracts::AccountLoginCancellation;
using account_contracts::AccountLoginMetadata;
using account_contracts::AccountLoginMode;
using account_contracts::AccountLoginStatus;

// Nothing listens on this port: the scripted callback just repeats the address, and finish_browser
// compares it with the one the login started with.
const std::string redirect = "http://127.0.0.1:53682/callback";
const AccountLoginMetadata metadata{"Ada's laptop", "linux", "en"};

AccountAuthorization browser_answer(std::uint64_t expires_in = 600) {
  return AccountAuthorization{login_request_id,
                              "https://accounts.example.com/en/account/device/?request=" + login_request_id,
                              std::nullopt, std::nullopt, expires_in, 0};
}
// This mode needs both codes, and the tests below accept an interval of 5 and refuse 10.
AccountAuthorization user_code_answer() {
  return AccountAuthorization{login_request_id, "https://accounts.example.com/en/account/device/?user_code=ABCD-EFGH",
                              secret(50), "ABCD-EFGH", 600, 5};
}

class TestBrowser final : public account_contracts::AccountBrowserOpener {
public:
  std::expected<void, AccountError> open_authorization(std::string_view uri) override {
    opened.emplace_back(uri);
    if (on_open) on_open();
    return outcome;
  }
  std::expected<void, AccountError> outcome;
  std::function<void()> on_open;
  std::vector<std::string> opened;
};

// A redirect that has already arrived.
class ArrivedCallback final : public account_contracts::AccountBrowserCallback {
public:
  explicit ArrivedCallback(std::string uri) : uri_(std::move(uri)) {}
  std::string redirect_uri() override { return uri_; }
  // Returns at once with the prepared code and ignores the cancellation; it keeps the state and
  // the time limit so a test can see what the login passed on.
  std::expected<AccountSecret, AccountError> receive(const AccountSecret& state, std::uint64_t seconds,
                                                     const AccountLoginCancellation&) override {
    expected_state = state;
    time_limit = seconds;
    return code;
  }
  std::expected<AccountSecret, AccountError> code = secret(60);
  AccountSecret expected_state;
  std::uint64_t time_limit = 0;

private:
  std::string uri_;
};

// A default status is what the tests read as no login running; a failed view gives the same value
// but also fails the test.
AccountLoginStatus status_of(const AccountFeature& feature) {
  auto view = feature.view();
  EXPECT_TRUE(view.has_value());
  return view ? view->login : AccountLoginStatus{};
}

TEST(LoginValidation, DeviceFacts) {
  struct Case {
    AccountLoginMetadata metadata;
    bool accepted;
  };
  // The name holds 1 to 80 characters, neither starts nor ends with white space, U+3000 included,
  // and has no control characters. Platform and language must match in case too: linux passes,
  // MacOS and zh-cn do not. The byte 0xff and a cut-off 0xc3 are not valid UTF-8.
  const std::vector<Case> cases{
      {{" Mac", "macos", "en"}, false},
      {{"Mac ", "macos", "en"}, false},
      {{"Mac\u3000", "macos", "en"}, false},
      {{"", "macos", "en"}, false},
      {{std::string(81, 'x'), "macos", "en"}, false},
      {{std::string(80, 'x'), "macos", "en"}, true},
      {{"\u674e\u96f7\u7684 MacBook Pro", "macos", "zh-CN"}, true},
      {{std::string(80, 'x').replace(0, 2, "\u00e9"), "linux", "en"}, true},  // 79 characters
      {{"Mac\tBook", "macos", "en"}, false},
      {{"Mac\u0085Book", "macos", "en"}, false},
      {{"Desktop", "windows", "en"}, true},
      {{"Desktop", "linux", "en"}, true},
      {{"Desktop", "MacOS", "en"}, false},
      {{"Desktop", "linux", "zh-cn"}, false},
      {{"Desktop", "linux", "zh"}, false},
      {{"Desktop", "linux", "\xff"}, false},
      {{"Mac\xc3", "linux", "en"}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(validation::metadata(c.metadata).has_value(), c.accepted)
        << c.metadata.device_name << " / " << c.metadata.platform << " / " << c.metadata.language;
  }
}

TEST(LoginValidation, LoopbackRedirects) {
  struct Case {
    std::string uri;
    bool accepted;
  };
  // Accepted are plain http, a literal loopback address, a port from 1 to 65535 in bare digits and
  // the exact path. A leading zero, a sign or a missing port fails, and so does the name
  // localhost, which need not resolve to the loopback address.
  const std::vector<Case> cases{
      {"http://127.0.0.1:53682/callback", true},
      {"http://[::1]:1/callback", true},
      {"http://127.0.0.1:65535/callback", true},
      {"http://127.0.0.1:053682/callback", false},
      {"http://127.0.0.1:+80/callback", false},
      {"http://127.0.0.1:0/callback", false},
      {"http://127.0.0.1:65536/callback", false},
      {"http://127.0.0.1:53682/callback/", false},
      {"http://localhost:53682/callback", false},
      {"https://127.0.0.1:53682/callback", false},
      {"http://user@127.0.0.1:53682/callback", false},
      {"http://127.0.0.1:53682/callback?x=1", false},
      {"http://127.0.0.1:53682/callback#x", false},
      {"http://127.0.0.1/callback", false},
      {"http://127.0.0.1:/callback", false},
      {"http://[::1]:53682/callbackx", false},
  };
  for (const Case& c : cases) EXPECT_EQ(validation::loopback(c.uri), c.accepted) << c.uri;
}

TEST(LoginValidation, StartAnswers) {
  struct Case {
    std::string name;
    AccountAuthorization answer;
    bool user_code;
    bool accepted;
  };
  // Takes the answer by value, so each row starts from a valid answer and differs in the one field
  // it names.
  auto changed = [](AccountAuthorization answer, auto change) {
    change(answer);
    return answer;
  };
  // An expiry of 600 seconds is the last that passes, and 0 fails. A request id is 64 lower-case
  // characters, and a user code is two groups of four with a dash between, without I, O or 1.
  const std::vector<Case> cases{
      {"browser", browser_answer(), false, true},
      {"browser expiring in 600 s", browser_answer(600), false, true},
      {"browser expiring in 601 s", browser_answer(601), false, false},
      {"browser expiring at once", browser_answer(0), false, false},
      {"browser with a user code", changed(browser_answer(), [](auto& a) { a.user_code = "ABCD-EFGH"; }), false, false},
      {"browser with a device code", changed(browser_answer(), [](auto& a) { a.device_code = secret(50); }), false, false},
      {"browser with an interval", changed(browser_answer(), [](auto& a) { a.interval = 5; }), false, false},
      {"short request id", changed(browser_answer(), [](auto& a) { a.request_id.pop_back(); }), false, false},
      {"upper-case request id", changed(browser_answer(), [](auto& a) { a.request_id[0] = 'F'; }), false, false},
      {"user code", user_code_answer(), true, true},
      {"user code, interval 10", changed(user_code_answer(), [](auto& a) { a.interval = 10; }), true, false},
      {"user code with I", changed(user_code_answer(), [](auto& a) { a.user_code = "ABCI-EFGH"; }), true, false},
      {"user code with O", changed(user_code_answer(), [](auto& a) { a.user_code = "ABCD-EFGO"; }), true, false},
      {"user code with 1", changed(user_code_answer(), [](auto& a) { a.user_code = "ABC1-EFGH"; }), true, false},
      {"user code in lower case", changed(user_code_answer(), [](auto& a) { a.user_code = "abcd-efgh"; }), true, false},
      {"user code, dash moved", changed(user_code_answer(), [](auto& a) { a.user_code = "ABC-DEFGH"; }), true, false},
      {"user code without dash", changed(user_code_answer(), [](auto& a) { a.user_code = "ABCDEFGH"; }), true, false},
      {"no user code", changed(user_code_answer(), [](auto& a) { a.user_code.reset(); }), true, false},
      {"no device code", changed(user_code_answer(), [](auto& a) { a.device_code.reset(); }), true, false},
      {"invalid device code", changed(user_code_answer(), [](auto& a) { a.device_code = AccountSecret("x"); }), true,
       false},
      {"user code, 601 s", changed(user_code_answer(), [](auto& a) { a.expires_in = 601; }), true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(validation::authorization(c.answer, c.user_code).has_value(), c.accepted) << c.name;
  }
}

TEST(LoginValidation, ProofFitsTheMode) {
  const std::optional<AccountSecret> none;
  // The mode follows from what is present: both login secrets with a redirect make a browser
  // proof, a device code without those secrets makes a device proof, and the redirect is then
  // ignored.
  auto browser = Proof::from_authorization(secret(1), secret(2), redirect, none);
  ASSERT_TRUE(browser.has_value());
  EXPECT_TRUE(std::holds_alternative<BrowserProof>(browser->value));
  auto device = Proof::from_authorization(none, none, redirect, secret(3));
  ASSERT_TRUE(device.has_value());
  EXPECT_EQ(std::get<DeviceProof>(device->value).device_code, secret(3));
  // Mixed or partial sets are refused and not guessed at: a device code beside the browser
  // secrets, browser secrets without a redirect, and one browser secret beside a device code.
  EXPECT_EQ(Proof::from_authorization(secret(1), secret(2), redirect, secret(3)).error(), Kind::InvalidResponse);
  EXPECT_EQ(Proof::from_authorization(secret(1), secret(2), std::nullopt, none).error(), Kind::InvalidResponse);
  EXPECT_EQ(Proof::from_authorization(secret(1), none, redirect, secret(3)).error(), Kind::InvalidResponse);
}

struct LoginBench : AccountBench {
  TestBrowser browser;
  AccountLoginCancellation cancellation;

  LoginBench() {
    transport->on_start = [](const AccountLoginRequest& request) {
      return request.mode == AccountLoginMode::Browser ? browser_answer() : user_code_answer();
    };
  }
  // The caller has to keep the operation, because the login ends when it is destroyed.
  AccountLoginOperation begin_browser() {
    auto operation = feature.begin_browser_login(metadata, redirect, cancellation);
    EXPECT_TRUE(operation.has_value()) << operation.error().code();
    return std::move(*operation);
  }
  AccountLoginOperation begin_user_code() {
    auto operation = feature.begin_login(metadata, std::nullopt, cancellation);
    EXPECT_TRUE(operation.has_value()) << operation.error().code();
    return std::move(*operation);
  }
};

TEST_F(LoginBench, BrowserLoginStartsWithStateAndChallenge) {
  AccountLoginOperation operation = begin_browser();

  ASSERT_EQ(transport->starts.size(), 1u);
  const AccountLoginRequest& request = transport->starts[0];
  EXPECT_EQ(request.mode, AccountLoginMode::Browser);
  EXPECT_EQ(request.metadata, metadata);
  EXPECT_EQ(request.redirect_uri, redirect);
  EXPECT_EQ(request.state, secret(100));  // drawn first, the verifier second, the new installation key third
  const AccountSecret verifier = secret(101);
  // The hash is taken over the verifier's text, not over the bytes behind it, and 32 hashed bytes
  // encode to 43 characters.
  EXPECT_EQ(request.code_challenge, AccountSecret::encode(base::sha256(verifier.expose())));
  EXPECT_EQ(request.code_challenge->size(), 43u);
  EXPECT_EQ(request.installation_key, secret(102));
  // The new installation key is stored before anyone has signed in, so the next login sends the
  // same one.
  EXPECT_EQ(stored(), (AccountCredentials{secret(102), std::nullopt, false, false}));

  // The prompt's end is on the clock in seconds, 1,000,000 + 600; the operation's deadline below
  // is on the clock in milliseconds, 50,000 + 600,000.
  account_contracts::AccountLoginPrompt prompt{AccountLoginMode::Browser, browser_answer().authorization_uri,
                                               std::nullopt, environment->now + 600, 0};
  EXPECT_EQ(operation.prompt(), prompt);
  EXPECT_EQ(status_of(feature), (AccountLoginStatus{AccountLoginStatus::Waiting{prompt, std::nullopt, false}}));
  EXPECT_EQ(operation.deadline(), environment->millis + 600'000);
}

TEST_F(LoginBench, UserCodeLoginKeepsTheInstallationKeyAndPollInterval) {
  plant_session(session());
  AccountLoginOperation operation = begin_user_code();
  const AccountLoginRequest& request = transport->starts.at(0);
  EXPECT_EQ(request.installation_key, secret(1));
  EXPECT_FALSE(request.state || request.code_challenge || request.redirect_uri);
  EXPECT_EQ(operation.prompt().user_code, "ABCD-EFGH");
  EXPECT_EQ(operation.prompt().poll_interval, 5u);
  // The first poll waits a full interval: 50,000 + 5,000.
  EXPECT_EQ(operation.next_poll_at(), environment->millis + 5'000);
  EXPECT_EQ(std::get<DeviceProof>(operation.proof().value).device_code, secret(50));
}

TEST_F(LoginBench, RefusedStartsEndTheLogin) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    Kind expected;
  };
  const std::vector<Case> cases{
      {"invalid answer", [&] { transport->on_start = [](const auto&) { return browser_answer(601); }; },
       Kind::InvalidResponse},
      {"service down", [&] { transport->on_start = nullptr; }, Kind::ServiceUnavailable},
      {"cancelled while starting",
       [&] {
         // The cancel comes while the start request is under way, so an otherwise valid answer
         // must be dropped.
         transport->on_start = [&](const auto&) {
           cancellation.cancel();
           return browser_answer();
         };
       },
       Kind::LoginCancelled},
  };
  for (const Case& c : cases) {
    cancellation = AccountLoginCancellation{};
    c.arrange();
    auto operation = feature.begin_browser_login(metadata, redirect, cancellation);
    EXPECT_EQ(operation.error(), c.expected) << c.name;
    EXPECT_EQ(status_of(feature), AccountLoginStatus{}) << c.name;
    EXPECT_TRUE(store->begin().has_value()) << c.name;  // the lease went with the login
  }
  // Fill 102 was the first login's third draw. The later ones drew a new state and verifier from
  // 103 on but reused this key.
  EXPECT_EQ(stored(), (AccountCredentials{secret(102), std::nullopt, false, false}));

  EXPECT_EQ(feature.begin_browser_login(metadata, "http://localhost:1/callback", {}).error(), Kind::InvalidLoginRequest);
  EXPECT_EQ(feature.begin_login({"", "linux", "en"}, std::nullopt, {}).error(), Kind::InvalidLoginRequest);
  AccountLoginCancellation cancelled;
  cancelled.cancel();
  EXPECT_EQ(feature.begin_login(metadata, std::nullopt, cancelled).error(), Kind::LoginCancelled);
}

TEST_F(LoginBench, SecondLoginIsBusyAndLeavesTheFirstAlone) {
  AccountLoginOperation first = begin_browser();
  const AccountLoginStatus before = status_of(feature);
  // Refused inside the same feature, before a request is sent and without touching the first
  // login's status.
  EXPECT_EQ(feature.begin_browser_login(metadata, redirect, {}).error(), Kind::Busy);
  EXPECT_EQ(feature.begin_login(metadata, std::nullopt, {}).error(), Kind::Busy);
  EXPECT_EQ(status_of(feature), before);
  EXPECT_EQ(transport->starts.size(), 1u);

  // The other program's login meets the held lease.
  AccountFeature other_program(make_store(), transport, environment);
  EXPECT_EQ(other_program.begin_login(metadata, std::nullopt, {}).error(), Kind::Busy);
  EXPECT_EQ(feature.access_identity().error(), Kind::Busy);
}

TEST_F(LoginBench, CancelDuringTheWaitEndsTheLogin) {
  auto callback = host_services::LoopbackAccountCallback::bind("en");
  ASSERT_TRUE(callback.has_value());
  environment->millis = 0;
  auto started = feature.begin_browser_login(metadata, (*callback)->redirect_uri(), cancellation);
  ASSERT_TRUE(started.has_value());
  // finish_browser blocks this thread, so the cancel has to come from another one.
  std::thread canceller([&] {
    // Once a stray request is answered, the wait is running.
    EXPECT_TRUE(loopback_exchange((*callback)->redirect_uri(), "GET / HTTP/1.1\r\n\r\n").starts_with("HTTP/1.1 400"));
    EXPECT_EQ(feature.cancel_login(), true);
  });
  // Were the cancel missed, the wait would end with the 600 s authorization instead.
  EXPECT_EQ(std::move(*started).finish_browser(**callback), std::unexpected(Kind::LoginCancelled));
  canceller.join();
  EXPECT_EQ(status_of(feature), AccountLoginStatus{});
  EXPECT_EQ(feature.cancel_login(), false);
  EXPECT_TRUE(transport->exchanges.empty());
}

TEST_F(LoginBench, BrowserOpeningIsRecordedWithoutEndingTheLogin) {
  AccountLoginOperation operation = begin_browser();
  browser.outcome = std::unexpected(Kind::BrowserUnavailable);
  // A browser that won't open is no reason to end the login: the user can still try again, so the
  // error is returned and kept in the waiting status.
  EXPECT_EQ(operation.open_browser(browser), std::unexpected(Kind::BrowserUnavailable));
  auto waiting = std::get<AccountLoginStatus::Waiting>(status_of(feature).state);
  EXPECT_EQ(waiting.browser_error, Kind::BrowserUnavailable);
  EXPECT_EQ(browser.opened, std::vector<std::string>{browser_answer().authorization_uri});

  browser.outcome = {};
  EXPECT_TRUE(feature.reopen_login(browser).has_value());
  waiting = std::get<AccountLoginStatus::Waiting>(status_of(feature).state);
  EXPECT_FALSE(waiting.browser_error);

  // Reaching the deadline exactly counts as expired, and the browser is not called: two openings
  // from before, no third.
  environment->millis = operation.deadline();
  EXPECT_EQ(operation.open_browser(browser), std::unexpected(Kind::AuthorizationExpired));
  EXPECT_EQ(browser.opened.size(), 2u);
}

TEST_F(LoginBench, ReopenNeedsAWaitingLogin) {
  EXPECT_EQ(feature.reopen_login(browser), std::unexpected(Kind::InvalidLoginRequest));
  {
    AccountLoginOperation operation = begin_browser();
    // The prompt ends at 600 seconds exactly. Going back one second leaves it valid, so the next
    // refusal comes from the cancel and not from the time.
    environment->now += 600;
    EXPECT_EQ(feature.reopen_login(browser), std::unexpected(Kind::AuthorizationExpired));
    environment->now -= 1;
    ASSERT_EQ(feature.cancel_login(), true);
    // A cancel is a request: the status stays waiting until the operation itself ends. Meanwhile
    // the feature refuses to reopen, and the operation reports the cancel.
    EXPECT_TRUE(std::get<AccountLoginStatus::Waiting>(status_of(feature).state).cancel_requested);
    EXPECT_EQ(feature.reopen_login(browser), std::unexpected(Kind::InvalidLoginRequest));
    EXPECT_EQ(operation.open_browser(browser), std::unexpected(Kind::LoginCancelled));
  }
  EXPECT_TRUE(browser.opened.empty());
}

TEST_F(LoginBench, BrowserOutcomeOfAnEndedLoginChangesNothing) {
  std::optional<AccountLoginOperation> first = begin_browser();
  std::optional<AccountLoginOperation> second;
  browser.outcome = std::unexpected(Kind::BrowserUnavailable);
  browser.on_open = [&] {
    // The order matters: the second login can take the lease once the first has given it up.
    first.reset();  // the login ends and another starts while the browser opens
    second = begin_user_code();
  };
  // The browser did fail, but for a login that is gone. The caller learns that, and the error is
  // not written to the second login's status.
  EXPECT_EQ(feature.reopen_login(browser), std::unexpected(Kind::InvalidLoginRequest));
  ASSERT_TRUE(second);
  const auto waiting = std::get<AccountLoginStatus::Waiting>(status_of(feature).state);
  EXPECT_EQ(waiting.prompt, second->prompt());
  EXPECT_FALSE(waiting.browser_error);
}

TEST_F(LoginBench, ExchangeOutcomes) {
  struct Case {
    std::string name;
    Kind answer;
    bool marker_kept;
    bool finished;
  };
  // With no answer or an unreadable one, the service may have issued tokens, so the marker stays.
  // A clear refusal removes the marker and ends the login. Pending and slow down remove it too,
  // but the login stays open for another poll.
  const std::vector<Case> cases{
      {"service down", Kind::ServiceUnavailable, true, true},
      {"unreadable answer", Kind::InvalidResponse, true, true},
      {"denied", Kind::AuthorizationDenied, false, true},
      {"expired", Kind::AuthorizationExpired, false, true},
      {"rate limited", Kind::RateLimited, false, true},
      {"rejected", Kind::LoginRequired, false, true},
      {"pending", Kind::AuthorizationPending, false, false},
      {"slow down", Kind::AuthorizationSlowDown, false, false},
  };
  for (const Case& c : cases) {
    // The session is planted before the login, which takes the lease; the operation lives inside
    // the loop, so the lease is free again for the next row.
    plant_session(session());
    transport->on_exchange = [&](const AccountExchangeRequest&) { return std::unexpected(c.answer); };
    AccountLoginOperation operation = begin_user_code();
    const AccountExchangeRequest request{AccountLoginMode::UserCode, secret(50), std::nullopt};
    EXPECT_EQ(operation.exchange(request), std::unexpected(c.answer)) << c.name;
    EXPECT_EQ(operation.finished(), c.finished) << c.name;
    const auto vault = stored();
    ASSERT_TRUE(vault) << c.name;
    EXPECT_EQ(vault->exchange_pending, c.marker_kept) << c.name;
    EXPECT_EQ(vault->session, session()) << c.name;  // the earlier session stays until a login succeeds
    if (c.marker_kept) {
      EXPECT_EQ(current_snapshot(), login_required(Kind::ExchangeInterrupted)) << c.name;
    }

    // The service would now say yes. A finished operation must not ask it again, while an open one
    // signs in with this second try.
    transport->on_exchange = [](const AccountExchangeRequest&) { return grant(30); };
    auto again = operation.exchange(request);
    if (c.finished) {
      EXPECT_EQ(again, std::unexpected(Kind::LoginRequired)) << c.name;
    } else {
      EXPECT_EQ(again, (AccountSnapshot{AccountSnapshot::SignedIn{std::nullopt, account_id, device_id}})) << c.name;
      EXPECT_EQ(stored()->session->access_token, secret(30)) << c.name;
    }
  }
}

TEST_F(LoginBench, PendingInBrowserModeFinishesTheLogin) {
  AccountLoginOperation operation = begin_browser();
  transport->on_exchange = [](const AccountExchangeRequest&) { return std::unexpected(Kind::AuthorizationPending); };
  ArrivedCallback callback(redirect);
  // The same answer that keeps a user-code login open ends this one, because a browser login has
  // no polling. Pending makes no sense for a code that has arrived, so the outcome counts as
  // unclear and the marker stays.
  EXPECT_EQ(std::move(operation).finish_browser(callback), std::unexpected(Kind::AuthorizationPending));
  EXPECT_TRUE(stored()->exchange_pending);
  EXPECT_EQ(status_of(feature), AccountLoginStatus{});
}

TEST_F(LoginBench, FinishedBrowserLoginStoresTheSession) {
  AccountSession old = session();
  // Starts from a vault with both flags set, which shows that a login is allowed from there and
  // that success clears them.
  plant(AccountCredentials{secret(1), old, true, true});
  AccountLoginOperation operation = begin_browser();
  transport->on_exchange = [](const AccountExchangeRequest&) { return grant(30); };
  // 600,000 - 598,500 leaves 1,500 milliseconds. The callback takes whole seconds, and rounding up
  // gives 2; rounding down would cut the wait short.
  environment->millis += 598'500;  // 1.5 s left
  ArrivedCallback callback(redirect);

  EXPECT_EQ(std::move(operation).finish_browser(callback),
            (AccountSnapshot{AccountSnapshot::SignedIn{std::nullopt, account_id, device_id}}));
  EXPECT_EQ(callback.expected_state, secret(100));
  EXPECT_EQ(callback.time_limit, 2u);
  ASSERT_EQ(transport->exchanges.size(), 1u);
  // The exchange sends the verifier, fill 101, whose hash went out in the start request. The
  // state, fill 100, goes to the callback and not into this request.
  EXPECT_EQ(transport->exchanges[0],
            (AccountExchangeRequest{AccountLoginMode::Browser, secret(60), secret(101)}));
  const auto vault = stored();
  ASSERT_TRUE(vault && vault->session);
  EXPECT_FALSE(vault->exchange_pending || vault->reauthentication_required);
  EXPECT_EQ(vault->session->access_token, secret(30));
  EXPECT_EQ(status_of(feature), AccountLoginStatus{});
  EXPECT_TRUE(feature.access_identity().has_value());
}

TEST_F(LoginBench, FinishRefusesAForeignCallbackOrCode) {
  struct Case {
    std::string name;
    std::string callback_uri;
    std::expected<AccountSecret, AccountError> code;
    Kind expected;
  };
  // The port differs by one in the first row, so the callback belongs to another login. The other
  // rows fail on the code itself, which is malformed or was denied.
  const std::vector<Case> cases{
      {"other redirect", "http://127.0.0.1:53683/callback", secret(60), Kind::InvalidLoginRequest},
      {"malformed code", redirect, AccountSecret("short"), Kind::InvalidResponse},
      {"denied", redirect, std::unexpected(Kind::AuthorizationDenied), Kind::AuthorizationDenied},
  };
  for (const Case& c : cases) {
    AccountLoginOperation operation = begin_browser();
    ArrivedCallback callback(c.callback_uri);
    callback.code = c.code;
    EXPECT_EQ(std::move(operation).finish_browser(callback), std::unexpected(c.expected)) << c.name;
    EXPECT_EQ(status_of(feature), AccountLoginStatus{}) << c.name;
  }
  EXPECT_TRUE(transport->exchanges.empty());
  // A user-code login has no redirect, so even a proper callback cannot finish it.
  AccountLoginOperation user_code = begin_user_code();
  ArrivedCallback callback(redirect);
  EXPECT_EQ(std::move(user_code).finish_browser(callback), std::unexpected(Kind::InvalidLoginRequest));
}

}  // namespace
}  // namespace orvane::account::testing
