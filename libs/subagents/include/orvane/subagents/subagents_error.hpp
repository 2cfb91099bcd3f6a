#pragma once
// The failure of every operation of the subagents feature: one stable snake_case code and, for
// an unsafe native configuration path, the file at fault and why ("<path>: is a symbolic link"). The feature passes each failure of the catalog, the application store and the
// subagent store through `storage_error`, which keeps the codes callers act on and reports
// every other one as "state_failed".

#include <string>
#include <string_view>

#include "orvane/base/error.hpp"

namespace orvane::subagents {

struct SubagentsError {
  std::string code;
  // Empty but for "subagent_native_config_unsafe" and a full disk (the failure's own text).
  std::string detail;

  friend bool operator==(const SubagentsError&, const SubagentsError&) = default;
};

inline constexpr std::string_view invalid_application_request_code = "invalid_application_request";
inline constexpr std::string_view preview_stale_code = "preview_stale";

// Maps one port failure text to the feature's error. A text "code: message" is judged by its
// leading code. Kept: codes beginning with "subagent_" (but not "subagent_storage_failed") or
// "application_", and "busy", "state_failed", "state_incomplete", "unsupported_state",
// "agent_root_unwritable", "agent_root_unavailable", "center_content_missing",
// "invalid_application_request", "subagent_dependencies_not_enabled"; anything else is
// "state_failed". An unsafe native path keeps what follows the code as its detail, a full disk the
// whole text.
SubagentsError storage_error(std::string_view failure);
SubagentsError storage_error(const base::Error& failure);

}  // namespace orvane::subagents
