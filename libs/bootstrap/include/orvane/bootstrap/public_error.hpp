#pragma once
// The public record of a failure as both programs write it: the command line in its error
// envelope, the desktop in a command's rejection and in an event's diagnostics.
//
// Written with snake_case keys in one fixed order: "history_restore", "protection", "code",
// "message", "detail", "hint", "field", "detail_code", "retryable", "operation_id", "progress",
// "conflict", "blocked_agent_ids", "recovery"; the optional ones are left out when absent. Its
// rarely present parts sit behind one owned pointer, so an error without them is a small value;
// copies are deep. The code a runtime failure began with is kept as its cause, in no wire form.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/base/error_cause.hpp"
#include "orvane/base/json_value.hpp"

#include "orvane/account-contracts/account_error.hpp"
#include "orvane/bootstrap/runtime_error.hpp"
#include "orvane/settings-contracts/settings_error.hpp"
#include "orvane/sources/discovery_records.hpp"

namespace orvane::bootstrap {

class PublicError : public base::Caused {
public:
  struct Details {
    // What the storage said of a failure of the managed state or the data directory.
    std::optional<std::string> detail;
    std::optional<base::OrderedJsonValue> history_restore;
    std::optional<base::OrderedJsonValue> protection;
    std::optional<std::string> field;
    // The check that refused an extension package; its member or manifest key is `field`.
    std::optional<std::string> detail_code;
    std::optional<std::string> operation_id;
    std::optional<sources::BatchProgress> progress;
    std::optional<sources::DiscoveryConflict> conflict;
    std::vector<std::string> blocked_agent_ids;  // left out when empty
    // The command that mends the failure, when one does.
    std::optional<std::string> hint;
    // What a recovery that left rows unsettled did, and what it left.
    std::optional<base::OrderedJsonValue> recovery;
  };

  // A failure a program detects itself: the code and an explanation, not retryable.
  static PublicError simple(std::string_view code, std::string_view explanation);
  // A runtime failure through its public record; the exit status stays with the record.
  static PublicError of(PublicRuntimeError record);
  static PublicError from_runtime(const RuntimeError& error);
  // Settings and account failures carry their code as code and message.
  static PublicError from_settings(const settings_contracts::SettingsError& error);
  static PublicError from_account(const account_contracts::AccountError& error);

  PublicError(std::string code, std::string message, bool retryable = false);
  PublicError(const PublicError& other);
  PublicError& operator=(const PublicError& other);
  PublicError(PublicError&&) noexcept = default;
  PublicError& operator=(PublicError&&) noexcept = default;
  ~PublicError() = default;

  const std::string& code() const { return code_; }
  const std::string& message() const { return message_; }
  bool retryable() const { return retryable_; }
  const Details* details() const { return details_.get(); }
  Details& details_mut();
  // Every text of the record passed through `repair` (the command line's for text that is not UTF-8).
  PublicError with_texts(std::string (*repair)(const std::string&)) &&;

  friend bool operator==(const PublicError& a, const PublicError& b);

private:
  std::string code_;
  std::string message_;
  bool retryable_ = false;
  std::unique_ptr<Details> details_;
};

nlohmann::ordered_json to_json(const PublicError& error);

}  // namespace orvane::bootstrap
