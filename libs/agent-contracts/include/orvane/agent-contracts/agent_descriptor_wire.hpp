/*
 * Ties the records to their JSON keys through `wire_table` overloads that differ only in their
 * `std::type_identity` tag. The tag is empty, so a table is chosen by type alone, with no record
 * at hand, and argument-dependent lookup finds it through the record's namespace.
 */
#pragma once
// The wire tables of agent_descriptor.hpp (wire_record.hpp): only the sources that write or read
// those records as JSON, or make their TypeScript types, include them.

#include <type_traits>

#include "orvane/agent-contracts/agent_descriptor.hpp"
#include "orvane/base/wire_record.hpp"

namespace orvane::agent_contracts {

// A plain field list cannot express this shape: the bool becomes the text `state`, and `code` and
// `message` exist only when unavailable. The TypeScript text must therefore change together with
// `to_json`.
constexpr auto wire_table(std::type_identity<AgentAvailability>) {
  return base::wire::written_by_hand<AgentAvailability>(
      "AgentAvailability", R"({ state: "available" } | { state: "unavailable"; code: string; message: string })");
}

constexpr auto wire_table(std::type_identity<AgentDescriptor>) {
  using R = AgentDescriptor;
  using base::wire::field;
  // With `omitted`, an empty `icon` leaves no key at all rather than a null.
  return base::wire::record<R>("AgentDescriptor", field("id", &R::id), field("displayName", &R::display_name),
                               field("displayNameKey", &R::display_name_key), field("order", &R::order),
                               field("availability", &R::availability),
                               field("userSkillsPath", &R::user_skills_path),
                               field("canCreateRoot", &R::can_create_root),
                               field("icon", &R::icon, base::wire::omitted));
}

constexpr auto wire_table(std::type_identity<SubagentCapability>) {
  using R = SubagentCapability;
  using base::wire::field;
  // The optional version has no `omitted` marker, so when empty its key stays, as null.
  return base::wire::record<R>("SubagentCapability", field("supported", &R::supported),
                               field("mechanism", &R::mechanism), field("reload", &R::reload),
                               field("emptyPromptMinimumVersion", &R::empty_prompt_minimum_version));
}

}  // namespace orvane::agent_contracts
