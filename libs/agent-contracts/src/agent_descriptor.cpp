/*
 * Writes agent descriptors and subagent capabilities as ordered JSON and reads capabilities back.
 * Text goes through a strict parse and then field checks, and a failure at either step comes back
 * as an error value.
 */
#include "orvane/agent-contracts/agent_descriptor.hpp"
#include "orvane/agent-contracts/agent_descriptor_wire.hpp"
#include "orvane/agent-contracts/descriptor_text.hpp"

#include <nlohmann/json.hpp>

#include "orvane/base/json.hpp"
#include "orvane/base/try.hpp"
#include "orvane/base/wire_json.hpp"
#include "record_json.hpp"

namespace orvane::agent_contracts {

using detail::Json;

// The keys depend on the state: an available agent gets `state` alone, an unavailable one also
// `code` and `message`.
Json to_json(const AgentAvailability& availability) {
  Json out = Json::object();
  if (availability.available) {
    out["state"] = "available";
  } else {
    out["state"] = "unavailable";
    out["code"] = availability.code;
    out["message"] = availability.message;
  }
  return out;
}

// Paths are compared by their native text because path equality works by component:
// "/home/u//.codex" equals "/home/u/.codex" there, yet the two are written as different JSON.
bool same_text(const AgentDescriptor& a, const AgentDescriptor& b) {
  return a.id == b.id && a.display_name == b.display_name && a.display_name_key == b.display_name_key &&
         a.order == b.order && a.availability == b.availability &&
         a.user_skills_path.native() == b.user_skills_path.native() && a.can_create_root == b.can_create_root &&
         a.icon == b.icon;
}

std::expected<Json, base::Error> to_json(const AgentDescriptor& descriptor) { return base::wire::write(descriptor); }

Json to_json(const SubagentCapability& capability) { return base::wire::write(capability); }

// Fields are checked in this order, so with two bad keys the earlier one is reported. Unknown keys
// are ignored.
std::expected<SubagentCapability, base::Error> subagent_capability_from_json(const Json& value) {
  if (!value.is_object()) return detail::refuse("a subagent capability must be a JSON object");
  ORVANE_TRY(supported, detail::bool_field(value, "supported"));
  ORVANE_TRY(mechanism, detail::string_field(value, "mechanism"));
  ORVANE_TRY(reload, detail::string_field(value, "reload"));
  ORVANE_TRY(minimum, detail::optional_string_field(value, "emptyPromptMinimumVersion"));
  return SubagentCapability{*supported, std::move(*mechanism), std::move(*reload), std::move(*minimum)};
}

// The strict parse refuses a repeated key before the fields are looked at.
std::expected<SubagentCapability, base::Error> read_subagent_capability(std::string_view text) {
  ORVANE_TRY(value, base::strict_json_ordered(text));
  return subagent_capability_from_json(*value);
}

}  // namespace orvane::agent_contracts
