/*
 * Prepares JSON for the wire: the public form of a source operation, and the text of any JSON
 * value. An operation goes through the public projection first, and the output is built from that
 * projection alone.
 */
#include "orvane/desktop/api_error.hpp"

#include <nlohmann/json.hpp>

#include "orvane/bootstrap/public_projection.hpp"

namespace orvane::desktop {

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
  // The key stays present but null; texts travel in the diagnostics.
  out["message"] = nullptr;
  out["diagnostics"] = std::move(diagnostics);
  out["targets"] = projected.targets;
  out["sourceScope"] = sources::to_json(projected.source_scope);
  // Left out altogether, not null, when there is no result.
  if (projected.refresh_result) out["refreshResult"] = sources::to_json(*projected.refresh_result);
  out["cancellable"] = projected.cancellable;
  out["cancelRequested"] = projected.cancel_requested;
  return out;
}

std::string wire_text(const nlohmann::ordered_json& value) {
  // Bytes that are not UTF-8 become the replacement character, where the default handler would
  // throw. The -1 keeps the text on one line.
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string wire_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace orvane::desktop
