/*
 * Runs the parsed account commands against the runtime and turns each outcome into a JSON value or
 * a command error. A login starts in the runtime, shows its prompt on standard error, then waits
 * for approval while a second thread watches the Ctrl-C flag, and only a finished sign-in is
 * handed back to the runtime to complete. The sync commands go on to the synchronization code,
 * except that status, history and version can also be answered from a data directory alone, with
 * no runtime.
 */
#include "account_execution.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "account_sync_execution.hpp"
#include "interrupt.hpp"
#include "orvane/account-contracts/account_json.hpp"
#include "orvane/account-contracts/account_login.hpp"
#include "orvane/account-contracts/account_records.hpp"
#include "orvane/base/thread_start.hpp"
#include "orvane/base/try.hpp"
#include "orvane/bootstrap/public_messages.hpp"
#include "orvane/bootstrap/runtime_account.hpp"
#include "progress.hpp"

namespace orvane::cli::account {
namespace {

using account_contracts::AccountError;
using account_contracts::AccountSnapshot;
using Kind = AccountError::Kind;

constexpr auto poll_pause = std::chrono::milliseconds(250);
// Bounds two delays: how late a Ctrl-C is noticed, and how long the watch's destructor may wait
// for its thread to wake, about 50 ms each.
constexpr auto interrupt_check = std::chrono::milliseconds(50);

CommandError failure(AccountError error) { return CommandError::account(error); }

CommandResult snapshot_value(const AccountSnapshot& snapshot) { return value(account_contracts::to_json(snapshot)); }

// Flushed at once because the caller then blocks waiting for the user, who must see the prompt
// first.
void write_standard_error(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// Cancels the login once Ctrl-C was pressed; checks the interrupt flag on a thread of its own
// while the main thread waits in the login. Without a thread to spare the login goes on
// unwatched (it still ends by its own deadline) rather than the program ending at once.
class InterruptWatch {
public:
  // The thread keeps a reference to `interrupted` and a pointer to this object, so the flag must
  // outlive the watch; the cancellation is captured by value.
  InterruptWatch(const std::atomic<bool>& interrupted, account_contracts::AccountLoginCancellation cancellation) {
    auto started = base::start_thread([this, &interrupted, cancellation] {
      while (!done_.load()) {
        if (interrupted.load()) {
          cancellation.cancel();
          return;
        }
        std::this_thread::sleep_for(interrupt_check);
      }
    });
    if (started) thread_ = std::move(*started);
  }
  ~InterruptWatch() {
    // Set before the join, or a thread that never saw Ctrl-C would loop on and the join would not
    // return. A thread that failed to start is not joinable and is skipped.
    done_.store(true);
    if (thread_.joinable()) thread_.join();
  }
  // Not copyable, since the running thread reads `done_` through the address of this very object.
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};

std::expected<AccountSnapshot, AccountError> user_code_login(bootstrap::Runtime& runtime,
                                                             const account_contracts::AccountLoginMetadata& metadata,
                                                             const std::atomic<bool>& interrupted, bool json) {
  ORVANE_TRY(login, runtime.begin_user_code_login(metadata));
  // Declared after `login`, so it is destroyed first: the watching thread has been joined before
  // the login goes away. It also starts before the prompt is written, so a Ctrl-C during the
  // prompt counts.
  InterruptWatch watch(interrupted, login->cancellation());
  write_standard_error(prompt_text(login->prompt(), json, metadata.language));
  while (true) {
    auto polled = login->poll();
    if (polled) return polled;
    // Pending and slow-down answers mean keep asking. The loop has no limit or interrupt check of
    // its own, so a cancelled or expired login ends it only through another error kind from
    // `poll`.
    if (polled.error() != Kind::AuthorizationPending && polled.error() != Kind::AuthorizationSlowDown)
      return std::unexpected(polled.error());
    std::this_thread::sleep_for(poll_pause);
  }
}

std::expected<AccountSnapshot, AccountError> browser_login(bootstrap::Runtime& runtime,
                                                           const account_contracts::AccountLoginMetadata& metadata,
                                                           const std::atomic<bool>& interrupted, bool json) {
  ORVANE_TRY(login, runtime.begin_browser_login(metadata));
  InterruptWatch watch(interrupted, login->cancellation());
  write_standard_error(prompt_text(login->prompt(), json, metadata.language));
  ORVANE_TRY_VOID(login->open_browser());
  // The result is computed before `watch` is destroyed, so Ctrl-C is still watched for during the
  // whole wait in `finish`.
  return std::move(*login).finish();
}

CommandResult login(bootstrap::Runtime& runtime, const Login& command, bool json) {
  ORVANE_TRY(metadata, bootstrap::account_login_metadata(command.device_name, command.language));
  auto interrupted = install_interrupt_flag();
  // Without the flag Ctrl-C could not be watched, so the command ends as cancelled before any
  // login has begun.
  if (!interrupted) return std::unexpected(failure(Kind::LoginCancelled));
  ORVANE_TRY(signed_in, command.user_code ? user_code_login(runtime, *metadata, **interrupted, json)
                                          : browser_login(runtime, *metadata, **interrupted, json));
  return snapshot_value(runtime.complete_account_login(*signed_in));
}

}  // namespace

std::string prompt_text(const account_contracts::AccountLoginPrompt& prompt, bool json, std::string_view language) {
  if (json) {
    // Compact, keys in byte order at every level; JSON escapes every control character.
    nlohmann::json line = nlohmann::json::object();
    line["data"] = value(account_contracts::to_json(prompt));
    line["type"] = "account_login";
    // The `replace` handler puts U+FFFD in place of invalid UTF-8, where the default handler would
    // throw.
    return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  }
  // Only the exact tag "zh-CN" selects Chinese; "zh" or "en" gives English. The JSON form ignores
  // the language.
  const bool chinese = language == "zh-CN";
  std::string text = (chinese ? "在浏览器中确认此设备：" : "Approve this device in your browser: ") +
                     terminal_text(prompt.authorization_uri) + "\n";
  if (prompt.user_code) {
    text += (chinese ? "用户码：" : "User code: ") + terminal_text(*prompt.user_code) +
            (chinese ? "。按 Ctrl+C 取消。" : ". Press Ctrl+C to cancel.") + "\n";
  }
  return text;
}

int render_error(AccountError error, bool pretty) {
  const bootstrap::AccountAnswer answer = bootstrap::account_answer(error.code());
  // The `cli::` is needed: inside this namespace the plain name finds the two-argument function
  // being defined here, which hides the outer one.
  return cli::render_error(std::string(error.code()), std::string(answer.message), answer.status, pretty);
}

CommandResult execute(bootstrap::Runtime& runtime, const AccountCommand& command, bool json) {
  if (const auto* status = std::get_if<Status>(&command)) {
    ORVANE_TRY(snapshot, status->recheck ? runtime.recheck_account() : runtime.account_snapshot());
    return snapshot_value(*snapshot);
  }
  if (const auto* login_command = std::get_if<Login>(&command)) return login(runtime, *login_command, json);
  if (std::holds_alternative<Logout>(command)) {
    ORVANE_TRY(result, runtime.logout_account());
    return value(account_contracts::to_json(*result));
  }
  if (const auto* reset = std::get_if<ResetCredentials>(&command)) {
    // Checked before anything is touched, so an unconfirmed reset changes nothing.
    if (!reset->confirm) return std::unexpected(failure(Kind::InvalidLoginRequest));
    ORVANE_TRY_VOID(runtime.reset_account_credentials());
    // Read after the reset, so the answer shows the account as the reset left it.
    ORVANE_TRY(snapshot, runtime.account_snapshot());
    return snapshot_value(*snapshot);
  }
  // Sync is the one alternative left here. A new alternative in `AccountCommand` needs its own
  // branch above, or `std::get` throws.
  return synchronization::execute(runtime, std::get<Sync>(command).command);
}

// An empty optional means the command is not answered here and still has to be executed; a failed
// query is an answer, holding the error.
std::optional<CommandResult> query_without_library(const AccountCommand& command,
                                                   const std::filesystem::path& data_directory) {
  const auto* sync = std::get_if<Sync>(&command);
  // A bare `sync` has no subcommand and asks for a pass, so it is left to `execute`.
  if (sync == nullptr || !sync->command) return std::nullopt;
  if (std::holds_alternative<sync::Status>(*sync->command)) {
    ORVANE_TRY(activity, bootstrap::query_account_sync_status(data_directory));
    // No recorded activity is answered with JSON null, which differs from the empty optional.
    if (!*activity) return CommandResult(nlohmann::json(nullptr));
    return value(sync_contracts::to_json(**activity));
  }
  if (const auto* history = std::get_if<sync::History>(&*sync->command)) {
    ORVANE_TRY(page, bootstrap::query_account_history(data_directory, history->cursor.value_or("")));
    return value(sync_contracts::to_json(*page));
  }
  if (const auto* version = std::get_if<sync::Version>(&*sync->command)) {
    ORVANE_TRY(lookup, bootstrap::query_account_history_version(data_directory, version->revision));
    return value(sync_contracts::to_json(*lookup));
  }
  return std::nullopt;
}

}  // namespace orvane::cli::account
