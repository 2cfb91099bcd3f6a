/*
 * Writes the agent original records as JSON and reads the restore request back. The content record
 * goes through the generic wire writer, while the request is built by hand with snake_case keys
 * and nested center and entry objects. Reading runs the same keys in reverse and stops at the
 * first field that fails, so no half-filled request is returned. A key changed in the writer has
 * to change in the reader too.
 */
#include "orvane/catalog/agent_original.hpp"

#include <nlohmann/json.hpp>

#include "orvane/base/error_cause.hpp"
#include "orvane/base/json.hpp"
#include "orvane/base/json_fields.hpp"
#include "orvane/base/path_json.hpp"
#include "orvane/base/try.hpp"
#include "orvane/base/wire_json.hpp"
#include "orvane/catalog/port_records.hpp"
#include "orvane/catalog/port_records_wire.hpp"
#include "record_fields.hpp"

namespace orvane::catalog::agent_original {
namespace {

using nlohmann::ordered_json;
namespace fields = model::fields;

// The name and code end up in the errors for this record, so a bad field is reported against the
// struct it belongs to.
constexpr fields::Record restore_record{"struct AgentOriginalRestoreRequest", port::invalid_catalog_record_code};

}  // namespace

std::expected<ordered_json, base::Error> to_json(const AgentOriginalContent& content) { return base::wire::write(content); }

std::expected<ordered_json, base::Error> to_json(const AgentOriginalRestoreRequest& request) {
  // The destination is a name the user typed; it is kept byte for byte, whatever its encoding.
  const ordered_json export_to =
      request.export_to ? base::byte_preserving_path_value(*request.export_to) : ordered_json(nullptr);
  // The one nested conversion here that can fail runs before the object is built; ORVANE_TRY
  // leaves the function on failure, and the result is unwrapped with *entry below.
  ORVANE_TRY(entry, agent_contracts::to_json(request.entry));
  // ordered_json keeps insertion order, so the order of these assignments is the order of keys in
  // the output.
  ordered_json value = ordered_json::object();
  value["export_to"] = std::move(export_to);
  value["export_parent_identity"] =
      request.export_parent_identity ? ordered_json(*request.export_parent_identity) : ordered_json(nullptr);
  value["original_id"] = request.original_id;
  value["center"] = content_contracts::to_json(request.center);
  value["entry"] = std::move(*entry);
  value["expected_entry_identity"] = request.expected_entry_identity;
  value["request_id"] = request.request_id;
  value["fingerprint"] = request.fingerprint;
  return value;
}

std::expected<AgentOriginalRestoreRequest, base::Error> agent_original_restore_request_from_json(
    const nlohmann::json& value) {
  ORVANE_TRY_VOID(fields::object_of(value, restore_record));
  AgentOriginalRestoreRequest request;
  // A missing key and an explicit null both leave export_to empty; the writer uses null.
  if (auto export_to = value.find("export_to"); export_to != value.end() && !export_to->is_null()) {
    auto path = base::path_from_byte_preserving_value(*export_to);
    if (!path) {
      base::Error invalid(std::string(restore_record.code), "invalid value for `export_to` in " +
                                                                std::string(restore_record.name) + ": " +
                                                                std::string(path.error().message()));
      // The new error carries this record's code and names the field, and the path error stays
      // attached as its cause.
      return std::unexpected(base::caused_by(std::move(invalid), path.error()));
    }
    request.export_to = std::move(*path);
  }
  ORVANE_TRY(parent, fields::optional_text(value, "export_parent_identity", restore_record));
  request.export_parent_identity = std::move(*parent);
  // The braced list needs one pair type throughout, so only plain string members fit here; the
  // pointers write straight into request.
  for (auto [key, field] : {std::pair{"original_id", &request.original_id},
                            std::pair{"expected_entry_identity", &request.expected_entry_identity},
                            std::pair{"request_id", &request.request_id},
                            std::pair{"fingerprint", &request.fingerprint}}) {
    ORVANE_TRY(text, fields::required_text(value, key, restore_record));
    *field = std::move(*text);
  }
  auto center = value.find("center");
  if (center == value.end()) return fields::missing_field("center", restore_record);
  ORVANE_TRY(skill, content_contracts::center_snapshot_from_json(*center));
  request.center = std::move(*skill);
  auto entry = value.find("entry");
  if (entry == value.end()) return fields::missing_field("entry", restore_record);
  // nlohmann::json sorts object keys by name, so the order the entry had in the text is already
  // gone before this copy is made.
  ORVANE_TRY(plan, agent_contracts::agent_entry_plan_from_json(base::json_fields::ordered_copy(*entry)));
  request.entry = std::move(*plan);
  return request;
}

std::expected<AgentOriginalRestoreRequest, base::Error> read_agent_original_restore_request(std::string_view text) {
  ORVANE_TRY(value, base::strict_json(text));
  return agent_original_restore_request_from_json(*value);
}

}  // namespace orvane::catalog::agent_original
