/*
 * Builds provider errors and carries them to and from JSON. Writing goes through to_json and a
 * dump. Reading parses the text strictly, hands the value to source_provider_error_from_json, and
 * returns the first problem found as a base::Error.
 */
#include "orvane/source-contracts/source_provider_error.hpp"

#include <nlohmann/json.hpp>

#include "orvane/base/json.hpp"
#include "orvane/base/json_fields.hpp"
#include "orvane/base/try.hpp"
#include "orvane/base/url_credentials.hpp"

namespace orvane::source_contracts {

namespace {

using base::json_fields::refuse;
// Marks a document that parsed but has the wrong shape. Text that strict_json turns down keeps the
// parser's own code, so a repeated key is not reported under this one.
constexpr std::string_view error_record_code = invalid_provider_error_code;

}  // namespace

// The message is passed through without_url_credentials here, so errors read back from JSON get
// the same treatment as new ones. The code is stored as given.
SourceProviderError::SourceProviderError(std::string_view code, std::string_view message, bool retryable)
    : code_(code), message_(base::without_url_credentials(message)), retryable(retryable) {}

SourceProviderError SourceProviderError::cancelled() {
  return SourceProviderError("cancelled", "source operation cancelled", /*retryable=*/true);
}

nlohmann::ordered_json to_json(const SourceProviderError& error) {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["code"] = error.code();
  json["message"] = error.message();
  // An absent field is written as null, while warning_only below appears only when true.
  json["field"] = error.field ? nlohmann::ordered_json(*error.field) : nullptr;
  json["retryable"] = error.retryable;
  if (error.warning_only) json["warning_only"] = true;
  return json;
}

std::string write_source_provider_error(const SourceProviderError& error) { return to_json(error).dump(); }

std::expected<SourceProviderError, base::Error> source_provider_error_from_json(const nlohmann::json& value) {
  ORVANE_TRY_VOID(base::json_fields::require_object(value, "a source provider error", error_record_code));
  ORVANE_TRY(error_code, base::json_fields::require_string(value, "code", error_record_code));
  ORVANE_TRY(message, base::json_fields::require_string(value, "message", error_record_code));
  ORVANE_TRY(retryable, base::json_fields::require_bool(value, "retryable", error_record_code));

  SourceProviderError error(*error_code, *message, *retryable);
  // A missing key and a null both leave the field unset.
  if (const auto field = value.find("field"); field != value.end() && !field->is_null()) {
    if (!field->is_string()) return refuse(error_record_code, "invalid type for `field`: expected a string or null");
    error.field = field->get<std::string>();
  }
  // Unlike field, a null here is refused. Keys not looked up in this function are ignored.
  if (const auto warning = value.find("warning_only"); warning != value.end()) {
    if (!warning->is_boolean()) return refuse(error_record_code, "invalid type for `warning_only`: expected a boolean");
    error.warning_only = warning->get<bool>();
  }
  return error;
}

std::expected<SourceProviderError, base::Error> read_source_provider_error(std::string_view text) {
  ORVANE_TRY(value, base::strict_json(text));
  return source_provider_error_from_json(*value);
}

}  // namespace orvane::source_contracts
