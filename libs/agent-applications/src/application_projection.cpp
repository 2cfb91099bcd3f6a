/*
 * Decides what can be said and done about one skill at one agent, and turns that view into a
 * disable plan. `project` tests agent, name and conflict before it looks at the entry, so an early
 * failure hides whatever was observed there. `plan_disable` sees only the finished view, which
 * means the relation flag, the removable flag and the reason code must already be right when the
 * view is built. The name check stands apart: `project` receives its outcome as a bool and does
 * not call it.
 */
#include "orvane/agent-applications/application_projection.hpp"

#include <cstdint>

#include "orvane/base/utf8.hpp"

namespace orvane::agent_applications {

namespace {

using Action = ApplicationAction;
using Kind = EntryObservation::Kind;

// The entry has not been considered at this stage, so it is never marked removable; a later
// disable then leaves it in place.
ApplicationProjection unavailable_before_entry(std::string_view reason, bool relation_exists) {
  return {ApplicationState::Unavailable, std::string(reason), {}, relation_exists, false};
}

}  // namespace

ApplicationProjection projection(ApplicationState state, std::string_view reason, std::vector<ApplicationAction> actions,
                                 bool entry_removable) {
  return {state, std::string(reason), std::move(actions), true, entry_removable};
}

ApplicationProjection project(const std::optional<AppliedSkillRelation>& relation, const EntryObservation& observation,
                              bool agent_available, bool name_safe, bool name_conflict) {
  const bool related = relation.has_value();
  // This check must stay first: its reason is the only one `plan_disable` refuses, and another
  // reason put ahead of it would let a disable through.
  if (!agent_available) return unavailable_before_entry(reason_agent_unavailable, related);
  if (!name_safe) return unavailable_before_entry(reason_unsafe_skill_name, related);
  if (name_conflict) return unavailable_before_entry(reason_skill_name_conflict, related);
  if (related) {
    // Each kind returns, so a related skill does not reach the rules for unrelated ones below.
    switch (observation.kind) {
      case Kind::Missing:
        return projection(ApplicationState::NeedsAttention, reason_entry_missing, {Action::Enable, Action::Disable},
                          false);
      case Kind::Current:
        return {ApplicationState::Enabled, std::nullopt, {Action::Disable}, true, true};
      case Kind::Outdated:
        return projection(ApplicationState::NeedsAttention, reason_entry_outdated, {Action::Enable, Action::Disable},
                          true);
      case Kind::TargetMissing:
        return projection(ApplicationState::NeedsAttention, reason_entry_target_missing,
                          {Action::Enable, Action::Disable}, true);
      case Kind::Occupied:
        return projection(ApplicationState::Unavailable, reason_target_occupied, {Action::Disable, Action::Reveal},
                          false);
    }
  }
  if (observation.kind == Kind::Missing) return {ApplicationState::Disabled, std::nullopt, {Action::Enable}, false, false};
  // Without a relation even a `Current` entry counts as occupied, so neither enable nor disable is
  // offered.
  return {ApplicationState::Unavailable, std::string(reason_target_occupied), {Action::Reveal}, false, false};
}

std::expected<ApplicationPlan, ApplicationError> plan_disable(const ApplicationProjection& view) {
  if (!view.relation_exists) return ApplicationPlan::noop();
  // An empty `reason_code` compares unequal here, so an enabled view goes on to the disable plan.
  if (view.reason_code == reason_agent_unavailable) return std::unexpected(ApplicationError(reason_agent_unavailable));
  return ApplicationPlan::disable(view.entry_removable);
}

namespace {

// CON, PRN, AUX, NUL, COM1-9 or LPT1-9, ASCII letters compared without case.
bool is_reserved_device_name(std::string_view stem) {
  std::string upper(stem);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
  // The exact length keeps "LPT10" usable, and the digit range keeps "COM0" usable.
  if (upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT"))) {
    return upper[3] >= '1' && upper[3] <= '9';
  }
  return false;
}

}  // namespace

bool is_safe_entry_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.back() == ' ' || name.back() == '.') return false;
  constexpr std::string_view forbidden = "/\\<>:\"|?*";
  // The loop has no increment because `next_code_point` moves `i` past the bytes it decodes.
  for (std::size_t i = 0; i < name.size();) {
    std::uint32_t point = 0;
    if (!base::next_code_point(name, i, point)) return false;
    if (point < 0x20 || (point >= 0x7F && point <= 0x9F)) return false;
    // The bound must come before the cast: U+013A cut down to one byte would be 0x3A, a colon, and
    // be refused.
    if (point < 0x80 && forbidden.find(static_cast<char>(point)) != std::string_view::npos) return false;
  }
  // With no dot, `find` gives `npos` and the stem is the whole name; "nul.tar.gz" gives "nul", and
  // ".hidden" gives an empty stem.
  const std::string_view stem = name.substr(0, name.find('.'));
  return stem.empty() || !is_reserved_device_name(stem);
}

}  // namespace orvane::agent_applications
