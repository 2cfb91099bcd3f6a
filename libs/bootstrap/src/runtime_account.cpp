// The account's configuration, its native feature, the two kinds of sign-in and the runtime's
// account operations.
#include "orvane/bootstrap/runtime_operations.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <span>
#include <utility>

#include <nlohmann/json.hpp>

#include "orvane/base/file_system.hpp"
#include "orvane/base/json.hpp"
#include "orvane/base/try.hpp"
#include "orvane/base/unique_fd.hpp"
#include "orvane/base/utf8.hpp"
#include "orvane/bootstrap/account_settings.hpp"
#include "orvane/host-services/account_browser.hpp"
#include "orvane/host-services/account_credentials.hpp"
#include "orvane/host-services/desktop_opener.hpp"
#include "orvane/host-services/snapshot_activity_store.hpp"
#include "runtime_account_state.hpp"
#include "runtime_state.hpp"

namespace orvane::bootstrap {
namespace account_operations {

using account_contracts::AccountSnapshot;
using Kind = AccountError::Kind;

// Added to the poll interval each time the service answers that polling is too fast. The longer
// interval stays for the rest of the login.
constexpr std::uint64_t slow_down_seconds = 5;
constexpr std::uint64_t millis_per_second = 1000;

// Stops at the largest value instead of wrapping: UINT64_MAX - 3 plus 5 gives UINT64_MAX, not 1. A
// wrapped time would lie in the past and let the next poll go out at once.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
// Testing `b` first avoids a division by zero. For a product that would not fit, the division
// finds this out before the multiplication could wrap.
std::uint64_t saturating_multiply(std::uint64_t a, std::uint64_t b) {
  return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b;
}

// Whatever reason the gate has for refusing, account callers see it as Busy. The lease returned
// must be kept for as long as the account work runs.
std::expected<TaskLease, AccountError> enter_account(const TaskGate& gate) {
  auto lease = gate.enter();
  if (!lease) return std::unexpected(Kind::Busy);
  return std::move(*lease);
}

// A null keychain stands for the system's secret service, so the default is only reached for when
// none was given.
std::shared_ptr<host_services::AccountKeychain> keychain_or_default(std::shared_ptr<host_services::AccountKeychain> keychain) {
  return keychain ? std::move(keychain) : host_services::secret_service_keychain();
}

// Reads at most one byte more than the limit, without following a final symbolic link's
// absence: a missing, unreadable or oversized file is one answer.
std::expected<std::string, AccountError> read_certificate(const std::filesystem::path& path) {
  const auto& files = *base::real_file_system();
  auto file = files.open_at(AT_FDCWD, path, O_RDONLY | O_CLOEXEC);
  if (!file) return std::unexpected(Kind::InvalidResponse);
  auto bytes = files.read_bounded(file->get(), max_trust_certificate_bytes);
  if (!bytes || bytes->size() > max_trust_certificate_bytes) return std::unexpected(Kind::InvalidResponse);
  return std::move(*bytes);
}

}  // namespace account_operations

using account_operations::enter_account;
using AccountKind = AccountError::Kind;

// --- configuration -------------------------------------------------------------------------------

std::expected<AccountServiceConfiguration, AccountError> AccountServiceConfiguration::from_environment(
    const EnvironmentLookup& environment) {
  // Starts from the built-in origins, so a variable that is not set leaves its default in place.
  AccountServiceConfiguration configuration{std::string(account_settings::service_origin),
                                            std::string(account_settings::website_origin),
                                            std::string(account_settings::sync_origin), std::nullopt};
  // Each name is paired with a pointer to the field it fills, so the loop below writes straight
  // into `configuration`. A new origin needs only one more row and the array size to match.
  const std::array<std::pair<std::string_view, std::string*>, 3> origins{{
      {"ORVANE_ACCOUNT_SERVICE_ORIGIN", &configuration.service_origin},
      {"ORVANE_ACCOUNT_WEBSITE_ORIGIN", &configuration.website_origin},
      {"ORVANE_ACCOUNT_SYNC_ORIGIN", &configuration.sync_origin},
  }};
  for (const auto& [name, target] : origins) {
    auto value = environment(name);
    if (!value) continue;
    // One value that is not valid UTF-8 fails the whole configuration instead of falling back to
    // the default, which would silently lead to another service than the one asked for.
    if (!base::is_valid_utf8(*value)) return std::unexpected(AccountKind::InvalidResponse);
    *target = std::move(*value);
  }
  // Only the path is stored here. The file is opened later by `certificate()`, so a wrong path
  // shows up when a transport is built, not now.
  if (auto certificate = environment("ORVANE_ACCOUNT_TRUST_CERTIFICATE"))
    configuration.trust_certificate = std::filesystem::path(*certificate);
  return configuration;
}

// Unlike the environment, a document has no defaults: all three origins must be present as
// strings, and only the certificate path may be left out.
std::expected<AccountServiceConfiguration, AccountError> AccountServiceConfiguration::from_json(std::string_view document) {
  auto value = base::strict_json(document);
  if (!value || !value->is_object()) return std::unexpected(AccountKind::InvalidResponse);
  AccountServiceConfiguration configuration;
  const std::array<std::pair<std::string_view, std::string*>, 3> origins{{
      {"serviceOrigin", &configuration.service_origin},
      {"websiteOrigin", &configuration.website_origin},
      {"syncOrigin", &configuration.sync_origin},
  }};
  // Counts the keys that were recognised, for the comparison with the object's size at the end.
  std::size_t known = 0;
  for (const auto& [key, target] : origins) {
    const auto found = value->find(key);
    if (found == value->end() || !found->is_string()) return std::unexpected(AccountKind::InvalidResponse);
    *target = found->get<std::string>();
    ++known;
  }
  // A missing certificate key is fine, but one that is present must be a string; null is refused
  // too.
  if (const auto found = value->find("trustCertificate"); found != value->end()) {
    if (!found->is_string()) return std::unexpected(AccountKind::InvalidResponse);
    configuration.trust_certificate = std::filesystem::path(found->get<std::string>());
    ++known;
  }
  // Any key not counted above makes the sizes differ and refuses the document. Three origins plus
  // a misspelt "trustCert" give a size of 4 against 3 known keys, so the mistake is reported
  // instead of the certificate being ignored.
  if (value->size() != known) return std::unexpected(AccountKind::InvalidResponse);
  return configuration;
}

// An empty optional means that no certificate is configured. A configured file that cannot be read
// is an error and never becomes an empty optional, so a connection is not made without the root
// that was asked for.
std::expected<std::optional<std::string>, AccountError> AccountServiceConfiguration::certificate() const {
  if (!trust_certificate) return std::optional<std::string>();
  ORVANE_TRY(bytes, account_operations::read_certificate(*trust_certificate));
  return std::optional<std::string>(std::move(*bytes));
}

std::expected<account_contracts::AccountLoginMetadata, AccountError> account_login_metadata(
    std::optional<std::string> device_name, std::string language) {
  const ProductIdentity identity = product();
  // A device name that was given is used as it is, even an empty one; only a missing name is
  // replaced by the product's name with the platform in brackets.
  std::string name = device_name ? std::move(*device_name)
                                 : identity.display_name + " (" + std::string(account_platform) + ")";
  return account_contracts::AccountLoginMetadata{std::move(name), std::string(account_platform), std::move(language)};
}

std::expected<std::shared_ptr<host_services::HttpAccountTransport>, AccountError> native_account_transport(
    const AccountServiceConfiguration& configuration) {
  ORVANE_TRY(certificate, configuration.certificate());
  // `root` only borrows the bytes. They belong to `certificate`, which lives until this function
  // returns and so outlasts the call to `create`.
  std::optional<std::span<const std::uint8_t>> root;
  if (*certificate)
    root = std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>((*certificate)->data()),
                                         (*certificate)->size());
  return host_services::HttpAccountTransport::create(configuration.service_origin, configuration.website_origin, root);
}

// The transport's service origin goes into the credentials' creation together with the data
// directory and the bundle identifier. This has to happen before the transport is moved into the
// feature below, since the pointer is null afterwards.
std::expected<std::shared_ptr<account::AccountFeature>, AccountError> native_account(
    const std::filesystem::path& data_directory, std::shared_ptr<host_services::HttpAccountTransport> transport,
    std::shared_ptr<host_services::AccountKeychain> keychain,
    std::shared_ptr<account_contracts::AccountEnvironment> environment) {
  const ProductIdentity identity = product();
  ORVANE_TRY(credentials,
             host_services::SystemAccountCredentials::create(data_directory, transport->service_origin(),
                                                             identity.bundle_identifier,
                                                             account_operations::keychain_or_default(std::move(keychain))));
  return std::make_shared<account::AccountFeature>(std::move(*credentials), std::move(transport),
                                                   std::move(environment));
}

// --- the two kinds of sign-in --------------------------------------------------------------------

RuntimeBrowserLogin::RuntimeBrowserLogin(account::AccountLoginOperation operation,
                                         std::unique_ptr<host_services::LoopbackAccountCallback> callback,
                                         std::shared_ptr<account_contracts::AccountBrowserOpener> browser,
                                         TaskLease lease, account_contracts::AccountLoginCancellation cancellation)
    : operation_(std::move(operation)),
      callback_(std::move(callback)),
      browser_(std::move(browser)),
      lease_(std::move(lease)),
      cancellation_(std::move(cancellation)) {}

// Works only while the operation is held. After `finish` it answers LoginRequired instead of
// opening a page whose answer nobody would receive.
std::expected<void, AccountError> RuntimeBrowserLogin::open_browser() {
  if (!operation_) return std::unexpected(AccountKind::LoginRequired);
  return operation_->open_browser(*browser_);
}

// Consumes the login: a second call finds no operation and answers LoginRequired. The parts are
// released on failure as well as on success, since the result is kept in a local and returned only
// at the end. The lease goes last, so the gate still counts this login until the operation and the
// listener are gone.
std::expected<account_contracts::AccountSnapshot, AccountError> RuntimeBrowserLogin::finish() && {
  if (!operation_) return std::unexpected(AccountKind::LoginRequired);
  auto finished = std::move(*operation_).finish_browser(*callback_);
  operation_.reset();
  callback_.reset();  // closes the loopback listener
  browser_.reset();
  lease_.reset();
  return finished;
}

// The interval is read from the member `operation_`, because the parameter has already been moved
// from. This relies on `operation_` being declared before `interval_`, as members are initialised
// in declaration order.
RuntimeUserCodeLogin::RuntimeUserCodeLogin(account::AccountLoginOperation operation,
                                           std::shared_ptr<account_contracts::AccountEnvironment> clock,
                                           TaskLease lease, account_contracts::AccountLoginCancellation cancellation)
    : operation_(std::move(operation)),
      clock_(std::move(clock)),
      lease_(std::move(lease)),
      cancellation_(std::move(cancellation)),
      interval_(operation_.prompt().poll_interval) {}

// Makes at most one request per call and never sleeps, so the caller repeats it while the answer
// is AuthorizationPending or AuthorizationSlowDown. The checks run from final to temporary:
// cancelled, ended, expired, wrong kind of proof, too early.
std::expected<account_contracts::AccountSnapshot, AccountError> RuntimeUserCodeLogin::poll() {
  using account_operations::millis_per_second;
  if (cancellation_.is_cancelled()) return std::unexpected(AccountKind::LoginCancelled);
  if (operation_.finished()) return std::unexpected(AccountKind::LoginRequired);
  // The deadline itself already counts as expired, whereas a poll exactly at `next_poll_at` is let
  // through below.
  if (clock_->monotonic_millis() >= operation_.deadline()) return std::unexpected(AccountKind::AuthorizationExpired);
  const auto* device = std::get_if<account::DeviceProof>(&operation_.proof().value);
  if (device == nullptr) return std::unexpected(AccountKind::InvalidLoginRequest);
  // Polling too early answers pending without sending anything, so a caller with a short timer
  // does not put more load on the service.
  if (clock_->monotonic_millis() < operation_.next_poll_at()) return std::unexpected(AccountKind::AuthorizationPending);

  account_contracts::AccountExchangeRequest request;
  request.mode = account_contracts::AccountLoginMode::UserCode;
  request.code = device->device_code;
  auto answer = operation_.exchange(request);
  // Only this answer lengthens the interval; other errors leave it as it is. An interval of 5
  // seconds becomes 10, and a second such answer makes it 15.
  if (!answer && answer.error() == AccountKind::AuthorizationSlowDown)
    interval_ = account_operations::saturating_add(interval_, account_operations::slow_down_seconds);
  // The next time is counted from after the answer, so a slow request does not shorten the pause,
  // and it is set after failures too. With the clock at 100000 ms and an interval of 10 seconds,
  // the next poll may go out at 110000 ms. This must come before the operation is moved away
  // below.
  operation_.set_next_poll_at(account_operations::saturating_add(
      clock_->monotonic_millis(), account_operations::saturating_multiply(interval_, millis_per_second)));
  if (answer) {
    // Signed in: the vault's lease and the gate's go now, before the caller completes the login.
    // What is left of the operation only answers that the login has ended.
    { account::AccountLoginOperation ended = std::move(operation_); }
    { TaskLease released = std::move(lease_); }
  }
  return answer;
}

// --- the runtime's account -----------------------------------------------------------------------

AccountRuntimeState::AccountRuntimeState(const std::filesystem::path& data_directory,
                                         const RuntimeAccountOptions& options,
                                         const host_services::HostProcess& process)
    : activity(std::make_shared<host_services::FileSnapshotSyncActivityStore>(data_directory)),
      background(std::make_shared<BackgroundSyncState>()),
      configuration(options.configuration),
      keychain(options.keychain),
      browser(options.browser),
      clock(options.environment),
      git_stall_time(options.git_stall_time),
      git_progress(options.git_progress) {
  // The options may leave the clock and the browser empty, and both get the native version here,
  // so later code uses them without a test. An empty keychain stays empty until `native_account`
  // replaces it.
  if (!clock) clock = std::make_shared<host_services::NativeAccountEnvironment>();
  background->second = options.background_second;
  if (!browser)
    browser = std::make_shared<host_services::SystemAccountBrowser>(process, host_services::system_desktop_opener());
}

std::expected<AccountServiceConfiguration, AccountError> resolved_account_configuration(
    const AccountRuntimeState& account) {
  // A configuration given in the options is taken whole; the environment is read only without one,
  // and the two are not mixed.
  if (account.configuration) return *account.configuration;
  return AccountServiceConfiguration::from_environment();
}

// Builds the feature on first use and returns the same shared one afterwards. Callers that arrive
// together wait in `call_once` for the one that builds. A failure is stored like a success, so
// every later call gets the same error and nothing is tried again while this account state lives.
std::expected<std::shared_ptr<account::AccountFeature>, AccountError> built_account_feature(
    AccountRuntimeState& account, const std::filesystem::path& data_dir) {
  std::call_once(account.built, [&] {
    // The inner lambda gives ORVANE_TRY a function to return from, so an error at any step becomes
    // the stored value instead of being lost in the void callback of `call_once`.
    account.feature = [&]() -> std::expected<std::shared_ptr<account::AccountFeature>, AccountError> {
      ORVANE_TRY(configuration, resolved_account_configuration(account));
      ORVANE_TRY(transport, native_account_transport(*configuration));
      return native_account(data_dir, std::move(*transport), account.keychain, account.clock);
    }();
  });
  return *account.feature;
}

base::Result<AccountServiceConfiguration, account_contracts::AccountError> Runtime::resolved_account_configuration()
    const {
  // The namespace must be written out: inside the class the bare name finds this member, which
  // takes no argument, and hides the free function.
  return bootstrap::resolved_account_configuration(*state_->account);
}

// One gated call of the feature.
#define ORVANE_ACCOUNT_CALL(feature_name)                                                            \
  ORVANE_TRY(lease, enter_account(state_->gate));                                                    \
  ORVANE_TRY(feature_name, built_account_feature(*state_->account, state_->data_dir)); \
  (void)lease

base::Result<account_contracts::AccountView, account_contracts::AccountError> Runtime::account_view() {
  // The macro leaves `lease` and `feature` as locals of the method, so the entry is held until the
  // feature has answered. The methods below that use it work the same way and answer Busy when the
  // gate refuses them.
  ORVANE_ACCOUNT_CALL(feature);
  return (*feature)->view();
}

base::Result<account_contracts::AccountSnapshot, account_contracts::AccountError> Runtime::account_snapshot() {
  ORVANE_ACCOUNT_CALL(feature);
  return (*feature)->snapshot();
}

base::Result<account_contracts::AccountSnapshot, account_contracts::AccountError> Runtime::recheck_account() {
  ORVANE_ACCOUNT_CALL(feature);
  return (*feature)->recheck();
}

base::Result<account_contracts::AccountLogoutResult, account_contracts::AccountError> Runtime::logout_account() {
  ORVANE_ACCOUNT_CALL(feature);
  return (*feature)->logout();
}

base::Result<account_contracts::AccountSnapshot, account_contracts::AccountError> Runtime::acquire_account_sync() {
  ORVANE_ACCOUNT_CALL(feature);
  // `access` is not read, but it stays alive until the snapshot has been taken. An error in
  // acquiring it is returned, and no snapshot is made then.
  ORVANE_TRY(access, (*feature)->acquire_sync());
  return (*feature)->snapshot();
}

base::Result<void, account_contracts::AccountError> Runtime::reset_account_credentials() {
  ORVANE_ACCOUNT_CALL(feature);
  return (*feature)->reset_invalid_credentials();
}

base::Result<void, account_contracts::AccountError> Runtime::recover_account_credentials() {
  ORVANE_ACCOUNT_CALL(feature);
  return (*feature)->recover_credentials();
}

#undef ORVANE_ACCOUNT_CALL

base::Result<RuntimeBrowserLogin, account_contracts::AccountError> Runtime::begin_browser_login(
    const account_contracts::AccountLoginMetadata& metadata) {
  // The lease is taken first and is moved into the login at the end, so the gate counts the login
  // for as long as the caller keeps it. If a step in between fails, the local lease is released on
  // return.
  ORVANE_TRY(lease, enter_account(state_->gate));
  account_contracts::AccountLoginCancellation cancellation;
  // Links the gate to the login: when the lease is cancelled, the login's cancellation is
  // triggered. The callback holds its own copy, so it stays usable after this method has returned.
  lease->cancel_with(std::function<void()>([cancellation] { cancellation.cancel(); }));
  // The listener is bound before the operation begins, because the operation needs the listener's
  // redirect address.
  ORVANE_TRY(callback, host_services::LoopbackAccountCallback::bind(metadata.language));
  ORVANE_TRY(feature, built_account_feature(*state_->account, state_->data_dir));
  ORVANE_TRY(operation, (*feature)->begin_browser_login(metadata, (*callback)->redirect_uri(), cancellation));
  return RuntimeBrowserLogin(std::move(*operation), std::move(*callback), state_->account->browser, std::move(*lease),
                             std::move(cancellation));
}

base::Result<RuntimeUserCodeLogin, account_contracts::AccountError> Runtime::begin_user_code_login(
    const account_contracts::AccountLoginMetadata& metadata) {
  ORVANE_TRY(lease, enter_account(state_->gate));
  account_contracts::AccountLoginCancellation cancellation;
  // The same link as for the browser login. Here `poll` tests the cancellation first and answers
  // LoginCancelled from then on.
  lease->cancel_with(std::function<void()>([cancellation] { cancellation.cancel(); }));
  ORVANE_TRY(feature, built_account_feature(*state_->account, state_->data_dir));
  // No redirect address is passed, since this kind of sign-in has no listener and gets its answer
  // by polling.
  ORVANE_TRY(operation, (*feature)->begin_login(metadata, std::nullopt, cancellation));
  return RuntimeUserCodeLogin(std::move(*operation), state_->account->clock, std::move(*lease),
                              std::move(cancellation));
}

// Takes no lease, because the login to be cancelled still holds its own and a gate that refuses
// new work must not stand in the way.
base::Result<bool, account_contracts::AccountError> Runtime::cancel_account_login() {
  ORVANE_TRY(feature, built_account_feature(*state_->account, state_->data_dir));
  return (*feature)->cancel_login();
}

// Also without a lease: it belongs to a login that is already counted by the gate.
base::Result<void, account_contracts::AccountError> Runtime::reopen_account_login() {
  ORVANE_TRY(feature, built_account_feature(*state_->account, state_->data_dir));
  return (*feature)->reopen_login(*state_->account->browser);
}

// Cannot fail from the caller's view, because the sign-in itself has already succeeded. The
// results of the recheck and of acquiring sync are dropped on purpose, and the snapshot taken
// after them shows what they achieved. If the feature or that snapshot is not available, the
// caller gets back the one it passed in.
account_contracts::AccountSnapshot Runtime::complete_account_login(const account_contracts::AccountSnapshot& signed_in) {
  auto feature = built_account_feature(*state_->account, state_->data_dir);
  if (!feature) return signed_in;
  (void)(*feature)->recheck();
  (void)(*feature)->acquire_sync();
  auto fresh = (*feature)->snapshot();
  return fresh ? std::move(*fresh) : signed_in;
}

base::Result<void, account_contracts::AccountError> Runtime::open_account_website(std::string_view language) {
  ORVANE_TRY(lease, enter_account(state_->gate));
  // Resolves the configuration and builds a transport of its own instead of using the account
  // feature, so the website can be opened even when the feature could not be built, for example
  // because its credentials failed.
  ORVANE_TRY(configuration, resolved_account_configuration());
  ORVANE_TRY(transport, native_account_transport(*configuration));
  ORVANE_TRY(address, (*transport)->website_account_uri(language));
  return state_->account->browser->open_authorization(*address);
}

}  // namespace orvane::bootstrap
