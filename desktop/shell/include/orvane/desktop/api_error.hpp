#pragma once
// The desktop's wire form of a failure and of a source operation, as the front end reads them.
//
// `ApiError` is written with snake_case keys in one fixed order everywhere (a command's rejection
// and a diagnostic inside an event alike): "history_restore", "protection", "code", "message",
// "detail", "hint", "field", "detail_code", "retryable", "operation_id", "progress", "conflict", "blocked_agent_ids",
// "recovery"; the optional ones are left out when absent. Its rarely present parts sit behind one owned pointer, so an
// error without them is a small value; copies are deep.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/account-contracts/account_error.hpp"
#include "orvane/bootstrap/runtime_error.hpp"
#include "orvane/settings-contracts/settings_error.hpp"
#include "orvane/sources/source_operation_records.hpp"

namespace orvane::desktop {

class ApiError {
public:
  struct Details {
    // What the storage said of a failure of the managed state or the data directory.
    std::optional<std::string> detail;
    std::optional<nlohmann::ordered_json> history_restore;
    std::optional<nlohmann::ordered_json> protection;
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
    std::optional<nlohmann::ordered_json> recovery;
  };

  // A failure the desktop detects itself: the code and an explanation, not retryable.
  static ApiError simple(std::string_view code, std::string_view explanation);
  // A back-end failure through its public record.
  static ApiError from_runtime(const bootstrap::RuntimeError& error);
  // Settings and account failures carry their code as code and message.
  static ApiError from_settings(const settings_contracts::SettingsError& error);
  static ApiError from_account(const account_contracts::AccountError& error);

  ApiError(std::string code, std::string message, bool retryable = false);
  ApiError(const ApiError& other);
  ApiError& operator=(const ApiError& other);
  ApiError(ApiError&&) noexcept = default;
  ApiError& operator=(ApiError&&) noexcept = default;
  ~ApiError() = default;

  const std::string& code() const { return code_; }
  const std::string& message() const { return message_; }
  bool retryable() const { return retryable_; }
  const Details* details() const { return details_.get(); }
  Details& details_mut();

  friend bool operator==(const ApiError& a, const ApiError& b);

private:
  std::string code_;
  std::string message_;
  bool retryable_ = false;
  std::unique_ptr<Details> details_;
};

nlohmann::ordered_json to_json(const ApiError& error);

// The public form of a source operation in the desktop's events.
nlohmann::ordered_json public_operation_snapshot(const sources::SourceOperation& operation);

// The JSON text of a value; text that is not UTF-8 is written with U+FFFD in its place, so
// that an answer of work that was done is never lost to a bad byte.
std::string wire_text(const nlohmann::ordered_json& value);
std::string wire_text(const nlohmann::json& value);

}  // namespace orvane::desktop
