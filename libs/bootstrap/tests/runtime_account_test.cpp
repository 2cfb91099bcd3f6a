// The runtime's account: its configuration, the user-code sign-in against a local HTTPS account
// service (real transport, real vault over the in-memory keychain), the gate during shutdown,
// history pages, and the background sync thread.

#include <dirent.h>

#include <atomic>
#include <fstream>
#include <map>
#include <thread>

#include "account_service.hpp"
#include "orvane/bootstrap/public_runtime_error.hpp"
#include "orvane/bootstrap/runtime_error_value.hpp"
#include "orvane/base/testing/temporary_directory.hpp"
#include "orvane/host-services/account_keychain.hpp"
#include "orvane/host-services/account_transport.hpp"
#include "runtime_fixture.hpp"

namespace orvane::bootstrap::runtime_testing {
namespace {

using account_contracts::AccountError;
using account_contracts::AccountSnapshot;
using Kind = AccountError::Kind;
namespace at = account_testing;

// The system's randomness and wall clock, with a monotonic clock the test moves.
class TestClock final : public account_contracts::AccountEnvironment {
public:
  std::uint64_t now_seconds() override { return native_.now_seconds(); }
  std::uint64_t monotonic_millis() override { return millis.load(); }
  std::expected<account_contracts::AccountSecret, AccountError> random_secret() override {
    return native_.random_secret();
  }
  // Atomic because the runtime shares this clock and can run a thread of its own while the test
  // moves the value. The tests rely on differences only: adding 5'000 passes one poll interval of
  // 5 seconds.
  std::atomic<std::uint64_t> millis{10'000};

private:
  host_services::NativeAccountEnvironment native_;
};

// Stands in for the process environment, so no test has to change real variables. The returned
// function owns the map and can outlive the argument. An absent name gives nullopt, which keeps
// "not set" apart from "set to an empty string".
EnvironmentLookup environment_of(std::map<std::string, std::string> values) {
  return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
    // The map compares std::string keys only, so the view is copied into a string for the lookup.
    const auto found = values.find(std::string(name));
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
}

TEST(AccountConfigurationTest, EachVariableReplacesOnlyItsOwnValue) {
  const auto defaults = AccountServiceConfiguration::from_environment(environment_of({})).value();
  // The .invalid domain is reserved and never resolves, so a runtime left on its defaults cannot
  // reach a real host by accident.
  EXPECT_TRUE(defaults.service_origin.ends_with(".invalid"));
  EXPECT_TRUE(defaults.website_origin.ends_with(".invalid"));
  EXPECT_TRUE(defaults.sync_origin.ends_with(".invalid"));
  EXPECT_FALSE(defaults.trust_certificate);

  // One override at a time: the sync origin moves while the other two must still equal the
  // defaults, so no origin is derived from another.
  const auto moved =
      AccountServiceConfiguration::from_environment(environment_of({{"ORVANE_ACCOUNT_SYNC_ORIGIN", "https://sync.test"}}))
          .value();
  EXPECT_EQ(moved.sync_origin, "https://sync.test");
  EXPECT_EQ(moved.service_origin, defaults.service_origin);
  EXPECT_EQ(moved.website_origin, defaults.website_origin);

  // The reverse of the case above: every variable except the sync origin is set, and that one must
  // keep its default.
  const auto all = AccountServiceConfiguration::from_environment(
                       environment_of({{"ORVANE_ACCOUNT_SERVICE_ORIGIN", "https://a.test"},
                                       {"ORVANE_ACCOUNT_WEBSITE_ORIGIN", "https://w.test"},
                                       {"ORVANE_ACCOUNT_TRUST_CERTIFICATE", "/etc/ca.pem"}}))
                       .value();
  EXPECT_EQ(all.service_origin, "https://a.test");
  EXPECT_EQ(all.website_origin, "https://w.test");
  EXPECT_EQ(all.sync_origin, defaults.sync_origin);
  EXPECT_EQ(all.trust_certificate, std::filesystem::path("/etc/ca.pem"));

  // The byte 0xff never occurs in UTF-8, so this value is not text. The whole configuration is
  // refused; falling back to the default would hide that the variable was set wrongly.
  const auto not_text =
      AccountServiceConfiguration::from_environment(environment_of({{"ORVANE_ACCOUNT_SERVICE_ORIGIN", "https://\xff"}}));
  ASSERT_FALSE(not_text);
  EXPECT_EQ(not_text.error(), Kind::InvalidResponse);
}

TEST(AccountConfigurationTest, CertificatesUpToOneMebibyteAreRead) {
  base::TemporaryDirectory folder = base::testing::temporary_directory("orvane-certificate-");
  struct Case {
    std::string name;
    std::optional<std::size_t> size;  // none: no file
    bool accepted;
  };
  // The limit itself is accepted and one byte more is refused. An empty file counts as read, with
  // zero bytes. The content is only the letter x, so this step checks size and readability and
  // does not parse a certificate.
  for (const Case& c : std::vector<Case>{{"missing", std::nullopt, false},
                                         {"limit", max_trust_certificate_bytes, true},
                                         {"over", max_trust_certificate_bytes + 1, false},
                                         {"empty", 0, true}}) {
    SCOPED_TRACE(c.name);
    const auto path = folder.path() / c.name;
    // The missing case writes nothing, so its path names no file.
    if (c.size) std::ofstream(path, std::ios::binary) << std::string(*c.size, 'x');
    AccountServiceConfiguration configuration{"https://a.test", "https://w.test", "https://s.test", path};
    const auto bytes = configuration.certificate();
    ASSERT_EQ(bytes.has_value(), c.accepted);
    // The result has two layers: the outer one says whether reading worked, the inner optional
    // whether a certificate was configured at all. Hence the double dereference before size().
    if (c.accepted) EXPECT_EQ((*bytes)->size(), *c.size);
    else EXPECT_EQ(bytes.error(), Kind::InvalidResponse);
  }
  // With no path configured the call succeeds and yields no certificate, unlike a configured path
  // that cannot be read, which is an error.
  EXPECT_EQ(AccountServiceConfiguration{}.certificate().value(), std::nullopt);
}

TEST(AccountConfigurationTest, ReadsOnlyItsOwnKeys) {
  // The three origins alone make a complete document.
  EXPECT_TRUE(AccountServiceConfiguration::from_json(
      R"({"serviceOrigin":"https://a","websiteOrigin":"https://w","syncOrigin":"https://s"})"));
  // Each document breaks one rule: an unknown key, a missing sync origin, a number where a string
  // belongs, and an array in place of the object.
  for (std::string_view document :
       {R"({"serviceOrigin":"https://a","websiteOrigin":"https://w","syncOrigin":"https://s","extra":1})",
        R"({"serviceOrigin":"https://a","websiteOrigin":"https://w"})",
        R"({"serviceOrigin":"https://a","websiteOrigin":"https://w","syncOrigin":7})", R"([])"})
    EXPECT_FALSE(AccountServiceConfiguration::from_json(document)) << document;
}

TEST(AccountConfigurationTest, LoginMetadataNamesThisPlatform) {
  const auto named = account_login_metadata(std::string("Ada's laptop"), "zh-CN").value();
  EXPECT_EQ(named.device_name, "Ada's laptop");
  EXPECT_EQ(named.platform, "linux");
  EXPECT_EQ(named.language, "zh-CN");
  // Without a device name the product's display name and the platform are joined, so the name is
  // never left empty.
  EXPECT_EQ(account_login_metadata(std::nullopt, "en")->device_name, product().display_name + " (linux)");
}

// Success returns the wait to 60 seconds and a failure not worth retrying gives 300. A retryable
// failure doubles the previous wait and keeps it within 60 to 900: 1 doubles to 2 and is raised to
// 60, while 480 doubles to 960 and is cut to 900.
TEST(BackgroundSyncWaitTest, WaitsFollowThePassOutcome) {
  struct Step {
    bool succeeded;
    bool retryable;
    std::uint64_t wait;
  };
  // Starting from the first wait of 1 second.
  const std::vector<std::pair<std::string, std::vector<Step>>> runs{
      {"retryable failures", {{false, true, 60}, {false, true, 120}, {false, true, 240}, {false, true, 480},
                              {false, true, 900}, {false, true, 900}}},
      {"success then retryable", {{true, false, 60}, {false, true, 120}}},
      {"other failure then retryable", {{false, false, 300}, {false, true, 600}}},
  };
  for (const auto& [name, steps] : runs) {
    SCOPED_TRACE(name);
    // Each run starts afresh, then feeds every result into the next call, because the function
    // keeps no state and the previous wait is its only memory.
    std::uint64_t wait = 1;
    for (const Step& step : steps) {
      wait = next_background_sync_wait(wait, step.succeeded, step.retryable);
      EXPECT_EQ(wait, step.wait);
    }
  }
  // Even the largest possible previous wait comes back down to the ceiling.
  EXPECT_EQ(next_background_sync_wait(UINT64_MAX, false, true), 900U);
}

class AccountRuntimeTest : public RuntimeTest {
protected:
  at::AccountService service;
  std::shared_ptr<host_services::MemoryKeychain> keychain = std::make_shared<host_services::MemoryKeychain>();
  std::shared_ptr<TestClock> clock = std::make_shared<TestClock>();

  // The second argument sets how long one "second" of the background waits really lasts. At the
  // default of an hour the first wait of 1 outlasts any test, so no background pass interferes.
  // The result is returned unopened so that callers can pass their own configuration.
  Runtime::Result<std::unique_ptr<Runtime>> open_account(std::optional<AccountServiceConfiguration> configuration,
                                                         std::chrono::milliseconds second = std::chrono::hours(1)) {
    RuntimeOptions options;
    options.storage = testing::short_waits();
    options.account.configuration = std::move(configuration);
    options.account.keychain = keychain;
    options.account.environment = clock;
    options.account.background_second = second;
    return Runtime::open_with_source_operation_events(data, home, std::make_shared<SilentEvents>(), options);
  }
  std::unique_ptr<Runtime> open_account() { return open_account(service.configuration(root.path())).value(); }

  // Signs in by user code: the first polls wait out the interval without asking the service.
  void sign_in(Runtime& runtime) {
    auto login = runtime.begin_user_code_login(account_login_metadata(std::nullopt, "en").value()).value();
    EXPECT_EQ(login.prompt().user_code, std::string(at::user_code));
    // No time has passed since the login began, so the poll answers by itself; the exchange count
    // of 0 proves that no request went out.
    EXPECT_EQ(login.poll().error(), Kind::AuthorizationPending);
    EXPECT_EQ(service.exchanges(), 0U);
    // One full interval later the poll does reach the service, which still answers pending because
    // nobody has approved the code.
    clock->millis += 5'000;
    EXPECT_EQ(login.poll().error(), Kind::AuthorizationPending);
    EXPECT_EQ(service.exchanges(), 1U);
    service.approve();
    // Approval alone is not enough: the interval runs again after each exchange, so the clock must
    // move before the next poll may ask.
    clock->millis += 5'000;
    auto signed_in = login.poll();
    ASSERT_TRUE(signed_in) << signed_in.error().code();
    // The poll only yields the signed-in snapshot; handing it to the runtime completes the login.
    // Later account calls in a test depend on this step.
    const AccountSnapshot completed = runtime.complete_account_login(*signed_in);
    const auto* profile = std::get_if<AccountSnapshot::SignedIn>(&completed.state);
    // The signed-in state can exist without a profile, so the pointer and the optional are checked
    // separately before the email is read.
    ASSERT_NE(profile, nullptr);
    ASSERT_TRUE(profile->profile);
    EXPECT_EQ(profile->profile->email, "ada@example.com");
    ASSERT_TRUE(profile->profile->sync_access);
  }
};

TEST_F(AccountRuntimeTest, UserCodeSignInHistoryAndSignOut) {
  auto runtime = open_account();
  sign_in(*runtime);

  const auto owner = runtime->account_sync_owner().value();
  ASSERT_TRUE(owner);
  // The owner joins account, device and service origin. The extra parentheses keep the commas
  // inside the braces from being read as separate macro arguments.
  EXPECT_EQ(*owner, (sync_contracts::SnapshotSyncOwner{at::account_id, at::device_id, service.origin()}));
  // Signed in, but no pass has run yet: that is a success without a value, not an error.
  EXPECT_EQ(runtime->account_sync_status().value(), std::nullopt);

  // An empty cursor is valid and asks for the first page.
  const auto page = runtime->account_history_page("").value();
  EXPECT_EQ(page.account_id, at::account_id);
  // The first cursor is refused for its space. The second holds only letters, so its length of
  // 1025 is what fails. Both count as invalid requests, with exit code 2.
  for (const std::string& cursor : {std::string("a b"), std::string(1025, 'c')}) {
    const auto refused = runtime->account_history_page(cursor);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().stable_code(), "snapshot_history_invalid_request");
    EXPECT_EQ(refused.error().exit_code(), 2);
  }

  // Logging out reports a problem on the server's side separately from its own success, so both
  // are checked.
  EXPECT_FALSE(runtime->logout_account().value().server_problem);
  EXPECT_TRUE(std::holds_alternative<AccountSnapshot::SignedOut>(runtime->account_snapshot()->state));
  EXPECT_EQ(runtime->account_sync_owner().value(), std::nullopt);
  const auto signed_out = runtime->account_history_page("");
  ASSERT_FALSE(signed_out);
  // The public form of the error carries a general sentence and not the internal detail.
  EXPECT_EQ(signed_out.error().public_error().message, "The operation could not be completed.");
}

TEST_F(AccountRuntimeTest, SlowDownLengthensTheIntervalForGood) {
  auto runtime = open_account();
  auto login = runtime->begin_user_code_login(account_login_metadata(std::nullopt, "en").value()).value();
  EXPECT_EQ(login.poll_interval(), 5U);
  service.slow_down_once();
  clock->millis += 5'000;
  // This poll was due after 5 seconds and did reach the service, so it counts as the first
  // exchange. The slow-down answer raises the interval from 5 to 10.
  EXPECT_EQ(login.poll().error(), Kind::AuthorizationSlowDown);
  EXPECT_EQ(login.poll_interval(), 10U);
  clock->millis += 5'000;
  EXPECT_EQ(login.poll().error(), Kind::AuthorizationPending);
  EXPECT_EQ(service.exchanges(), 1U);  // not yet due
  // Now 10 seconds have passed since the last exchange, so the request goes out. The service asked
  // to slow down only once, yet the longer interval still applies.
  clock->millis += 5'000;
  EXPECT_EQ(login.poll().error(), Kind::AuthorizationPending);
  EXPECT_EQ(service.exchanges(), 2U);
  // A second login while this one waits is refused.
  EXPECT_EQ(runtime->begin_user_code_login(account_login_metadata(std::nullopt, "en").value()).error(), Kind::Busy);
}

TEST_F(AccountRuntimeTest, ShutdownCancelsAPendingLoginAndRefusesAccountWork) {
  auto runtime = open_account();
  auto login = runtime->begin_user_code_login(account_login_metadata(std::nullopt, "en").value()).value();
  runtime->request_shutdown();
  EXPECT_FALSE(runtime->shutdown_ready());  // the login holds its lease
  // The clock has not moved, so an ordinary early poll would answer pending; cancellation takes
  // precedence over the interval.
  EXPECT_EQ(login.poll().error(), Kind::LoginCancelled);
  { auto ended = std::move(login); }
  // Moving the login into the inner block destroyed it at the closing brace and released its
  // lease. That was the last thing holding shutdown back.
  EXPECT_TRUE(runtime->shutdown_ready());

  EXPECT_EQ(runtime->account_snapshot().error(), Kind::Busy);
  EXPECT_EQ(runtime->open_account_website("en").error(), Kind::Busy);
  // The same closed gate is reported here in the runtime's error type, as a stable code and an
  // exit code, where the calls above return the account error itself.
  for (const auto& failed : {runtime->account_history_page("").error(), runtime->account_sync_status().error(),
                             runtime->synchronize_account().error()}) {
    EXPECT_EQ(failed.stable_code(), "account_busy");
    EXPECT_EQ(failed.exit_code(), 20);
  }
  // The cursor is checked before the gate.
  EXPECT_EQ(runtime->account_history_page("a b").error().stable_code(), "snapshot_history_invalid_request");
}

TEST_F(AccountRuntimeTest, AnUnreadableCertificateIsKeptAsTheAccountError) {
  auto configuration = service.configuration(root.path());
  configuration.trust_certificate = root.path() / "missing.pem";
  // Opening succeeds although the certificate is missing; the failure surfaces only in calls that
  // need the account.
  auto runtime = open_account(configuration).value();
  EXPECT_EQ(runtime->account_snapshot().error(), Kind::InvalidResponse);
  // The file now exists, so a second attempt to read it could succeed. The unchanged error below
  // shows that none is made.
  std::filesystem::copy_file(root.path() / "service-ca.pem", root.path() / "missing.pem");
  EXPECT_EQ(runtime->account_snapshot().error(), Kind::InvalidResponse);  // built once, kept
  EXPECT_EQ(runtime->begin_user_code_login(account_login_metadata(std::nullopt, "en").value()).error(),
            Kind::InvalidResponse);
  EXPECT_EQ(runtime->synchronize_account().error().stable_code(), "account_invalid_response");
}

// The threads of this process named "account-sync".
std::size_t account_sync_threads() {
  std::size_t count = 0;
  // Linux lists one directory per thread here, and its comm file holds the thread's name. The
  // kernel keeps at most 15 characters, so the 12 of "account-sync" arrive whole.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    // A thread may end between the listing and this open. The name then stays empty and the thread
    // is not counted.
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name == "account-sync") ++count;
  }
  return count;
}

class RecordingSink final : public AccountSyncEventSink {
public:
  bool apply_presentation() override {
    ++presentations;
    return true;
  }
  void publish(const sync_contracts::SnapshotSyncOwner&, const std::optional<sync_contracts::SnapshotSyncReport>&) override {
    ++published;
  }
  // Atomic because the background thread may call the sink while the test reads the counts.
  std::atomic<int> presentations{0};
  std::atomic<int> published{0};
};

// Waits without a time limit, so pass only conditions that the code under test must reach.
void wait_until(const std::function<bool()>& done) {
  while (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

TEST_F(AccountRuntimeTest, OneBackgroundThreadThatShutdownStopsBeforeAnyPass) {
  std::shared_ptr<Runtime> runtime = open_account(service.configuration(root.path())).value();
  runtime->account_snapshot().value();  // nobody signed in
  auto sink = std::make_shared<RecordingSink>();
  // A second of the waits lasts an hour: the thread sits in its first wait until stopped.
  ASSERT_TRUE(Runtime::start_background_account_sync(runtime, sink));
  // A repeated start also reports success but must not add a thread, which is why the count below
  // has to be exactly 1.
  ASSERT_TRUE(Runtime::start_background_account_sync(runtime, sink));
  wait_until([] { return account_sync_threads() == 1; });
  runtime->request_shutdown();
  // Readiness is awaited, then the threads are counted once without waiting: the thread must
  // already be gone when the runtime reports itself ready.
  wait_until([&] { return runtime->shutdown_ready(); });
  EXPECT_EQ(sink->published.load(), 0);
  EXPECT_EQ(account_sync_threads(), 0U);
  // Started stays set: no new thread, and the gate is closed anyway.
  EXPECT_FALSE(Runtime::start_background_account_sync(runtime, sink));
}

TEST_F(AccountRuntimeTest, DroppingTheRuntimeEndsTheBackgroundThread) {
  std::shared_ptr<Runtime> runtime = open_account(service.configuration(root.path())).value();
  auto sink = std::make_shared<RecordingSink>();
  ASSERT_TRUE(Runtime::start_background_account_sync(runtime, sink));
  wait_until([] { return account_sync_threads() == 1; });
  // No shutdown is requested here. The test drops its only reference, so the waiting thread must
  // not keep the runtime alive itself; otherwise it would sit out its hour-long wait and the count
  // would not reach 0.
  runtime.reset();
  wait_until([] { return account_sync_threads() == 0; });
  EXPECT_EQ(sink->published.load(), 0);
}

}  // namespace
}  // namespace orvane::bootstrap::runtime_testing
