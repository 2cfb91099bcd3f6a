#pragma once
// The failure of every operation of the subagents feature: one stable snake_case code and, for
// an unsafe native configuration path, the file at fault and why ("<path>: is a symbolic link"). The feature passes each failure of the catalog, the application store and the
// subagent store through `storage_error`, which keeps the codes callers act on and reports
// every other one as "state_failed".

#include <concepts>
#include <string>
#include <string_view>
#include <utility>

#include "orvane/base/error.hpp"

namespace orvane::subagents {

struct SubagentsError;

// Maps one port failure text to the feature's error. A text "code: message" is judged by its
// leading code. Kept: codes beginning with "subagent_" (but not "subagent_storage_failed") or
// "application_", and "busy", "state_failed", "state_incomplete", "unsupported_state",
// "agent_root_unwritable", "agent_root_unavailable", "center_content_missing",
// "invalid_application_request", "subagent_dependencies_not_enabled"; anything else is
// "state_failed". An unsafe native path keeps what follows the code as its detail, a full disk the
// whole text.
SubagentsError storage_error(std::string_view failure);
SubagentsError storage_error(const base::Error& failure);

struct SubagentsError {
  SubagentsError() = default;
  explicit SubagentsError(std::string code, std::string detail = {}) : code(std::move(code)), detail(std::move(detail)) {}
  // A port's coded failure, as `storage_error` maps it (implicit, so that it passes on as it).
  template <class E>
    requires requires(const E& failure) {
      { failure.code() } -> std::convertible_to<std::string_view>;
      { failure.message() } -> std::convertible_to<std::string_view>;
    }
  SubagentsError(const E& failure)  // NOLINT: implicit on purpose
      : SubagentsError(storage_error(base::Error(std::string(std::string_view(failure.code())),
                                                 std::string(std::string_view(failure.message()))))) {}

  std::string code;
  // Empty but for "subagent_native_config_unsafe" and a full disk (the failure's own text).
  std::string detail;

  friend bool operator==(const SubagentsError&, const SubagentsError&) = default;
};

inline constexpr std::string_view invalid_application_request_code = "invalid_application_request";
inline constexpr std::string_view preview_stale_code = "preview_stale";

}  // namespace orvane::subagents
