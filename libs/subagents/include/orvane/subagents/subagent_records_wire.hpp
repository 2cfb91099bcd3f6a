/*
 * Pairs each record's JSON keys with its members in constexpr tables, one overload per record
 * type. The std::type_identity parameter carries only the type, so a table can be chosen without a
 * record at hand, and argument-dependent lookup finds the overload in the record's own namespace.
 * The order of the fields is part of the stored format, because it sets both the order of written
 * keys and the positions in the array form.
 */
#pragma once
// The wire tables of subagent_records.hpp (wire_record.hpp): only the sources that write or read
// those records as JSON, or make their TypeScript types, include them.

#include <type_traits>

#include "orvane/base/wire_record.hpp"
#include "orvane/subagents/subagent_records.hpp"

namespace orvane::subagents {

constexpr auto wire_table(std::type_identity<SubagentSkillReference>) {
  using R = SubagentSkillReference;
  using base::wire::field;
  return base::wire::record<R>("SubagentSkillReference", field("nameKey", &R::name_key));
}

constexpr auto wire_table(std::type_identity<Subagent>) {
  using R = Subagent;
  using base::wire::field;
  // In the array form the revision is the fifth value. Swapping two text fields, such as name and
  // description, would still read old arrays without an error, but into the wrong members.
  return base::wire::record<R>("Subagent", field("id", &R::id), field("name", &R::name),
                               field("description", &R::description), field("rolePrompt", &R::role_prompt),
                               field("revision", &R::revision), field("members", &R::members));
}

constexpr auto wire_table(std::type_identity<SubagentInstallation>) {
  using R = SubagentInstallation;
  using base::wire::field;
  return base::wire::record<R>("SubagentInstallation", field("subagentId", &R::subagent_id),
                               field("agentId", &R::agent_id), field("revision", &R::revision),
                               field("homePath", &R::home_path), field("files", &R::files));
}

constexpr auto wire_table(std::type_identity<SubagentChange>) {
  using R = SubagentChange;
  using base::wire::field;
  // Both sides have the same type, so swapping them would make a creation in array form read as a
  // deletion.
  return base::wire::record<R>("SubagentChange", field("before", &R::before), field("after", &R::after));
}

constexpr auto wire_table(std::type_identity<SubagentInstallationChange>) {
  using R = SubagentInstallationChange;
  using base::wire::field;
  return base::wire::record<R>("SubagentInstallationChange", field("before", &R::before),
                               field("after", &R::after));
}

constexpr auto wire_table(std::type_identity<NativeConfigChange>) {
  using R = NativeConfigChange;
  using base::wire::field;
  // The keys are snake_case here, "home_path" where the installation has "homePath"; making them
  // alike would change the format.
  return base::wire::record<R>("NativeConfigChange", field("home_path", &R::home_path), field("path", &R::path),
                               field("before", &R::before), field("after", &R::after),
                               field("observed", &R::observed));
}

constexpr auto wire_table(std::type_identity<SubagentsState>) {
  using R = SubagentsState;
  using base::wire::field;
  return base::wire::record<R>("SubagentsState", field("subagents", &R::subagents),
                               field("installations", &R::installations));
}

}  // namespace orvane::subagents
