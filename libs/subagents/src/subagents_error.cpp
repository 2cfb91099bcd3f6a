/*
 * Reduces failures from the store and similar ports to a stable code with an optional detail. The
 * text before the first colon is the code; unknown codes become "state_failed", and detail is
 * filled only for an unsafe native path or a full disk.
 */
#include "orvane/subagents/subagents_error.hpp"

#include <array>
#include <string>

#include "orvane/base/full_disk.hpp"

namespace orvane::subagents {
namespace {

constexpr std::string_view unsafe_native_path_code = "subagent_native_config_unsafe";

constexpr std::array<std::string_view, 9> kept_codes = {
    "busy",
    "state_failed",
    "state_incomplete",
    "unsupported_state",
    "agent_root_unwritable",
    "agent_root_unavailable",
    "center_content_missing",
    "invalid_application_request",
    "subagent_dependencies_not_enabled",
};

// Port failures are a bare code or "code: message".
std::string_view leading_code(std::string_view failure) {
  const auto colon = failure.find(':');
  return colon == std::string_view::npos ? failure : failure.substr(0, colon);
}

bool kept(std::string_view code) {
  // Must come before the prefix rule, which would otherwise keep this code; it is reported as
  // "state_failed" instead.
  if (code == "subagent_storage_failed") return false;
  if (code.starts_with("subagent_") && code.size() >= 9) return true;
  if (code.starts_with("application_") && code.size() >= 12) return true;
  for (std::string_view known : kept_codes) {
    if (code == known) return true;
  }
  return false;
}

}  // namespace

SubagentsError storage_error(std::string_view failure) {
  const std::string_view code = leading_code(failure);
  SubagentsError error{kept(code) ? std::string(code) : std::string("state_failed"), {}};
  // The 2 skips the colon and space after the code, so "subagent_native_config_unsafe: x" leaves
  // "x" as the detail.
  if (code == unsafe_native_path_code && failure.size() > code.size() + 2) error.detail = failure.substr(code.size() + 2);
  // A full disk keeps the words that say so and the place, which both programs show.
  else if (base::names_full_disk(failure))
    error.detail = std::string(failure);
  return error;
}

// Joins code and message into the text form only in the two cases that need a detail; otherwise
// the message is dropped.
SubagentsError storage_error(const base::Error& failure) {
  if (failure.code() == unsafe_native_path_code || base::names_full_disk(failure.message()))
    return storage_error(std::string(failure.code()) + ": " + std::string(failure.message()));
  return storage_error(failure.code());
}

}  // namespace orvane::subagents
