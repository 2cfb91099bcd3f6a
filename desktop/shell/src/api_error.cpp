#include "orvane/desktop/api_error.hpp"

#include "orvane/bootstrap/public_projection.hpp"
#include "orvane/sync-contracts/backup.hpp"
#include "orvane/sync-contracts/synchronization/history.hpp"

namespace orvane::desktop {

ApiError::ApiError(std::string code, std::string message, bool retryable)
    : code_(std::move(code)), message_(std::move(message)), retryable_(retryable) {}

ApiError::ApiError(const ApiError& other)
    : code_(other.code_),
      message_(other.message_),
      retryable_(other.retryable_),
      details_(other.details_ ? std::make_unique<Details>(*other.details_) : nullptr) {}

ApiError& ApiError::operator=(const ApiError& other) {
  if (this != &other) *this = ApiError(other);
  return *this;
}

ApiError::Details& ApiError::details_mut() {
  if (!details_) details_ = std::make_unique<Details>();
  return *details_;
}

bool operator==(const ApiError& a, const ApiError& b) { return to_json(a) == to_json(b); }

ApiError ApiError::simple(std::string_view code, std::string_view explanation) {
  return ApiError(std::string(code), std::string(explanation));
}

ApiError ApiError::from_runtime(const bootstrap::RuntimeError& error) {
  auto record = error.public_error();
  ApiError out(std::move(record.code), std::move(record.message), record.retryable);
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
    if (record.recovery) details.recovery = bootstrap::to_json(*record.recovery);
  }
  return out;
}

ApiError ApiError::from_settings(const settings_contracts::SettingsError& error) {
  return simple(error.code(), error.code());
}

ApiError ApiError::from_account(const account_contracts::AccountError& error) {
  return simple(error.code(), error.code());
}

nlohmann::ordered_json to_json(const ApiError& error) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  const auto* details = error.details();
  if (details && details->history_restore) out["history_restore"] = *details->history_restore;
  if (details && details->protection) out["protection"] = *details->protection;
  out["code"] = error.code();
  out["message"] = error.message();
  if (details && details->detail) out["detail"] = *details->detail;
  if (details && details->hint) out["hint"] = *details->hint;
  if (details && details->field) out["field"] = *details->field;
  if (details && details->detail_code) out["detail_code"] = *details->detail_code;
  out["retryable"] = error.retryable();
  if (details && details->operation_id) out["operation_id"] = *details->operation_id;
  if (details && details->progress) out["progress"] = sources::to_json(*details->progress);
  if (details && details->conflict) out["conflict"] = sources::to_json(*details->conflict);
  if (details && !details->blocked_agent_ids.empty()) out["blocked_agent_ids"] = details->blocked_agent_ids;
  if (details && details->recovery) out["recovery"] = *details->recovery;
  return out;
}

nlohmann::ordered_json public_operation_snapshot(const sources::SourceOperation& operation) {
  const auto projected = bootstrap::public_projection::source_operation(operation);
  nlohmann::ordered_json diagnostics = nlohmann::ordered_json::array();
  for (const auto& diagnostic : projected.diagnostics) {
    ApiError error(std::string(diagnostic.code()), std::string(diagnostic.message()), diagnostic.retryable);
    if (diagnostic.field) error.details_mut().field = diagnostic.field;
    diagnostics.push_back(to_json(error));
  }
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = projected.id;
  out["kind"] = sources::to_text(projected.kind);
  out["state"] = sources::to_text(projected.state);
  out["message"] = nullptr;
  out["diagnostics"] = std::move(diagnostics);
  out["targets"] = projected.targets;
  out["sourceScope"] = sources::to_json(projected.source_scope);
  if (projected.refresh_result) out["refreshResult"] = sources::to_json(*projected.refresh_result);
  out["cancellable"] = projected.cancellable;
  out["cancelRequested"] = projected.cancel_requested;
  return out;
}

std::string wire_text(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string wire_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace orvane::desktop
