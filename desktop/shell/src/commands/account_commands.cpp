// The account panel: the view, the browser sign-in with its re-opening and cancellation,
// sign-out, recheck, sync qualification, the two credential remedies and the account website.
#include "orvane/desktop/account_commands.hpp"

#include <nlohmann/json.hpp>

#include "account_call.hpp"
#include "orvane/account-contracts/account_json.hpp"
#include "orvane/account-contracts/account_login.hpp"
#include "orvane/account-contracts/account_records.hpp"
#include "orvane/bootstrap/runtime_account.hpp"

namespace orvane::desktop::commands {
namespace {

using account_contracts::AccountError;
using account_contracts::AccountSnapshot;

// The name and failure text are views, not copies. The table below fills them with string
// literals, which live as long as the program; text built at run time would dangle once the
// command is registered.
struct AccountCommand {
  std::string_view name;
  std::function<Reply(Runtime&)> call;
  Afterwards events;
  std::string_view task_failure;
};

// The command is captured by value because the list it comes from is gone once registration ends.
// The body copies `call` into each step instead of moving it, so the same command can be
// dispatched again.
void add_account_command(CommandTable& table, AccountCommand command) {
  table.add(std::string(command.name),
            BlockingCommand([command](CommandContext& context, const Arguments&) -> std::expected<BlockingStep, Rejection> {
              // The lease is taken while the step is prepared on a worker. If none can be had, the
              // command is refused without occupying a blocking thread.
              ORVANE_TRY(lease, lease_runtime(context.state));
              return returning_step(std::move(*lease), command.call, command.events, command.task_failure);
            }));
}

const auto snapshot_json = [](const AccountSnapshot& snapshot) { return account_contracts::to_json(snapshot); };

// Two commands emit nothing. Reading the view changes no account state, and a page that re-reads
// on the account event would loop if it did emit. A cancellation needs no event of its own, since
// the login it ends emits one when its own step returns.
void add_calls_without_arguments(CommandTable& table) {
  const std::vector<AccountCommand> commands{
      {"account_view",
       [](Runtime& runtime) {
         return account_answer(runtime.account_view(),
                               [](const account_contracts::AccountView& view) { return account_contracts::to_json(view); });
       },
       Afterwards::Nothing, "account task failed"},
      {"cancel_account_login",
       [](Runtime& runtime) {
         return account_answer(runtime.cancel_account_login(),
                               [](bool cancelled) { return nlohmann::ordered_json(cancelled); });
       },
       Afterwards::Nothing, "account cancellation task failed"},
      {"reopen_account_login",
       [](Runtime& runtime) { return account_answer(runtime.reopen_account_login(), NoResult{}); },
       Afterwards::AccountView, "login handoff failed"},
      {"logout_account",
       [](Runtime& runtime) {
         return account_answer(runtime.logout_account(), [](const account_contracts::AccountLogoutResult& result) {
           return account_contracts::to_json(result);
         });
       },
       Afterwards::AccountView, "account logout task failed"},
      {"recheck_account",
       [](Runtime& runtime) { return account_answer(runtime.recheck_account(), snapshot_json); },
       Afterwards::AccountView, "account recheck task failed"},
      {"acquire_account_sync",
       [](Runtime& runtime) { return account_answer(runtime.acquire_account_sync(), snapshot_json); },
       Afterwards::AccountView, "sync qualification failed"},
      {"recover_account_credentials",
       [](Runtime& runtime) { return account_answer(runtime.recover_account_credentials(), NoResult{}); },
       Afterwards::AccountView, "credential recovery failed"},
      {"reset_account_credentials",
       [](Runtime& runtime) { return account_answer(runtime.reset_account_credentials(), NoResult{}); },
       Afterwards::AccountView, "credential reset failed"},
  };
  for (const auto& command : commands) add_account_command(table, command);
}

void add_open_account_website(CommandTable& table) {
  table.add("open_account_website", BlockingCommand([](CommandContext& context, const Arguments& arguments)
                                                        -> std::expected<BlockingStep, Rejection> {
    // Arguments are read before the lease is taken, so a missing language is refused without
    // touching the runtime.
    ORVANE_TRY(language, arguments.required<std::string>("language"));
    ORVANE_TRY(lease, lease_runtime(context.state));
    return returning_step(
        std::move(*lease),
        [language = std::move(*language)](Runtime& runtime) {
          return account_answer(runtime.open_account_website(language), NoResult{});
        },
        Afterwards::Nothing, "website handoff task failed");
  }));
}

// The browser sign-in, on one blocking thread from its start to its end. The login is registered
// in the account feature while it lives, so the view shows its prompt and `reopen_account_login`
// and `cancel_account_login` reach it from other threads. A browser that cannot be opened does
// not end it: the login keeps waiting and its status carries the browser's error.
std::expected<AccountSnapshot, AccountError> sign_in(Runtime& runtime, std::optional<std::string> device_name,
                                                     std::string language, EventEmitter& events) {
  ORVANE_TRY(metadata, bootstrap::account_login_metadata(std::move(device_name), std::move(language)));
  ORVANE_TRY(login, runtime.begin_browser_login(*metadata));
  // The login exists from here on, so the view is told before the browser opens. The second event,
  // after the opening attempt, lets it pick up how that attempt went.
  events.invalidate(event::account_invalidated);
  auto opened = login->open_browser();
  // Only BrowserUnavailable lets the login go on, because the user can still open the prompt by
  // other means. Any other error ends it here and is the answer; the result of finish is discarded
  // so that it cannot replace that error.
  if (!opened && opened.error() != AccountError::Kind::BrowserUnavailable) {
    (void)std::move(*login).finish();  // releases the registration, the listener and the lease
    return std::unexpected(opened.error());
  }
  events.invalidate(event::account_invalidated);
  // finish consumes the login and holds this blocking thread until the sign-in ends. Only a
  // successful end reaches complete_account_login, whose snapshot becomes the reply.
  ORVANE_TRY(signed_in, std::move(*login).finish());
  return runtime.complete_account_login(*signed_in);
}

void add_login_account(CommandTable& table) {
  table.add("login_account", BlockingCommand([](CommandContext& context, const Arguments& arguments)
                                                 -> std::expected<BlockingStep, Rejection> {
    // The outer result tells whether the argument could be read, the inner optional whether it was
    // given. Leaving out deviceName is therefore no error: an empty optional travels on to
    // sign_in.
    ORVANE_TRY(device_name, arguments.optional<std::string>("deviceName"));
    ORVANE_TRY(language, arguments.required<std::string>("language"));
    ORVANE_TRY(lease, lease_runtime(context.state));
    // This repeats the lease and `returned` pattern of returning_step, which does not fit here: it
    // emits one fixed set of events after the call, while a login also emits during its run and
    // may reveal the window.
    struct Shared {
      Lease lease;
      std::atomic<bool> returned{false};
    };
    auto shared = std::make_shared<Shared>();
    shared->lease = std::move(*lease);
    BlockingStep step;
    // The step keeps its own handle on the events because sign_in emits while running, before
    // step.after is given an emitter.
    step.run = [shared, device_name = std::move(*device_name), language = std::move(*language),
                events = context.shared_events]() -> Reply {
      Lease leased = std::move(shared->lease);
      auto signed_in = sign_in(*leased->runtime(), device_name, language, *events);
      // The lease is dropped before the account event and the reveal that follow in step.after.
      leased.reset();
      shared->returned.store(true);
      return account_answer(signed_in, snapshot_json);
    };
    // A login that ended by the user's cancellation (a quit included) or by its time running out
    // leaves the window where it is; any other end brings it forward.
    step.after = [shared, &window = context.window](const Reply& reply, EventEmitter& events) {
      // A login that threw neither emits nor brings the window forward; one that returned an error
      // does emit.
      if (!shared->returned.load()) return;
      events.invalidate(event::account_invalidated);
      // error stays null both for a success and for a rejection that is not an ApiError, and in
      // both cases the window is revealed.
      const auto* error = reply ? nullptr : std::get_if<ApiError>(&reply.error());
      // The reply no longer carries the AccountError itself, so the two quiet endings are
      // recognised by comparing codes. A LoginCancelled reply gives stays = true and no reveal; a
      // successful one gives false and a reveal. Changing how an account error's code is mapped
      // would break this match.
      const bool stays =
          error != nullptr &&
          (error->code() == AccountError(AccountError::Kind::AuthorizationExpired).code() ||
           error->code() == AccountError(AccountError::Kind::LoginCancelled).code());
      // The reveal is handed to window.post instead of being called on this blocking thread. The
      // posted function holds a reference, so the window must outlive it.
      if (!stays) window.post([&window] { window.reveal_window(); });
    };
    step.join_failure = ApiError::simple("internal", "account login task failed");
    return step;
  }));
}

}  // namespace
}  // namespace orvane::desktop::commands

namespace orvane::desktop {

void add_account_commands(CommandTable& table) {
  commands::add_calls_without_arguments(table);
  commands::add_open_account_website(table);
  commands::add_login_account(table);
}

// Reached from add_product_commands, so this one call brings in the account, sync and backup
// groups.
void add_account_data_commands(CommandTable& table) {
  add_account_commands(table);
  add_account_sync_commands(table);
  add_backup_commands(table);
}

}  // namespace orvane::desktop
