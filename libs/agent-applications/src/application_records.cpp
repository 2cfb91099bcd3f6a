/*
 * Converts application records to and from JSON and maps their enums to fixed texts. Plan kinds,
 * operation states and found kinds are used as indexes into name arrays, so each array must keep
 * the order of its enumerators. The readers check shape before content and report their failures
 * under one shared error code, while the writers have no failure result. Objects are
 * `ordered_json`, so keys are written in the order they are assigned.
 */
#include "orvane/agent-applications/application_records.hpp"

#include <array>
#include <utility>

#include <nlohmann/json.hpp>

#include "orvane/base/json_fields.hpp"
#include "orvane/base/try.hpp"

namespace orvane::agent_applications {

using Json = nlohmann::ordered_json;

namespace {

std::unexpected<base::Error> refuse(std::string message) {
  return std::unexpected(base::Error(std::string(invalid_application_record_code), std::move(message)));
}

// `to_json` indexes this by kind while the reader searches the pairs, so a row out of enumerator
// order would be written under one name and read back as another kind.
constexpr std::array<std::pair<ApplicationPlan::Kind, std::string_view>, 6> plan_names = {{
    {ApplicationPlan::Kind::Noop, "Noop"},
    {ApplicationPlan::Kind::Enable, "Enable"},
    {ApplicationPlan::Kind::Disable, "Disable"},
    {ApplicationPlan::Kind::RepairMissing, "RepairMissing"},
    {ApplicationPlan::Kind::RetargetManaged, "RetargetManaged"},
    {ApplicationPlan::Kind::AdoptSameContent, "AdoptSameContent"},
}};

// Used in both directions: "completed" sits at index 2, the value of `Completed`. Reordering would
// change the meaning of text already written.
constexpr std::array<std::string_view, 4> operation_state_names = {"prepared", "committed", "completed", "rolled_back"};
constexpr std::array<std::string_view, 4> found_names = {"link", "directory", "file", "other"};

std::unexpected<base::Error> unknown_plan(std::string_view name) {
  return refuse("unknown variant `" + std::string(name) +
                "`, expected one of `Noop`, `Enable`, `Disable`, `RepairMissing`, `RetargetManaged`, "
                "`AdoptSameContent`");
}

}  // namespace

Json to_json(const ApplicationPlan& plan) {
  // `Disable` alone carries a flag, hence the object form; for the other kinds `remove_entry` is
  // not written.
  if (plan.kind == ApplicationPlan::Kind::Disable) {
    Json inner = Json::object();
    inner["remove_entry"] = plan.remove_entry;
    Json out = Json::object();
    out["Disable"] = std::move(inner);
    return out;
  }
  return Json(std::string(plan_names[static_cast<std::size_t>(plan.kind)].second));
}

std::expected<ApplicationPlan, base::Error> application_plan_from_json(const Json& value) {
  if (value.is_string()) {
    const auto& name = value.get_ref<const std::string&>();
    for (const auto& [kind, text] : plan_names) {
      // Bare "Disable" is passed over here so that it gets the more exact message below instead of
      // being called unknown.
      if (text == name && kind != ApplicationPlan::Kind::Disable) return ApplicationPlan{kind, false};
    }
    if (name == "Disable") return refuse("the `Disable` plan needs its `remove_entry` field");
    return unknown_plan(name);
  }
  // The size check also makes `begin()` valid to dereference; an empty object falls through to the
  // final refusal.
  if (value.is_object() && value.size() == 1) {
    const std::string& name = value.begin().key();
    const Json& body = value.begin().value();
    // The object form belongs to `Disable` alone, so {"Enable":{}} is refused although "Enable" is
    // accepted as a string.
    if (name != "Disable") return unknown_plan(name);
    if (!body.is_object()) return refuse("the `Disable` plan must hold an object");
    // A missing flag is an error, not false, since false is itself an instruction to leave the
    // entry alone.
    ORVANE_TRY(remove_entry, base::json_fields::require_bool(body, "remove_entry", invalid_application_record_code));
    return ApplicationPlan::disable(*remove_entry);
  }
  return refuse("an application plan must be a case name or a one-key object");
}

std::string_view to_string(ApplicationOperationState state) {
  return operation_state_names[static_cast<std::size_t>(state)];
}

std::optional<ApplicationOperationState> parse_application_operation_state(std::string_view text) {
  // The match is exact and case-sensitive; text that matches no name gives an empty result, not an
  // error.
  for (std::size_t i = 0; i < operation_state_names.size(); ++i) {
    if (operation_state_names[i] == text) return static_cast<ApplicationOperationState>(i);
  }
  return std::nullopt;
}

Json to_json(const ApplicationOperation& operation) {
  Json out = Json::object();
  out["operationId"] = operation.operation_id;
  out["centerId"] = operation.center_id;
  out["agentIds"] = operation.agent_ids;
  out["state"] = std::string(to_string(operation.state));
  return out;
}

std::string_view to_string(ApplicationState state) { return base::wire::text(state); }

std::string_view to_string(ApplicationAction action) { return base::wire::text(action); }

std::string_view to_string(EntryObservation::Found found) { return found_names[static_cast<std::size_t>(found)]; }

Json to_json(const SameContentAdoption& adoption) {
  Json out = Json::object();
  out["entry_identity"] = adoption.entry_identity;
  out["content_hash"] = adoption.content_hash;
  return out;
}

std::expected<SameContentAdoption, base::Error> same_content_adoption_from_json(const Json& value) {
  if (!value.is_object()) return refuse("a same-content adoption must be a JSON object");
  SameContentAdoption out;
  // Pairing each key with a pointer to its field lets one body read both. "entry_identity" is read
  // first, so it is the one reported when both are missing. A failure leaves before `out` is
  // returned, so no half-filled record gets out.
  for (auto [key, field] : {std::pair{"entry_identity", &out.entry_identity}, std::pair{"content_hash", &out.content_hash}}) {
    ORVANE_TRY(text, base::json_fields::require_string(value, key, invalid_application_record_code));
    *field = std::move(*text);
  }
  return out;
}

}  // namespace orvane::agent_applications
