#pragma once
// The failures of the native configuration steps: the code, then the file at fault and why, so
// that a recovery report names the path.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "orvane/base/error.hpp"
#include "agents/native_configuration_steps.hpp"
#include "orvane/persistence/state/state_error.hpp"

namespace orvane::persistence::agents::native_configuration {

inline base::Error native_failure(std::string_view code, const std::filesystem::path& path, std::string_view why) {
  return base::Error(std::string(code), std::string(code) + ": " + path.string() + ": " + std::string(why));
}

inline std::unexpected<base::Error> native_unsafe(const std::filesystem::path& path, std::string_view why) {
  return std::unexpected(native_failure(subagents::subagent_native_config_unsafe_code, path, why));
}
inline std::unexpected<base::Error> native_unreadable(const std::filesystem::path& path, std::string_view why) {
  return std::unexpected(native_failure(subagents::subagent_native_config_unreadable_code, path, why));
}
inline std::unexpected<base::Error> native_unwritable(const std::filesystem::path& path, int error_number) {
  return std::unexpected(
      native_failure(subagent_native_config_unwritable_code, path, os_error_text(error_number)));
}
inline std::unexpected<base::Error> native_conflict(const std::filesystem::path& path, std::string_view why) {
  return std::unexpected(native_failure(subagent_recovery_conflict_code, path, why));
}
inline std::unexpected<base::Error> native_stale(const std::filesystem::path& path, std::string_view why) {
  return std::unexpected(native_failure(subagents::subagent_state_stale_code, path, why));
}

// A failure of the entry steps or the JSON5 patching, with its code kept and the file added.
inline base::Error native_about(const std::filesystem::path& path, const base::Error& error) {
  return base::Error(std::string(error.code()), std::string(error.message()) + " (" + path.string() + ")");
}

// A step on the file at `path`, its failure as `native_about` words it.
template <class T, class E>
base::Result<T, base::Error> about(const std::filesystem::path& path, std::expected<T, E> result) {
  return failing_as(std::move(result), [&](const E& error) { return native_about(path, error); });
}

// A failure of the entry steps where any failure is a conflict of this request's names.
inline base::Error native_conflict_from(const std::filesystem::path& path, const base::Error& error) {
  return native_failure(subagent_recovery_conflict_code, path, error.message());
}
// A step of the entry steps on `path`, its failure as `native_conflict_from` words it.
template <class T, class E>
base::Result<T, base::Error> conflict_at(const std::filesystem::path& path, std::expected<T, E> result) {
  return failing_as(std::move(result), [&](const E& error) { return native_conflict_from(path, error); });
}

}  // namespace orvane::persistence::agents::native_configuration
