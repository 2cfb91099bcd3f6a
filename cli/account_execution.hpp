#pragma once
// Runs the `account` commands: status, the two sign-ins (waiting in the foreground, Ctrl-C
// cancels), logout and reset-credentials against the runtime; `sync` goes to the sync executor.
// Three sync queries (status, history, version) are answered without a runtime, from the data
// directory.

#include <filesystem>
#include <optional>
#include <string>

#include "account_commands.hpp"
#include "orvane/account-contracts/account_error.hpp"
#include "orvane/account-contracts/account_login.hpp"
#include "orvane/bootstrap/runtime_operations.hpp"
#include "output.hpp"

namespace orvane::cli::account {

CommandResult execute(bootstrap::Runtime& runtime, const AccountCommand& command, bool json);

// The sync status, history and version commands, answered without opening a runtime; nothing
// for every other command.
std::optional<CommandResult> query_without_library(const AccountCommand& command,
                                                   const std::filesystem::path& data_directory);

// The sign-in prompt on standard error: one JSON line {"data":PROMPT,"type":"account_login"} with
// --json, else one or two lines of text in English or (for "zh-CN") Chinese. The service's
// address and code are shown with their control characters escaped.
std::string prompt_text(const account_contracts::AccountLoginPrompt& prompt, bool json, std::string_view language);

// An account failure's envelope: the code, the code table's account words for it, retryable false;
// returns the table's account exit status.
int render_error(account_contracts::AccountError error, bool pretty);

}  // namespace orvane::cli::account
