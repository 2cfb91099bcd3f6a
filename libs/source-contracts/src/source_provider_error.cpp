#include "orvane/source-contracts/source_provider_error.hpp"

#include "orvane/base/json.hpp"
#include "orvane/base/json_fields.hpp"

namespace orvane::source_contracts {

namespace {

using base::json_fields::refuse;
constexpr std::string_view code = invalid_provider_error_code;

}  // namespace

SourceProviderError SourceProviderError::cancelled() {
  return SourceProviderError("cancelled", "source operation cancelled", /*retryable=*/true);
}

nlohmann::ordered_json to_json(const SourceProviderError& error) {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["code"] = error.code();
  json["message"] = error.message();
  json["field"] = error.field ? nlohmann::ordered_json(*error.field) : nullptr;
  json["retryable"] = error.retryable;
  if (error.warning_only) json["warning_only"] = true;
  return json;
}

std::string write_source_provider_error(const SourceProviderError& error) { return to_json(error).dump(); }

std::expected<SourceProviderError, base::Error> source_provider_error_from_json(const nlohmann::json& value) {
  if (auto ok = base::json_fields::require_object(value, "a source provider error", code); !ok) {
    return std::unexpected(ok.error());
  }
  auto error_code = base::json_fields::require_string(value, "code", code);
  if (!error_code) return std::unexpected(error_code.error());
  auto message = base::json_fields::require_string(value, "message", code);
  if (!message) return std::unexpected(message.error());
  auto retryable = base::json_fields::require_bool(value, "retryable", code);
  if (!retryable) return std::unexpected(retryable.error());

  SourceProviderError error(*error_code, *message, *retryable);
  if (const auto field = value.find("field"); field != value.end() && !field->is_null()) {
    if (!field->is_string()) return refuse(code, "invalid type for `field`: expected a string or null");
    error.field = field->get<std::string>();
  }
  if (const auto warning = value.find("warning_only"); warning != value.end()) {
    if (!warning->is_boolean()) return refuse(code, "invalid type for `warning_only`: expected a boolean");
    error.warning_only = warning->get<bool>();
  }
  return error;
}

std::expected<SourceProviderError, base::Error> read_source_provider_error(std::string_view text) {
  auto value = base::strict_json(text);
  if (!value) return std::unexpected(value.error());
  return source_provider_error_from_json(*value);
}

}  // namespace orvane::source_contracts
