#pragma once
// The per-agent view of a skill's application and the rule that turns it into a disable plan.
// Pure functions.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/agent-applications/application_records.hpp"

namespace orvane::agent_applications {

inline constexpr std::string_view reason_agent_unavailable = "agent_unavailable";
inline constexpr std::string_view reason_unsafe_skill_name = "unsafe_skill_name";
inline constexpr std::string_view reason_skill_name_conflict = "skill_name_conflict";
inline constexpr std::string_view reason_entry_missing = "entry_missing";
inline constexpr std::string_view reason_entry_outdated = "entry_outdated";
inline constexpr std::string_view reason_entry_target_missing = "entry_target_missing";
inline constexpr std::string_view reason_target_occupied = "target_occupied";

struct ApplicationProjection {
  ApplicationState state = ApplicationState::Disabled;
  std::optional<std::string> reason_code;
  std::vector<ApplicationAction> actions;
  // The library has an `AppliedSkillRelation` for this skill and agent.
  bool relation_exists = false;
  // The entry is the recorded managed entry, so disabling may remove it.
  bool entry_removable = false;

  friend bool operator==(const ApplicationProjection&, const ApplicationProjection&) = default;
};

// Refusal of an application action: one reason code; displayed as
// "application action is unavailable: {reason}".
class ApplicationError {
public:
  explicit ApplicationError(std::string_view reason) : reason_(reason) {}

  std::string_view reason() const { return reason_; }
  std::string_view code() const { return reason_; }
  std::string message() const { return "application action is unavailable: " + reason_; }

  friend bool operator==(const ApplicationError&, const ApplicationError&) = default;

private:
  std::string reason_;
};

// The first of the ten rules that applies decides the view.
ApplicationProjection project(const std::optional<AppliedSkillRelation>& relation, const EntryObservation& observation,
                              bool agent_available, bool name_safe, bool name_conflict);

// A view with `relation_exists` true and the reason set.
ApplicationProjection projection(ApplicationState state, std::string_view reason, std::vector<ApplicationAction> actions,
                                 bool entry_removable);

// No relation: `Noop`; relation but the agent is unavailable: refused; otherwise `Disable`,
// removing the entry when it is removable.
std::expected<ApplicationPlan, ApplicationError> plan_disable(const ApplicationProjection& projection);

// Whether a skill name may be used as a directory entry on any common file system: not empty,
// "." or ".."; not ending in a space or "."; no control character (below U+0020, U+007F to
// U+009F); none of / \ < > : " | ? *; and the part before the first "." is not a reserved
// device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9; ASCII letters compared without case).
// Text that is not UTF-8 is never safe.
bool is_safe_entry_name(std::string_view name);

}  // namespace orvane::agent_applications
