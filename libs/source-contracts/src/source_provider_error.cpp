#include "orvane/source-contracts/source_provider_error.hpp"

#include "orvane/base/json.hpp"

namespace orvane::source_contracts {

namespace {

std::unexpected<base::Error> refuse(std::string message) {
  return std::unexpected(base::Error(std::string(invalid_provider_error_code), std::move(message)));
}

std::string backticked(std::string_view key) { return "`" + std::string(key) + "`"; }

std::expected<const nlohmann::json*, base::Error> required(const nlohmann::json& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end()) return refuse("missing field " + backticked(key));
  return &*it;
}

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
  if (!value.is_object()) return refuse("a source provider error must be a JSON object");
  auto code = required(value, "code");
  if (!code) return std::unexpected(code.error());
  if (!(*code)->is_string()) return refuse("invalid type for `code`: expected a string");
  auto message = required(value, "message");
  if (!message) return std::unexpected(message.error());
  if (!(*message)->is_string()) return refuse("invalid type for `message`: expected a string");
  auto retryable = required(value, "retryable");
  if (!retryable) return std::unexpected(retryable.error());
  if (!(*retryable)->is_boolean()) return refuse("invalid type for `retryable`: expected a boolean");

  SourceProviderError error((*code)->get_ref<const std::string&>(), (*message)->get_ref<const std::string&>(),
                            (*retryable)->get<bool>());
  if (const auto field = value.find("field"); field != value.end() && !field->is_null()) {
    if (!field->is_string()) return refuse("invalid type for `field`: expected a string or null");
    error.field = field->get<std::string>();
  }
  if (const auto warning = value.find("warning_only"); warning != value.end()) {
    if (!warning->is_boolean()) return refuse("invalid type for `warning_only`: expected a boolean");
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
