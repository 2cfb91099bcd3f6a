#pragma once
// What the program prints on standard output after a successful parse: exactly one envelope,
// {"ok":true,"version":...,"data":...} or {"ok":false,"version":...,"error":...}, compact on one
// line, or indented by two spaces with --json. Inside "data" every object has its keys in byte
// order; the envelope and the error record keep their fixed key order.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/account-contracts/account_error.hpp"
#include "orvane/base/error.hpp"
#include "orvane/base/error_cause.hpp"
#include "orvane/base/json_value.hpp"
#include "orvane/bootstrap/public_error.hpp"
#include "orvane/bootstrap/runtime_error.hpp"

namespace orvane::cli {

// The failure of a command: a runtime failure, passed on unchanged, the program's own refusal
// of its arguments ("invalid_arguments", exit status 2), or a description operation waited for
// that ended failed ("translation_failed", 20) or cancelled ("translation_cancelled", 130).
struct CommandError {
  struct InvalidArguments {
    std::string message;
    // The code of the failure its text was read from, when it had one (for diagnosis: not shown).
    std::string cause;
    // What the message is about (the file and the limit of a refused read), when it names more.
    std::string detail;
  };
  struct Translation {
    std::string operation_id;
    bool cancelled = false;
    // The items that failed and why ("ITEM: timed_out"), empty when cancelled.
    std::string detail;
  };
  // An account failure, shown with this program's own message for it.
  struct Account {
    account_contracts::AccountError error;
  };
  // A batch in which no entry was done: the failure of the whole, and every entry's failure as
  // the batch's answer would have listed it (written as "failed" after the error's own keys).
  struct BatchFailed {
    bootstrap::PublicError error;
    base::JsonValue failed;
    int exit_status = 1;
  };
  using Value = std::variant<bootstrap::RuntimeError, InvalidArguments, Translation, Account, BatchFailed>;
  Value value;

  CommandError(Value failure) : value(std::move(failure)) {}  // NOLINT: implicit, each case is a command's failure
  // A runtime failure passes on unchanged (implicit, so that a command passes it on by ORVANE_TRY).
  CommandError(bootstrap::RuntimeError failure) : value(std::move(failure)) {}  // NOLINT
  // An account failure, as `account` makes it (implicit, as above).
  CommandError(account_contracts::AccountError failure) : value(Account{failure}) {}  // NOLINT

  static CommandError invalid_arguments(std::string message, std::string detail = {}) {
    return {InvalidArguments{std::move(message), {}, std::move(detail)}};
  }
  static CommandError translation(std::string operation_id, bool cancelled, std::string detail = {}) {
    return {Translation{std::move(operation_id), cancelled, std::move(detail)}};
  }
  static CommandError account(account_contracts::AccountError error) { return {Account{error}}; }

  // Names the code an invalid argument's text came from (a runtime failure carries its own).
  void name_cause(std::string code) {
    if (auto* invalid = std::get_if<InvalidArguments>(&value)) invalid->cause = std::move(code);
  }
};

// What a command answers on success: a value already in print order, or a record put in print
// order (the rule of `value` below) only as it is written, so that a large answer is not copied
// into a sorted value first.
class Answer {
public:
  Answer(nlohmann::json printed);  // NOLINT: implicit on purpose, as a command returns its value
  static Answer of_record(nlohmann::ordered_json record);
  // An answer already written as its compact text (keys in print order, text UTF-8).
  static Answer of_compact_text(std::string text);
  // The same, in parts whose concatenation is the text (a large answer is not joined first).
  static Answer of_compact_parts(std::vector<std::string> parts);
  // The same answer, keeping what its text was written from for as long as it lives: a large
  // record is then let go with the answer, which a one-command process leaves to its exit.
  Answer keeping(std::shared_ptr<const void> source) &&;

  // The answer as a value in print order.
  nlohmann::json printed() const;
  // Appends the answer's compact text: the bytes of `printed().dump()`.
  void append_compact(std::string& out) const;
  // The text of an answer made by `of_compact_text` or `of_compact_parts`, in its parts; otherwise none.
  const std::vector<std::string>* compact_parts() const { return compact_ ? &*compact_ : nullptr; }

private:
  base::JsonValue printed_;
  std::optional<base::OrderedJsonValue> record_;
  std::optional<std::vector<std::string>> compact_;
  std::shared_ptr<const void> source_;
};

using CommandResult = base::Result<Answer, CommandError>;

// Exit statuses the program itself decides.
inline constexpr int exit_success = 0;
inline constexpr int exit_failed = 1;
inline constexpr int exit_usage = 2;
inline constexpr int exit_confirmation_required = 40;
inline constexpr int exit_retry_later = 20;
inline constexpr int exit_cancelled = 130;

// A result record as printed: every object's keys in byte order at every depth. Text that is not
// UTF-8 (a path of the file system) is written with U+FFFD in place of the bad bytes, so a
// result is always printable.
nlohmann::json value(const nlohmann::ordered_json& record);
// The same, taking the texts of a record that is no longer needed rather than copying them.
nlohmann::json value(nlohmann::ordered_json&& record);
// A record whose JSON form could be refused: the refusal becomes "invalid_arguments".
CommandResult value(const std::expected<nlohmann::ordered_json, base::Error>& record);
CommandResult value(std::expected<nlohmann::ordered_json, base::Error>&& record);

// Prints the success envelope around the data or the error envelope around the failure;
// returns the exit status, 1 (failed) whenever standard output did not take the envelope.
int render_command_result(const CommandResult& result, bool pretty);
// Prints an error with only a code, a message and retryable false; returns `exit_status`, or 1
// when the envelope could not be written.
int render_error(std::string code, std::string message, int exit_status, bool pretty);
// Prints the error envelope around the public record of a failure, its text that is not UTF-8
// written with U+FFFD in place of the bad bytes. False when standard output did not take the envelope.
[[nodiscard]] bool render_error_body(bootstrap::PublicError body, bool pretty);

}  // namespace orvane::cli
