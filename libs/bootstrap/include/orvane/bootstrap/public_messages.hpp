#pragma once
// The public table of stable error codes: a code's English message, the command that mends it and,
// for the codes whose exit status the code alone decides, that status with whether the same call
// may succeed later; for the account codes, how the command line's account commands answer them. Both the runtime's public errors and the public form of source provider errors
// take their messages from here, never from the text a component wrote, so one failure reads the
// same in both programs and leaks no local detail.

#include <cstdint>
#include <optional>
#include <string_view>

namespace orvane::bootstrap {

// The message for every code that has no message of its own.
inline constexpr std::string_view fallback_public_message = "The operation could not be completed.";

// The public message of a code (compared byte for byte), or `fallback_public_message`.
std::string_view public_message(std::string_view code);

// The command that mends a failure of this code, as a sentence for the user, or nothing when
// retrying or changing the request is the remedy. Both programs show it beside the message.
std::optional<std::string_view> public_hint(std::string_view code);

// The exit status a code gives whatever error carries it, and whether the same call may succeed
// later; `synchronization` marks the rows of the synchronisation policy. Nothing for a code whose
// error's kind decides them.
struct PublicExit {
  std::uint8_t status;
  bool retryable;
  bool synchronization;
};
std::optional<PublicExit> public_exit(std::string_view code);

// How an account command of the command line answers its own failure of a code: the exit status
// and the words it shows (`account_fallback_message` for a code the table gives none). A cloud flow
// that meets an account code answers the row's status and retry rule instead, and on the command
// line these words where the table gives some; the desktop shows an account failure by its code.
inline constexpr std::string_view account_fallback_message = "The account operation could not be completed.";
struct AccountAnswer {
  std::uint8_t status;
  std::string_view message;
};
AccountAnswer account_answer(std::string_view code);

// The hint of a recovery that left rows unsettled: what each row names must be mended first.
inline constexpr std::string_view unsettled_recovery_hint =
    "Mend what each unsettled change names (a moved folder, an edited or occupied entry), then run "
    "`orvane skills recover` again.";

}  // namespace orvane::bootstrap
