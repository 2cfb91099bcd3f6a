/*
 * Turns a refresh status into its compact JSON text, reads it back and maps it to the control's
 * view of an operation. Reading is fail-fast: the first key that is missing or has the wrong type
 * ends it with an error, so a caller gets a whole status or none. The functions share no state and
 * touch no file, so storing the text is the caller's part.
 */
#include "refresh_status.hpp"

#include <nlohmann/json.hpp>

#include "orvane/base/json.hpp"
#include "orvane/base/json_fields.hpp"
#include "orvane/base/try.hpp"

namespace orvane::bootstrap {

namespace {

namespace fields = base::json_fields;
using Json = nlohmann::json;

// Reads a required array of strings. An empty array gives an empty vector, but one entry that is
// not a string refuses the whole field, and the error names the array's key rather than the
// entry's position.
std::expected<std::vector<std::string>, base::Error> require_texts(const Json& object, std::string_view key) {
  ORVANE_TRY(value, fields::require_field(object, key, invalid_refresh_status_code));
  if (!(*value)->is_array()) {
    return fields::refuse(invalid_refresh_status_code,
                          fields::FieldTexts{}.invalid_type(key, "an array"));
  }
  std::vector<std::string> texts;
  for (const Json& entry : **value) {
    ORVANE_TRY(text, fields::read_string(entry, key, invalid_refresh_status_code));
    texts.push_back(std::move(*text));
  }
  return texts;
}

}  // namespace

std::string write_refresh_status(const RefreshStatus& status) {
  // The ordered type keeps the keys as inserted; plain nlohmann::json would sort them by name.
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["id"] = status.id;
  json["state"] = status.state;
  json["targets"] = status.targets;
  json["cancellable"] = status.cancellable;
  json["cancelRequested"] = status.cancel_requested;
  json["failures"] = status.failures;
  return fields::compact_text(json);
}

std::expected<RefreshStatus, base::Error> read_refresh_status(std::string_view text) {
  ORVANE_TRY(json, base::strict_json(text));
  ORVANE_TRY_VOID(fields::require_object(*json, "refresh status", invalid_refresh_status_code));
  ORVANE_TRY(id, fields::require_string(*json, "id", invalid_refresh_status_code));
  ORVANE_TRY(state, fields::require_string(*json, "state", invalid_refresh_status_code));
  ORVANE_TRY(targets, require_texts(*json, "targets"));
  ORVANE_TRY(cancellable, fields::require_bool(*json, "cancellable", invalid_refresh_status_code));
  ORVANE_TRY(cancel_requested, fields::require_bool(*json, "cancelRequested", invalid_refresh_status_code));
  ORVANE_TRY(failures, require_texts(*json, "failures"));
  return RefreshStatus{std::move(*id),         std::move(*state), std::move(*targets), *cancellable,
                       *cancel_requested, std::move(*failures)};
}

sources::SourceOperationControlStatus control_status(const RefreshStatus& status) {
  sources::SourceOperationControlStatus control;
  control.operation_id = status.id;
  // The fallback is made only in this view: the state text "paused" stays "paused" in the
  // RefreshStatus but becomes Running here.
  control.state = sources::source_operation_state_from_text(status.state).value_or(sources::SourceOperationState::Running);
  control.targets = status.targets;
  control.cancellable = status.cancellable;
  control.cancel_requested = status.cancel_requested;
  control.failures = status.failures;
  return control;
}

}  // namespace orvane::bootstrap
