/*
 * Holds the error shown to users and programs, and converts runtime, settings and account errors
 * to it. A runtime error's record passes through PublicError::of, which moves its fields over and
 * allocates the details only if there are some. Settings and account errors carry just a code,
 * which also serves as the message. to_json gives the final form, strips URL credentials from the
 * free texts, and is also what equality compares.
 */
#include "orvane/bootstrap/public_error.hpp"

#include <nlohmann/json.hpp>

#include "orvane/base/url_credentials.hpp"
#include "orvane/sync-contracts/backup.hpp"
#include "orvane/sync-contracts/synchronization/history.hpp"
#include "orvane/bootstrap/public_runtime_error.hpp"

namespace orvane::bootstrap {

PublicError::PublicError(std::string code, std::string message, bool retryable)
    : code_(std::move(code)), message_(std::move(message)), retryable_(retryable) {}

// The details sit behind a unique pointer, so a copy needs its own allocation; two errors never
// share one set of details.
PublicError::PublicError(const PublicError& other)
    : Caused(other),
      code_(other.code_),
      message_(other.message_),
      retryable_(other.retryable_),
      details_(other.details_ ? std::make_unique<Details>(*other.details_) : nullptr) {}

PublicError& PublicError::operator=(const PublicError& other) {
  // The copy is made first and then moved in, so if copying throws, this object keeps its old
  // value.
  if (this != &other) *this = PublicError(other);
  return *this;
}

// Allocates on first use. Calling it only to look would leave an empty set of details behind;
// readers use details() and test for null.
PublicError::Details& PublicError::details_mut() {
  if (!details_) details_ = std::make_unique<Details>();
  return *details_;
}

// Works on an expiring error and moves it out. `repair` sees the code, the message and the five
// optional texts; the structured parts, the agent ids and the cause are not passed to it.
PublicError PublicError::with_texts(std::string (*repair)(const std::string&)) && {
  code_ = repair(code_);
  message_ = repair(message_);
  if (details_) {
    for (auto* text : {&details_->detail, &details_->hint, &details_->field, &details_->detail_code,
                       &details_->operation_id})
      if (*text) **text = repair(**text);
  }
  return std::move(*this);
}

// Compares what a caller would see: a differing cause does not count, nor do two messages that
// differ only in the password of a URL.
bool operator==(const PublicError& a, const PublicError& b) { return to_json(a) == to_json(b); }

PublicError PublicError::simple(std::string_view code, std::string_view explanation) {
  return PublicError(std::string(code), std::string(explanation));
}

PublicError PublicError::of(PublicRuntimeError record) {
  PublicError out(std::move(record.code), std::move(record.message), record.retryable);
  out.name_cause(std::move(record.cause));
  // Looks only at fields not yet moved from; the code, message and cause taken above are not read
  // again. A new optional field must be added to this test too, or a record holding nothing else
  // would lose it.
  const bool detailed = record.detail || record.field || record.detail_code || record.operation_id ||
                        record.progress || record.conflict || !record.blocked_agent_ids.empty() ||
                        record.protection || record.history_restore || record.hint || record.recovery;
  if (detailed) {
    auto& details = out.details_mut();
    // A cloud flow or import that failed after its protection was taken says what was kept.
    if (record.protection) details.protection = sync_contracts::to_json(*record.protection);
    if (record.history_restore) details.history_restore = sync_contracts::to_json(*record.history_restore);
    details.detail = std::move(record.detail);
    details.field = std::move(record.field);
    details.detail_code = std::move(record.detail_code);
    details.operation_id = std::move(record.operation_id);
    details.progress = std::move(record.progress);
    details.conflict = std::move(record.conflict);
    details.blocked_agent_ids = std::move(record.blocked_agent_ids);
    details.hint = std::move(record.hint);
    // Stored as JSON already, like the protection and the history restore, so the final to_json
    // copies these three in unchanged.
    if (record.recovery) details.recovery = to_json(*record.recovery);
  }
  return out;
}

PublicError PublicError::from_runtime(const RuntimeError& error) { return of(error.public_error()); }

PublicError PublicError::from_settings(const settings_contracts::SettingsError& error) {
  // The code is passed twice, as code and as message, since no separate text is taken from the
  // error.
  return simple(error.code(), error.code());
}

PublicError PublicError::from_account(const account_contracts::AccountError& error) {
  return simple(error.code(), error.code());
}

nlohmann::ordered_json to_json(const PublicError& error) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  // Null for an error without details, so each optional member tests the pointer first. Members
  // with no value are left out, not written as null; code, message and retryable are always there.
  const auto* details = error.details();
  if (details && details->history_restore) out["history_restore"] = **details->history_restore;
  if (details && details->protection) out["protection"] = **details->protection;
  out["code"] = error.code();
  // The texts that may echo what a user typed or a program answered: a URL in them keeps no
  // user or password.
  out["message"] = base::without_url_credentials(error.message());
  if (details && details->detail) out["detail"] = base::without_url_credentials(*details->detail);
  if (details && details->hint) out["hint"] = base::without_url_credentials(*details->hint);
  if (details && details->field) out["field"] = base::without_url_credentials(*details->field);
  if (details && details->detail_code) out["detail_code"] = *details->detail_code;
  out["retryable"] = error.retryable();
  if (details && details->operation_id) out["operation_id"] = *details->operation_id;
  if (details && details->progress) out["progress"] = sources::to_json(*details->progress);
  if (details && details->conflict) out["conflict"] = sources::to_json(*details->conflict);
  // The list has no unset state, so an empty one is what counts as absent.
  if (details && !details->blocked_agent_ids.empty()) out["blocked_agent_ids"] = details->blocked_agent_ids;
  if (details && details->recovery) out["recovery"] = **details->recovery;
  return out;
}

}  // namespace orvane::bootstrap
